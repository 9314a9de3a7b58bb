// What the build leaves out: byte-code caches and version-control folders by default, and what
// --exclude names.
#include "plan/input_filter.h"

#include <gtest/gtest.h>

#include "launcher/package_file.h"
#include "output/build_command.h"
#include "testing/test_tree.h"

namespace kovra::pack {
namespace {

// Tests the pattern matcher by itself, then the filtering through whole builds. CleanSample lays
// out an application folder with caches, version-control folders and ordinary files, and its
// build() runs the command with a test's extra arguments. The tests then compare the notes on the
// error stream and, through packed_paths, what the written package really holds. Each test makes
// its own sample, but several builds within one test share its tree and write the same demo.exe.
TEST(Glob, MatchesAsFnmatchDoes) {
  struct Case { const char* pattern; const char* path; bool matches; };
  // In "a*b*c" against "aXbYbZc" the first star takes X and the second YbZ, leaving c to match;
  // without the final c the text runs out while the pattern still has one, so it fails. The
  // pattern "app/[é]*" must refuse è although the two letters share their first UTF-8 byte.
  const Case cases[] = {
      {"*.log", "app/logs/today.log", true},  {"*.log", "app/today.log.txt", false},
      {"app/tests", "app/tests", true},       {"app/test?", "app/tests", true},
      {"app/test?", "app/test", false},       {"app/*/conf.py", "app/a/b/conf.py", true},
      {"app/[tT]ests", "app/Tests", true},    {"app/[!t]ests", "app/tests", false},
      {"app/[a-c].py", "app/b.py", true},     {"app/[a-c].py", "app/d.py", false},
      {"app/[x", "app/[x", true},             {"app/?.py", "app/ə.py", true},
      {"*", "", true},                        {"", "app", false},
      {"a*b*c", "aXbYbZc", true},             {"a*b*c", "aXbYbZ", false},
      // A set takes one whole character, as "?" does, and compares characters, not bytes.
      {"app/[!a].py", "app/é.py", true},      {"app/[é].py", "app/é.py", true},
      {"app/[é]*", "app/è.py", false},        {"app/[à-ÿ].py", "app/é.py", true},
      {"app/[a-z].py", "app/é.py", false},    {"app/[ə]x", "app/əx", true},
  };
  for (const Case& c : cases) EXPECT_EQ(glob_matches(c.pattern, c.path), c.matches) << c.pattern << " " << c.path;
}

std::vector<std::string> packed_paths(const std::filesystem::path& file) {
  auto opened = open_package(file);
  // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void; the check
  // below then returns early.
  EXPECT_TRUE(opened);
  std::vector<std::string> paths;
  if (!opened) return paths;
  PayloadCursor cursor = opened->package.cursor;
  for (std::uint32_t i = 0; i < opened->package.entry_count; ++i) {
    // Entries are read one after another, the cursor moving on with each call, so the result keeps
    // the package's own order and the tests compare that too.
    auto entry = read_next_entry(opened->package.payload.bytes(), cursor);
    if (!entry) break;
    // The interpreter's files are skipped, so the expected lists name only the application's.
    if (!entry->path.starts_with("python/")) paths.push_back(entry->path);
  }
  return paths;
}

// The tree must be declared before python and launcher: members are initialised in the order of
// declaration, and both initialisers call it.
struct CleanSample {
  test::TempTree tree;
  std::string python = tree.python_folder();
  std::string launcher = tree.fake_launcher();
  CleanSample() {
    tree.write("app/main.py", "print(1)\n");
    tree.write("app/__pycache__/main.cpython-311.pyc", "cached");
    tree.write("app/old.pyc", "compiled");
    // Upper case on purpose: the filter has to ignore the case of the ending.
    tree.write("app/lib/OLD.PYO", "optimised");
    tree.write("app/.git/HEAD", "ref: refs/heads/main\n");
    tree.write("app/.git/objects/ab/cdef", "object");
    tree.write("app/lib/.svn/entries", "12\n");
    tree.write("app/tests/test_main.py", "assert True\n");
    tree.write("app/logs/today.log", "log\n");
    // Begins like .git but is a file with a name of its own, so it has to stay.
    tree.write("app/.gitignore", "*.pyc\n");
    tree.write("extra.pyc", "given by name\n");
  }
  test::RunOutput build(std::vector<std::string> extra) const {
    // The output lies beside the folder app and not in it, so a later build does not meet it among
    // its inputs.
    std::vector<std::string> args = {"build", "--name", "demo", "--version", "1.0", "--entry", "app/main.py",
                                     "--python", python, "--launcher", launcher, "--output", tree.str("demo.exe"),
                                     tree.str("app"), "--add", tree.str("extra.pyc") + "=extra.pyc", "--unpacked"};
    args.insert(args.end(), extra.begin(), extra.end());
    return test::run(args);
  }
};

TEST(InputFilter, CachesAndVersionControlStayOutOfInputFolders) {
  CleanSample sample;
  auto result = sample.build({});
  ASSERT_EQ(result.status, 0) << result.err;
  // The whole error stream is compared, so any further note fails the test. The two compiled files
  // are old.pyc and OLD.PYO: the one in __pycache__ goes uncounted with its folder, and extra.pyc
  // is not from an input folder.
  EXPECT_EQ(result.err,
            "kovra-pack: left out of the input folders: 1 __pycache__ folder, 2 version-control folders (.git, .hg, "
            ".svn), 2 .pyc/.pyo files\n");
  // A file named on the command line is packed whatever its name.
  EXPECT_EQ(packed_paths(sample.tree / "demo.exe"),
            (std::vector<std::string>{"app/.gitignore", "app/logs/today.log", "app/main.py", "app/tests/test_main.py",
                                      "extra.pyc"}));
}

TEST(InputFilter, ExcludeLeavesOutMatchingPathsAndFolders) {
  CleanSample sample;
  // The option is given in both its spellings, with a space and with "=". The first pattern
  // matches only the folder's path, which takes the file below it along; in the second the star
  // runs across the slashes.
  auto result = sample.build({"--exclude", "app/tests", "--exclude=*.log"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("\nkovra-pack: left out 2 files matching --exclude: \"app/logs/today.log\", "
                           "\"app/tests/test_main.py\"\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(packed_paths(sample.tree / "demo.exe"), (std::vector<std::string>{"app/.gitignore", "app/main.py", "extra.pyc"}));
  // A pattern that matches nothing is named in the note: it is most often a misspelt path.
  auto unmatched = sample.build({"--exclude", "app/tests", "--exclude", "app/test/*", "--exclude", "*.lgo"});
  ASSERT_EQ(unmatched.status, 0) << unmatched.err;
  EXPECT_NE(unmatched.err.find("\nkovra-pack: left out 1 file matching --exclude: \"app/tests/test_main.py\"; --exclude "
                               "\"app/test/*\", \"*.lgo\" matched nothing\n"),
            std::string::npos)
      << unmatched.err;
  auto none = sample.build({"--exclude", "*.lgo"});
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_NE(none.err.find("\nkovra-pack: --exclude \"*.lgo\" matched nothing\n"), std::string::npos) << none.err;
  // Leaving out the entry script leaves a package that cannot start: refused.
  auto refused = sample.build({"--exclude", "app/main.py"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("entry script \"app/main.py\" is not in the package"), std::string::npos) << refused.err;
}

// Ten files are named, then how many more; --verbose names them all.
TEST(InputFilter, TheNoteNamesTenFilesLeftOutOrWithVerboseAll) {
  CleanSample sample;
  std::vector<std::string> named;  // in the order the note names them, test_main.py last
  for (int i = 0; i < 12; ++i) {
    // Two digits, t00 to t11, keep the order of the numbers the same as the sorted order of the
    // note.
    named.push_back("\"app/tests/t" + std::string(1, static_cast<char>('0' + i / 10)) + std::to_string(i % 10) + ".py\"");
    // The list holds the names with their quotes, as the note prints them; substr takes the quotes
    // off to get the path.
    sample.tree.write(named.back().substr(1, named.back().size() - 2), "");
  }
  // Sorts last, since the letter e comes after every digit. With the twelve above it makes 13
  // files.
  named.push_back("\"app/tests/test_main.py\"");
  auto joined = [&](std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += (i != 0 ? ", " : "") + named[i];
    return text;
  };
  const std::string head = "\nkovra-pack: left out 13 files matching --exclude: ";
  auto result = sample.build({"--exclude", "app/tests"});
  ASSERT_EQ(result.status, 0) << result.err;
  // Ten of the 13 are named, which leaves the 3 counted at the end.
  EXPECT_NE(result.err.find(head + joined(10) + " and 3 more (--verbose names them all)\n"), std::string::npos) << result.err;
  auto verbose = sample.build({"--exclude", "app/tests", "--verbose"});
  ASSERT_EQ(verbose.status, 0) << verbose.err;
  EXPECT_NE(verbose.err.find(head + joined(13) + "\n"), std::string::npos) << verbose.err;
}

}  // namespace
}  // namespace kovra::pack
