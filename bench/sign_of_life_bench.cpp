// When the GUI launcher's sign of life goes, as Windows reports it: a first start of 8,000 files
// whose window shows, and the moments the child writes its record and the window is no longer
// visible, per round. Run under a display by hand:
//   scripts/wine-run-display build/win/bin/sign_of_life_bench.exe [rounds]
// Under Xvfb, which has no window manager, Wine keeps the X window mapped about 2 s longer than
// this shows: its X11 driver waits that long for a window manager to confirm a managed window's
// mapping before it changes the window again ("wait_for_withdrawn_state ... wait timed out"
// with WINEDEBUG=+event), and the window's thread waits with it.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "package-writer/package_writer.h"

namespace {

namespace w = kovra::writer;
using kovra::test::read_bytes;
using kovra::test::exists;
using kovra::test::remove_tree;
using kovra::test::write_bytes;
using Clock = std::chrono::steady_clock;

std::wstring bin_folder() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path.substr(0, path.find_last_of(L"\\/"));
}

std::wstring build_program(const std::wstring& folder, const std::wstring& bin) {
  std::vector<w::PreparedEntry> entries;
  entries.push_back(w::prepare_entry("python/pythonw.exe", read_bytes(bin + L"\\pythonw.exe"), 0));
  entries.push_back(w::prepare_entry("main.py", w::as_bytes("sleep_ms=3000\n"), 0));
  for (int i = 0; i < 8000; ++i) {
    entries.push_back(w::prepare_entry("lib/p" + std::to_string(i % 40) + "/m" + std::to_string(i) + ".py",
                                       w::Bytes(2000, static_cast<std::uint8_t>('a' + i % 26)), 0));
  }
  w::Header header = w::header_for(entries, "demo", "1.0", "main.py");
  std::wstring path = folder + L"\\sign-of-life.exe";
  write_bytes(path, w::build_package(read_bytes(bin + L"\\launcher-gui.exe"), header, entries));
  return path;
}

bool visible_window_of(DWORD process) {
  struct Search {
    DWORD process;
    bool found = false;
  } search{process};
  EnumWindows(
      [](HWND window, LPARAM context) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(context);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != s.process || !IsWindowVisible(window)) return TRUE;
        s.found = true;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int rounds = argc > 1 ? _wtoi(argv[1]) : 3;
  if (GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) == 0) {
    std::printf("skipped: no X display (run it with scripts/wine-run-display)\n");
    return 0;
  }
  std::wstring bin = bin_folder();
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring folder = std::wstring(temp) + L"kovra-sign-of-life-bench";
  remove_tree(folder);
  CreateDirectoryW(folder.c_str(), nullptr);
  std::wstring program = build_program(folder, bin);
  std::printf("round  shown s  child s  hidden s  hidden after the child, ms\n");
  for (int round = 1; round <= rounds; ++round) {
    std::wstring cache = folder + L"\\kes", record = folder + L"\\record.txt";
    remove_tree(cache);
    DeleteFileW(record.c_str());
    SetEnvironmentVariableW(L"KOVRA_KES", cache.c_str());
    SetEnvironmentVariableW(L"KOVRA_TEST_RECORD", record.c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    std::wstring line = L"\"" + program + L"\"";
    Clock::time_point start = Clock::now();
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
      std::printf("the launcher did not start: error %lu\n", GetLastError());
      return 1;
    }
    auto since = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    double shown = -1, child = -1, hidden = -1;
    while (WaitForSingleObject(started.hProcess, 0) == WAIT_TIMEOUT && since() < 60 && (hidden < 0 || child < 0)) {
      bool visible = visible_window_of(started.dwProcessId);
      if (visible && shown < 0) shown = since();
      if (child < 0 && exists(record)) child = since();
      if (shown >= 0 && !visible && hidden < 0) hidden = since();
      Sleep(2);
    }
    WaitForSingleObject(started.hProcess, INFINITE);
    CloseHandle(started.hProcess);
    CloseHandle(started.hThread);
    std::printf("%5d  %7.3f  %7.3f  %8.3f  %6.0f\n", round, shown, child, hidden, (hidden - child) * 1000);
  }
  remove_tree(folder);
  return 0;
}
