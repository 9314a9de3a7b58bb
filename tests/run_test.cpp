// The interpreter start seen from outside: both launchers start the stand-in interpreter, which
// records its command line, environment, folder and standard handles.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "package-writer/package_writer.h"
#include "report/error_text.h"
#include "stand-in/stand_in_record.h"
#include "support/process.h"

namespace kovra::test {
namespace {

namespace w = kovra::writer;

struct Launcher {
  const wchar_t* program;
  const wchar_t* interpreter;
};
const Launcher kLaunchers[] = {{L"launcher-console.exe", L"python.exe"}, {L"launcher-gui.exe", L"pythonw.exe"}};

// One application "demo" 1.0 in a cache of its own, started through a copy of a launcher with
// the package appended.
class App {
 public:
  explicit App(std::string entry_script = "main.py") : entry_script_(std::move(entry_script)) {}

  std::wstring cache() const { return temp_ / L"kes"; }
  std::wstring folder() const { return cache() + L"\\demo-1.0"; }
  std::wstring script() const { return folder() + L"\\" + widen(entry_script_); }
  std::wstring interpreter(const Launcher& l) const { return folder() + L"\\python\\" + l.interpreter; }
  std::wstring record_path() const { return temp_ / L"record.txt"; }
  const TempFolder& temp() const { return temp_; }

  // The launcher file, package appended: the two interpreters and the script as entries.
  std::wstring launcher(const Launcher& l, const std::string& script_text = "") {
    std::wstring path = temp_ / (std::wstring(L"demo-") + l.program);
    if (exists(path)) return path;
    std::vector<w::PreparedEntry> entries;
    entries.push_back(w::prepare_entry("python/python.exe", bytes_of(read_file(bin_path(L"python.exe"))), 6));
    entries.push_back(w::prepare_entry("python/pythonw.exe", bytes_of(read_file(bin_path(L"pythonw.exe"))), 6));
    entries.push_back(w::prepare_entry(entry_script_, bytes_of(script_text), 6));
    w::Header header = w::header_for(entries, "demo", "1.0", entry_script_);
    write_file(path, text_of(w::build_package(bytes_of(read_file(bin_path(l.program))), header, entries)));
    return path;
  }

  // What a finished unpacking leaves, made by hand: the interpreters and the ready marker.
  void make_ready(bool with_interpreters = true) {
    create_folders(folder() + L"\\python");
    if (with_interpreters) {
      write_file(folder() + L"\\python\\python.exe", read_file(bin_path(L"python.exe")));
      write_file(folder() + L"\\python\\pythonw.exe", read_file(bin_path(L"pythonw.exe")));
    }
    write_file(folder() + L"\\.hazir", "1");
  }

  void write_script(const std::string& text) { write_file(script(), text); }

  RunResult run(const std::wstring& launcher, const std::wstring& tail = L"", RunOptions options = {}) {
    options.program = launcher;
    options.command_line = L"\"" + launcher + L"\"" + tail;
    options.environment.emplace_back(L"KOVRA_KES", cache());
    options.environment.emplace_back(L"KOVRA_TEST_RECORD", record_path());
    if (exists(record_path())) DeleteFileW(record_path().c_str());
    return run_program(options);
  }

  StandInRecord record() const { return read_stand_in_record(record_path()); }

  // Started without waiting, with no standard handles (from the desktop, for the GUI build).
  StartedProcess start(const std::wstring& launcher) {
    RunOptions options;
    options.program = launcher;
    options.environment = {{L"KOVRA_KES", cache()}};
    options.std_output = options.std_error = Stream::None;
    return start_program(options);
  }

