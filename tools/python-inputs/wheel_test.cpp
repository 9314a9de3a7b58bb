// Which wheels suit the packed interpreter, and the wheels and zips the build refuses.
#include "python-inputs/wheel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <functional>

#include "testing/test_tree.h"
#include "testing/zip_maker.h"
#include "zip/zip_format.h"

namespace kovra::pack {
namespace {
namespace fs = std::filesystem;
using test::TempTree;

// Checks which wheel file names suit a given CPython, how tags are ranked, and how a whole build
// command behaves when its wheels or python zip are unusable. The first tests call the wheel
// functions directly, while the later ones go through RefusalSample, which lays out a launcher, an
// app and an old output in a temporary tree and builds the command line that test::run takes. Zips
// are made on disk by make_zip, so tests using them are skipped where /usr/bin/python3 is absent.
// The ranking test at the end compares the tag list with the one Python's packaging library
// prints.
TEST(Wheel, TagsMustSuitTheInterpreter) {
  const InterpreterVersion py38{3, 8, "python38.dll"}, py312{3, 12, "python312.dll"};
  struct Case {
    std::string_view name;
    bool for38, for312;
  };
  // Each row gives the expected answer for 3.8 and then for 3.12. An abi3 wheel suits its own
  // minor version and later ones, so cp39-abi3 is refused by 3.8 and taken by 3.12, while
  // cp38-none and cp38-cp38 suit 3.8 alone. A pyXY tag also reaches forward: py37 suits both. The
  // last two rows are no wheel names at all, one for its ending and one for its missing version.
  const Case cases[] = {
      {"pip-23.0.1-py3-none-any.whl", true, true},
      {"six-1.16.0-py2.py3-none-any.whl", true, true},
      {"numpy-1.24.4-cp38-cp38-win_amd64.whl", true, false},
      {"numpy-2.1.0-cp312-cp312-win_amd64.whl", false, true},
      {"cryptography-42.0.0-cp37-abi3-win_amd64.whl", true, true},
      {"orjson-3.10.0-cp38-abi3-win_amd64.whl", true, true},
      {"future-1.0-cp39-abi3-win_amd64.whl", false, true},
      {"pkg-1.0-cp38-none-win_amd64.whl", true, false},
      {"pkg-1.0-py3-none-win_amd64.whl", true, true},
      {"attrs-1.0-py37-none-any.whl", true, true},
      {"pkg-1.0-py38-none-win_amd64.whl", true, true},
      {"pkg-1.0-py39-none-any.whl", false, true},
      {"pkg-1.0-cp38-none-any.whl", true, false},
      {"pkg-1.0-1build-py3-none-any.whl", true, true},
      {"pkg-1.0-cp38-cp38-win32.whl", false, false},
      {"pkg-1.0-cp38-cp38-manylinux_2_17_x86_64.whl", false, false},
      {"pkg-1.0-cp38-cp38-win_arm64.whl", false, false},
      {"pkg-1.0-py2-none-any.whl", false, false},
      {"pkg-1.0-cp37-cp37m-win_amd64.whl", false, false},
      {"pkg-1.0-pp38-pypy38_pp73-win_amd64.whl", false, false},
      {"pkg-1.0-py3-none-any.zip", false, false},
      {"pkg-py3-none-any.whl", false, false},
  };
  // The name is streamed into each failure because the loop shares one line for all rows and the
  // line number alone would not tell which wheel failed.
  for (const Case& c : cases) {
    EXPECT_EQ(check_wheel_name(c.name, py38).has_value(), c.for38) << c.name;
    EXPECT_EQ(check_wheel_name(c.name, py312).has_value(), c.for312) << c.name;
  }
  // Before 3.8 a CPython's own ABI tag carries pymalloc's "m", as every binary wheel for it is named.
  const InterpreterVersion py37{3, 7, "python37.dll"};
  // For 3.7 the exact ABI must be cp37m, yet abi3 and none need no "m". The cp36m row shows that a
  // full ABI tag does not carry over to the next minor version, unlike abi3.
  const std::pair<std::string_view, bool> for37[] = {
      {"numpy-1.21.6-cp37-cp37m-win_amd64.whl", true},   {"cryptography-42.0.0-cp37-abi3-win_amd64.whl", true},
      {"pkg-1.0-py37-none-any.whl", true},               {"pkg-1.0-cp36-cp36m-win_amd64.whl", false},
      {"numpy-1.24.4-cp38-cp38-win_amd64.whl", false},   {"pkg-1.0-cp37-cp37m-win32.whl", false},
  };
  for (const auto& [name, suits] : for37) EXPECT_EQ(check_wheel_name(name, py37).has_value(), suits) << name;
  // The whole text is compared here, so a change of wording in check_wheel_name must be made here
  // too. The tags named are the wheel's own, and the interpreter's version and DLL come from py38.
  EXPECT_EQ(check_wheel_name("numpy-2.1.0-cp312-cp312-win_amd64.whl", py38).error().message,
            "wheel \"numpy-2.1.0-cp312-cp312-win_amd64.whl\" is for cp312-cp312-win_amd64, which the packed interpreter, "
            "CPython 3.8 for 64-bit Windows (python38.dll), cannot load");
}

// The smallest python folder these builds are given. The name python38.dll matters, since wheels
// are matched against the interpreter version and the refusals below show a folder without such a
// DLL being turned down; the contents are mere filler.
const std::vector<test::ZipFileMember> kDistribution = {
    {"python.exe", "MZ console"}, {"pythonw.exe", "MZ gui"}, {"python38.dll", "MZ dll"}, {"python38._pth", ".\n"}};
const std::string kWheelInfo = "Wheel-Version: 1.0\n";
// The same Name and Version go into every METADATA written here, even for foo_bar wheels, so the
// accepted cases below depend on the file name and the folder name agreeing, not on this text.
const std::string kMetadata = "Metadata-Version: 2.1\nName: w\nVersion: 1.0\n";

// One build's inputs in a temporary tree of their own. The methods are const yet write files into
// that tree, and they return paths as strings ready for the command line. Giving the same name
// twice replaces the earlier file, which damaged_directory relies on.
struct RefusalSample {
  TempTree tree;
  RefusalSample() {
    tree.write("launcher.exe", "MZ launcher");
    tree.write("app/main.py", "print(1)\n");
    // Stands for the result of an earlier build. A refused build must leave these three bytes as
    // they are, which RefusalsWriteNothing checks after each case.
    tree.write("out/demo.exe", "old");
  }
  // A failed make_zip is recorded as a test failure but does not stop the case, because EXPECT is
  // used in a function that returns a value, where ASSERT cannot be.
  std::string zip(const std::string& name, const std::vector<test::ZipFileMember>& members) const {
    EXPECT_TRUE(test::make_zip(tree / name, members));
    return tree.str(name);
  }
  // A wheel with the .dist-info folder its file name asks for.
  std::string wheel(const std::string& name, std::vector<test::ZipFileMember> members = {}) const {
    // The second find starts after the first dash, so the text up to the second dash is kept:
    // "w-1.0-py3-none-any.whl" has dashes at 1 and 5, which gives "w-1.0" and then
    // "w-1.0.dist-info/". The name therefore needs both a distribution and a version; a case
    // wanting a wrong or missing folder uses zip() instead.
    const std::string dist_info = name.substr(0, name.find('-', name.find('-') + 1)) + ".dist-info/";
    members.push_back({dist_info + "WHEEL", kWheelInfo});
    members.push_back({dist_info + "METADATA", kMetadata});
    return zip(name, members);
  }
  // A complete build command with the app folder as its last fixed argument. The extra options go
  // after it, so these tests also depend on options being accepted behind the positional folder.
  std::vector<std::string> args(std::string python, std::vector<std::string> extra) const {
    std::vector<std::string> args = {"build", "--name", "demo", "--version", "1.0", "--entry", "app/main.py",
                                     "--python", python, "--launcher", tree.str("launcher.exe"), "--output",
                                     tree.str("out/demo.exe"), tree.str("app")};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  // Also writes python.zip from kDistribution into the tree, so a case needing another interpreter
  // calls args() with a zip of its own. Each wheel path gets its own --wheel, in the order given.
  std::vector<std::string> with_wheels(std::vector<std::string> wheels) const {
    std::vector<std::string> extra;
    for (const std::string& wheel : wheels) extra.insert(extra.end(), {"--wheel", wheel});
    return args(zip("python.zip", kDistribution), extra);
  }
};

// A valid wheel whose central directory is damaged after writing: its first record's signature.
std::string damaged_directory(const RefusalSample& s) {
  std::string path = s.wheel("w-1.0-py3-none-any.whl", {{"w.py", "x = 1\n"}});
  std::string bytes = test::read_file(path);
  constexpr std::uint32_t kSignature = zip::format::kCentralSignature;
  // Zip files store the signature with its lowest byte first, so the search pattern is built by
  // shifting rather than by copying the integer, which would depend on the host's byte order. The
  // array has no terminating NUL, hence the explicit length in the search.
  const char signature[] = {char(kSignature), char(kSignature >> 8), char(kSignature >> 16), char(kSignature >> 24)};
  std::size_t record = bytes.find(std::string_view(signature, sizeof signature));
  // Local headers carry another signature, so the first match is the directory's first record.
  // Changing its third byte leaves the end record intact: the file is still recognized as a zip,
  // and the failure comes from reading the directory, unlike in the "not a zip" case.
  bytes[record + 2] = 9;
  s.tree.write("w-1.0-py3-none-any.whl", bytes);
  return path;
}

// The .dist-info folder matches the file name as wheel names are normalized: case, and any run
// of "-", "_" and "." in the name as one "_".
TEST(Wheel, TheDistInfoFolderIsTheFileNamesOwnNormalized) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is needed to make the zip archives";
  const InterpreterVersion py38{3, 8, "python38.dll"};
  struct Case {
    std::string file, dist_info;
    bool taken;
  };
  // The fourth row has a build tag, "1", which has no part in the folder's name. The refused rows
  // show the limits of normalizing: a separator is not dropped, 1.0 and 1.0.0 are compared as text
  // and not as equal versions, and a folder without a version does not match.
  const Case cases[] = {
      {"Foo.Bar-1.0-py3-none-any.whl", "foo_bar-1.0.dist-info", true},
      {"foo_bar-1.0-py3-none-any.whl", "Foo.Bar-1.0.dist-info", true},
      {"foo_bar-1.0rc1-py3-none-any.whl", "foo__bar-1.0RC1.dist-info", true},
      {"foo_bar-1.0-1-py3-none-any.whl", "foo_bar-1.0.dist-info", true},
      {"foobar-1.0-py3-none-any.whl", "foo_bar-1.0.dist-info", false},
      {"foo_bar-1.0-py3-none-any.whl", "foo_bar-1.0.0.dist-info", false},
      {"foo_bar-1.0-py3-none-any.whl", "foo_bar.dist-info", false},
  };
  for (const Case& c : cases) {
    // A fresh tree for each row, as several rows use the same wheel file name with different
    // contents.
    TempTree tree;
    ASSERT_TRUE(test::make_zip(tree / c.file, {{"foo_bar/__init__.py", ""}, {c.dist_info + "/WHEEL", kWheelInfo},
                                               {c.dist_info + "/METADATA", kMetadata}}));
    std::vector<std::string> notes;
    auto collected = collect_wheel(tree / c.file, py38, notes);
    EXPECT_EQ(collected.has_value(), c.taken) << c.file << " " << c.dist_info;
  }
}

// A folder or wheel given twice is installed once, and a note says so, rather than a clash of
// every file with itself.
TEST(Wheel, AWheelGivenTwiceIsInstalledOnce) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is needed to make the zip archives";
  RefusalSample sample;
  fs::create_directories(sample.tree / "wheels");
  // The wheel is moved, not copied, so the tree holds one wheel and the folder holds nothing else.
  // The target folder has to exist before the rename.
  fs::rename(sample.wheel("w-1.0-py3-none-any.whl", {{"w.py", "x = 1\n"}}), sample.tree / "wheels/w-1.0-py3-none-any.whl");
  const std::string wheel = sample.tree.str("wheels/w-1.0-py3-none-any.whl");
  const std::string folder = sample.tree.str("wheels");
  // The second pair spells one folder in two ways, so the comparison cannot be of the raw
  // arguments, and the note quotes both spellings. In the third pair the same wheel is reached
  // once by its path and once through its folder, which must succeed without a note.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{folder, folder}, "kovra-pack: --wheel \"" + folder + "\" is given twice: installed once\n"},
      {{folder, folder + "/."}, "kovra-pack: --wheel \"" + folder + "/.\" is given twice (also as \"" + folder + "\"): installed once\n"},
      {{wheel, folder}, ""},
  };
  for (const auto& [wheels, note] : cases) {
    std::vector<std::string> args = sample.with_wheels(wheels);
    args.push_back("--unpacked");  // no note of the layout beside the one looked for
    auto result = test::run(args);
    EXPECT_EQ(result.status, 0) << result.err;
    // The whole error output is compared, so an additional note would fail the test just as a
    // missing one would.
    EXPECT_EQ(result.err, note);
  }
}

