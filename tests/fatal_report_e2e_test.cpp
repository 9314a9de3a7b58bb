// The fatal report as a user's program sees it: the bytes on standard error, the box, the status.
#include <gtest/gtest.h>

#include "support/process.h"

namespace kovra::test {
namespace {

std::wstring hex(const std::string& bytes) {
  static const wchar_t digits[] = L"0123456789abcdef";
  std::wstring out;
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

RunResult report(const std::wstring& probe, const std::string& message, Stream err, const std::wstring& extra = L"") {
  RunOptions options;
  options.program = bin_path(probe);
  options.command_line = L"probe " + hex(message) + extra;
  options.std_error = err;
  return run_program(options);
}

TEST(FatalReport, WritesOneLineToAFileOrAPipeInBothBuilds) {
  const std::string message = "tətbiq paketi oxunmadı: yük tapılmadı";
  for (const wchar_t* probe : {L"report-probe.exe", L"report-probe-gui.exe"}) {
    for (Stream err : {Stream::File, Stream::Pipe}) {
      RunResult r = report(probe, message, err);
      EXPECT_EQ(r.exit_code, 1u);
      EXPECT_EQ(r.std_error, kMark + message + "\n") << narrow(probe);  // LF alone, no CR
    }
  }
}

TEST(FatalReport, KeepsANulOnStandardErrorAndCutsTheBoxThere) {
  const std::string message("a\0b", 3);
  RunResult console = report(L"report-probe.exe", message, Stream::Pipe);
  EXPECT_EQ(console.std_error, kMark + message + "\n");
  RunResult gui = report(L"report-probe-gui.exe", message, Stream::Pipe, L" record-box");
  EXPECT_EQ(gui.std_error, "BOX 16 Kovra|a\n" + kMark + message + "\n");
  EXPECT_EQ(gui.exit_code, 1u);
}

TEST(FatalReport, ShowsTheBoxBeforeTheLineInTheGuiBuildOnly) {
  const std::string message = "{} işə salınmadı: ✖ \U0001F600";
  RunResult gui = report(L"report-probe-gui.exe", message, Stream::Pipe, L" record-box");
  EXPECT_EQ(gui.std_error, "BOX 16 Kovra|" + message + "\n" + kMark + message + "\n");
  // The console build has no box to replace: the request is ignored and only the line comes.
  RunResult console = report(L"report-probe.exe", message, Stream::Pipe, L" record-box");
  EXPECT_EQ(console.std_error, kMark + message + "\n");
}

TEST(FatalReport, LongMessagesArriveWhole) {
  std::string message;
  for (int i = 0; i < 3000; ++i) message += "ə✖";  // well past one 4096-byte piece, multibyte throughout
  RunResult r = report(L"report-probe.exe", message, Stream::Pipe);
  EXPECT_EQ(r.std_error, kMark + message + "\n");
}

TEST(FatalReport, WithoutStandardErrorTheStatusIsStillOne) {
  for (const wchar_t* probe : {L"report-probe.exe", L"report-probe-gui.exe"}) {
    RunOptions options;
    options.program = bin_path(probe);
    options.command_line = L"probe " + hex("x");
    options.std_output = Stream::None;
    options.std_error = Stream::None;
    EXPECT_EQ(run_program(options).exit_code, 1u) << narrow(probe);
    options.std_output = Stream::Pipe;  // some handles, but no standard error among them
    RunResult r = run_program(options);
    EXPECT_EQ(r.exit_code, 1u);
    EXPECT_EQ(r.std_output, "");
  }
}

}  // namespace
}  // namespace kovra::test
