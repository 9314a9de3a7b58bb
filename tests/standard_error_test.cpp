// A fatal report whose standard error is unusable still ends the process with status 1.
#include <windows.h>

#include <gtest/gtest.h>

#include "support/process.h"

namespace kovra::test {
namespace {

// Starts the report probe with the given handle as its standard error; a probe still running
// after 60 s is stopped and reads as 0xDEAD.
DWORD report_into(HANDLE err) {
  std::wstring program = bin_path(L"report-probe.exe");
  std::wstring line = L"probe 78";  // the message "x"
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
    return 0xDEADu;
  DWORD code = 0xDEADu;
  if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(pi.hProcess, &code);
  } else {
    TerminateProcess(pi.hProcess, 0xDEADu);
  }
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return code;
}

HANDLE inheritable(HANDLE h) {
  SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return h;
}

TEST(StandardError, AHandleThatNamesNothingSwallowsTheLine) {
  // A value that is no open handle in the child: the write fails with code 6, which counts as done.
  EXPECT_EQ(report_into(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x7FF0))), 1u);
}

TEST(StandardError, APipeWhoseReaderHasGoneEndsWithStatusOne) {
  HANDLE read_end, write_end;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
  CloseHandle(read_end);
  EXPECT_EQ(report_into(inheritable(write_end)), 1u);
  CloseHandle(write_end);
}

TEST(StandardError, AFullPipeThatNobodyReadsDoesNotHangTheReport) {
  HANDLE read_end, write_end;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 4096));
  // Fill the pipe without blocking ourselves, then give the child the blocking mode back.
  DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  ASSERT_TRUE(SetNamedPipeHandleState(write_end, &mode, nullptr, nullptr));
  std::string block(4096, 'f');
  DWORD wrote = 0, total = 0;
  while (WriteFile(write_end, block.data(), DWORD(block.size()), &wrote, nullptr) && wrote > 0) total += wrote;
  mode = PIPE_READMODE_BYTE | PIPE_WAIT;
  ASSERT_TRUE(SetNamedPipeHandleState(write_end, &mode, nullptr, nullptr));
  ASSERT_GT(total, 0u);
  EXPECT_EQ(report_into(inheritable(write_end)), 1u);
  CloseHandle(write_end);
  CloseHandle(read_end);
}

}  // namespace
}  // namespace kovra::test
