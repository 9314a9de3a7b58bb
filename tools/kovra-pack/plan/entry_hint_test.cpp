// The "did you mean" of an entry script that is not in the package.
#include "plan/entry_hint.h"

#include <gtest/gtest.h>

#include "testing/test_tree.h"

namespace kovra::pack {
namespace {

// Checks the hint first by calling entry_suggestion on a fixed list of package paths, then through
// a whole build that fails because its entry script lacks the folder name.
TEST(EntryHint, SuggestsPathsThatShareTheLastPieces) {
  std::vector<PlannedEntry> entries;
  for (const char* path : {"python/python.exe", "python/Lib/tiny.py", "tiny/tiny.py", "tools/x/tiny.py", "hello/hello.py", "hello/util.py",
                           "a/b/c/tiny.py", "d/tiny.py"}) {
    entries.push_back(PlannedEntry{path, path});
  }
  // "TINY.PY" ends five of the paths with one shared piece each. The one under python/ sorts last,
  // the others keep their list order, and the cut at three drops "d/tiny.py" as well.
  // "src/hello.py" gets nothing: the file name agrees, but "src" differs from "hello", and the
  // shorter path must match whole.
  const std::pair<const char*, const char*> cases[] = {
      {"TINY.PY", " (did you mean \"tiny/tiny.py\" or \"tools/x/tiny.py\" or \"a/b/c/tiny.py\"?)"},
      {"x/tiny.py", " (did you mean \"tools/x/tiny.py\"?)"},
      {"examples/hello/hello.py", " (did you mean \"hello/hello.py\"?)"},  // given as a path on disk
      {"hello\\./util.py", " (did you mean \"hello/util.py\"?)"},
      {"src/hello.py", ""},
      {"main.py", ""},
      {"lib/tiny.py", " (did you mean \"python/Lib/tiny.py\"?)"},
  };
  for (const auto& [entry, hint] : cases) EXPECT_EQ(entry_suggestion(entries, entry), hint) << entry;
}

TEST(EntryHint, TheBuildSaysIt) {
  test::TempTree tree;
  tree.write("tiny/tiny.py", "print(1)\n");
  auto result = test::run({"build", "--name", "tiny", "--version", "1", "--entry", "tiny.py", "--python",
                           tree.python_folder(), "--launcher", tree.fake_launcher(), "--output", tree.str("tiny.exe"),
                           tree.str("tiny")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "kovra-pack: entry script \"tiny.py\" is not in the package (did you mean \"tiny/tiny.py\"?)\n");
}

}  // namespace
}  // namespace kovra::pack
