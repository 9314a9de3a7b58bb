// The sign of life of a first start, seen from outside: the GUI launcher's window, read back
// through the window manager while the unpack runs, and the console launcher's line, which never
// goes into a pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "package-writer/package_writer.h"
#include "support/process.h"

namespace kovra::test {
namespace {

namespace w = kovra::writer;
using Clock = std::chrono::steady_clock;

const std::string kLine = "ilk a\xC3\xA7\xC4\xB1l\xC4\xB1\xC5\x9F: t\xC9\x99tbiq haz\xC4\xB1rlan\xC4\xB1r\xE2\x80\xA6";

// The stand-in interpreters, a script that keeps the child running a while, and enough files
// that the unpack outlasts the sign of life's delay by far.
std::wstring slow_program(const TempFolder& temp, const wchar_t* launcher, bool slow = true,
                          const std::string& last_path = "") {
  std::vector<w::PreparedEntry> entries;
  entries.push_back(w::prepare_entry("python/python.exe", bytes_of(read_file(bin_path(L"python.exe"))), 0));
  entries.push_back(w::prepare_entry("python/pythonw.exe", bytes_of(read_file(bin_path(L"pythonw.exe"))), 0));
  entries.push_back(w::prepare_entry("main.py", bytes_of("sleep_ms=2500\n"), 0));
  for (int i = 0; slow && i < 6000; ++i) {
    std::string path = "lib/p" + std::to_string(i % 40) + "/m" + std::to_string(i) + ".py";
    entries.push_back(w::prepare_entry(path, bytes_of(std::string(2000, static_cast<char>('a' + i % 26))), 0));
  }
  if (!last_path.empty()) entries.push_back(w::prepare_entry(last_path, bytes_of("x"), 0));
  std::wstring path = temp / (std::wstring(L"demo-") + launcher);
  w::Header header = w::header_for(entries, "demo", "1.0", "main.py");
  write_file(path, text_of(w::build_package(bytes_of(read_file(bin_path(launcher))), header, entries)));
  return path;
}

std::string text_of_window(HWND window) {
  wchar_t text[512];
  int length = GetWindowTextW(window, text, 512);
  return narrow(std::wstring(text, static_cast<std::size_t>(length)));
}

// The visible top-level window of a process, with its caption and its controls' texts.
struct SeenWindow {
  bool found = false;
  std::vector<std::string> texts;
};

SeenWindow window_of(DWORD process) {
  struct Search {
    DWORD process;
    HWND window = nullptr;
  } search{process};
  EnumWindows(
      [](HWND window, LPARAM context) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(context);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != s.process || !IsWindowVisible(window)) return TRUE;
        s.window = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  SeenWindow seen;
  if (search.window == nullptr) return seen;
  seen.found = true;
  seen.texts.push_back(text_of_window(search.window));
  EnumChildWindows(
      search.window,
      [](HWND child, LPARAM context) -> BOOL {
        reinterpret_cast<std::vector<std::string>*>(context)->push_back(text_of_window(child));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&seen.texts));
  return seen;
}

// Windows need a display: this test runs under Xvfb, in a Wine session started with it
// (scripts/wine-run-display). Without one, Wine cannot make a window at all.
bool has_display() { return GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) > 0; }

TEST(SignOfLife, TheGuiWindowShowsAfterTheDelayAndIsGoneOnceTheChildRuns) {
  if (!has_display()) GTEST_SKIP() << "no X display: this test runs under Xvfb (scripts/setup installs xvfb)";
  TempFolder temp;
  std::wstring program = slow_program(temp, L"launcher-gui.exe");
  RunOptions options;
  options.program = program;
  options.environment = {{L"KOVRA_KES", temp / L"kes"}, {L"KOVRA_TEST_RECORD", temp / L"record.txt"}};
  Clock::time_point started = Clock::now();
  StartedProcess launcher = start_program(options);
  ASSERT_NE(launcher.process, nullptr);

  SeenWindow first;
  double first_seen_s = 0;
  while (!exists(temp / L"record.txt") && WaitForSingleObject(launcher.process, 0) == WAIT_TIMEOUT) {
    SeenWindow seen = window_of(launcher.id);
    if (seen.found && !first.found) {
      first = seen;
      first_seen_s = std::chrono::duration<double>(Clock::now() - started).count();
    }
    Sleep(10);
  }
  ASSERT_TRUE(first.found) << "no window while the unpack ran " << std::chrono::duration<double>(Clock::now() - started).count();
  // Measured from before the start, so the window cannot have come sooner than this says.
  EXPECT_GE(first_seen_s, 0.4);
  EXPECT_EQ(first.texts, (std::vector<std::string>{"demo", "demo", kLine, ""}));

  // The child sleeps: its launcher is still waiting when the window has gone.
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i, Sleep(10)) gone = !window_of(launcher.id).found;
  EXPECT_TRUE(gone);
  EXPECT_EQ(WaitForSingleObject(launcher.process, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(wait_exit(launcher), 0u);
}

// The fatal report's box comes only once the window has gone; the box is then answered here.
TEST(SignOfLife, TheWindowIsGoneBeforeTheFatalReportsBox) {
  if (!has_display()) GTEST_SKIP() << "no X display: this test runs under Xvfb (scripts/setup installs xvfb)";
  TempFolder temp;
  RunOptions options;
  options.program = slow_program(temp, L"launcher-gui.exe", true, "lib/../escape.py");
  options.environment = {{L"KOVRA_KES", temp / L"kes"}};
  StartedProcess launcher = start_program(options);
  bool shown = false;
  SeenWindow box;
  while (WaitForSingleObject(launcher.process, 10) == WAIT_TIMEOUT) {
    SeenWindow seen = window_of(launcher.id);
    if (seen.found && seen.texts.front() == "demo") shown = true;
    if (seen.found && seen.texts.front() == "Kovra") {
      box = seen;
      EXPECT_EQ(FindWindowW(nullptr, L"demo"), nullptr) << "the window is still there with the box";
      PostMessageW(FindWindowW(nullptr, L"Kovra"), WM_COMMAND, IDOK, 0);
    }
  }
  EXPECT_TRUE(shown);
  ASSERT_TRUE(box.found) << "no box";
  EXPECT_NE(std::find_if(box.texts.begin(), box.texts.end(),
                         [](const std::string& text) { return text.find("t\xC9\x99hl\xC3\xBCk\xC9\x99li yol") != std::string::npos; }),
            box.texts.end());
  EXPECT_EQ(wait_exit(launcher), 1u);
}

TEST(SignOfLife, NoWindowOnAWarmStart) {
  if (!has_display()) GTEST_SKIP() << "no X display: this test runs under Xvfb (scripts/setup installs xvfb)";
  TempFolder temp;
  std::wstring program = slow_program(temp, L"launcher-gui.exe", false);
  RunOptions options;
  options.program = program;
  options.environment = {{L"KOVRA_KES", temp / L"kes"}};
  ASSERT_EQ(run_program(options).exit_code, 0u);  // the first start unpacks
  StartedProcess launcher = start_program(options);
  bool seen = false;
  while (WaitForSingleObject(launcher.process, 10) == WAIT_TIMEOUT) seen = seen || window_of(launcher.id).found;
  EXPECT_FALSE(seen);
  EXPECT_EQ(wait_exit(launcher), 0u);
}

// The first row of another process's console.
std::string first_console_row(DWORD process) {
  FreeConsole();
  if (!AttachConsole(process)) return "";
  HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  wchar_t row[80];
  DWORD got = 0;
  if (!ReadConsoleOutputCharacterW(screen, row, 80, COORD{0, 0}, &got)) got = 0;
  CloseHandle(screen);
  FreeConsole();
  std::string text = narrow(std::wstring(row, got));
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST(SignOfLife, TheConsoleLineIsWrittenOnAConsoleAndClearedBeforeTheChildStarts) {
  TempFolder temp;
  RunOptions options;
  options.program = slow_program(temp, L"launcher-console.exe");
  options.environment = {{L"KOVRA_KES", temp / L"kes"}, {L"KOVRA_TEST_RECORD", temp / L"record.txt"}};
  options.new_console = true;
  StartedProcess launcher = start_program(options);
  bool seen = false;
  while (!exists(temp / L"record.txt") && WaitForSingleObject(launcher.process, 20) == WAIT_TIMEOUT) {
    seen = seen || first_console_row(launcher.id) == kLine;
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(first_console_row(launcher.id), "");
  EXPECT_EQ(wait_exit(launcher), 0u);
}

TEST(SignOfLife, TheConsoleLineNeverGoesIntoAPipe) {
  TempFolder temp;
  std::wstring program = slow_program(temp, L"launcher-console.exe");
  RunOptions options;
  options.program = program;
  options.environment = {{L"KOVRA_KES", temp / L"kes"}};
  RunResult ran = run_program(options);
  EXPECT_EQ(ran.exit_code, 0u) << ran.std_error;
  EXPECT_EQ(ran.std_error, "");
  EXPECT_EQ(ran.std_output, "");
}

}  // namespace
}  // namespace kovra::test
