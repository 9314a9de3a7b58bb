// The GUI launcher's failure box as a user sees it: real windows on a display of the test's own
// (scripts/wine-run-display runs this program), found by their process, read back and dismissed from here.
#include <gtest/gtest.h>

#include <optional>

#include "support/cpython.h"
#include "support/process.h"

namespace kovra::test {
namespace {

const std::wstring kFailureLine = L"tətbiq xəta ilə başa çatdı";

struct Box {
  std::wstring caption;
  std::wstring text;
};

struct Search {
  DWORD process_id;
  HWND window = nullptr;
};

BOOL CALLBACK find_window_of(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<Search*>(parameter);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != search->process_id || !IsWindowVisible(window)) return TRUE;
  search->window = window;
  return FALSE;
}

std::wstring window_text(HWND window) {
  std::wstring text(32768, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// The box's text is its one static control with text (the icon is another, without).
BOOL CALLBACK find_text(HWND child, LPARAM parameter) {
  wchar_t kind[32];
  GetClassNameW(child, kind, 32);
  std::wstring text = window_text(child);
  if (std::wstring(kind) == L"Static" && !text.empty()) *reinterpret_cast<std::wstring*>(parameter) = text;
  return TRUE;
}

// Waits for a window of the process; reads it and presses OK. Nothing if the process ends first.
std::optional<Box> take_box(StartedProcess& started, DWORD timeout_ms = 120000) {
  Search search{started.id};
  for (DWORD waited = 0; waited < timeout_ms; waited += 50) {
    EnumWindows(find_window_of, reinterpret_cast<LPARAM>(&search));
    if (search.window) break;
    if (WaitForSingleObject(started.process, 50) == WAIT_OBJECT_0) return std::nullopt;
  }
  if (!search.window) return std::nullopt;
  Sleep(200);  // the box fills in its controls as it opens
  Box box{window_text(search.window), L""};
  EnumChildWindows(search.window, find_text, reinterpret_cast<LPARAM>(&box.text));
  PostMessageW(search.window, WM_COMMAND, IDOK, 0);
  return box;
}

bool ends_with(const std::wstring& text, const std::wstring& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

RunOptions from_desktop(const std::wstring& exe, const std::wstring& cache, const std::wstring& arguments) {
  RunOptions options;
  options.program = exe;
  options.command_line = quote(exe) + arguments;
  options.environment = {{L"KOVRA_KES", cache}};
  options.std_input = options.std_output = options.std_error = Stream::None;
  options.timeout_ms = 60000;  // a box that should not be there holds the launcher until then
  return options;
}

const char kApplication[] =
    "import sys\n"
    "if sys.argv[1] == 'raise':\n"
    "    raise RuntimeError('kovra sınaq xətası')\n"
    "sys.stderr.write('xəbərdarlıq\\n')\n";
const std::wstring kRaised = L"RuntimeError: kovra sınaq xətası";

// One packed CPython GUI program for every case, with a FileDescription for its box's title.
class CrashBox : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!exists(embeddable_cpython_zip())) return;
    temp_ = new TempFolder;
    create_folders(*temp_ / L"app");
    write_file(*temp_ / L"app\\main.py", kApplication);
    RunResult packed = run_kovra_pack(L"build --name crash --version 1.0 --entry app/main.py --gui --file-description " +
                            quote(L"Sınaq proqramı") + L" --python " + quote(embeddable_cpython_zip()) +
                            L" --output " + quote(*temp_ / L"crash.exe") + L" " + quote(*temp_ / L"app"));
    if (packed.exit_code != 0) ADD_FAILURE() << packed.std_error;
  }
  static void TearDownTestSuite() {
    delete temp_;
    temp_ = nullptr;
  }
  void SetUp() override {
    if (GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) == 0)
      GTEST_SKIP() << "no X display: this test runs under Xvfb (scripts/setup installs xvfb)";
    if (!temp_) GTEST_SKIP() << kNoCPython;
  }
  static std::wstring exe() { return *temp_ / L"crash.exe"; }
  static std::wstring cache() { return *temp_ / L"cache"; }
  static TempFolder* temp_;
};
TempFolder* CrashBox::temp_ = nullptr;

TEST_F(CrashBox, ARaisingScriptShowsItsTracebackUnderTheProgramsName) {
  StartedProcess started = start_program(from_desktop(exe(), cache(), L" raise"));
  std::optional<Box> box = take_box(started);
  ASSERT_TRUE(box) << "no box; status " << wait_exit(started);
  EXPECT_EQ(box->caption, L"Sınaq proqramı");
  EXPECT_EQ(box->text.substr(0, kFailureLine.size() + 7), kFailureLine + L" (1)\n\nT") << narrow(box->text);
  EXPECT_TRUE(ends_with(box->text, kRaised)) << narrow(box->text);
  EXPECT_EQ(wait_exit(started), 1u);
}

TEST_F(CrashBox, StandardErrorAndStatusZeroShowNoBox) {
  RunResult r = run_program(from_desktop(exe(), cache(), L" warn"));
  EXPECT_FALSE(r.timed_out) << "a box held the launcher";
  EXPECT_EQ(r.exit_code, 0u);
}

