// The official embeddable CPython, packed from its zip with real wheels, under Wine: the
// application imports its own sibling module and pip, and setuptools' .pth file has run at start,
// in the console and the GUI build.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/process.h"

namespace kovra::test {
namespace {

std::wstring quote(const std::wstring& arg) { return L"\"" + arg + L"\""; }

// Wine shows the Linux root as drive Z:.
std::wstring linux_path(const std::string& path) {
  std::wstring out = L"Z:" + widen(path);
  std::replace(out.begin(), out.end(), L'/', L'\\');
  return out;
}

std::wstring embeddable_zip() { return linux_path(KOVRA_SOURCE_DIR "/../shared/cpython/python-3.8.1-embed-amd64.zip"); }

// Debian's python3-pip-whl or python3-setuptools-whl: its one wheel, by name.
std::wstring debian_wheel(const std::wstring& project) {
  const std::wstring folder = L"Z:\\usr\\share\\python-wheels\\";
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + project + L"-*-py3-none-any.whl").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return L"";
  FindClose(search);
  return folder + found.cFileName;
}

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
  std::wstring zip = embeddable_zip();
  if (!exists(zip)) GTEST_SKIP() << "the official embeddable CPython is not at ../shared/cpython beside the repository";
  std::wstring wheel = debian_wheel(L"pip"), setuptools = debian_wheel(L"setuptools");
  if (wheel.empty() || setuptools.empty()) {
    GTEST_SKIP() << "Debian's python3-pip-whl and python3-setuptools-whl are not installed (scripts/setup installs them)";
  }
  TempFolder temp;
  create_folders(temp / L"app");
  write_file(temp / L"app\\main.py", kMain);
  write_file(temp / L"app\\helper.py", "def greeting():\n    return 'salam'\n");
  const std::string expected = "salam pip " + version_in(wheel) + " pth";

  for (bool gui : {false, true}) {
    std::wstring exe = temp / (gui ? L"app-gui.exe" : L"app.exe");
    RunOptions pack;
    pack.program = bin_path(L"kovra-pack.exe");
    // --strict: the real wheels' requirements, checked for the real interpreter, are all met.
    pack.command_line = quote(pack.program) + L" build --name app --version 1.0 --entry app/main.py --python " +
                        quote(zip) + L" --wheel " + quote(wheel) + L" --wheel " + quote(setuptools) +
                        L" --strict --output " + quote(exe) + L" " + quote(temp / L"app") + (gui ? L" --gui" : L"");
    RunResult packed = run_program(pack);
    ASSERT_EQ(packed.exit_code, 0u) << packed.std_error;

    // CPython under Wine needs pipes for all three standard handles.
    RunOptions start;
    start.program = exe;
    start.command_line = quote(exe);
    if (gui) start.command_line += L" " + quote(temp / L"evidence.txt");
    start.environment = {{L"KOVRA_KES", temp / (gui ? L"cache-gui" : L"cache")}};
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

// Packs the embeddable zip with one script printing `text`, as demo 1.0.
RunResult pack_printing(const TempFolder& temp, const std::wstring& zip, const std::string& text, const std::wstring& exe) {
  create_folders(temp / L"app");
  write_file(temp / L"app\\main.py", "import sys\nprint('" + text + "')\nsys.exit(7)\n");
  RunOptions pack;
  pack.program = bin_path(L"kovra-pack.exe");
  pack.command_line = quote(pack.program) + L" build --name demo --version 1.0 --entry app/main.py --python " + quote(zip) +
                      L" --output " + quote(exe) + L" " + quote(temp / L"app");
  return run_program(pack);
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
  std::wstring zip = embeddable_zip();
  if (!exists(zip)) GTEST_SKIP() << "the official embeddable CPython is not at ../shared/cpython beside the repository";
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

}  // namespace
}  // namespace kovra::test
