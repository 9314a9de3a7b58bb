// kovra-pack build end to end on Linux: the exact bytes, determinism, placement and refusals.
#include "output/build_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "launcher/package_file.h"
#include "package/package.h"
#include "platform/platform.h"
#include "testing/test_tree.h"
#include "testing/zip_maker.h"

namespace kovra::pack {
namespace {
namespace fs = std::filesystem;
using test::TempTree;

// A small application: an entry script, a module, a text file that compresses, a blob that does not.
struct Sample {
  // Declared first because members are initialised in declaration order, and both path members
  // below call into the tree.
  TempTree tree;
  std::string launcher = tree.fake_launcher();
  std::string python = tree.python_folder();
  // Lays down five application files. With the four files of the python folder a plain build packs
  // nine entries, the 9u and 10/10 (one file added) that later tests count on, so a file added
  // here changes those numbers.
  Sample() {
    tree.write("app/main.py", "import sys\nprint(sys.argv)\n");
    // The run of 5000 equal characters makes this the entry that surely shrinks, so a test can
    // tell compressed from stored.
    tree.write("app/lib/util.py", std::string(5000, '#') + "\ndef f(): pass\n");
    tree.write("app/data/blob.bin", test::incompressible(3000, 1));
    tree.write("app/data/empty.txt", "");
    // Non-ASCII letters in both the folder and the file name check that such paths go through the
    // build and the launcher's reader unchanged.
    tree.write("app/tətbiq/əsas.py", "print('salam')\n");
    // The output folder exists beforehand, so an ordinary build prints no "made the output folder"
    // note and tests can expect an empty standard error.
    fs::create_directories(tree / "out");
  }
  // Every file in its own place: these tests look at the files as the inputs give them.
  std::vector<std::string> args(std::vector<std::string> extra = {}) const {
    // The positions are relied on: tests overwrite a[2] (name), a[4] (version), a[6] (entry
    // script), a[8] (python folder), a[10] (launcher) and a[12] (output). A new argument belongs
    // at the end of this list, or those indices go wrong.
    std::vector<std::string> args = {"build", "--name", "demo", "--version", "1.0", "--entry", "app/main.py",
                                     "--python", python, "--launcher", launcher, "--output", tree.str("out/demo.exe"),
                                     "--unpacked"};
    // Extra arguments follow the fixed ones, so a second --output given by a test takes the place
    // of the one above. The inputs also come in here; without them the command line names no
    // application files.
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  fs::path output() const { return tree / "out/demo.exe"; }
};

// What the launcher's reader finds in a finished program. The two vectors run in parallel:
// stored[i] belongs to files[i].
struct Unpacked {
  std::string name, version, entry_script;
  std::vector<std::pair<std::string, std::string>> files;  // path, content
  std::vector<bool> stored;
};

// Walks a package with the launcher's reader, independently of the writer that made it.
Unpacked unpack(const fs::path& file) {
  // The checks here are EXPECT, not ASSERT, because GoogleTest's fatal assertions need a function
  // returning void. Each is followed by its own early exit, so a bad package fails the test and
  // yields an empty or shortened result instead of a dereferenced error.
  auto opened = open_package(file);
  EXPECT_TRUE(opened) << (opened ? "" : opened.error().message);
  if (!opened) return {};
  Unpacked out{opened->package.app_name, opened->package.app_version, opened->package.entry_script, {}, {}};
  // A working copy that read_next_entry moves forward. Entries lie one behind the other, so they
  // can only be read in sequence, and a failed read has to end the loop.
  PayloadCursor cursor = opened->package.cursor;
  for (std::uint32_t i = 0; i < opened->package.entry_count; ++i) {
    auto entry = read_next_entry(opened->package.payload.bytes(), cursor);
    EXPECT_TRUE(entry);
    if (!entry) break;
    // Gives back the original bytes whether the entry was stored or compressed, so callers can
    // compare the content directly with the source file.
    auto content = decode_entry(*entry);
    EXPECT_TRUE(content);
    if (!content) break;
    out.files.emplace_back(entry->path, std::string(content->begin(), content->end()));
    // Equal sizes are the mark of a stored entry, as compression is used only when it makes the
    // content shorter. An empty file, 0 and 0, therefore counts as stored.
    out.stored.push_back(entry->content_size == entry->stored_size);
  }
  return out;
}

// Appends the low count bytes of value, least significant first: value 2 with count 4 gives 02 00
// 00 00. Higher bytes are dropped without a check, so count must be wide enough for the value.
void put_le(std::string& out, std::uint64_t value, int count) {
  for (int i = 0; i < count; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}
// A string in the container is a 4-byte length and then its bytes, with no terminator: "demo"
// takes 8 bytes, 04 00 00 00 and the four letters. The length counts bytes, not characters.
void put_string(std::string& out, std::string_view text) {
  put_le(out, text.size(), 4);
  out += text;
}

// Spells out the format by hand instead of using the writer or the reader, so a change made to
// both alike still fails here. The inputs are tiny to keep the expected bytes short enough to
// follow.
TEST(Build, WritesTheContainerByteForByte) {
  TempTree tree;
  tree.write("launcher.exe", "MZ");
  tree.write("py/python.exe", "P");
  tree.write("app/main.py", "print(1)\n");
  // The python folder may have another name on disk; its files are packed below "python/" all the
  // same, as the second entry shows.
  auto result = test::run({"build", "--name", "demo", "--version", "1.0", "--entry", "app/main.py", "--python",
                           tree.str("py"), "--launcher", tree.str("launcher.exe"), "--output", tree.str("demo.exe"),
                           tree.str("app")});
  ASSERT_EQ(result.status, 0) << result.err;
  // The launcher comes first and unchanged, so the finished file still starts as the program it
  // was copied from.
  std::string expected = "MZ";
  // Marks the start of the package, directly behind the launcher with no padding between them.
  expected += "KVRPAK01";
  // The number of entries as 4 bytes: app/main.py and python/python.exe.
  put_le(expected, 2, 4);
  put_string(expected, "demo");
  put_string(expected, "1.0");
  put_string(expected, "app\\main.py");  // the entry script as a Windows path
  put_string(expected, "app/main.py");  // both files too short to shrink: stored, sizes equal
  put_le(expected, 9, 8);
  put_le(expected, 9, 8);
  expected += "print(1)\n";
  put_string(expected, "python/python.exe");
  put_le(expected, 1, 8);
  put_le(expected, 1, 8);
  expected += "P";
  // The 138 includes the 16 bytes still to come. 122 bytes are written so far; 6 zeros bring them
  // to 128, and the 8-byte offset and 8-byte closing mark end the file at 144.
  expected.append(6, '\0');  // 138 bytes padded to 144, a multiple of 8
  // Offset 2 is where KVRPAK01 begins. Standing at a fixed distance from the end of the file, it
  // leads back to the package whatever the launcher's size.
  put_le(expected, 2, 8);  // payload_offset: the launcher's size
  expected += "KOVRAPAK";
  EXPECT_EQ(test::read_file(tree / "demo.exe"), expected);
}

TEST(Build, SameBytesAcrossRunsAndJobCounts) {
  Sample sample;
  // Adds 150 files over seven folders, with bodies growing from 0 to 1937 filler characters (149 *
  // 13). With such uneven sizes, parallel jobs can finish in another order than the paths sort in,
  // which must not show in the output.
  for (int i = 0; i < 150; ++i) {
    sample.tree.write("app/pkg" + std::to_string(i % 7) + "/m" + std::to_string(i) + ".py",
                      "def f" + std::to_string(i) + "():\n    return " + std::string(i * 13, 'x') + "\n");
  }
  std::string first;
  // The repeated "1" compares two runs with equal settings; the other values then compare job
  // counts. Each run replaces the output of the run before it, so the bytes are read back inside
  // the loop.
  for (std::string jobs : {"1", "1", "15", "4"}) {
    auto result = test::run(sample.args({"--jobs", jobs, sample.tree.str("app")}));
    ASSERT_EQ(result.status, 0) << result.err;
    std::string bytes = test::read_file(sample.output());
    if (first.empty()) first = bytes;
    // Compared inside EXPECT_TRUE so that a mismatch reports the job count and does not print two
    // whole binaries.
    EXPECT_TRUE(bytes == first) << "jobs " << jobs;
  }
  // Without --jobs the program picks the count itself, and that choice must not change the bytes
  // either.
  auto defaulted = test::run(sample.args({sample.tree.str("app")}));
  ASSERT_EQ(defaulted.status, 0);
  EXPECT_TRUE(test::read_file(sample.output()) == first);
}

TEST(Build, FilesArriveByteForByteInSortedOrder) {
  Sample sample;
  sample.tree.write("extra/readme.txt", "read me\n");
  sample.tree.write("notes.txt", "notes\n");
  // Covers the ways a path can be given: a folder with a trailing slash, a single file, a folder
  // added under another path, and a file added with a backslash in its destination, which arrives
  // as docs/NOTES.md. The file notes.txt is packed twice, since only the paths inside the package
  // must differ.
  auto result = test::run(sample.args({sample.tree.str("app") + "/", sample.tree.str("notes.txt"), "--add",
                                       sample.tree.str("extra") + "=docs/more", "--add",
                                       sample.tree.str("notes.txt") + "=docs\\NOTES.md"}));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");  // no progress when standard error is not a terminal
  EXPECT_TRUE(result.out.starts_with("kovra-pack: wrote ")) << result.out;
  Unpacked unpacked = unpack(sample.output());
  EXPECT_EQ(unpacked.name, "demo");
  EXPECT_EQ(unpacked.version, "1.0");
  EXPECT_EQ(unpacked.entry_script, "app\\main.py");
  std::vector<std::string> paths;
  for (const auto& [path, content] : unpacked.files) paths.push_back(path);
  // The order is by byte value, not alphabetical regardless of case: "docs/NOTES.md" precedes
  // "docs/more/readme.txt" because 'N' (0x4E) is below 'm' (0x6D), and "python.exe" precedes
  // "python38.dll" because '.' (0x2E) is below '3' (0x33).
  const std::vector<std::string> expected = {
      "app/data/blob.bin", "app/data/empty.txt", "app/lib/util.py", "app/main.py", "app/tətbiq/əsas.py",
      "docs/NOTES.md",     "docs/more/readme.txt", "notes.txt",     "python/Lib/os.py", "python/python.exe",
      "python/python38.dll", "python/pythonw.exe"};
  EXPECT_EQ(paths, expected);
  // Leads from the path in the package to the file in the test tree it was made from. The two
  // differ for the python folder, packed from python-dist, and for the --add destinations.
  std::map<std::string, std::string> sources = {
      {"app/data/blob.bin", "app/data/blob.bin"}, {"app/data/empty.txt", "app/data/empty.txt"},
      {"app/lib/util.py", "app/lib/util.py"},     {"app/main.py", "app/main.py"},
      {"app/tətbiq/əsas.py", "app/tətbiq/əsas.py"}, {"docs/NOTES.md", "notes.txt"},
      {"docs/more/readme.txt", "extra/readme.txt"}, {"notes.txt", "notes.txt"},
      {"python/Lib/os.py", "python-dist/Lib/os.py"}, {"python/python.exe", "python-dist/python.exe"},
      {"python/python38.dll", "python-dist/python38.dll"}, {"python/pythonw.exe", "python-dist/pythonw.exe"}};
  for (std::size_t i = 0; i < unpacked.files.size(); ++i) {
    const auto& [path, content] = unpacked.files[i];
    EXPECT_TRUE(content == test::read_file(sample.tree / sources[path])) << path;
    // Compressed only when that is shorter: the random blob and the empty file stay stored.
    const std::map<std::string, bool> stored = {{"app/data/blob.bin", true}, {"app/data/empty.txt", true},
                                                {"app/lib/util.py", false}, {"python/Lib/os.py", false}};
    // Only four entries have a fixed expectation. For the other short files the test leaves open
    // whether compression pays.
    if (stored.contains(path)) {
      EXPECT_EQ(unpacked.stored[i], stored.at(path)) << path;
    }
  }
}

// A build left at the default language says so, once, with the way to English; a chosen one not.
TEST(Build, TheDefaultLanguageIsNamedWithTheOptionThatChangesIt) {
  Sample sample;
  // The note has to be the end of standard output, after the "wrote" line, newline included.
  const std::string note = "kovra-pack: its messages are Azerbaijani, the default; --messages en|auto for English\n";
  // Covers both spellings of an option, "--messages az" and "--messages=en". Choosing az gives the
  // language the default would give, yet silences the note, as what counts is that a choice was
  // made. Only the first element spells out std::pair; the braced ones take the type deduced from
  // it.
  for (const auto& [extra, noted] : {std::pair{std::vector<std::string>{}, true},
                                     {std::vector<std::string>{"--messages", "az"}, false},
                                     {std::vector<std::string>{"--messages=en"}, false},
                                     {std::vector<std::string>{"--messages", "auto"}, false}}) {
    std::vector<std::string> args = extra;
    args.push_back(sample.tree.str("app"));
    auto result = test::run(sample.args(args));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.ends_with(note), noted) << result.out;
  }
}

TEST(Build, ProgressOnlyOnATerminalAndOnlyForLargePacks) {
  Sample sample;
  // 17 << 20 is 17,825,792 bytes, shown as 17.8 MB because the display counts in millions. This
  // file is the tenth beside the nine of the sample, hence 10/10 below.
  sample.tree.write("app/big.bin", std::string(17u << 20, 'b'));
  for (bool terminal : {false, true}) {
    std::string err;
    // Calls run_build with a console of its own, since the terminal flag has to be set by hand
    // here. Standard output is discarded and standard error collected in err, which the lambda
    // holds by reference and which must outlive the console.
    Console console{[](std::string_view) {}, [&](std::string_view text) { err += text; }, terminal};
    auto options = parse_command_line(sample.args({"--level", "1", sample.tree.str("app")}));
    ASSERT_TRUE(options);
    // The parsed command line is a variant over the commands; std::get throws if "build" did not
    // parse to BuildOptions.
    ASSERT_TRUE(run_build(std::get<BuildOptions>(*options), console));
    if (terminal) {
      // The leading carriage return lets each update overwrite the one before on the same line.
      // The newline comes only at the end, so that later messages start on a fresh line.
      EXPECT_TRUE(err.starts_with("\rkovra-pack: compressing ")) << err;
      // Files and bytes done, of how many: 17 MiB and the rest of the sample.
      EXPECT_TRUE(err.ends_with("\rkovra-pack: compressing 10/10 files, 17.8/17.8 MB\n")) << err;
    } else {
      EXPECT_EQ(err, "");
    }
  }
  // The other half of the rule: on a terminal, too, a pack as small as the plain sample prints no
  // progress. Nothing else may reach standard error either, which holds because the output folder
  // and the python DLL exist.
  std::string err;
  Console console{[](std::string_view) {}, [&](std::string_view text) { err += text; }, true};
  Sample tiny;
  auto options = parse_command_line(tiny.args({tiny.tree.str("app")}));
  ASSERT_TRUE(run_build(std::get<BuildOptions>(*options), console));
  EXPECT_EQ(err, "");
}

TEST(Build, LevelZeroStoresEverything) {
  Sample sample;
  ASSERT_EQ(test::run(sample.args({"--level", "0", sample.tree.str("app")})).status, 0);
  Unpacked unpacked = unpack(sample.output());
  // This includes app/lib/util.py, which the default level compresses, so the option is seen to
  // make a difference.
  for (bool stored : unpacked.stored) EXPECT_TRUE(stored);
}

TEST(Build, ReplacesAnExistingOutput) {
  Sample sample;
  sample.tree.write("out/demo.exe", "old");
  ASSERT_EQ(test::run(sample.args({sample.tree.str("app")})).status, 0);
  // The nine entries show that the old three bytes were replaced by a complete program: five
  // application files and four from the python folder.
  EXPECT_EQ(unpack(sample.output()).files.size(), 9u);
  // The listing must hold the program alone; a temporary file left after the atomic replacement
  // would show up here.
  EXPECT_EQ(test::list_tree(sample.tree / "out"), std::vector<std::string>{"demo.exe"});
}

TEST(Build, LinksToFilesAreFollowedLinksToFoldersRefused) {
  Sample sample;
  // The link gets an entry under its own name with the content of its target; the package has no
  // notion of a link.
  fs::create_symlink(sample.tree / "app/main.py", sample.tree / "app/alias.py");
  ASSERT_EQ(test::run(sample.args({sample.tree.str("app")})).status, 0);
  Unpacked unpacked = unpack(sample.output());
  auto alias = std::find_if(unpacked.files.begin(), unpacked.files.end(), [](auto& f) { return f.first == "app/alias.py"; });
  // Guards the dereference below, which would be undefined if the alias had not been packed.
  ASSERT_NE(alias, unpacked.files.end());
  EXPECT_EQ(alias->second, "import sys\nprint(sys.argv)\n");

  // Added after the first build so that one tree shows both behaviours. The folder link makes the
  // whole build fail with status 1; it is not skipped, which would leave files out unnoticed.
  fs::create_directory_symlink(sample.tree / "app/lib", sample.tree / "app/loop");
  auto refused = test::run(sample.args({sample.tree.str("app")}));
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("is a link to a folder, which is not followed"), std::string::npos) << refused.err;
}

// Every refusal happens before anything is written: no output, no temporary file, and an
// output that was there stays untouched.
TEST(Build, RefusalsLeaveNothingBehind) {
  // The arguments come from a function because each case runs in its own fresh Sample: the
  // function may first change that tree, and the paths it returns are known only then. The message
  // is a part of the expected error text, not the whole.
  struct Case {
    std::string what;
    std::function<std::vector<std::string>(Sample&)> args;
    std::string message;
  };
  // Messages that would go on with a path in the temporary tree are cut off before it, since that
  // path differs from run to run. The version holding NUL is built with an explicit length,
  // because a plain literal would end at the NUL. Labels must match the usage set below letter for
  // letter, as the expected exit status is looked up by them.
  const Case cases[] = {
      {"launcher-refused path", [](Sample& s) { return s.args({s.tree.str("app"), "--add", s.tree.str("app/main.py") + "=a/../b"}); },
       "option --add: entry path \"a/../b\" is refused by the launcher: unsafe path (təhlükəli yol)"},
      {"launcher-refused path in a folder", [](Sample& s) { s.tree.write("app/CON", "x"); return s.args({s.tree.str("app")}); },
       "entry path \"app/CON\" is refused by the launcher: unsafe path (təhlükəli yol) (from \""},
      {"rooted destination", [](Sample& s) { return s.args({s.tree.str("app"), "--add", s.tree.str("app/main.py") + "=/etc/x"}); },
       "entry path \"/etc/x\" is refused by the launcher: unsafe path (təhlükəli yol)"},
      {"drive destination", [](Sample& s) { return s.args({s.tree.str("app"), "--add", s.tree.str("app/main.py") + "=C:x"}); },
       "entry path \"C:x\" is refused by the launcher: unsafe path (təhlükəli yol)"},
      {"name with separator", [](Sample& s) { auto a = s.args({s.tree.str("app")}); a[2] = "de/mo"; return a; },
       "--name \"de/mo\" holds a path separator"},
      {"name with backslash", [](Sample& s) { auto a = s.args({s.tree.str("app")}); a[2] = "de\\mo"; return a; },
       "--name \"de\\mo\" holds a path separator"},
      {"empty name", [](Sample& s) { auto a = s.args({s.tree.str("app")}); a[2] = ""; return a; },
       "--name must not be empty"},
      {"drive name", [](Sample& s) { auto a = s.args({s.tree.str("app")}); a[2] = "C:"; return a; },
       "--name \"C:\" begins with a drive designator"},
      {"version with colon", [](Sample& s) { auto a = s.args({s.tree.str("app")}); a[4] = "1:0"; return a; },
       "--version \"1:0\" holds a colon"},
      {"version with NUL", [](Sample& s) { auto a = s.args({s.tree.str("app")}); a[4] = std::string("1\0", 2); return a; },
       "--version holds NUL or a control character"},
      {"version with control", [](Sample& s) { auto a = s.args({s.tree.str("app")}); a[4] = "1\n"; return a; },
       "--version holds NUL or a control character"},
      {"version ending in a space", [](Sample& s) { auto a = s.args({s.tree.str("app")}); a[4] = "1.0 "; return a; },
       "--version \"1.0 \" ends in a dot or space, which Windows would trim"},
      {"name with a reserved character", [](Sample& s) { auto a = s.args({s.tree.str("app")}); a[2] = "demo?"; return a; },
       "--name \"demo?\" holds a character Windows file names cannot hold"},
      {"entry script missing", [](Sample& s) { auto a = s.args({s.tree.str("app")}); a[6] = "app/nothere.py"; return a; },
       "entry script \"app/nothere.py\" is not in the package"},
      {"entry script refused", [](Sample& s) { auto a = s.args({s.tree.str("app")}); a[6] = "../main.py"; return a; },
       "entry script: entry path \"../main.py\" is refused by the launcher: unsafe path (təhlükəli yol)"},
      {"case collision", [](Sample& s) { s.tree.write("app/Main.py", "x"); return s.args({s.tree.str("app")}); },
       "\"app/Main.py\" (from \""},
      {"collision across inputs", [](Sample& s) { return s.args({s.tree.str("app"), "--add", s.tree.str("app/main.py") + "=APP\\LIB/Util.py"}); },
       "name the same file on Windows"},
      {"short-name alias", [](Sample& s) {
         // Windows forms a short name from the first six characters, "~1" and a three-letter
         // extension: abcdefgh_long.py becomes ABCDEF~1.PY. Unpacked there, the second file could
         // then land on the first although their names differ.
         s.tree.write("app/abcdefgh_long.py", "x");
         s.tree.write("app/ABCDEF~1.PY", "y");
         return s.args({s.tree.str("app")}); },
       "\"app/ABCDEF~1.PY\" has the form of the short name Windows may give \"app/abcdefgh_long.py\""},
      {"file where a folder is needed", [](Sample& s) { return s.args({s.tree.str("app"), "--add", s.tree.str("app/main.py") + "=App/Lib"}); },
       "\"App/Lib\" is a file, but \"app/lib/util.py\" needs a folder of that name"},
      {"python folder missing", [](Sample& s) { auto a = s.args({s.tree.str("app")}); a[8] = s.tree.str("nowhere"); return a; },
       "nowhere\" does not exist"},
      {"no python.exe", [](Sample& s) { fs::remove(s.tree / "python-dist/python.exe"); return s.args({s.tree.str("app")}); },
       "has no python.exe (the console launcher starts it)"},
      {"no pythonw.exe", [](Sample& s) { fs::remove(s.tree / "python-dist/pythonw.exe"); return s.args({"--gui", s.tree.str("app")}); },
       "has no pythonw.exe (the GUI launcher starts it)"},
      {"input missing", [](Sample& s) { return s.args({s.tree.str("app"), s.tree.str("gone")}); },
       "gone\": no such file or folder"},
      {"launcher not a program", [](Sample& s) { s.tree.write("launcher.exe", "#!/bin/sh"); return s.args({s.tree.str("app")}); },
       "is not a Windows program"},
      {"launcher missing", [](Sample& s) { fs::remove(s.tree / "launcher.exe"); return s.args({s.tree.str("app")}); },
       "launcher \""},
      {"output folder is a file", [](Sample& s) { auto a = s.args({s.tree.str("app")}); a[12] = s.tree.str("out/demo.exe/new/x.exe"); return a; },
       "cannot be made: \"" + std::string("")},
      // Not a distribution: refused for lacking the interpreter, not for the first thing there.
      {"python folder with a link to a folder", [](Sample& s) {
         // The folder link alone would be refused as well, so the expected message shows that the
         // missing python.exe is checked before the folder is walked.
         s.tree.write("not-python/lib/x.txt", "x");
         fs::create_directory_symlink(s.tree / "not-python/lib", s.tree / "not-python/lib64");
         auto a = s.args({s.tree.str("app")}); a[8] = s.tree.str("not-python"); return a; },
       "not-python\" has no python.exe (the console launcher starts it)"},
  };
  // Option values refused for themselves are usage errors.
  const std::set<std::string> usage = {"launcher-refused path", "rooted destination", "drive destination",
                                       "name with separator", "name with backslash", "empty name", "drive name",
                                       "version with colon", "version with NUL", "version with control",
                                       "version ending in a space", "name with a reserved character",
                                       "entry script refused"};
  for (const Case& c : cases) {
    Sample sample;
    // Serves as the witness that nothing was written, and is also needed by the "output folder is
    // a file" case, which asks for a folder below out/demo.exe.
    sample.tree.write("out/demo.exe", "old");
    auto result = test::run(c.args(sample));
    // Status 2 stands for a command line wrong in itself, 1 for a failure that depends on the
    // files found. A malformed entry script path is therefore 2, while a well-formed one that is
    // not in the package is 1.
    EXPECT_EQ(result.status, usage.contains(c.what) ? 2 : 1) << c.what;
    EXPECT_TRUE(result.err.starts_with("kovra-pack: ")) << c.what << ": " << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << c.what << ": " << result.err;
    // One line per refusal, even where the refused value contains a newline, as the version "1\n"
    // does; that message leaves the value out.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << c.what;
    EXPECT_EQ(test::list_tree(sample.tree / "out"), std::vector<std::string>{"demo.exe"}) << c.what;
    EXPECT_EQ(test::read_file(sample.output()), "old") << c.what;
  }
}

// An output that is one of the inputs, however it is spelt or linked, would replace that input
// with the program: refused before anything is written, naming both.
TEST(Build, AnOutputThatIsAnInputIsRefused) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is needed to make the zip archives";
  struct Case {
    const char* what;
    std::string input;  // the file the output would replace
    // Receives the full path of the input as output. Most cases pass it on to --output as it is;
    // some spell or link it differently to reach the same file.
    std::function<std::vector<std::string>(Sample&, const std::string& output)> args;
  };
  const std::string wheel = "wheels/w-1.0-py3-none-any.whl";
  auto with_dll = [](Sample& s) { s.tree.write("python-dist/python38.dll", "MZ dll"); };
  const Case cases[] = {
      {"a file of an input folder, spelt another way", "app/main.py",
       [](Sample& s, const std::string&) { return s.args({"--output", s.tree.str("app/lib/../main.py"), s.tree.str("app")}); }},
      {"a file of an input folder that is no program", "app/lib/util.py",
       [](Sample& s, const std::string& o) { return s.args({"--output", o, s.tree.str("app")}); }},
      {"an application file", "notes.txt",
       [](Sample& s, const std::string& o) { return s.args({"--output", o, s.tree.str("app"), s.tree.str("notes.txt")}); }},
      {"a hard link of an application file", "app/data/blob.bin",
       [](Sample& s, const std::string& o) {
         // Leaves --output at its default and makes that path a hard link of the input. The two
         // names share no text, so comparing paths, even resolved ones, would miss it; the files
         // themselves have to be compared.
         fs::remove(s.output());
         fs::create_hard_link(o, s.output());
         return s.args({s.tree.str("app")});
       }},
      {"an --add source", "notes.txt",
       [](Sample& s, const std::string& o) {
         // A path relative to the current folder, while the --add source is given from the tree's
         // root: two spellings of one file.
         return s.args({"--output", "./" + fs::relative(o).string(), s.tree.str("app"), "--add", s.tree.str("notes.txt") + "=n.txt"});
       }},
      {"a file of the python folder", "python-dist/Lib/os.py",
       [](Sample& s, const std::string& o) { return s.args({"--output", o, s.tree.str("app")}); }},
      {"the python zip", "python.zip",
       [](Sample& s, const std::string& o) {
         // The archive is made here because this input is not part of the sample; a[8] then points
         // --python at the zip instead of the folder.
         EXPECT_TRUE(test::make_zip(o, {{"python.exe", "MZ"}}));
         auto a = s.args({"--output", o, s.tree.str("app")});
         a[8] = o;
         return a;
       }},
      {"the launcher", "launcher.exe", [](Sample& s, const std::string& o) { return s.args({"--output", o, s.tree.str("app")}); }},
      {"the icon", "notes.txt",
       [](Sample& s, const std::string& o) { return s.args({"--output", o, "--icon", o, s.tree.str("app")}); }},
      {"the manifest", "notes.txt",
       [](Sample& s, const std::string& o) { return s.args({"--output", o, "--manifest", o, s.tree.str("app")}); }},
      {"a wheel", wheel,
       [=](Sample& s, const std::string& o) { with_dll(s); return s.args({"--output", o, "--wheel", o, s.tree.str("app")}); }},
      {"a wheel of a --wheel folder", wheel,
       [=](Sample& s, const std::string& o) {
         with_dll(s);
         return s.args({"--output", o, "--wheel", s.tree.str("wheels"), s.tree.str("app")});
       }},
      {"a requirements file", "notes.txt",
       [](Sample& s, const std::string& o) { return s.args({"--output", o, "--requirement", o, s.tree.str("app")}); }},
      {"the lock file", "notes.txt",
       [=](Sample& s, const std::string& o) { with_dll(s); return s.args({"--output", o, "--lock", o, s.tree.str("app")}); }},
  };
  for (const Case& c : cases) {
    Sample sample;
    sample.tree.write("notes.txt", "notes\n");
    // The content is no zip archive, so a build that opened the wheel first would fail with some
    // other message. The expected refusal thus also shows that the check comes before reading it.
    sample.tree.write(wheel, "not read");
    sample.tree.write("out/demo.exe", "old");
    const std::string input = sample.tree.str(c.input);
    // Must run before the two snapshots below, because building the arguments can itself change
    // the tree: it makes python.zip or replaces the python DLL.
    std::vector<std::string> args = c.args(sample, input);
    const std::string before = test::read_file(input);
    // The listing of the input's folder is compared as well, so a temporary file left beside the
    // refused output would be noticed.
    const auto folder = test::list_tree(fs::path(input).parent_path());
    auto result = test::run(args);
    EXPECT_EQ(result.status, 1) << c.what;
    EXPECT_TRUE(result.err.starts_with("kovra-pack: output \"")) << c.what << ": " << result.err;
    EXPECT_NE(result.err.find("\" is the same file as "), std::string::npos) << c.what << ": " << result.err;
    // Only the file name is matched, since the folder part differs with the temporary tree and
    // with how the input was named.
    EXPECT_NE(result.err.find(fs::path(input).filename().string() + "\", which writing it would destroy\n"),
              std::string::npos) << c.what << ": " << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << c.what;
    EXPECT_EQ(test::read_file(input), before) << c.what;
    EXPECT_EQ(test::list_tree(fs::path(input).parent_path()), folder) << c.what;
  }
}

// A program built into one of its own input folders is there at the next build: left out, with
// a note, instead of being packed into the new one.
TEST(Build, AnEarlierOutputInAnInputFolderIsLeftOut) {
  Sample sample;
  // The output lies inside the folder being packed. The first build finds no such file yet; from
  // the second on, the folder walk meets the program made before.
  auto args = sample.args({"--output", sample.tree.str("app/demo.exe"), sample.tree.str("app")});
  ASSERT_EQ(test::run(args).status, 0);
  // Two rebuilds, because the second has to recognise a program that was itself made by a build
  // that left one out.
  for (int build = 0; build < 2; ++build) {
    auto again = test::run(args);
    ASSERT_EQ(again.status, 0) << again.err;
    // Compared as a whole: the note appears once, and nothing else is reported.
    EXPECT_EQ(again.err, "kovra-pack: left out \"" + sample.tree.str("app/demo.exe") +
                             "\": it is this build's output, from an earlier build\n");
    Unpacked unpacked = unpack(sample.tree / "app/demo.exe");
    // Still nine entries. Were the earlier program packed, there would be a tenth and the output
    // would grow with each build.
    EXPECT_EQ(unpacked.files.size(), 9u);
    for (const auto& [path, content] : unpacked.files) EXPECT_NE(path, "app/demo.exe");
  }
}

// Missing output folders are made, with a note; a folder as the output takes NAME.exe.
// Both ways to write the bill of materials make its folder; it is no program, so not executable.
// The launcher must be a PE image to carry the document: the one scripts/build puts beside us.
TEST(Build, TheBillOfMaterialsGoesIntoANewFolderAsAPlainFile) {
  auto own = own_executable_path();
  ASSERT_TRUE(own);
  const fs::path launcher = own->parent_path() / "launcher-console.exe";
  if (!fs::is_regular_file(launcher)) GTEST_SKIP() << "no launcher-console.exe beside the test (scripts/build copies it)";
  Sample sample;
  // The fake launcher's path is then looked up by value and swapped for the real one. It is surely
  // found, since args() puts it in the list.
  std::vector<std::string> args = sample.args({"--sbom", sample.tree.str("new/a/bom.json"), sample.tree.str("app")});
  *std::find(args.begin(), args.end(), sample.launcher) = launcher.string();
  auto built = test::run(args);
  ASSERT_EQ(built.status, 0) << built.err;
  // Reads the document back out of the finished program, so the comparison below shows that the
  // file written by --sbom and the one carried inside are the same bytes.
  auto given = test::run({"sbom", sample.output().string(), "--output", sample.tree.str("other/b/bom.json")});
  ASSERT_EQ(given.status, 0) << given.err;
  EXPECT_EQ(test::read_file(sample.tree / "new/a/bom.json"), test::read_file(sample.tree / "other/b/bom.json"));
  for (const char* written : {"new/a/bom.json", "other/b/bom.json"}) {
    const fs::perms perms = fs::status(sample.tree / written).permissions();
    EXPECT_EQ(perms & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec), fs::perms::none) << written;
  }
}

