// Releases of one application started one after another, as a user updating weekly would: the
// cache's size after each first start (it stays at one release), and how soon the first start
// of a new version starts its child with nine old versions present against none (the removal
// runs beside the child, so it costs the start nothing). Run under Wine by hand:
//   scripts/wine-run build/win/bin/releases_bench.exe [rounds]
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cache/application_record.h"
#include "package-writer/package_writer.h"

namespace {

namespace w = kovra::writer;
using kovra::test::read_bytes;
using kovra::test::remove_tree;
using kovra::test::write_bytes;

std::wstring bin_folder() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path.substr(0, path.find_last_of(L"\\/"));
}

// Module-like text, different in every release so that each one is a real new build.
w::Bytes module(std::uint32_t seed, std::size_t size) {
  w::Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) {
    seed = seed * 1664525u + 1013904223u;
    out[i] = static_cast<std::uint8_t>("abcdefgh ()=:\n"[(seed >> 24) % 14]);
  }
  return out;
}

// A release: about 400 files and 10 MB of content, the stand-in as its interpreter.
std::wstring build_release(const std::wstring& folder, const std::wstring& bin, int version, bool keep) {
  std::vector<w::PreparedEntry> entries;
  entries.push_back(w::prepare_entry("python/python.exe", read_bytes(bin + L"\\python.exe"), 6));
  entries.push_back(w::prepare_entry("python/python38.dll", w::as_bytes("stands in"), 6));
  entries.push_back(w::prepare_entry("main.py", w::as_bytes("sleep_ms=300\nexit=0\n"), 6));
  for (int i = 0; i < 400; ++i) {
    entries.push_back(w::prepare_entry("lib/pkg" + std::to_string(i % 20) + "/mod" + std::to_string(i) + ".py",
                                       module(static_cast<std::uint32_t>(version * 1000 + i), 25000), 1));
  }
  w::Header header = w::header_for(entries, "rel", std::to_string(version), "main.py");
  w::Bytes payload = w::build_payload(header, entries);
  w::Bytes image = kovra::bench::with_settings(read_bytes(bin + L"\\launcher-console.exe"), payload, keep);
  w::append_package(image, payload);
  std::wstring path = folder + L"\\rel-" + std::to_wstring(version) + (keep ? L"-keep" : L"") + L".exe";
  write_bytes(path, image);
  return path;
}

std::uint64_t tree_size(const std::wstring& path, int& folders, bool top = true) {
  std::uint64_t total = 0;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return 0;
  do {
    std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (top) ++folders;
      total += tree_size(path + L"\\" + name, folders, false);
    } else {
      total += (std::uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow;
    }
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return total;
}

// Milliseconds from the launcher's creation to its child's first act (the stand-in writes its
// record as it starts); the launcher is then awaited.
double start_and_time_child(const std::wstring& program, const std::wstring& record) {
  DeleteFileW(record.c_str());
  SetEnvironmentVariableW(L"KOVRA_TEST_RECORD", record.c_str());
  std::wstring line = L"\"" + program + L"\"";
  STARTUPINFOW info{};
  info.cb = sizeof info;
  PROCESS_INFORMATION created{};
  LARGE_INTEGER frequency, begin, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&begin);
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &info, &created)) {
    ExitProcess(2);
  }
  while (GetFileAttributesW(record.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (WaitForSingleObject(created.hProcess, 1) == WAIT_OBJECT_0) break;
  }
  QueryPerformanceCounter(&now);
  WaitForSingleObject(created.hProcess, INFINITE);
  CloseHandle(created.hProcess);
  CloseHandle(created.hThread);
  SetEnvironmentVariableW(L"KOVRA_TEST_RECORD", nullptr);
  return 1000.0 * static_cast<double>(now.QuadPart - begin.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int rounds = argc > 1 ? std::max(1, _wtoi(argv[1])) : 5;
  const std::wstring bin = bin_folder();
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  const std::wstring folder = std::wstring(temp) + L"kovra-releases-" + std::to_wstring(GetCurrentProcessId());
  const std::wstring cache = folder + L"\\kes";
  const std::wstring record = folder + L"\\record";
  CreateDirectoryW(folder.c_str(), nullptr);
  SetEnvironmentVariableW(L"KOVRA_KES", cache.c_str());

  std::printf("ten releases started one after another (each first start unpacks its own):\n");
  for (int version = 1; version <= 10; ++version) {
    start_and_time_child(build_release(folder, bin, version, false), record);
    int folders = 0;
    std::uint64_t size = tree_size(cache, folders);
    std::printf("  after release %2d: %2d folder(s), %6.1f MB\n", version, folders, static_cast<double>(size) / 1e6);
  }

  // Nine old versions kept by programs that keep them, then release 20's first start; against
  // release 20's first start in an empty cache.
  std::vector<std::wstring> keepers;
  for (int version = 11; version <= 19; ++version) keepers.push_back(build_release(folder, bin, version, true));
  const std::wstring fresh = build_release(folder, bin, 20, false);
  std::vector<double> none, nine;
  for (int round = 0; round < rounds; ++round) {
    // Each timed start after a pause, so that the disk's write-back of what came before weighs
    // on neither.
    remove_tree(cache);
    Sleep(1500);
    none.push_back(start_and_time_child(fresh, record));
    remove_tree(cache);
    for (const std::wstring& keeper : keepers) start_and_time_child(keeper, record);
    Sleep(1500);
    nine.push_back(start_and_time_child(fresh, record));
    int folders = 0;
    tree_size(cache, folders);
    if (round == 0) std::printf("  folders after release 20's first start among nine old ones: %d\n", folders);
  }
  std::printf("first start of a new version to its child's start, medians of %d rounds:\n", rounds);
  std::printf("  no old versions present     %7.1f ms\n", median(none));
  std::printf("  nine old versions present   %7.1f ms  (%.3fx)\n", median(nine), median(nine) / median(none));
  remove_tree(folder);
  return 0;
}
