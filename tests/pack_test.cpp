// kovra-pack.exe on Windows, end to end: pack an application with the stand-in interpreter, start
// the result, and find every file unpacked byte for byte and the status passed on in full.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "stand-in/stand_in_record.h"
#include "support/process.h"

namespace kovra::test {
namespace {

// Only wraps the text. An argument must not contain a quote or end in a backslash, since a final
// backslash would escape the closing quote.
std::wstring quote(const std::wstring& arg) { return L"\"" + arg + L"\""; }

// Package paths use forward slashes, while the folder handling in App looks for the last
// backslash.
std::wstring windows_path(const std::string& path) {
  std::wstring out = widen(path);
  std::replace(out.begin(), out.end(), L'/', L'\\');
  return out;
}

// The command line replaces the whole default one, so the program's own name has to come first.
// Each argument is quoted, which keeps paths with spaces in one piece.
RunResult pack(const std::vector<std::wstring>& args) {
  RunOptions options;
  options.program = bin_path(L"kovra-pack.exe");
  options.command_line = quote(options.program);
  for (const std::wstring& arg : args) options.command_line += L" " + quote(arg);
  return run_program(options);
}

// The standard fixes the output of mt19937 for a given seed, so the blob is the same on every run.
// The low byte of each draw is kept, giving data that compression cannot shrink.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

// An application with text that compresses, a blob that does not, an empty file and a
// non-ASCII name; the stand-in interpreters as its python folder.
struct App {
  TempFolder temp;
  std::vector<std::pair<std::string, std::string>> files;  // path below the app folder, content
  App(const std::string& script) {
    files = {{"app/main.py", script},
             {"app/lib/util.py", std::string(20000, '#') + "\ndef f(): pass\n"},
             {"app/data/blob.bin", random_bytes(100000, 7)},
             {"app/data/empty.txt", ""},
             {"app/tətbiq/əsas.py", "print('salam')\n"}};
    for (const auto& [path, content] : files) {
      std::wstring target = temp / windows_path(path);
      create_folders(target.substr(0, target.find_last_of(L'\\')));
      write_file(target, content);
    }
    create_folders(temp / L"python");
    for (const wchar_t* name : {L"python.exe", L"pythonw.exe"}) {
      write_file(temp / (std::wstring(L"python\\") + name), read_file(bin_path(name)));
    }
    // The DLL a CPython folder holds beside them, which the packer looks for; never loaded.
    write_file(temp / L"python\\python38.dll", "MZ stand-in");
  }
  std::vector<std::wstring> build_args(const std::wstring& output, std::vector<std::wstring> extra = {}) {
    // Every file in its own place: the stand-in interpreter reads the files it was given.
    std::vector<std::wstring> args = {L"build", L"--name", L"demo", L"--version", L"1.0", L"--entry", L"app/main.py",
                                      L"--python", temp / L"python", L"--output", output, temp / L"app", L"--unpacked"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
};

RunResult start(const std::wstring& exe, const std::wstring& cache, const std::wstring& record) {
  RunOptions options;
  options.program = exe;
  options.command_line = quote(exe) + L" \"x y\" ə";
  options.environment = {{L"KOVRA_KES", cache}, {L"KOVRA_TEST_RECORD", record}};
  return run_program(options);
}

TEST(Pack, PackedApplicationRunsAndReceivesItsFiles) {
  for (bool gui : {false, true}) {
    App app("exit=0x1234ABCD\n");
    std::wstring exe = app.temp / L"demo.exe";
    auto args = app.build_args(exe);
    if (gui) args.push_back(L"--gui");
    RunResult packed = pack(args);
    ASSERT_EQ(packed.exit_code, 0u) << packed.std_error;
    EXPECT_EQ(packed.std_error, "");

    std::wstring cache = app.temp / L"cache";
    RunResult cold = start(exe, cache, app.temp / L"record.txt");
    EXPECT_EQ(cold.exit_code, 0x1234ABCDu) << cold.std_error;  // all 32 bits, through packer and launcher
    StandInRecord record = read_stand_in_record(app.temp / L"record.txt");
    ASSERT_TRUE(record.found);
    ASSERT_EQ(record.arguments.size(), 3u);
    EXPECT_TRUE(record.arguments[0].ends_with(L"demo-1.0\\app\\main.py")) << narrow(record.arguments[0]);
    EXPECT_EQ(record.arguments[1], L"x y");
    EXPECT_EQ(record.arguments[2], L"ə");
    EXPECT_EQ(record.value(L"KOVRA_EXE"), exe);
    EXPECT_TRUE(record.command_line.find(gui ? L"pythonw.exe" : L"python.exe") != std::wstring::npos);

    std::wstring folder = cache + L"\\demo-1.0";
    std::vector<std::string> expected = {".hazir", ".qeyd", "python/python.exe", "python/python38.dll", "python/pythonw.exe"};
    for (const auto& [path, content] : app.files) {
      expected.push_back(path);
      EXPECT_TRUE(read_file(folder + L"\\" + windows_path(path)) == content) << path;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(list_files(folder), expected);
    EXPECT_TRUE(read_file(folder + L"\\python\\python.exe") == read_file(bin_path(L"python.exe")));

    RunResult warm = start(exe, cache, app.temp / L"record2.txt");
    EXPECT_EQ(warm.exit_code, 0x1234ABCDu);
  }
}

TEST(Pack, ListAndVerifyOnWindowsAndADamagedFile) {
  App app("exit=0\n");
  std::wstring exe = app.temp / L"demo.exe";
  ASSERT_EQ(pack(app.build_args(exe)).exit_code, 0u);
  RunResult listed = pack({L"list", exe});
  EXPECT_EQ(listed.exit_code, 0u);
  EXPECT_NE(listed.std_output.find("app/tətbiq/əsas.py"), std::string::npos) << listed.std_output;
  // The method is padded to a column of 12 characters: "compressed" takes two spaces and "stored"
  // six. The run of # signs compresses and the random blob does not, so both methods show up in
  // one listing.
  EXPECT_NE(listed.std_output.find("compressed  app/lib/util.py"), std::string::npos);
  EXPECT_NE(listed.std_output.find("stored      app/data/blob.bin"), std::string::npos);
  EXPECT_EQ(pack({L"verify", exe}).exit_code, 0u);

  std::string bytes = read_file(exe);
  // Losing only the last three bytes is enough for the package not to be found at all, so verify
  // reports a missing package rather than a damaged entry.
  write_file(app.temp / L"cut.exe", bytes.substr(0, bytes.size() - 3));
  RunResult damaged = pack({L"verify", app.temp / L"cut.exe"});
  EXPECT_EQ(damaged.exit_code, 1u);
  EXPECT_NE(damaged.std_error.find(": no Kovra package in this file (yük tapılmadı)\n"), std::string::npos)
      << damaged.std_error;
}

TEST(Pack, ARefusedBuildLeavesNoFileBehind) {
  App app("exit=0\n");
  std::wstring out = app.temp / L"out";
  create_folders(out);
  // Windows itself would put these two in one file.
  RunResult refused = pack(app.build_args(out + L"\\demo.exe", {L"--add", app.temp / L"app\\main.py=APP\\Main.PY"}));
  EXPECT_EQ(refused.exit_code, 1u);
  EXPECT_NE(refused.std_error.find("name the same file on Windows"), std::string::npos) << refused.std_error;
  // The folder was created empty for this test, so a finished or a partial output would both show
  // up here.
  EXPECT_TRUE(list_files(out).empty());
  RunResult usage = pack({L"build", L"--level", L"11"});
  // Wrong usage ends with 2, a refused build with 1. The command also lacks a name, an entry and
  // an output, yet the bad level is what gets reported.
  EXPECT_EQ(usage.exit_code, 2u);
  EXPECT_EQ(usage.std_error, "kovra-pack: option --level takes a whole number from 0 to 9, not \"11\"\n");
}

// A program that runs cannot be replaced: the refusal says why, and the running program stays.
TEST(Pack, ReplacingARunningProgramSaysItMayBeRunning) {
  App app("sleep_ms=60000\nexit=0\n");
  std::wstring exe = app.temp / L"demo.exe";
  ASSERT_EQ(pack(app.build_args(exe)).exit_code, 0u);
  RunOptions options;
  options.program = exe;
  options.environment = {{L"KOVRA_KES", app.temp / L"cache"}};
  StartedProcess running = start_program(options);
  RunResult replaced = pack(app.build_args(exe, {L"--level", L"1"}));
  EXPECT_EQ(replaced.exit_code, 1u);
  EXPECT_NE(replaced.std_error.find("(the program may be running: end it, then build again)\n"), std::string::npos)
      << replaced.std_error;
  end_with_children(running, 9);
  EXPECT_EQ(wait_exit(running), 9u);
}

// Windows names one file in any letter case: an output spelt so is still the input it would destroy.
TEST(Pack, AnOutputThatIsAnInputInAnotherCaseIsRefused) {
  App app("exit=0\n");
  std::wstring script = app.temp / L"app\\main.py";
  // Read before packing, so the comparison below shows whether the refused build touched the
  // script.
  std::string before = read_file(script);
  RunResult refused = pack(app.build_args(app.temp / L"APP\\Main.PY"));
  EXPECT_EQ(refused.exit_code, 1u);
  EXPECT_NE(refused.std_error.find("Main.PY\" is the same file as input \""), std::string::npos) << refused.std_error;
  EXPECT_EQ(read_file(script), before);
  // All five entries of files lie below app, so an equal count means the refused build added
  // nothing beside its inputs.
  EXPECT_EQ(list_files(app.temp / L"app").size(), app.files.size());
}

}  // namespace
}  // namespace kovra::test