TEST(Build, OutputFoldersAreMadeAndAFolderTakesTheProgram) {
  struct Case {
    // As given to --output; a folder here is completed with the program's name, "demo" from --name
    // plus ".exe".
    std::string output;   // below the tree
    std::string written;  // below the tree
    // Whether the folder is missing beforehand, in which case exactly one note about making it is
    // expected.
    bool made;
  };
  // A trailing slash marks "dist/" as a folder although it does not exist yet; "out" needs none
  // because Sample has already made that folder.
  const Case cases[] = {
      {"dist/demo.exe", "dist/demo.exe", true},
      {"dist/", "dist/demo.exe", true},
      {"a/b/c/x.exe", "a/b/c/x.exe", true},
      {"out", "out/demo.exe", false},
      {"out/", "out/demo.exe", false},
  };
  for (const Case& c : cases) {
    Sample sample;
    auto result = test::run(sample.args({"--output", sample.tree.str(c.output), sample.tree.str("app")}));
    ASSERT_EQ(result.status, 0) << c.output << ": " << result.err;
    EXPECT_TRUE(fs::is_regular_file(sample.tree / c.written)) << c.output;
    EXPECT_TRUE(result.out.starts_with("kovra-pack: wrote " + sample.tree.str(c.written) + ": ")) << result.out;
    // For a/b/c/x.exe three folders are made, but a single note names the innermost one.
    const std::string note = "kovra-pack: made the output folder \"" + (sample.tree / c.written).parent_path().string() + "\"\n";
    EXPECT_EQ(result.err, c.made ? note : "") << c.output;
  }
  // The path found in a folder is checked against the inputs as any other output.
  Sample sample;
  // The folder completes to app/demo.exe, the very path an earlier build could have left. As this
  // file is no built program, it is refused as an input and not left out.
  sample.tree.write("app/demo.exe", "the user's own file");
  auto refused = test::run(sample.args({"--output", sample.tree.str("app") + "/", sample.tree.str("app")}));
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("app/demo.exe\" is the same file as input"), std::string::npos) << refused.err;
  EXPECT_EQ(test::read_file(sample.tree / "app/demo.exe"), "the user's own file");
}

