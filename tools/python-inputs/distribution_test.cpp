// The python folder from an embeddable zip, wheels installed into it, and its ._pth files.
#include "python-inputs/distribution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "testing/test_tree.h"
#include "testing/zip_maker.h"

namespace kovra::pack {
namespace {
namespace fs = std::filesystem;
using test::TempTree;

TEST(Distribution, EntryFolderLineIsRelativeToThePythonFolder) {
  // "Python/x.py" shows that case is ignored, and "pythonic/x.py" that a folder merely beginning
  // with the same letters is outside the python folder. "a\b/c.py" mixes separators, and both come
  // out as backslashes.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"hello/hello.py", "..\\hello"}, {"main.py", ".."},        {"a\\b/c.py", "..\\a\\b"},
      {"python/app/x.py", "app"},      {"Python/x.py", "."},     {"pythonic/x.py", "..\\pythonic"},
  };
  for (const auto& [entry, line] : cases) EXPECT_EQ(entry_folder_line(entry), line) << entry;
}

TEST(Distribution, PthGetsTheMissingLinesInItsOwnLineEnds) {
  // The order here is the order in which missing lines are appended.
  const std::vector<std::string> lines = {"..\\app", "Lib\\site-packages"};
  // The third text lacks a final newline, so one is put in before the first added line. The fifth
  // mixes line ends and still matches both lines, since the carriage return is trimmed before
  // comparing. In the last, the commented-out line does not count as present.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"python38.zip\n.\n", "python38.zip\n.\n..\\app\nLib\\site-packages\n"},
      {"python38.zip\r\n.\r\n", "python38.zip\r\n.\r\n..\\app\r\nLib\\site-packages\r\n"},
      {"python38.zip\n.", "python38.zip\n.\n..\\app\nLib\\site-packages\n"},
      {"", "..\\app\nLib\\site-packages\n"},
      // Already there, written another way: sys.path would hold it once anyway.
      {"../APP/\nlib/site-packages\r\n", "../APP/\nlib/site-packages\r\n"},
      {"#..\\app\n", "#..\\app\n..\\app\nLib\\site-packages\n"},
  };
  for (const auto& [text, extended] : cases) EXPECT_EQ(extended_pth(text, lines), extended) << text;
}

