// Warm start of launcher-console with a 1 MB and a 200 MB package, each against starting the
// stand-in interpreter directly: medians of N starts and their ratios. Run under Wine by hand:
//   wine build/win/bin/warm_start_bench.exe [N]
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "package-writer/package_writer.h"

namespace {

namespace w = kovra::writer;

std::wstring bin_folder() {
  std::wstring path(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  return path.substr(0, path.find_last_of(L"\\/"));
}

w::Bytes read_file(const std::wstring& path) {
  w::Bytes bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  char buffer[1 << 16];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.insert(bytes.end(), buffer, buffer + got);
  CloseHandle(file);
  return bytes;
}

bool write_file(const std::wstring& path, const w::Bytes& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD wrote = 0;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 24));
    if (!WriteFile(file, bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0) break;
    done += wrote;
  }
  CloseHandle(file);
  return done == bytes.size();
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

std::wstring make_launcher(const std::wstring& folder, const std::wstring& bin, std::size_t package_size) {
  std::vector<w::PreparedEntry> entries;
  entries.push_back(w::prepare_entry("python/python.exe", read_file(bin + L"\\python.exe"), 6));
  entries.push_back(w::prepare_entry("main.py", w::as_bytes("exit=0\n"), 6));
  entries.push_back(w::prepare_entry("data/filler.bin", filler(package_size), 0));
  w::Header header = w::header_for(entries, "bench" + std::to_string(package_size), "1.0", "main.py");
  std::wstring path = folder + L"\\bench-" + std::to_wstring(package_size) + L".exe";
  write_file(path, w::build_package(read_file(bin + L"\\launcher-console.exe"), header, entries));
  return path;
}

void remove_tree(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring child = path + L"\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) remove_tree(child);
      else DeleteFileW(child.c_str());
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  RemoveDirectoryW(path.c_str());
}

// Milliseconds from CreateProcessW to the end of the wait; the exit status must be 0.
double start_once(const std::wstring& program, const std::wstring& arguments) {
  std::wstring line = L"\"" + program + L"\"" + arguments;
  STARTUPINFOW info{};
  info.cb = sizeof info;
  PROCESS_INFORMATION created{};
  LARGE_INTEGER frequency, begin, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&begin);
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &info, &created)) {
    std::fprintf(stderr, "cannot start %ls: %lu\n", program.c_str(), GetLastError());
    ExitProcess(2);
  }
  WaitForSingleObject(created.hProcess, INFINITE);
  QueryPerformanceCounter(&end);
  DWORD status = 1;
  GetExitCodeProcess(created.hProcess, &status);
  CloseHandle(created.hProcess);
  CloseHandle(created.hThread);
  if (status != 0) {
    std::fprintf(stderr, "%ls exited with %lu\n", program.c_str(), status);
    ExitProcess(2);
  }
  return 1000.0 * static_cast<double>(end.QuadPart - begin.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double median_of(const std::wstring& program, const std::wstring& arguments, int starts) {
  std::vector<double> times;
  for (int i = 0; i < starts; ++i) times.push_back(start_once(program, arguments));
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int starts = argc > 1 ? _wtoi(argv[1]) : 21;
  if (starts < 1) starts = 1;
  std::wstring bin = bin_folder();
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  std::wstring folder = std::wstring(temp) + L"kovra-bench-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(folder.c_str(), nullptr);
  std::wstring cache = folder + L"\\kes";
  SetEnvironmentVariableW(L"KOVRA_KES", cache.c_str());

  std::wstring script = folder + L"\\main.py";
  write_file(script, w::Bytes{'e', 'x', 'i', 't', '=', '0', '\n'});
  double direct = median_of(bin + L"\\python.exe", L" \"" + script + L"\"", starts);
  std::printf("stand-in interpreter started directly: median %.2f ms of %d starts\n", direct, starts);

  for (std::size_t size : {std::size_t{1} << 20, std::size_t{200} << 20}) {
    std::wstring launcher = make_launcher(folder, bin, size);
    double cold = start_once(launcher, L"");  // unpacks once; every later start is warm
    double warm = median_of(launcher, L"", starts);
    std::printf("launcher-console, %3zu MB package: cold %.2f ms, warm median %.2f ms, warm/direct %.2f\n",
                size >> 20, cold, warm, warm / direct);
  }
  remove_tree(folder);
  return 0;
}