TEST_F(CrashBox, AStandardErrorOfItsOwnGetsTheTracebackAndNoBox) {
  RunOptions options = from_desktop(exe(), cache(), L" raise");
  options.std_error = Stream::Pipe;
  RunResult r = run_program(options);
  EXPECT_FALSE(r.timed_out) << "a box held the launcher";
  EXPECT_EQ(r.exit_code, 1u);
  EXPECT_NE(r.std_error.find(narrow(kRaised)), std::string::npos) << r.std_error;
}

// The stand-in as pythonw.exe, without version information: the box is named after the package,
// and of far more than 64 KiB of lines it shows the last thirty.
TEST(CrashBoxStandIn, LongOutputShowsItsLastThirtyLinesUnderThePackageName) {
  TempFolder temp;
  create_folders(temp / L"python");
  create_folders(temp / L"app");
  write_file(temp / L"python\\pythonw.exe", read_file(bin_path(L"pythonw.exe")));
  std::string script;
  for (int i = 1; i <= 3000; ++i) script += "write_stderr_line=sətir " + std::to_string(i) + " " + std::string(40, '.') + "\n";
  write_file(temp / L"app\\main.txt", script + "exit=0xC0000005\n");
  RunResult packed = run_kovra_pack(L"build --name uzun --version 1.0 --entry app/main.txt --gui --python " + quote(temp / L"python") +
                          L" --output " + quote(temp / L"uzun.exe") + L" " + quote(temp / L"app"));
  ASSERT_EQ(packed.exit_code, 0u) << packed.std_error;

  StartedProcess started = start_program(from_desktop(temp / L"uzun.exe", temp / L"cache", L""));
  std::optional<Box> box = take_box(started);
  ASSERT_TRUE(box) << "no box; status " << wait_exit(started);
  EXPECT_EQ(box->caption, L"uzun");
  std::wstring expected = kFailureLine + L" (3221225477)\n";
  for (int i = 2971; i <= 3000; ++i) expected += L"\nsətir " + std::to_wstring(i) + L" " + std::wstring(40, L'.');
  EXPECT_EQ(box->text, expected);
  EXPECT_EQ(wait_exit(started), 0xC0000005u);
}

// --messages en: the launcher's own boxes in English, titled as the crash box is (the
// FileDescription, else the package's name) instead of "Kovra".
TEST(EnglishBoxes, TheFailureAndTheCrashBoxSpeakEnglishUnderTheProgramsName) {
  if (GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) == 0)
    GTEST_SKIP() << "no X display: this test runs under Xvfb (scripts/setup installs xvfb)";
  TempFolder temp;
  create_folders(temp / L"python");
  create_folders(temp / L"app");
  write_file(temp / L"python\\pythonw.exe", read_file(bin_path(L"pythonw.exe")));
  write_file(temp / L"app\\main.txt", "write_stderr_line=oops\nexit=3\n");
  write_file(temp / L"app\\blob.bin", "stored as it is, a byte of it changed below");
  const struct {
    const wchar_t* options;
    std::wstring caption;
  } cases[] = {{L"--file-description \"Nümunə proqram\"", L"Nümunə proqram"}, {L"", L"ingilis"}};
  for (const auto& c : cases) {
    std::wstring exe = temp / L"ingilis.exe";
    RunResult packed = run_kovra_pack(L"build --name ingilis --version 1.0 --entry app/main.txt --gui --messages en " +
                                      std::wstring(c.options) + L" --python " + quote(temp / L"python") + L" --level 0" +
                                      L" --output " + quote(exe) + L" " + quote(temp / L"app"));
    ASSERT_EQ(packed.exit_code, 0u) << packed.std_error;
    std::wstring cache = temp / L"cache";
    StartedProcess crashed = start_program(from_desktop(exe, cache, L""));
    std::optional<Box> box = take_box(crashed);
    ASSERT_TRUE(box) << "no box; status " << wait_exit(crashed);
    EXPECT_EQ(box->caption, c.caption);
    EXPECT_EQ(box->text, L"the application ended with an error (3)\n\noops");
    EXPECT_EQ(wait_exit(crashed), 3u);

    std::string damaged = read_file(exe);
    std::size_t at = damaged.rfind("stored as it is");
    ASSERT_NE(at, std::string::npos);
    damaged[at] ^= 0x20;
    write_file(temp / L"damaged.exe", damaged);
    remove_tree(cache);
    StartedProcess refused = start_program(from_desktop(temp / L"damaged.exe", cache, L""));
    box = take_box(refused);
    ASSERT_TRUE(box) << "no box; status " << wait_exit(refused);
    EXPECT_EQ(box->caption, c.caption);
    EXPECT_EQ(box->text, L"the application could not be unpacked (" + cache +
                             L"\\ingilis-1.0): the package does not match its fingerprint: the program was damaged after "
                             L"it was built. Download it again.");
    EXPECT_EQ(wait_exit(refused), 1u);
    remove_tree(cache);
  }
}

}  // namespace
}  // namespace kovra::test
