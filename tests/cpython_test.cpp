// The official embeddable CPython, packed from its zip with real wheels, under Wine: the
// application imports its own sibling module and pip, and setuptools' .pth file has run at start,
// in the console and the GUI build.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/cpython.h"
#include "support/process.h"

namespace kovra::test {
namespace {


// "pip-23.0.1-py3-none-any.whl" holds pip 23.0.1.
std::string version_in(const std::wstring& wheel) {
  std::string name = narrow(wheel.substr(wheel.find_last_of(L'\\') + 1));
  std::size_t start = name.find('-') + 1;
  return name.substr(start, name.find('-', start) - start);
}

const char kMain[] =
    "import sys\n"
    "import helper\n"
    "import pip\n"
    "text = helper.greeting() + ' pip ' + pip.__version__\n"
    "if '_distutils_hack' in sys.modules:  # imported by setuptools' distutils-precedence.pth\n"
    "    text += ' pth'\n"
    "if len(sys.argv) > 1:\n"
    "    with open(sys.argv[1], 'w', encoding='utf-8') as evidence:\n"
    "        evidence.write(text)\n"
    "else:\n"
    "    print(text)\n"
    "sys.exit(7)\n";

TEST(CPython, EmbeddableZipWithPipAndSetuptoolsRunsInBothBuilds) {
  std::wstring zip = embeddable_cpython_zip();
  if (!exists(zip)) GTEST_SKIP() << kNoCPython;
  std::wstring wheel = debian_wheel(L"pip"), setuptools = debian_wheel(L"setuptools");
  if (wheel.empty() || setuptools.empty()) {
    GTEST_SKIP() << "Debian's python3-pip-whl and python3-setuptools-whl are not installed (scripts/setup installs them)";
  }
  TempFolder temp;
  create_folders(temp / L"app");
  write_file(temp / L"app\\main.py", kMain);
  write_file(temp / L"app\\helper.py", "def greeting():\n    return 'salam'\n");
  const std::string expected = "salam pip " + version_in(wheel) + " pth";

  // Both layouts: the modules served from the module archive, and every file unpacked.
  for (int round = 0; round < 4; ++round) {
    const bool gui = round % 2 == 1, unpacked = round >= 2;
    SCOPED_TRACE(std::string(gui ? "gui" : "console") + (unpacked ? ", unpacked" : ", archive"));
    const std::wstring name = std::wstring(gui ? L"app-gui" : L"app") + (unpacked ? L"-unpacked" : L"");
    std::wstring exe = temp / (name + L".exe");
    // --strict: the real wheels' requirements, checked for the real interpreter, are all met.
    RunResult packed = run_kovra_pack(L"build --name app --version 1.0 --entry app/main.py --python " + quote(zip) +
                                      L" --wheel " + quote(wheel) + L" --wheel " + quote(setuptools) + L" --strict --output " +
                                      quote(exe) + L" " + quote(temp / L"app") + (gui ? L" --gui" : L"") +
                                      (unpacked ? L" --unpacked" : L""));
    ASSERT_EQ(packed.exit_code, 0u) << packed.std_error;

    // CPython under Wine needs pipes for all three standard handles.
    RunOptions start;
    start.program = exe;
    start.command_line = quote(exe);
    if (gui) start.command_line += L" " + quote(temp / L"evidence.txt");
    start.environment = {{L"KOVRA_KES", temp / (L"cache-" + name)}};
    start.std_input = Stream::Pipe;
    RunResult ran = run_program(start);
    EXPECT_EQ(ran.exit_code, 7u) << ran.std_output << ran.std_error;
    if (gui) {
      EXPECT_EQ(read_file(temp / L"evidence.txt"), expected);
    } else {
      EXPECT_EQ(ran.std_output, expected + "\r\n") << ran.std_error;
    }
  }
}

// The sample project builds from its pyproject.toml alone, run in its folder: its console
// script becomes the entry, its package comes from src/, the wheels from the folder it names.
TEST(CPython, TheSampleProjectBuildsFromItsProjectFileAlone) {
  std::wstring zip = embeddable_cpython_zip();
  if (!exists(zip)) GTEST_SKIP() << kNoCPython;
  std::wstring pip = debian_wheel(L"pip");
  if (pip.empty()) GTEST_SKIP() << "Debian's python3-pip-whl is not installed (scripts/setup installs it)";
  TempFolder temp;
  const std::wstring sample = source_path("tests/sample-project");
  for (const wchar_t* folder : {L"src", L"src\\salam", L"wheels", L"dist"}) create_folders(temp / folder);
  for (const wchar_t* file : {L"pyproject.toml", L"src\\salam\\__init__.py", L"src\\salam\\cli.py"}) {
    ASSERT_TRUE(CopyFileW((sample + L"\\" + file).c_str(), (temp / file).c_str(), FALSE)) << narrow(file);
  }
  ASSERT_TRUE(CopyFileW(zip.c_str(), (temp / L"python-3.8.1-embed-amd64.zip").c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(pip.c_str(), (temp / (L"wheels\\" + pip.substr(pip.find_last_of(L'\\') + 1))).c_str(), FALSE));

  // Its package served from the module archive, then unpacked (the command line over the file).
  for (const wchar_t* layout : {L"", L" --unpacked"}) {
    SCOPED_TRACE(narrow(layout));
    RunOptions pack;
    pack.program = bin_path(L"kovra-pack.exe");
    pack.command_line = quote(pack.program) + L" build" + layout;
    pack.current_folder = temp.path();
    RunResult packed = run_program(pack);
    ASSERT_EQ(packed.exit_code, 0u) << packed.std_error;

    RunOptions start;
    start.program = temp / L"dist\\salam.exe";
    start.command_line = quote(start.program) + L" d\u00fcnya";
    start.environment = {{L"KOVRA_KES", temp / (layout[0] ? L"cache-unpacked" : L"cache")}};
    start.std_input = Stream::Pipe;
    RunResult ran = run_program(start);
    EXPECT_EQ(ran.exit_code, 7u) << ran.std_output << ran.std_error;
    EXPECT_EQ(ran.std_output, "salam pip " + version_in(pip) + " d\xc3\xbcnya\r\n") << ran.std_error;
  }
}

// The README's project example as it stands there: a src layout, click and rich with what they
// require from ../shared/wheels, built with "kovra-pack build" alone. Its usage line shows the
// program's own name, a renamed copy's its new one, and the arguments reach it unchanged.
TEST(CPython, TheReadmeProjectBuildsAndShowsTheProgramsName) {
  std::wstring zip = embeddable_cpython_zip();
  if (!exists(zip)) GTEST_SKIP() << kNoCPython;
  const std::wstring wheels = source_path("../shared/wheels");
  const std::vector<std::string> shared = list_files(wheels);
  if (std::none_of(shared.begin(), shared.end(), [](const std::string& f) { return f.starts_with("rich-"); })) {
    GTEST_SKIP() << "the wheels of click and rich are not at ../shared/wheels beside the repository";
  }
  const std::wstring project = source_path("tests/mdshow-project");
  const std::string toml = read_file(project + L"\\pyproject.toml");
  std::string indented;
  for (std::size_t start = 0; start < toml.size();) {
    const std::size_t end = toml.find('\n', start);
    const std::string line = toml.substr(start, end - start);
    indented += (line.empty() ? "" : "    " + line) + "\n";
    start = end + 1;
  }
  EXPECT_NE(read_file(source_path("README.md")).find(indented), std::string::npos)
      << "README.md no longer shows tests/mdshow-project/pyproject.toml as it is";

  TempFolder temp;
  for (const wchar_t* folder : {L"src", L"src\\mdshow", L"src\\mdshow\\tests", L"wheels"}) create_folders(temp / folder);
  for (const wchar_t* file : {L"pyproject.toml", L"src\\mdshow\\__init__.py", L"src\\mdshow\\cli.py",
                              L"src\\mdshow\\tests\\test_cli.py"}) {
    ASSERT_TRUE(CopyFileW((project + L"\\" + file).c_str(), (temp / file).c_str(), FALSE)) << narrow(file);
  }
  for (const std::string& wheel : shared) {
    if (!wheel.ends_with(".whl")) continue;
    const std::wstring name = widen(wheel);
    ASSERT_TRUE(CopyFileW((wheels + L"\\" + name).c_str(), (temp / (L"wheels\\" + name)).c_str(), FALSE)) << wheel;
  }
  // The interpreter the example names, played by the 3.8.1 zip.
  ASSERT_TRUE(CopyFileW(zip.c_str(), (temp / L"python-3.12.8-embed-amd64.zip").c_str(), FALSE));

  RunOptions pack;
  pack.program = bin_path(L"kovra-pack.exe");
  pack.command_line = quote(pack.program) + L" build --strict";
  pack.current_folder = temp.path();
  RunResult packed = run_program(pack);
  ASSERT_EQ(packed.exit_code, 0u) << packed.std_error;
  EXPECT_EQ(packed.std_error.find("warning"), std::string::npos) << packed.std_error;
  const std::wstring program = temp / L"dist\\mdshow.exe";
  ASSERT_TRUE(exists(program)) << packed.std_output;

  write_file(temp / L"qeyd.md", "# Salam\n\nd\xc3\xbcnya\n");
  const std::wstring renamed = temp / L"dist\\md.exe";
  ASSERT_TRUE(CopyFileW(program.c_str(), renamed.c_str(), FALSE));
  RunOptions start;
  start.environment = {{L"KOVRA_KES", temp / L"cache"}};
  start.std_input = Stream::Pipe;
  struct Case {
    const std::wstring& exe;
    std::wstring arguments;
    DWORD status;
    std::string output, error;
  };
  const Case cases[] = {
      {program, L"", 2, "", "Usage: mdshow [OPTIONS] PATH\r\n"},
      {renamed, L"--help", 0, "Usage: md [OPTIONS] PATH\r\n\r\n  Shows a Markdown file in the terminal.\r\n", ""},
      {program, L" " + quote(temp / L"qeyd.md"), 0, "d\xc3\xbcnya", ""},
  };
  for (const Case& c : cases) {
    start.program = c.exe;
    start.command_line = quote(c.exe) + (c.arguments.empty() || c.arguments[0] == L' ' ? L"" : L" ") + c.arguments;
    RunResult ran = run_program(start);
    EXPECT_EQ(ran.exit_code, c.status) << narrow(c.arguments) << ran.std_output << ran.std_error;
    EXPECT_NE(ran.std_output.find(c.output), std::string::npos) << narrow(c.arguments) << ": " << ran.std_output;
    EXPECT_TRUE(ran.std_error.starts_with(c.error)) << narrow(c.arguments) << ": " << ran.std_error;
  }
}

// The test's own console stays open through Ctrl+C: a handler, not the ignore flag, which the
// launcher and its child would inherit.
BOOL WINAPI keep_running(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

const char kCatchesCtrlC[] =
    "import sys, time\n"
    "try:\n"
    "    open(sys.argv[1], 'w').close()  # inside: Ctrl+C may come as soon as the file is there\n"
    "    time.sleep(60)\n"
    "except KeyboardInterrupt:\n"
    "    time.sleep(1)\n"
    "    sys.exit(42)\n"
    "sys.exit(5)\n";

// Ctrl+C reaches every process of the console: the application handles it, and the launcher
// waits for it and ends with its status instead of ending at once.
TEST(CPython, CtrlCIsTheApplicationsAndItsStatusComesBack) {
  std::wstring zip = embeddable_cpython_zip();
  if (!exists(zip)) GTEST_SKIP() << kNoCPython;
  TempFolder temp;
  create_folders(temp / L"app");
  write_file(temp / L"app\\main.py", kCatchesCtrlC);
  std::wstring exe = temp / L"app.exe";
  RunResult packed = run_kovra_pack(L"build --name ctrlc --version 1.0 --entry app/main.py --python " + quote(zip) +
                                    L" --output " + quote(exe) + L" " + quote(temp / L"app"));
  ASSERT_EQ(packed.exit_code, 0u) << packed.std_error;

  FreeConsole();
  ASSERT_TRUE(AllocConsole());
  SetConsoleCtrlHandler(keep_running, TRUE);
  // CPython under Wine wants no console handles as its standard ones: files and a pipe.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE input_read, input_write;
  ASSERT_TRUE(CreatePipe(&input_read, &input_write, &inherit, 0));
  CloseHandle(input_write);
  HANDLE output = CreateFileW((temp / L"out.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOW info{};
  info.cb = sizeof info;
  info.dwFlags = STARTF_USESTDHANDLES;
  info.hStdInput = input_read;
  info.hStdOutput = info.hStdError = output;
  std::wstring line = quote(exe) + L" " + quote(temp / L"ready");
  SetEnvironmentVariableW(L"KOVRA_KES", (temp / L"cache").c_str());
  PROCESS_INFORMATION launcher{};
  ASSERT_TRUE(CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &info, &launcher));
  CloseHandle(input_read);
  CloseHandle(output);
  CloseHandle(launcher.hThread);
  for (int i = 0; i < 6000 && !exists(temp / L"ready"); ++i) {
    if (WaitForSingleObject(launcher.hProcess, 10) == WAIT_OBJECT_0) break;
  }
  ASSERT_TRUE(exists(temp / L"ready")) << read_file(temp / L"out.txt");

  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  ASSERT_EQ(WaitForSingleObject(launcher.hProcess, 30000), WAIT_OBJECT_0);
  DWORD status = 0;
  GetExitCodeProcess(launcher.hProcess, &status);
  CloseHandle(launcher.hProcess);
  EXPECT_EQ(status, 42u) << read_file(temp / L"out.txt");
}

// Packs the embeddable zip with one script printing `text`, as demo 1.0.
RunResult pack_printing(const TempFolder& temp, const std::wstring& zip, const std::string& text, const std::wstring& exe) {
  create_folders(temp / L"app");
  write_file(temp / L"app\\main.py", "import sys\nprint('" + text + "')\nsys.exit(7)\n");
  return run_kovra_pack(L"build --name demo --version 1.0 --entry app/main.py --python " + quote(zip) + L" --output " +
                        quote(exe) + L" " + quote(temp / L"app"));
}

RunResult start_printing(const TempFolder& temp, const std::wstring& exe) {
  RunOptions start;
  start.program = exe;
  start.environment = {{L"KOVRA_KES", temp / L"cache"}};
  start.std_input = Stream::Pipe;
  return run_program(start);
}

// A folder that lost its interpreter, its DLL or its script is unpacked anew; a rebuild with
// the same version replaces the folder of the build before.
TEST(CPython, ALostStartFileIsRepairedAndARebuildRunsItsOwnCode) {
  std::wstring zip = embeddable_cpython_zip();
  if (!exists(zip)) GTEST_SKIP() << kNoCPython;
  TempFolder temp;
  const std::wstring one = temp / L"one.exe", two = temp / L"two.exe";
  ASSERT_EQ(pack_printing(temp, zip, "one", one).exit_code, 0u);
  ASSERT_EQ(pack_printing(temp, zip, "two", two).exit_code, 0u);
  RunResult ran = start_printing(temp, one);
  EXPECT_EQ(ran.exit_code, 7u) << ran.std_error;
  const std::wstring folder = temp / L"cache\\demo-1.0";
  for (const wchar_t* gone : {L"python\\python.exe", L"python\\python38.dll", L"app\\main.py"}) {
    ASSERT_TRUE(DeleteFileW((folder + L"\\" + gone).c_str())) << narrow(gone);
    ran = start_printing(temp, one);
    EXPECT_EQ(ran.exit_code, 7u) << narrow(gone) << ran.std_error;
    EXPECT_EQ(ran.std_output, "one\r\n") << narrow(gone);
  }
  ran = start_printing(temp, two);
  EXPECT_EQ(ran.exit_code, 7u) << ran.std_error;
  EXPECT_EQ(ran.std_output, "two\r\n");
  EXPECT_EQ(start_printing(temp, two).std_output, "two\r\n");  // warm, from the new folder
}

// A cleaner that deletes python38.zip (the standard library) leaves a program that fails at its
// start; the start after the deletion writes it back, and the next one runs.
TEST(CPython, ALostStandardLibraryIsWrittenBackByTheStartItFails) {
  std::wstring zip = embeddable_cpython_zip();
  if (!exists(zip)) GTEST_SKIP() << kNoCPython;
  TempFolder temp;
  const std::wstring one = temp / L"one.exe";
  ASSERT_EQ(pack_printing(temp, zip, "one", one).exit_code, 0u);
  RunResult ran = start_printing(temp, one);
  EXPECT_EQ(ran.exit_code, 7u) << ran.std_error;
  const std::wstring library = temp / L"cache\\demo-1.0\\python\\python38.zip";
  const std::string shipped = read_file(library);
  ASSERT_TRUE(DeleteFileW(library.c_str()));
  // This start fails, or runs when the check has written the file back before the interpreter
  // looked for it: a race that the test leaves open.
  (void)start_printing(temp, one);
  EXPECT_EQ(read_file(library), shipped);
  ran = start_printing(temp, one);
  EXPECT_EQ(ran.exit_code, 7u) << ran.std_error;
  EXPECT_EQ(ran.std_output, "one\r\n");
}

}  // namespace
}  // namespace kovra::test
