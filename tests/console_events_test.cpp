// A closing console or a shut-down ends the launcher with its child's status, at once: none of
// the runtime's exit code runs (ExitProcess has it flush and close its streams, under their
// locks), since the sweep's thread may hold a lock of the runtime's meanwhile. Wine sends no close
// event, so this program, started again as a probe, calls the handler itself.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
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

// The probe: "child" ends with the child's status; "close" starts a child, takes console events
// as the launcher does, and runs the handler's close; "ExitProcess" ends through ExitProcess, to
// show that the runtime's exit code is seen. Both first leave bytes in a stream's buffer, which
// only that code would write out.
[[noreturn]] void probe(const std::wstring& mode) {
  if (mode == L"child") ExitProcess(kChildStatus);
  FILE* stream = _wfopen(variable(L"KOVRA_TEST_STREAM_FILE").c_str(), L"wb");
  if (stream == nullptr || std::setvbuf(stream, nullptr, _IOFBF, 4096) != 0) ExitProcess(2);
  std::fputs("left in the buffer", stream);
  if (mode == L"ExitProcess") ExitProcess(kChildStatus);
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

TEST(ConsoleEvents, ACloseEndsWithTheChildsStatusAndRunsNoExitCode) {
  struct Case {
    const wchar_t* mode;
    std::string written;
  } cases[] = {{L"close", ""}, {L"ExitProcess", "left in the buffer"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.mode));
    TempFolder temp;
    RunOptions options;
    options.program = own_path();
    options.environment = {{kProbe, c.mode}, {L"KOVRA_TEST_STREAM_FILE", temp / L"stream.txt"}};
    RunResult ran = run_program(options);
    EXPECT_EQ(ran.exit_code, kChildStatus);
    EXPECT_EQ(read_file(temp / L"stream.txt"), c.written);
  }
}

}  // namespace
}  // namespace kovra::test