 private:
  TempFolder temp_;
  std::string entry_script_;
};

std::vector<std::wstring> with_script(const std::wstring& script, std::vector<std::wstring> forwarded) {
  forwarded.insert(forwarded.begin(), script);
  return forwarded;
}

struct ArgumentCase {
  std::wstring tail;  // what follows the launcher's program name
  std::vector<std::wstring> forwarded;
};

TEST(RunTest, ChildGetsTheScriptAndEveryArgumentUnitForUnit) {
  const ArgumentCase cases[] = {
      {L"", {}},
      {L" \t ", {}},
      {L"  a \t b\t", {L"a", L"b"}},
      {L" \"\" x", {L"", L"x"}},
      {L" a \"", {L"a", L""}},
      {L" a\"b c\"d", {L"ab cd"}},
      {L" \"a\"\"b\"", {L"a\"b"}},
      {L" C:\\dir\\ a\\\\b\\\\", {L"C:\\dir\\", L"a\\\\b\\\\"}},
      {L" a\\\\\\\"b", {L"a\\\"b"}},
      {L" a\\\\\"b c\"", {L"a\\b c"}},
      {L" \"C:\\my dir\\\" next", {L"C:\\my dir\" next"}},
      {L" --help /? -", {L"--help", L"/?", L"-"}},
      {L" \xD800 \"\xDC00 z\" \x0259\x2716", {L"\xD800", L"\xDC00 z", L"\x0259\x2716"}},
  };
  App app;
  app.make_ready();
  app.write_script("exit=0\n");
  for (const auto& launcher : kLaunchers) {
    for (const auto& c : cases) {
      SCOPED_TRACE(narrow(launcher.program) + " |" + narrow(c.tail) + "|");
      RunResult r = app.run(app.launcher(launcher), c.tail);
      EXPECT_EQ(r.exit_code, 0u) << r.std_error;
      StandInRecord record = app.record();
      ASSERT_TRUE(record.found);
      EXPECT_TRUE(record.script_read);
      EXPECT_EQ(record.arguments, with_script(app.script(), c.forwarded));
    }
  }
}

TEST(RunTest, ChildCommandLineIsTheQuotedInterpreterThenTheEncodedArguments) {
  App app;
  app.make_ready();
  const Launcher& console = kLaunchers[0];
  app.run(app.launcher(console), L" \"a b\" c\\\" \"\"");
  EXPECT_EQ(app.record().command_line,
            L"\"" + app.interpreter(console) + L"\" " + app.script() + L" \"a b\" c\\\" \"\"");
}

TEST(RunTest, ChildGetsTheThreeVariablesOnceAndEverythingElseUnchanged) {
  App app;
  app.make_ready();
  for (const auto& launcher : kLaunchers) {
    SCOPED_TRACE(narrow(launcher.program));
    std::wstring path = app.launcher(launcher);
    RunOptions options;
    options.environment = {{L"pythonutf8", L"0"}, {L"PythonIOEncoding", L"latin-1"}, {L"Kovra_Exe", L"old"},
                           {L"KOVRA_PROBE", L"\xD800 x=y"}, {L"=Q:", L"Q:\\drive folder"}};
    app.run(path, L"", options);
    StandInRecord record = app.record();
    ASSERT_TRUE(record.found);
    using Variables = std::vector<std::pair<std::wstring, std::wstring>>;
    EXPECT_EQ(record.find(L"PYTHONUTF8"), (Variables{{L"pythonutf8", L"1"}}));
    EXPECT_EQ(record.find(L"PYTHONIOENCODING"), (Variables{{L"PythonIOEncoding", L"utf-8"}}));
    EXPECT_EQ(record.find(L"KOVRA_EXE"), (Variables{{L"Kovra_Exe", path}}));
    EXPECT_EQ(record.find(L"KOVRA_KES"), (Variables{{L"KOVRA_KES", app.cache()}}));
    EXPECT_EQ(record.find(L"KOVRA_PROBE"), (Variables{{L"KOVRA_PROBE", L"\xD800 x=y"}}));
    EXPECT_EQ(record.find(L"=Q:"), (Variables{{L"=Q:", L"Q:\\drive folder"}}));

    // Unset, the three come in the letter case written here.
    app.run(path);
    record = app.record();
    EXPECT_EQ(record.value(L"PYTHONUTF8"), L"1");
    EXPECT_EQ(record.value(L"PYTHONIOENCODING"), L"utf-8");
    EXPECT_EQ(record.value(L"KOVRA_EXE"), path);
  }
}

TEST(RunTest, ChildStartsInTheLaunchersCurrentFolder) {
  App app;
  app.make_ready();
  std::wstring folder = app.temp() / L"somewhere else";
  create_folders(folder);
  RunOptions options;
  options.current_folder = folder;
  app.run(app.launcher(kLaunchers[0]), L"", options);
  EXPECT_EQ(app.record().current_folder, folder);
}

TEST(RunTest, ExitStatusComesBackWithAllItsBits) {
  App app;
  app.make_ready();
  for (const auto& launcher : kLaunchers) {
    std::wstring path = app.launcher(launcher);
    for (std::uint32_t status : {0u, 1u, 255u, 256u, 259u, 0xC0000005u, 0xFFFFFFFFu}) {
      app.write_script("exit=" + std::to_string(status) + "\n");
      RunResult r = app.run(path);
      EXPECT_EQ(r.exit_code, status) << narrow(launcher.program);
      EXPECT_EQ(r.std_error, "");
    }
  }
}

TEST(RunTest, ChildWritesStraightToTheLaunchersStandardHandles) {
  App app;
  app.make_ready();
  app.write_script("write_stdout=out ✖\nwrite_stderr=err\n");
  for (const auto& launcher : kLaunchers) {
    RunResult r = app.run(app.launcher(launcher));
    EXPECT_EQ(r.std_output, "out ✖") << narrow(launcher.program);
    EXPECT_EQ(r.std_error, "err");
    StandInRecord record = app.record();
    EXPECT_TRUE(record.std_output.present);
    EXPECT_EQ(record.std_output.file_type, static_cast<DWORD>(FILE_TYPE_PIPE));
    EXPECT_FALSE(record.std_input.present);  // the launcher had none: none is made up
  }
}

// Without a standard error of its own the GUI launcher gives the child a pipe in its place, for
// the box that shows a failure; the other handles are passed only where it has them.
TEST(RunTest, GuiLauncherPassesOnlyTheStandardHandlesItHasAndAPipeForStandardError) {
  App app;
  app.make_ready();
  std::wstring gui = app.launcher(kLaunchers[1]);
  RunOptions none;
  none.std_input = none.std_output = none.std_error = Stream::None;
  EXPECT_EQ(app.run(gui, L"", none).exit_code, 0u);
  StandInRecord record = app.record();
  ASSERT_TRUE(record.found);
  EXPECT_FALSE(record.std_input.present);
  EXPECT_FALSE(record.std_output.present);
  EXPECT_TRUE(record.std_error.present);
  EXPECT_EQ(record.std_error.file_type, static_cast<DWORD>(FILE_TYPE_PIPE));

  RunOptions output_only = none;
  output_only.std_output = Stream::File;
  app.run(gui, L"", output_only);
  record = app.record();
  ASSERT_TRUE(record.found);
  EXPECT_FALSE(record.std_input.present);
  EXPECT_TRUE(record.std_output.present);
  EXPECT_EQ(record.std_output.file_type, static_cast<DWORD>(FILE_TYPE_DISK));
  EXPECT_EQ(record.std_error.file_type, static_cast<DWORD>(FILE_TYPE_PIPE));

  // With one of its own, the child gets that one.
  RunOptions error_file = none;
  error_file.std_error = Stream::File;
  app.run(gui, L"", error_file);
  record = app.record();
  EXPECT_FALSE(record.std_output.present);
  EXPECT_EQ(record.std_error.file_type, static_cast<DWORD>(FILE_TYPE_DISK));
}

TEST(RunTest, MissingInterpreterInAReadyFolderIsReportedWithItsPath) {
  App app;
  app.make_ready(false);
  for (const auto& launcher : kLaunchers) {
    RunResult r = app.run(app.launcher(launcher));
    EXPECT_EQ(r.exit_code, 1u);
    EXPECT_EQ(r.std_error, kMark + narrow(app.interpreter(launcher)) + " işə salınmadı: " + system_error_text(2) +
                               " (os error 2)\n");
    EXPECT_FALSE(app.record().found);
    EXPECT_FALSE(exists(app.folder() + L"\\python\\python.exe"));  // a ready folder is not unpacked again
  }
}

TEST(RunTest, ScriptPathHoldingNulIsRefused) {
  App app(std::string("ma\0in.py", 8));
  app.make_ready();
  const Launcher& console = kLaunchers[0];
  RunResult r = app.run(app.launcher(console));
  EXPECT_EQ(r.exit_code, 1u);
  EXPECT_EQ(r.std_error, kMark + narrow(app.interpreter(console)) + " işə salınmadı: nul byte found in provided data\n");
}

TEST(RunTest, ColdStartUnpacksThenStartsTheScript) {
  App app;
  for (const auto& launcher : kLaunchers) {
    RunResult r = app.run(app.launcher(launcher, "exit=0x2A\n"));
    EXPECT_EQ(r.exit_code, 42u) << narrow(launcher.program) << r.std_error;
    StandInRecord record = app.record();
    ASSERT_TRUE(record.found);
    EXPECT_EQ(record.arguments, with_script(app.script(), {}));
  }
}

// A relative cache root gives a relative interpreter path: the program is found from the current
// folder, and the command line keeps the path as built.
TEST(RunTest, RelativeInterpreterPathStaysRelativeOnTheCommandLine) {
  App app;
  app.make_ready();
  std::wstring launcher = app.launcher(kLaunchers[0]);
  RunOptions options;
  options.current_folder = app.temp().path();
  options.environment.emplace_back(L"KOVRA_KES", L"kes");
  options.program = launcher;
  options.command_line = L"\"" + launcher + L"\" x";
  options.environment.emplace_back(L"KOVRA_TEST_RECORD", app.record_path());
  RunResult r = run_program(options);
  EXPECT_EQ(r.exit_code, 0u) << r.std_error;
  EXPECT_EQ(app.record().command_line, L"\"kes\\demo-1.0\\python\\python.exe\" kes\\demo-1.0\\main.py x");
}

TEST(RunTest, InterpreterBeyondTheClassicPathLimitStarts) {
  App app;
  std::wstring deep = app.cache();
  for (int i = 0; i < 6; ++i) deep += L"\\" + std::wstring(50, static_cast<wchar_t>(L'a' + i));
  // The application folder lies below the long cache root; the test support's helpers take long
  // paths through the extended-length form.
  std::wstring ready = deep + L"\\demo-1.0";
  ASSERT_GT(ready.size(), 260u);
  std::wstring prefixed = L"\\\\?\\" + ready;
  create_folders(prefixed + L"\\python");
  write_file(prefixed + L"\\python\\python.exe", read_file(bin_path(L"python.exe")));
  write_file(prefixed + L"\\.hazir", "1");
  write_file(prefixed + L"\\main.py", "exit=3\n");
  std::wstring launcher = app.launcher(kLaunchers[0]);
  RunOptions options;
  options.program = launcher;
  options.environment = {{L"KOVRA_KES", deep}, {L"KOVRA_TEST_RECORD", app.record_path()}};
  RunResult r = run_program(options);
  EXPECT_EQ(r.exit_code, 3u) << r.std_error;
  StandInRecord record = app.record();
  EXPECT_EQ(record.arguments, with_script(ready + L"\\main.py", {}));
  EXPECT_EQ(record.command_line, L"\"" + ready + L"\\python\\python.exe\" " + ready + L"\\main.py");
  remove_tree(prefixed);
}

// The process id a stand-in wrote with write_pid=, once it is there.
DWORD wait_for_pid(const std::wstring& path) {
  for (int i = 0; i < 3000 && !exists(path); ++i) Sleep(10);
  return exists(path) ? static_cast<DWORD>(std::stoul(read_file(path))) : 0;
}

TEST(RunTest, EndingTheLauncherEndsTheChildButNotWhatTheChildStarted) {
  for (const auto& launcher : kLaunchers) {
    SCOPED_TRACE(narrow(launcher.program));
    App app;
    app.make_ready();
    const std::wstring child_pid = app.temp() / L"child.pid", helper_pid = app.temp() / L"helper.pid";
    const std::wstring helper_script = app.temp() / L"helper.txt";
    write_file(helper_script, "write_pid=" + narrow(helper_pid) + "\nsleep_ms=60000\n");
    app.write_script("start=" + narrow(helper_script) + "\nwrite_pid=" + narrow(child_pid) + "\nsleep_ms=60000\n");
    StartedProcess started = app.start(app.launcher(launcher));
    DWORD child_id = wait_for_pid(child_pid), helper_id = wait_for_pid(helper_pid);
    ASSERT_NE(child_id, 0u);
    ASSERT_NE(helper_id, 0u);
    HANDLE child = OpenProcess(SYNCHRONIZE, FALSE, child_id);
    HANDLE helper = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, helper_id);
    ASSERT_TRUE(child && helper);

    TerminateProcess(started.process, 9);
    EXPECT_EQ(wait_exit(started, 5000), 9u);
    EXPECT_EQ(WaitForSingleObject(child, 1000), WAIT_OBJECT_0) << "the child outlived the launcher";
    EXPECT_EQ(WaitForSingleObject(helper, 500), static_cast<DWORD>(WAIT_TIMEOUT)) << "the child's own helper was ended";
    TerminateProcess(helper, 0);
    WaitForSingleObject(helper, 5000);
    CloseHandle(child);
    CloseHandle(helper);
  }
}

// A launcher that is itself in a job (a CI runner's, a service manager's) that lets nothing break
// away: its child is in that job already, and the launcher's own job nests inside it (Windows 8
// and later, and Wine; where it cannot, the child runs without): the child runs, its status comes
// back.
TEST(RunTest, InsideAJobThatLetsNothingBreakAwayTheChildStillRuns) {
  App app;
  app.make_ready();
  app.write_script("exit=3\n");
  std::wstring launcher = app.launcher(kLaunchers[0]);
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  ASSERT_TRUE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits));
  SetEnvironmentVariableW(L"KOVRA_KES", app.cache().c_str());
  SetEnvironmentVariableW(L"KOVRA_TEST_RECORD", app.record_path().c_str());
  std::wstring line = L"\"" + launcher + L"\"";
  STARTUPINFOW info{};
  info.cb = sizeof info;
  PROCESS_INFORMATION created{};
  ASSERT_TRUE(CreateProcessW(launcher.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                             nullptr, &info, &created));
  EXPECT_TRUE(AssignProcessToJobObject(job, created.hProcess));
  ResumeThread(created.hThread);
  StartedProcess started{created.hProcess, created.dwProcessId};
  CloseHandle(created.hThread);
  EXPECT_EQ(wait_exit(started, 30000), 3u);
  EXPECT_TRUE(app.record().found);
  CloseHandle(job);
}