TEST(Wheel, RefusalsWriteNothing) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is needed to make the zip archives";
  using Args = std::function<std::vector<std::string>(const RefusalSample&)>;
  // The arguments are given as a function because they contain paths in the sample's tree, which
  // does not exist until the loop below makes one for the case. The message is a fragment to be
  // found in the output, not the full line.
  struct Case {
    const char* what;
    Args args;
    std::string message;
  };
  const Case cases[] = {
      {"wrong platform", [](const RefusalSample& s) { return s.with_wheels({s.wheel("w-1.0-cp38-cp38-manylinux1_x86_64.whl")}); },
       "is for cp38-cp38-manylinux1_x86_64, which the packed interpreter, CPython 3.8 for 64-bit Windows (python38.dll), cannot load"},
      {"newer CPython", [](const RefusalSample& s) { return s.with_wheels({s.wheel("w-1.0-cp312-cp312-win_amd64.whl")}); },
       "wheel \"w-1.0-cp312-cp312-win_amd64.whl\" is for cp312-cp312-win_amd64"},
      {"not a zip", [](const RefusalSample& s) { s.tree.write("w-1.0-py3-none-any.whl", "not a zip"); return s.with_wheels({s.tree.str("w-1.0-py3-none-any.whl")}); },
       "w-1.0-py3-none-any.whl\": not a zip archive (too short for its end record)"},
      {"member leaving its folder", [](const RefusalSample& s) { return s.with_wheels({s.wheel("w-1.0-py3-none-any.whl", {{"../x", "x"}})}); },
       "member \"../x\" would leave its folder or names a device"},
      {"data member leaving its folder",
       [](const RefusalSample& s) { return s.with_wheels({s.wheel("w-1.0-py3-none-any.whl", {{"w-1.0.data/purelib/../../x", "x"}})}); },
       "member \"w-1.0.data/purelib/../../x\" would leave its folder or names a device"},
      {"duplicate member", [](const RefusalSample& s) { return s.with_wheels({s.wheel("w-1.0-py3-none-any.whl", {{"w.py", "1"}, {"w.py", "2"}})}); },
       "member \"w.py\" appears twice"},
      {"damaged central directory", [](const RefusalSample& s) { return s.with_wheels({damaged_directory(s)}); },
       "damaged central directory"},
      {"no WHEEL file", [](const RefusalSample& s) { return s.with_wheels({s.zip("w-1.0-py3-none-any.whl", {{"w.py", "1"}})}); },
       "has no NAME-VERSION.dist-info folder: it is not a wheel"},
      {"another distribution's .dist-info",
       [](const RefusalSample& s) {
         // Built with zip(), since wheel() would add the matching w-1.0.dist-info and the case
         // would become that of two folders.
         return s.with_wheels({s.zip("w-1.0-py3-none-any.whl", {{"other-2.0.dist-info/WHEEL", kWheelInfo},
                                                                {"other-2.0.dist-info/METADATA", kMetadata}})});
       },
       "holds \"other-2.0.dist-info\", which is not the .dist-info of \"w-1.0\" that its file name says"},
      {"another version's .dist-info",
       [](const RefusalSample& s) {
         return s.with_wheels({s.zip("w-1.0-py3-none-any.whl", {{"w-2.0.dist-info/WHEEL", kWheelInfo},
                                                                {"w-2.0.dist-info/METADATA", kMetadata}})});
       },
       "holds \"w-2.0.dist-info\", which is not the .dist-info of \"w-1.0\""},
      {"a second .dist-info",
       [](const RefusalSample& s) { return s.with_wheels({s.wheel("w-1.0-py3-none-any.whl", {{"x-1.0.dist-info/WHEEL", kWheelInfo}})}); },
       "has 2 .dist-info folders (\"w-1.0.dist-info\", \"x-1.0.dist-info\"); a wheel has one"},
      {"no METADATA",
       [](const RefusalSample& s) { return s.with_wheels({s.zip("w-1.0-py3-none-any.whl", {{"w-1.0.dist-info/WHEEL", kWheelInfo}})}); },
       "w-1.0-py3-none-any.whl\": its \"w-1.0.dist-info\" has no METADATA"},
      {"no WHEEL",
       [](const RefusalSample& s) { return s.with_wheels({s.zip("w-1.0-py3-none-any.whl", {{"w-1.0.dist-info/METADATA", kMetadata}})}); },
       "w-1.0-py3-none-any.whl\": its \"w-1.0.dist-info\" has no WHEEL"},
      {"unknown .data folder", [](const RefusalSample& s) { return s.with_wheels({s.wheel("w-1.0-py3-none-any.whl", {{"w-1.0.data/lib/w.py", "1"}})}); },
       "holds \"w-1.0.data/lib/w.py\", which is in no folder of .data that pip installs"},
      {"two wheels, one path",
       [](const RefusalSample& s) {
         // The clash appears only after both steps of mapping a path: platlib is merged into the
         // root of site-packages, giving "Shared/X.py", and that differs from "shared/x.py" in
         // case alone, which Windows ignores.
         return s.with_wheels({s.wheel("w-1.0-py3-none-any.whl", {{"shared/x.py", "1"}}),
                               s.wheel("v-1.0-py3-none-any.whl", {{"v-1.0.data/platlib/Shared/X.py", "2"}})});
       },
       "name the same file on Windows"},
      {"wheel and --add, one path",
       [](const RefusalSample& s) {
         auto args = s.with_wheels({s.wheel("w-1.0-py3-none-any.whl", {{"w.py", "1"}})});
         // Aims an added file at the very path where the wheel's w.py is installed, so the check
         // has to cover entries from both sources together.
         args.insert(args.end(), {"--add", s.tree.str("app/main.py") + "=python/Lib/site-packages/w.py"});
         return args;
       },
       "name the same file on Windows"},
      {"name Windows would trim", [](const RefusalSample& s) { return s.with_wheels({s.wheel("w-1.0-py3-none-any.whl", {{"w./x.py", "1"}})}); },
       "has a name ending in a dot or space, which Windows would trim"},
      {"no pythonXY.dll",
       [](const RefusalSample& s) {
         // The name python3.dll gives no minor version, so it cannot stand in for python38.dll
         // when wheels are to be matched.
         return s.args(s.zip("python.zip", {{"python.exe", "MZ"}, {"python3.dll", "MZ"}}), {"--wheel", s.wheel("w-1.0-py3-none-any.whl")});
       },
       "wheels need the interpreter's version, but python folder"},
      {"two interpreters",
       [](const RefusalSample& s) {
         // With two versioned DLLs the interpreter's version would be ambiguous, so the build must
         // stop rather than choose one.
         return s.args(s.zip("python.zip", {{"python.exe", "MZ"}, {"python38.dll", "MZ"}, {"python39.dll", "MZ"}}),
                       {"--wheel", s.wheel("w-1.0-py3-none-any.whl")});
       },
       "the python folder holds both python38.dll and python39.dll"},
      {"python zip not a zip", [](const RefusalSample& s) { s.tree.write("python.zip", std::string(100, 'x')); return s.args(s.tree.str("python.zip"), {}); },
       "python.zip\": not a zip archive (no end record)"},
      {"python zip member leaving its folder",
       [](const RefusalSample& s) { return s.args(s.zip("python.zip", {{"python.exe", "MZ"}, {"..\\evil.dll", "MZ"}}), {}); },
       "member \"..\\evil.dll\" would leave its folder or names a device"},
      {"python zip member that fails its CRC",
       [](const RefusalSample& s) {
         std::string path = s.zip("python.zip", {{"python.exe", "MZ console interpreter"}, {"python38.dll", "MZ"}});
         std::string bytes = test::read_file(path);
         // The first "python.exe" in the file is the name in the local header, and adding its 10
         // characters lands just past it. The XOR flips a single bit, so the byte is sure to
         // change while headers and sizes stay right. The expected message stops after the
         // member's name, leaving open whether decompression or the checksum reports the damage.
         bytes[bytes.find("python.exe") + 10] ^= 0x20;  // the deflated data right after the local header
         s.tree.write("python.zip", bytes);
         return s.args(path, {});
       },
       "python.zip\": member \"python.exe\" "},
  };
  for (const Case& c : cases) {
    // A new sample for each case, so that neither damaged inputs nor a written output can carry
    // over into the next.
    RefusalSample sample;
    auto result = test::run(c.args(sample));
    EXPECT_EQ(result.status, 1) << c.what;
    EXPECT_TRUE(result.err.starts_with("kovra-pack: ")) << c.what << ": " << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << c.what << ": " << result.err;
    // One newline means one line of output: the refusal itself, with no notes or follow-up errors
    // around it.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << c.what << ": " << result.err;
    // Listing the folder catches a leftover temporary file, which the check of demo.exe's content
    // below would miss.
    EXPECT_EQ(test::list_tree(sample.tree / "out"), std::vector<std::string>{"demo.exe"}) << c.what;
    EXPECT_EQ(test::read_file(sample.tree / "out/demo.exe"), "old") << c.what;
  }
}

}  // namespace
}  // namespace kovra::pack