// An embeddable distribution as its zip, made by Python's zipfile, and a wheel with every kind of
// member pip knows.
struct ZipSample {
  TempTree tree;
  // Stays false when either archive could not be made. The tests that use the sample check it
  // first and skip.
  bool made = false;
  ZipSample() {
    tree.write("launcher.exe", "MZ launcher");
    tree.write("app/main.py", "import helper\n");
    tree.write("app/helper.py", "x = 1\n");
    fs::create_directories(tree / "out");
    // The second archive is attempted only if the first was made. The ._pth text has "import site"
    // only as a comment, so a test can tell whether the packer added a real one. The wheel has
    // members in purelib and platlib, which should be installed, and in scripts and data, which
    // should be left out with a note.
    made = test::make_zip(tree / "python-3.8.1-embed-amd64.zip",
                          {{"python.exe", "MZ console"}, {"pythonw.exe", "MZ gui"}, {"python38.dll", "MZ dll"},
                           {"python3.dll", "MZ abi3 dll"}, {"python38.zip", "PK stdlib"},
                           {"python38._pth", "python38.zip\n.\n\n# Uncomment to run site.main() automatically\n#import site\n"}}) &&
           test::make_zip(tree / "demo_pkg-1.0-py3-none-any.whl",
                          {{"demo_pkg/__init__.py", "version = '1.0'\n"},
                           {"demo_pkg-1.0.dist-info/WHEEL", "Wheel-Version: 1.0\nRoot-Is-Purelib: true\n"},
                           {"demo_pkg-1.0.dist-info/METADATA", "Metadata-Version: 2.1\nName: demo_pkg\nVersion: 1.0\n"},
                           {"demo_pkg-1.0.dist-info/RECORD", ""},
                           {"demo_pkg-1.0.data/purelib/demo_extra/pure.py", "pure = 1\n"},
                           {"demo_pkg-1.0.data/platlib/demo_native.pyd", "MZ native"},
                           {"demo_pkg-1.0.data/scripts/demo", "#!python\n"},
                           {"demo_pkg-1.0.data/data/share/demo.txt", "data\n"}});
  }
  // --unpacked: the files as pip installs them (the module archive is tested on its own).
  std::vector<std::string> args(std::vector<std::string> extra = {}) const {
    // Extra arguments go after the input folder, so options such as --wheel are given last. The
    // entry is app/main.py, which is why the ._pth files gain the line "..\app".
    std::vector<std::string> args = {"build", "--name", "demo", "--version", "1.0", "--entry", "app/main.py",
                                     "--python", tree.str("python-3.8.1-embed-amd64.zip"), "--launcher",
                                     tree.str("launcher.exe"), "--unpacked", "--output", tree.str("out/demo.exe"), tree.str("app")};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  // The package's files, as kovra-pack extract lays them out.
  std::vector<std::string> unpacked(const std::string& folder) const {
    // A failed extraction is recorded without stopping, because an ASSERT cannot be used in a
    // function that returns a value. The listing compared afterwards then fails as well.
    EXPECT_EQ(test::run({"extract", tree.str("out/demo.exe"), tree.str(folder)}).status, 0);
    return test::list_tree(tree / folder);
  }
};

TEST(Distribution, EmbeddableZipWithAWheelPacksAsPipWouldInstall) {
  ZipSample sample;
  if (!sample.made) GTEST_SKIP() << "/usr/bin/python3 is needed to make the zip archives";
  auto result = test::run(sample.args({"--wheel", sample.tree.str("demo_pkg-1.0-py3-none-any.whl")}));
  ASSERT_EQ(result.status, 0) << result.err;
  // The whole error output is compared, so any further message fails the test. The note on data
  // comes before the one on scripts, although the wheel holds them the other way round.
  EXPECT_EQ(result.err,
            "kovra-pack: wheel \"demo_pkg-1.0-py3-none-any.whl\": left out 1 file of demo_pkg-1.0.data/data (only what "
            "Python imports is installed)\n"
            "kovra-pack: wheel \"demo_pkg-1.0-py3-none-any.whl\": left out 1 file of demo_pkg-1.0.data/scripts (only "
            "what Python imports is installed)\n");
  // Folders are listed as well as files, in byte order: "Lib" comes before "python.exe" because
  // capitals sort first, and "demo_pkg-1.0.dist-info" before "demo_pkg/__init__.py" because "-"
  // sorts before "/". The purelib and platlib members lie directly in site-packages, with no trace
  // of the .data folder.
  const std::vector<std::string> files = {
      "app", "app/helper.py", "app/main.py", "python", "python/Lib", "python/Lib/site-packages",
      "python/Lib/site-packages/demo_extra", "python/Lib/site-packages/demo_extra/pure.py",
      "python/Lib/site-packages/demo_native.pyd", "python/Lib/site-packages/demo_pkg",
      "python/Lib/site-packages/demo_pkg-1.0.dist-info", "python/Lib/site-packages/demo_pkg-1.0.dist-info/METADATA",
      "python/Lib/site-packages/demo_pkg-1.0.dist-info/RECORD",
      "python/Lib/site-packages/demo_pkg-1.0.dist-info/WHEEL", "python/Lib/site-packages/demo_pkg/__init__.py",
      "python/python.exe", "python/python3.dll", "python/python38._pth", "python/python38.dll", "python/python38.zip",
      "python/pythonw.exe"};
  EXPECT_EQ(sample.unpacked("x"), files);
  // The new lines follow the file's own text, comments included. No "import site" is added,
  // because the wheel puts no .pth file into site-packages.
  EXPECT_EQ(test::read_file(sample.tree / "x/python/python38._pth"),
            "python38.zip\n.\n\n# Uncomment to run site.main() automatically\n#import site\n..\\app\nLib\\site-packages\n");
  EXPECT_EQ(test::read_file(sample.tree / "x/python/Lib/site-packages/demo_extra/pure.py"), "pure = 1\n");
}

// What "pip download -d wheels" leaves: a folder of wheels, installed together.
TEST(Distribution, AWheelFolderInstallsEveryWheelInIt) {
  ZipSample sample;
  if (!sample.made) GTEST_SKIP() << "/usr/bin/python3 is needed to make the zip archives";
  fs::create_directories(sample.tree / "wheels");
  // Moved and not copied, so the wheel can be found only through the folder given to --wheel.
  fs::rename(sample.tree / "demo_pkg-1.0-py3-none-any.whl", sample.tree / "wheels/demo_pkg-1.0-py3-none-any.whl");
  ASSERT_TRUE(test::make_zip(sample.tree / "wheels/other-2.0-cp38-abi3-win_amd64.whl",
                             {{"other.pyd", "MZ"}, {"other-2.0.dist-info/WHEEL", "Wheel-Version: 1.0\n"},
                              {"other-2.0.dist-info/METADATA", "Metadata-Version: 2.1\nName: other\nVersion: 2.0\n"}}));
  // Lies beside the wheels to show that a folder is searched for wheels and its other files are
  // passed over.
  sample.tree.write("wheels/notes.txt", "not a wheel, not installed\n");
  auto result = test::run(sample.args({"--wheel", sample.tree.str("wheels")}));
  ASSERT_EQ(result.status, 0) << result.err;
  auto files = sample.unpacked("x");
  // Files from both wheels are looked for, among them one that came from platlib. The complete
  // layout of the first wheel is checked in the test before this one.
  for (std::string_view file : {"demo_pkg/__init__.py", "demo_native.pyd", "other.pyd", "other-2.0.dist-info/WHEEL"}) {
    EXPECT_NE(std::find(files.begin(), files.end(), "python/Lib/site-packages/" + std::string(file)), files.end()) << file;
  }
  // Searches whole paths, so the text file would be noticed wherever in the package it had landed.
  EXPECT_EQ(std::count_if(files.begin(), files.end(), [](const std::string& f) { return f.find("notes") != std::string::npos; }), 0);
}

TEST(Distribution, PthIsExtendedInThePackageOnly) {
  TempTree tree;
  std::string launcher = tree.fake_launcher();
  std::string python = tree.python_folder();
  // CRLF line ends, so each expected result below also shows that added lines follow the file's
  // own style.
  const std::string pth = "python312.zip\r\n.\r\n";
  tree.write("python-dist/python312._pth", pth);
  tree.write("app/main.py", "print(1)\n");
  // Builds, extracts and returns the packaged ._pth text. It reads the tree as it is at each call,
  // so files written between calls stay for all later builds and the order of the steps below
  // matters.
  auto build = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"build", "--name", "demo", "--version", "1.0", "--entry", "app/main.py",
                                     "--python", python, "--launcher", launcher, "--unpacked", "--output", tree.str("demo.exe"),
                                     tree.str("app")};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_EQ(test::run(args).status, 0);
    // Each build extracts into the same folder. Clearing it first makes sure that the text read
    // back comes from this build and not from the one before.
    fs::remove_all(tree / "x");
    EXPECT_EQ(test::run({"extract", tree.str("demo.exe"), tree.str("x")}).status, 0);
    return test::read_file(tree / "x/python/python312._pth");
  };
  // Nothing in Lib/site-packages: only the script's folder is added.
  EXPECT_EQ(build({}), pth + "..\\app\r\n");
  // The same inputs as the build before, so the option alone accounts for the missing line.
  EXPECT_EQ(build({"--keep-pth"}), pth);
  // Something the user installed there by hand counts too.
  tree.write("python-dist/Lib/site-packages/mine.py", "");
  // The file is empty and came from no wheel: its presence below site-packages is enough to add
  // the folder's line.
  EXPECT_EQ(build({}), pth + "..\\app\r\nLib\\site-packages\r\n");
  // A .pth file there runs only through the site module; one deeper down is no such file.
  tree.write("python-dist/Lib/site-packages/mine/deeper.pth", "");
  // Gives the same text as before, since "mine/deeper.pth" still has a slash after the
  // site-packages prefix.
  EXPECT_EQ(build({}), pth + "..\\app\r\nLib\\site-packages\r\n");
  tree.write("python-dist/Lib/site-packages/Mine.PTH", "mine\n");
  // The upper-case extension shows that .pth files are recognised whatever their case. "import
  // site" comes last, after the two folders.
  EXPECT_EQ(build({}), pth + "..\\app\r\nLib\\site-packages\r\nimport site\r\n");
  // Checked after all five builds: the lines went into the packaged copies, and the file in the
  // source folder still has its first text.
  EXPECT_EQ(test::read_file(tree / "python-dist/python312._pth"), pth);
}

}  // namespace
}  // namespace kovra::pack
