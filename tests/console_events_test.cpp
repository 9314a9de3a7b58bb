// A closing console or a shut-down ends the launcher with its child's status, at once: no exit
// routine runs, since the sweep's thread may hold a lock of the runtime's meanwhile. Wine sends
// no close event, so this program, started again as a probe, calls the handler itself.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>

#include "run/console_events_win.h"
#include "support/process.h"

namespace kovra::test {
namespace {

constexpr DWORD kChildStatus = 0xC000013A;  // all 32 bits, as a child ended by Ctrl+C gives
constexpr wchar_t kProbe[] = L"KOVRA_TEST_CONSOLE_PROBE";

std::wstring variable(const wchar_t* name) {
  wchar_t value[512];
  DWORD length = GetEnvironmentVariableW(name, value, 512);
  return length > 0 && length < 512 ? std::wstring(value, length) : std::wstring();
}

std::wstring own_path() {
  wchar_t path[MAX_PATH];
  return std::wstring(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
}

// An exit routine that leaves a file behind, so that the test sees whether one ran.
std::wstring g_routine_file;
void exit_routine() { write_file(g_routine_file, "ran"); }

// The probe: "child" ends with the child's status; "close" starts a child, takes console events
// as the launcher does, and runs the handler's close; "exit" ends through exit, to show that the
// exit routine is seen when one runs.
[[noreturn]] void probe(const std::wstring& mode) {
  if (mode == L"child") ExitProcess(kChildStatus);
  g_routine_file = variable(L"KOVRA_TEST_ROUTINE_FILE");
  std::atexit(exit_routine);
  if (mode == L"exit") std::exit(static_cast<int>(kChildStatus));
  SetEnvironmentVariableW(kProbe, L"child");
  std::wstring command = L"\"" + own_path() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(own_path().c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child)) {
    ExitProcess(2);
  }
  CloseHandle(child.hThread);
  defer_console_events_to(child.hProcess);
  on_console_event(CTRL_CLOSE_EVENT);
  ExitProcess(3);  // the handler returned: it did not end the process
}

// Before the tests run: a probe never reaches them.
[[maybe_unused]] const bool g_probed = [] {
  std::wstring mode = variable(kProbe);
  if (!mode.empty()) probe(mode);
  return false;
}();

TEST(ConsoleEvents, ACloseEndsWithTheChildsStatusAndRunsNoExitRoutine) {
  struct Case {
    const wchar_t* mode;
    bool routine_runs;
  } cases[] = {{L"close", false}, {L"exit", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.mode));
    TempFolder temp;
    RunOptions options;
    options.program = own_path();
    options.environment = {{kProbe, c.mode}, {L"KOVRA_TEST_ROUTINE_FILE", temp / L"routine.txt"}};
    RunResult ran = run_program(options);
    EXPECT_EQ(ran.exit_code, kChildStatus);
    EXPECT_EQ(exists(temp / L"routine.txt"), c.routine_runs);
  }
}

}  // namespace
}  // namespace kovra::test