// The project file read, named with --config or found in the current folder, is an input too.
TEST(Build, TheProjectFileIsNoOutput) {
  Sample sample;
  sample.tree.write("other.toml", "[project]\nname = \"demo\"\n");
  auto named = test::run(sample.args({"--config", sample.tree.str("other.toml"), "--output", sample.tree.str("other.toml"),
                                      sample.tree.str("app")}));
  EXPECT_EQ(named.status, 1);
  EXPECT_NE(named.err.find("is the same file as the project file"), std::string::npos) << named.err;
  EXPECT_EQ(test::read_file(sample.tree / "other.toml"), "[project]\nname = \"demo\"\n");

  sample.tree.write("pyproject.toml", "[project]\nname = \"demo\"\n");
  const fs::path before = fs::current_path();
  // The project file is looked for in the current folder, so the test moves there. The setting
  // belongs to the whole process: it is put back directly after the run, before any check, so that
  // later tests do not start in a deleted tree.
  fs::current_path(sample.tree.root());
  auto found = test::run(sample.args({"--output", "pyproject.toml", sample.tree.str("app")}));
  fs::current_path(before);
  EXPECT_EQ(found.status, 1);
  // The message quotes both paths as they were given or found, here relative ones.
  EXPECT_NE(found.err.find("output \"pyproject.toml\" is the same file as the project file \"pyproject.toml\""),
            std::string::npos) << found.err;
  EXPECT_EQ(test::read_file(sample.tree / "pyproject.toml"), "[project]\nname = \"demo\"\n");
}

