// Collecting: where each input goes in the package, in what order, and the ._pth lines added.
#include "plan/collect.h"

#include <gtest/gtest.h>

#include "testing/test_tree.h"

namespace kovra::pack {
namespace {

// Keeps the order of the entries, so comparing the result tests the sorting as well as the paths.
std::vector<std::string> paths_of(const std::vector<PlannedEntry>& entries) {
  std::vector<std::string> paths;
  for (const PlannedEntry& entry : entries) paths.push_back(entry.path);
  return paths;
}

// Reads through read_content, so it sees what would be packed, be it a file on disk or content
// changed while collecting. A path that is absent or unreadable records a test failure and gives
// an empty string, and the test goes on.
std::string content_of(const std::vector<PlannedEntry>& entries, std::string_view path) {
  for (const PlannedEntry& entry : entries) {
    if (entry.path != path) continue;
    auto bytes = read_content(entry);
    EXPECT_TRUE(bytes);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  }
  ADD_FAILURE() << path << " is not collected";
  return {};
}

struct Inputs {
  test::TempTree tree;
  BuildOptions options;
  Inputs() {
    tree.write("src/app/main.py", "main\n");
    tree.write("src/app/lib/b.py", "b\n");
    tree.write("notes.txt", "n\n");
    tree.write("py/python.exe", "MZ");
    tree.write("py/python38._pth", "python38.zip\r\n.\r\n");
    options.entry = "app/main.py";
    options.python = tree.str("py");
    options.output = tree.str("out.exe");
  }
};

TEST(Collect, EachInputGoesWhereItsFormSays) {
  Inputs in;
  // Without a destination an input gets its own last name, so src/app lands below "app". The
  // backslash in the second notes.txt destination becomes a forward slash. Taking notes.txt twice,
  // and lib both within app and alone, is allowed because only package paths must differ.
  in.options.inputs = {Input{in.tree.str("src/app"), std::nullopt}, Input{in.tree.str("notes.txt"), std::nullopt},
                       Input{in.tree.str("notes.txt"), "docs\\read me.txt"},
                       Input{in.tree.str("src/app/lib"), "vendor/lib"}};
  auto entries = collect_entries(in.options);
  ASSERT_TRUE(entries) << entries.error().message;
  // Sorted by the bytes of the paths: upper case before lower, "/" before letters.
  EXPECT_EQ(paths_of(*entries),
            (std::vector<std::string>{"app/lib/b.py", "app/main.py", "docs/read me.txt", "notes.txt",
                                      "python/python.exe", "python/python38._pth", "vendor/lib/b.py"}));
  // The renamed entry must still lead to the bytes of notes.txt.
  EXPECT_EQ(content_of(*entries, "docs/read me.txt"), "n\n");
}

TEST(Collect, PthFilesGetTheEntryFolderUnlessKept) {
  for (bool keep : {false, true}) {
    // A fresh tree for each round, so the first cannot influence the second.
    Inputs in;
    in.options.keep_pth = keep;
    in.options.inputs = {Input{in.tree.str("src/app"), std::nullopt}};
    auto entries = collect_entries(in.options);
    ASSERT_TRUE(entries) << entries.error().message;
    const std::string pth = content_of(*entries, "python/python38._pth");
    if (keep) {
      EXPECT_EQ(pth, "python38.zip\r\n.\r\n");
    } else {
      EXPECT_TRUE(pth.starts_with("python38.zip\r\n.\r\n")) << pth;
      // Lines of a ._pth file are relative to the folder it lies in, here python, so the app
      // folder beside it is reached through "..".
      EXPECT_NE(pth.find("..\\app"), std::string::npos) << pth;
      EXPECT_EQ(pth.find("site-packages"), std::string::npos) << pth;  // nothing is installed there
    }
    EXPECT_EQ(test::read_file(in.tree / "py/python38._pth"), "python38.zip\r\n.\r\n");  // the user's file stays
  }
}

TEST(Collect, StartableNeedsTheInterpreterAndTheEntry) {
  Inputs in;
  in.options.inputs = {Input{in.tree.str("src/app"), std::nullopt}};
  auto entries = collect_entries(in.options);
  ASSERT_TRUE(entries);
  EXPECT_TRUE(check_startable(*entries, in.options));
  // The same entries are checked against changed copies of the options; nothing is collected
  // again.
  BuildOptions gui = in.options;
  gui.flavour = Flavour::Gui;
  auto no_pythonw = check_startable(*entries, gui);
  ASSERT_FALSE(no_pythonw);
  EXPECT_NE(no_pythonw.error().message.find("has no pythonw.exe"), std::string::npos);
  BuildOptions other = in.options;
  other.entry = "APP/MAIN.PY";  // Windows would find it: the launcher joins it onto a Windows path
  EXPECT_TRUE(check_startable(*entries, other));
}

}  // namespace
}  // namespace kovra::pack