namespace kovra::pack {
namespace {

// The order in which pip prefers tags, as the packaging library it vendors lists them for
// CPython on 64-bit Windows: the most specific first.
TEST(Wheel, TagsAreRankedAsPipRanksThem) {
  for (const auto& [minor, dll] : {std::pair{8, "python38.dll"}, std::pair{12, "python312.dll"}}) {
    // ABI and platform are passed explicitly, since packaging would otherwise describe the machine
    // running the test. The CPython tags come first and the generic py3 ones after them, in one
    // line separated by spaces.
    const std::string script = "import packaging.tags as t; print(' '.join(str(x) for x in [*t.cpython_tags((3, " +
                               std::to_string(minor) + "), abis=['cp3" + std::to_string(minor) +
                               "'], platforms=['win_amd64']), *t.compatible_tags((3, " + std::to_string(minor) +
                               "), 'cp3" + std::to_string(minor) + "', ['win_amd64'])]))";
    // The script stands inside double quotes for the shell, so it may use only single quotes
    // itself. Error output is dropped, as a missing module is handled through the exit status.
    std::FILE* pipe = ::popen(("/usr/bin/python3 -c \"" + script + "\" 2>/dev/null").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string listed;
    char piece[4096];
    for (std::size_t got; (got = std::fread(piece, 1, sizeof piece, pipe)) > 0;) listed.append(piece, got);
    // The pipe is read to its end before it is closed, so Python can finish writing and its exit
    // status is meaningful. A nonzero status skips the rest of the test, including the other
    // interpreter.
    if (::pclose(pipe) != 0) GTEST_SKIP() << "/usr/bin/python3 with Debian's python3-packaging is needed";
    std::string ours;
    for (const std::string& tag : supported_wheel_tags(InterpreterVersion{3, minor, dll})) ours += (ours.empty() ? "" : " ") + tag;
    // Comparing the joined text checks the order as well as the set of tags. The newline is the
    // one Python's print adds.
    EXPECT_EQ(ours + "\n", listed) << dll;
    // A wheel's best tag decides its rank: "py2.py3" ranks as py3.
    EXPECT_LT(wheel_tag_rank("a-1-cp3" + std::to_string(minor) + "-abi3-win_amd64.whl", {3, minor, dll}),
              wheel_tag_rank("a-1-py2.py3-none-any.whl", {3, minor, dll}));
    // A dotted set expands to several tags, and the better one counts: py3 comes ahead of py2, so
    // adding py2 must not worsen the rank.
    EXPECT_EQ(wheel_tag_rank("a-1-py2.py3-none-any.whl", {3, minor, dll}), wheel_tag_rank("a-1-py3-none-any.whl", {3, minor, dll}));
  }
}

}  // namespace
}  // namespace kovra::pack