// The program and the bill of materials are checked against one list of inputs: the project
// file, wherever it was named, and kovra-pack's own program are among them.
TEST(Build, NeitherOutputReplacesTheProjectFileOrThePacker) {
  const std::string project = "[project]\nname = \"demo\"\n";
  // The test's own executable, which the packer takes for its own program in this test; the link
  // named "packer" leads to it.
  auto own = own_executable_path();
  ASSERT_TRUE(own);
  struct Case {
    std::string what;
    std::vector<std::string> extra;  // besides the sample's arguments; the file's name is FILE
    std::string file;                // below the tree
    std::string message;
  };
  const Case cases[] = {
      {"--sbom over the found project file", {"--sbom", "pyproject.toml"}, "pyproject.toml",
       "--sbom \"pyproject.toml\" is the same file as the project file"},
      {"--sbom over --config", {"--config", "other.toml", "--sbom", "other.toml"}, "other.toml",
       "--sbom \"other.toml\" is the same file as the project file"},
      {"sbom in the project file over it", {}, "pyproject.toml", "is the same file as the project file"},
      {"--sbom over kovra-pack", {"--sbom", "packer"}, "packer", "is the same file as kovra-pack's own program"},
      {"--output over kovra-pack", {"--output", "packer"}, "packer", "is the same file as kovra-pack's own program"},
  };
  for (const Case& c : cases) {
    Sample sample;
    sample.tree.write("other.toml", project);
    // The label decides the content: for the case whose name starts with "sbom in" the project
    // file itself names the bill of materials. Rewording that label would silently turn it into an
    // ordinary build.
    sample.tree.write("pyproject.toml", c.what.starts_with("sbom in") ? project + "[tool.kovra]\nsbom = \"pyproject.toml\"\n" : project);
    // A link, so that a failing check replaces the link rather than the test's own program.
    fs::create_symlink(*own, sample.tree / "packer");
    // For the packer cases this reads through the link, so it holds the bytes of the test's
    // executable.
    const std::string before = test::read_file(sample.tree / c.file);
    const fs::path cwd = fs::current_path();
    // Needed both for pyproject.toml to be found and for the relative paths in the cases to
    // resolve inside the tree.
    fs::current_path(sample.tree.root());
    std::vector<std::string> args = sample.args(c.extra);
    args.push_back(sample.tree.str("app"));
    auto result = test::run(args);
    fs::current_path(cwd);
    EXPECT_EQ(result.status, 1) << c.what << ": " << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << c.what << ": " << result.err;
    EXPECT_TRUE(test::read_file(sample.tree / c.file) == before) << c.what;  // not printed: it may be a program
    // Writing a file by renaming over its path would replace the link and leave its target intact,
    // so the unchanged content alone would not be proof enough.
    EXPECT_TRUE(fs::is_symlink(sample.tree / "packer")) << c.what;
  }
}