// The test's own console stays open: a handler, not the ignore flag, which children inherit.
BOOL WINAPI keep_running(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

// Ctrl+C reaches the child through the console it shares with the launcher; the launcher
// ignores it, waits for the child's own handling and ends with its status. (Wine generates no
// Ctrl+Break: GenerateConsoleCtrlEvent refuses it with ERROR_INVALID_HANDLE.)
TEST(RunTest, CtrlCIsTheChildsAndItsStatusComesBack) {
  App app;
  app.make_ready();
  const std::wstring pid = app.temp() / L"child.pid";
  app.write_script("ctrl_exit=40\nwrite_pid=" + narrow(pid) + "\nsleep_ms=60000\n");
  FreeConsole();
  ASSERT_TRUE(AllocConsole());
  SetConsoleCtrlHandler(keep_running, TRUE);
  RunOptions options;
  options.program = app.launcher(kLaunchers[0]);
  options.environment = {{L"KOVRA_KES", app.cache()}};
  options.std_output = Stream::Inherit;  // the console's own: the launcher is started into it
  StartedProcess started = start_program(options);
  DWORD child_id = wait_for_pid(pid);
  ASSERT_NE(child_id, 0u);
  HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, child_id);
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  EXPECT_EQ(wait_exit(started, 30000), 40u);
  TerminateProcess(child, 0);  // only if the event never came
  CloseHandle(child);
}

// Without a standard error of its own, the GUI launcher reads the child's: however much comes,
// the child is never held up. Without a display the failure box returns at once.
TEST(RunTest, GuiChildWritingFarMoreThanItsTailIsNeverHeldUp) {
  App app;
  app.make_ready();
  std::wstring gui = app.launcher(kLaunchers[1]);
  RunOptions none;
  none.std_input = none.std_output = none.std_error = Stream::None;
  none.timeout_ms = 60000;
  for (std::uint32_t status : {0u, 3u}) {
    // Two writes of 1 MiB each: a pipe nobody read would hold the first one up for good.
    app.write_script("write_stderr=" + std::string(1 << 20, 'y') + "\nrepeat_stderr=2\nexit=" +
                     std::to_string(status) + "\n");
    RunResult r = app.run(gui, L"", none);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, status);
  }
}

}  // namespace
}  // namespace kovra::test
