// The real launchers reading a package that is missing, cut short or damaged: the exact line on
// standard error and exit status 1, in both builds.
#include <gtest/gtest.h>

#include <string>

#include "package-writer/package_writer.h"
#include "support/process.h"

namespace kovra::test {
namespace {

const std::string kPrefix = "tətbiq paketi oxunmadı: ";
const wchar_t* const kLaunchers[] = {L"launcher-console.exe", L"launcher-gui.exe"};

std::wstring copy_launcher(const TempFolder& folder, const wchar_t* launcher, const std::string& appended = "") {
  std::string bytes = read_file(bin_path(launcher));
  std::wstring path = folder / (std::wstring(L"app-") + launcher);
  write_file(path, bytes + appended);
  return path;
}

RunResult run(const std::wstring& program) {
  RunOptions options;
  options.program = program;
  options.std_error = Stream::File;
  return run_program(options);
}

// Starts the launcher held before its first instruction, puts a short file where its image was,
// and lets it go: it then reads a file of its own path shorter than a trailer.
RunResult run_on_short_file(const TempFolder& folder, const std::wstring& program, const std::string& short_bytes) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  std::wstring err_path = program + L".err";
  HANDLE err = CreateFileW(err_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS, 0,
                           nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  std::wstring line = L"\"" + program + L"\"";
  RunResult result;
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr, &si,
                      &pi)) {
    ADD_FAILURE() << "CreateProcessW: " << GetLastError();
    CloseHandle(err);
    return result;
  }
  CloseHandle(err);
  std::wstring moved = folder / L"moved-away.exe";
  EXPECT_TRUE(MoveFileExW(program.c_str(), moved.c_str(), 0)) << GetLastError();
  write_file(program, short_bytes);
  ResumeThread(pi.hThread);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 120000), WAIT_OBJECT_0);
  GetExitCodeProcess(pi.hProcess, &result.exit_code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  result.std_error = read_file(err_path);
  DeleteFileW(moved.c_str());
  return result;
}

TEST(PackageE2E, NothingAppended) {
  TempFolder folder;
  for (const wchar_t* launcher : kLaunchers) {
    RunResult r = run(copy_launcher(folder, launcher));
    EXPECT_EQ(r.std_error, kMark + kPrefix + "yük tapılmadı\n") << narrow(launcher);
    EXPECT_EQ(r.exit_code, 1u);
  }
}

TEST(PackageE2E, OwnFileShorterThanATrailer) {
  TempFolder folder;
  for (const wchar_t* launcher : kLaunchers) {
    for (const std::string& bytes : {std::string(), std::string("KOVRAPAK1234567")}) {
      RunResult r = run_on_short_file(folder, copy_launcher(folder, launcher), bytes);
      EXPECT_EQ(r.std_error, kMark + kPrefix + "invalid data\n") << narrow(launcher) << " " << bytes.size();
      EXPECT_EQ(r.exit_code, 1u);
    }
  }
}

TEST(PackageE2E, DamagedPayloads) {
  // Payloads written out byte by byte; the launcher's own size is the payload offset.
  struct Case {
    std::string payload;  // appended after the launcher, before a trailer pointing at it
    std::string text;
  };
  const Case cases[] = {
      {"KVRPAK02" + std::string(16, '\0'), "yük pozulub"},
      {"", "yük pozulub"},
      {"KVRPAK01" + std::string(4, '\0'), "unexpected end of file"},
      {"KVRPAK01" + std::string(4, '\0') + std::string("\x02\0\0\0\xC0\x80", 6) + std::string(8, '\0'), "invalid data"},
  };
  TempFolder folder;
  for (const wchar_t* launcher : kLaunchers) {
    std::uint64_t offset = read_file(bin_path(launcher)).size();
    for (const Case& c : cases) {
      writer::ByteWriter tail;
      tail.raw(c.payload).trailer(offset);
      const writer::Bytes& bytes = tail.bytes();
      RunResult r = run(copy_launcher(folder, launcher, std::string(bytes.begin(), bytes.end())));
      EXPECT_EQ(r.std_error, kMark + kPrefix + c.text + "\n") << narrow(launcher);
      EXPECT_EQ(r.exit_code, 1u);
    }
    // A trailer whose offset points past itself is refused, not read.
    writer::ByteWriter beyond;
    beyond.raw("KVRPAK01").trailer(offset + 9);
    RunResult r = run(copy_launcher(folder, launcher, std::string(beyond.bytes().begin(), beyond.bytes().end())));
    EXPECT_EQ(r.std_error, kMark + kPrefix + "yük pozulub\n");
    EXPECT_EQ(r.exit_code, 1u);
  }
}

}  // namespace
}  // namespace kovra::test