// An earlier build's program and bill of materials in an input folder are both left out.
TEST(Build, AnEarlierBillOfMaterialsInAnInputFolderIsLeftOut) {
  Sample sample;
  auto args = sample.args({"--output", sample.tree.str("app/demo.exe"), "--sbom", sample.tree.str("app/demo.cdx.json"),
                           sample.tree.str("app")});
  // The first run makes both files inside the input folder; the second then meets both of them
  // during its walk.
  ASSERT_EQ(test::run(args).status, 0);
  auto again = test::run(args);
  ASSERT_EQ(again.status, 0) << again.err;
  // Two lines, one note for each file left out, and no further message.
  EXPECT_EQ(std::count(again.err.begin(), again.err.end(), '\n'), 2) << again.err;
  EXPECT_NE(again.err.find("kovra-pack: left out \"" + sample.tree.str("app/demo.cdx.json") +
                           "\": it is this build's bill of materials, from an earlier build\n"), std::string::npos) << again.err;
  EXPECT_NE(again.err.find("kovra-pack: left out \"" + sample.tree.str("app/demo.exe") +
                           "\": it is this build's output, from an earlier build\n"), std::string::npos) << again.err;
  // The prefix covers demo.exe and demo.cdx.json with one check.
  for (const auto& [path, content] : unpack(sample.tree / "app/demo.exe").files) {
    EXPECT_FALSE(path.starts_with("app/demo.")) << path;
  }
  // A file of the user's at that path is no bill of materials: refused, not left out.
  sample.tree.write("app/demo.cdx.json", "{\"mine\": true}\n");
  auto refused = test::run(args);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("demo.cdx.json\" is the same file as input"), std::string::npos) << refused.err;
  EXPECT_EQ(test::read_file(sample.tree / "app/demo.cdx.json"), "{\"mine\": true}\n");
}

