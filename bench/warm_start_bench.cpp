// Warm starts of launcher-console with a 1 MB and a 200 MB package, against a bare program that
// only starts the stand-in interpreter and waits (and against the interpreter started directly):
// medians of N interleaved rounds and their ratios. Then the launcher's memory, read while its
// stand-in child sleeps, after a cold and after a warm start. Run under Wine by hand:
//   scripts/wine-run build/win/bin/warm_start_bench.exe [N]
#include <windows.h>

#define PSAPI_VERSION 2
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cache/application_record.h"
#include "cache/cache_root.h"
#include "cache/old_versions.h"
#include "bench_support.h"
#include "package-writer/package_writer.h"

namespace {

namespace w = kovra::writer;
using kovra::test::read_bytes;
using kovra::test::remove_tree;
using kovra::bench::with_settings;
using kovra::test::write_bytes;

constexpr double kMiB = 1024.0 * 1024.0;

std::wstring bin_folder() {
  std::wstring path(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  return path.substr(0, path.find_last_of(L"\\/"));
}

// Incompressible filler, so the package on disk has the size asked for.
w::Bytes filler(std::size_t size) {
  w::Bytes bytes(size);
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  for (auto& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

struct Package {
  std::size_t size;
  std::wstring launcher;
  std::wstring script;  // main.py in the unpacked application folder
};

// The packaged script sleeps, for the memory readings; the timed starts then run with the
// unpacked script rewritten to exit at once. `launcher` empty: this build's, without settings.
Package make_package(const std::wstring& folder, const std::wstring& cache, const std::wstring& bin,
                     std::size_t size, const std::string& tag = "", const std::wstring& launcher = L"",
                     bool settings = false) {
  std::vector<w::PreparedEntry> entries;
  entries.push_back(w::prepare_entry("python/python.exe", read_bytes(bin + L"\\python.exe"), 6));
  entries.push_back(w::prepare_entry("python/python38.dll", w::as_bytes("stands in for the interpreter's DLL"), 6));
  entries.push_back(w::prepare_entry("main.py", w::as_bytes("sleep_ms=400\n"), 6));
  entries.push_back(w::prepare_entry("data/filler.bin", filler(size), 0));
  std::string name = "bench" + std::to_string(size) + tag;
  w::Header header = w::header_for(entries, name, "1.0", "main.py");
  Package package{size, folder + L"\\" + std::wstring(name.begin(), name.end()) + L".exe",
                  cache + L"\\" + std::wstring(name.begin(), name.end()) + L"-1.0\\main.py"};
  w::Bytes image = read_bytes(launcher.empty() ? bin + L"\\launcher-console.exe" : launcher);
  w::Bytes payload = w::build_payload(header, entries);
  if (settings) image = with_settings(image, payload);
  w::append_package(image, payload);
  write_bytes(package.launcher, image);
  return package;
}

PROCESS_INFORMATION start(const std::wstring& program, const std::wstring& arguments) {
  std::wstring line = L"\"" + program + L"\"" + arguments;
  STARTUPINFOW info{};
  info.cb = sizeof info;
  PROCESS_INFORMATION created{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &info, &created)) {
    std::fprintf(stderr, "cannot start %ls: %lu\n", program.c_str(), GetLastError());
    ExitProcess(2);
  }
  return created;
}

void finish(const std::wstring& program, PROCESS_INFORMATION& created) {
  WaitForSingleObject(created.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(created.hProcess, &status);
  CloseHandle(created.hProcess);
  CloseHandle(created.hThread);
  if (status != 0) {
    std::fprintf(stderr, "%ls exited with %lu\n", program.c_str(), status);
    ExitProcess(2);
  }
}

// Milliseconds from CreateProcessW to the end of the wait.
double start_once(const std::wstring& program, const std::wstring& arguments) {
  LARGE_INTEGER frequency, begin, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&begin);
  PROCESS_INFORMATION created = start(program, arguments);
  finish(program, created);
  QueryPerformanceCounter(&end);
  return 1000.0 * static_cast<double>(end.QuadPart - begin.QuadPart) / static_cast<double>(frequency.QuadPart);
}

struct Memory {
  double peak = 0;     // MiB, peak working set of the launcher up to the reading
  double running = 0;  // MiB, its working set while the application runs
};

// Starts the launcher and reads its memory once the stand-in child has written its record, that
// is while the child sleeps and the launcher waits for it.
Memory memory_of_one_start(const Package& package, const std::wstring& record) {
  DeleteFileW(record.c_str());
  SetEnvironmentVariableW(L"KOVRA_TEST_RECORD", record.c_str());
  PROCESS_INFORMATION created = start(package.launcher, L"");
  while (GetFileAttributesW(record.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (WaitForSingleObject(created.hProcess, 2) == WAIT_OBJECT_0) break;
  }
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(created.hProcess, &counters, sizeof counters);
  finish(package.launcher, created);
  SetEnvironmentVariableW(L"KOVRA_TEST_RECORD", nullptr);
  DeleteFileW(record.c_str());
  return {static_cast<double>(counters.PeakWorkingSetSize) / kMiB, static_cast<double>(counters.WorkingSetSize) / kMiB};
}

// Microseconds per call, over many calls in this process: what the ready check itself costs,
// free of the noise of process starts.
template <class Check>
double microseconds_per_call(Check check) {
  constexpr int kCalls = 2000;
  LARGE_INTEGER frequency, begin, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&begin);
  for (int i = 0; i < kCalls; ++i) check();
  QueryPerformanceCounter(&end);
  return 1e6 * static_cast<double>(end.QuadPart - begin.QuadPart) / static_cast<double>(frequency.QuadPart) / kCalls;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int rounds = argc > 1 ? _wtoi(argv[1]) : 21;
  if (rounds < 1) rounds = 1;
  std::wstring bin = bin_folder();
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  std::wstring folder = std::wstring(temp) + L"kovra-bench-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(folder.c_str(), nullptr);
  std::wstring cache = folder + L"\\kes";
  SetEnvironmentVariableW(L"KOVRA_KES", cache.c_str());
  std::wstring record = folder + L"\\record";
  const std::wstring earlier = argc > 2 ? std::wstring(argv[2]) : std::wstring();

  Package small = make_package(folder, cache, bin, std::size_t{1} << 20);
  Package large = make_package(folder, cache, bin, std::size_t{200} << 20);
  Memory small_cold = memory_of_one_start(small, record);
  Memory small_warm = memory_of_one_start(small, record);
  Memory large_cold = memory_of_one_start(large, record);
  Memory large_warm = memory_of_one_start(large, record);
  // The same 1 MB package under the earlier launcher and under this one with settings.
  Package before, checked;
  if (!earlier.empty()) {
    before = make_package(folder, cache, bin, std::size_t{1} << 20, "before", earlier);
    checked = make_package(folder, cache, bin, std::size_t{1} << 20, "checked", L"", true);
    memory_of_one_start(before, record);
    memory_of_one_start(checked, record);
  }

  const w::Bytes exit_at_once = {'e', 'x', 'i', 't', '=', '0', '\n'};
  std::wstring script = folder + L"\\main.py";
  write_bytes(script, exit_at_once);
  write_bytes(small.script, exit_at_once);
  write_bytes(large.script, exit_at_once);
  if (!earlier.empty()) {
    write_bytes(before.script, exit_at_once);
    write_bytes(checked.script, exit_at_once);
  }
  const std::wstring python = bin + L"\\python.exe";
  const std::wstring bare = bin + L"\\start_and_wait.exe";
  const std::wstring bare_arguments = L" \"" + python + L"\" \"" + script + L"\"";
  // The same bare program made as large as the large package: what the system itself spends on
  // starting a 200 MB executable.
  const std::wstring large_bare = folder + L"\\start_and_wait-200.exe";
  w::Bytes padded = read_bytes(bare);
  w::Bytes padding = filler(large.size);
  padded.insert(padded.end(), padding.begin(), padding.end());
  write_bytes(large_bare, padded);

  // Interleaved, each round in a rotated order, so that drift on a shared machine touches all alike.
  std::vector<double> direct, floor, large_floor, small_times, large_times, before_times, checked_times;
  const int kinds = earlier.empty() ? 5 : 7;
  for (int round = 0; round < rounds; ++round) {
    for (int turn = 0; turn < kinds; ++turn) {
      switch ((round + turn) % kinds) {
        case 0: direct.push_back(start_once(python, L" \"" + script + L"\"")); break;
        case 1: floor.push_back(start_once(bare, bare_arguments)); break;
        case 2: large_floor.push_back(start_once(large_bare, bare_arguments)); break;
        case 3: small_times.push_back(start_once(small.launcher, L"")); break;
        case 4: large_times.push_back(start_once(large.launcher, L"")); break;
        case 5: before_times.push_back(start_once(before.launcher, L"")); break;
        default: checked_times.push_back(start_once(checked.launcher, L"")); break;
      }
    }
  }
  double floor_ms = median(floor), small_ms = median(small_times), large_ms = median(large_times);
  double large_floor_ms = median(large_floor);
  std::printf("warm starts, medians of %d interleaved rounds:\n", rounds);
  std::printf("  stand-in interpreter started directly  %7.2f ms\n", median(direct));
  std::printf("  bare start-and-wait program            %7.2f ms\n", floor_ms);
  std::printf("  the same with 200 MB appended          %7.2f ms  (%.3fx bare)\n", large_floor_ms,
              large_floor_ms / floor_ms);
  std::printf("  launcher-console,   1 MB package       %7.2f ms  (%.3fx bare)\n", small_ms, small_ms / floor_ms);
  std::printf("  launcher-console, 200 MB package       %7.2f ms  (%.3fx bare, %.3fx bare with 200 MB)\n", large_ms,
              large_ms / floor_ms, large_ms / large_floor_ms);
  std::printf("  200 MB against 1 MB                    %.3fx\n", large_ms / small_ms);
  if (!earlier.empty()) {
    double before_ms = median(before_times), checked_ms = median(checked_times);
    std::printf("  earlier launcher,   1 MB package       %7.2f ms\n", before_ms);
    std::printf("  with settings: record and start files  %7.2f ms  (%.3fx the earlier launcher)\n", checked_ms,
                checked_ms / before_ms);
    // The two checks themselves, on the folder the program with settings published.
    const std::wstring folder_w = checked.script.substr(0, checked.script.find_last_of(L'\\'));
    const std::u16string folder(folder_w.begin(), folder_w.end());
    kovra::FolderExpectation expectation;
    expectation.record = kovra::ApplicationRecord{std::nullopt, "bench1048576checked", "1.0"};
    expectation.start_files = {u"python\\python.exe", u"python\\python38.dll", u"main.py"};
    double marker_us = microseconds_per_call([&] { (void)kovra::is_application_ready(folder); });
    double full_us = microseconds_per_call([&] {
      if (kovra::examine_application_folder(folder, expectation).state != kovra::FolderState::Ready) ExitProcess(3);
    });
    std::printf("  in process: the marker test %.1f us, the whole ready check %.1f us (%.3f%% of a warm start)\n",
                marker_us, full_us, 100.0 * (full_us - marker_us) / 1000.0 / before_ms);
    // What a command that ends before the sweep's head start now waits for: the sweep's one
    // listing of the cache root (with the other packages' folders), which finds nothing to do.
    const std::u16string root = folder.substr(0, folder.find_last_of(u'\\'));
    std::size_t folders = 0;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((std::wstring(root.begin(), root.end()) + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        folders += (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && found.cFileName[0] != L'.';
      } while (FindNextFileW(find, &found));
      FindClose(find);
    }
    const std::atomic<bool> never{false};
    double look_us = microseconds_per_call(
        [&] { kovra::remove_other_versions(root, folder, "bench1048576checked", never, GetCurrentProcessId()); });
    std::printf("  in process: the sweep's look with nothing to do, %zu folders in the cache root, %.1f us"
                " (%.3f%% of a warm start)\n", folders, look_us, 100.0 * look_us / 1000.0 / before_ms);
  }

  std::printf("launcher memory (MiB; peak working set, working set while the application runs):\n");
  std::printf("  1 MB package,   cold start  peak %6.1f  running %6.1f\n", small_cold.peak, small_cold.running);
  std::printf("  1 MB package,   warm start  peak %6.1f  running %6.1f\n", small_warm.peak, small_warm.running);
  std::printf("  200 MB package, cold start  peak %6.1f  running %6.1f\n", large_cold.peak, large_cold.running);
  std::printf("  200 MB package, warm start  peak %6.1f  running %6.1f\n", large_warm.peak, large_warm.running);
  std::printf("  warm peak, 200 MB above 1 MB                 %+.1f\n", large_warm.peak - small_warm.peak);
  std::printf("  running after a cold start, 200 MB above 1 MB warm  %+.1f\n", large_cold.running - small_warm.running);
  std::printf("  running after a warm start, 200 MB above 1 MB warm  %+.1f\n", large_warm.running - small_warm.running);
  remove_tree(folder);
  return 0;
}