// A real CPython cannot start without its DLL; the build says so, and builds.
TEST(Build, APythonFolderWithoutItsDllIsWarnedOf) {
  Sample sample;
  fs::remove(sample.tree / "python-dist/python38.dll");
  auto result = test::run(sample.args({sample.tree.str("app")}));
  EXPECT_EQ(result.status, 0) << result.err;
  // The exact text, so the warning must be the only message; the exit status stays 0 because the
  // build goes on.
  EXPECT_EQ(result.err, "kovra-pack: warning: python folder \"" + sample.python +
                            "\" holds no pythonXY.dll beside python.exe: CPython cannot start without it\n");
}

TEST(Build, APackedFileIsNoLauncher) {
  Sample sample;
  ASSERT_EQ(test::run(sample.args({sample.tree.str("app")})).status, 0);
  auto args = sample.args({sample.tree.str("app")});
  args[10] = sample.output().string();
  // A new output name is needed: with the old one the output would be the launcher itself, and the
  // build would be refused for that reason instead.
  args[12] = sample.tree.str("out/twice.exe");
  auto result = test::run(args);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("already carries a package"), std::string::npos) << result.err;
  EXPECT_FALSE(fs::exists(sample.tree / "out/twice.exe"));
}

// The bill of materials is a second output: its folder made, written once the program is, and
// refused before anything is written where it would replace an input or the program.
TEST(Build, TheSbomFileIsASecondOutput) {
  {
    Sample sample;
    // Neither bom nor bom/of exists, so the folders are made over more than one level.
    auto result = test::run(sample.args({"--sbom", sample.tree.str("out/bom/of/demo.json"), sample.tree.str("app")}));
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string document = test::read_file(sample.tree / "out/bom/of/demo.json");
    EXPECT_TRUE(document.starts_with("{\n  \"bomFormat\": \"CycloneDX\",\n  \"specVersion\": \"1.6\",\n")) << document;
    EXPECT_NE(document.find("\"value\": \"demo.exe\""), std::string::npos);
    // The listing names folders as well as files, so it shows the made folders and that neither
    // output left a temporary file.
    EXPECT_EQ(test::list_tree(sample.tree / "out"), (std::vector<std::string>{"bom", "bom/of", "bom/of/demo.json", "demo.exe"}));
  }
  struct Case {
    const char* what;
    std::string sbom;  // relative to the tree
    std::string refusal;
    // Null means the variable is not set for that case; only the last case gives a value.
    const char* epoch = nullptr;
  };
  // The program's own path is recognised in any spelling, by a message of its own, because
  // out/demo.exe is an output and not among the inputs. Existing inputs, a folder and an unusable
  // time stamp follow.
  const Case cases[] = {
      {"the program", "out/demo.exe", "is the program's output"},
      {"the program, spelt another way", "out/../out/./demo.exe", "is the program's output"},
      {"an application file", "app/main.py", "which writing it would destroy"},
      {"the launcher", "launcher.exe", "which writing it would destroy"},
      {"a file of the python folder", "python-dist/python.exe", "which writing it would destroy"},
      {"a folder", "app", "is a folder"},
      {"a time stamp that is no number", "out/bom.json", "SOURCE_DATE_EPOCH \"yesterday\" is not a whole number", "yesterday"},
  };
  for (const Case& c : cases) {
    Sample sample;
    sample.tree.write("out/demo.exe", "old");
    // Taken over the whole tree, since the refused paths lie in different folders; a new file or
    // folder in any of them shows up.
    const auto before = test::list_tree(sample.tree.root());
    const std::string input = test::read_file(sample.tree / "app/main.py");
    // The environment is shared by the whole process, so the variable is removed right after the
    // run, before any check, and cannot reach the next case. Removing it when it was never set
    // does no harm.
    if (c.epoch) setenv("SOURCE_DATE_EPOCH", c.epoch, 1);
    auto result = test::run(sample.args({"--sbom", sample.tree.str(c.sbom), sample.tree.str("app")}));
    unsetenv("SOURCE_DATE_EPOCH");
    EXPECT_EQ(result.status, 1) << c.what;
    EXPECT_NE(result.err.find(c.refusal), std::string::npos) << c.what << ": " << result.err;
    // Although only the second output is at fault, the first must not be written either: both are
    // checked before the program replaces the old file.
    EXPECT_EQ(test::read_file(sample.output()), "old") << c.what;
    EXPECT_EQ(test::read_file(sample.tree / "app/main.py"), input) << c.what;
    EXPECT_EQ(test::list_tree(sample.tree.root()), before) << c.what;
  }
}

}  // namespace
}  // namespace kovra::pack
