// The folded keys: every pair Windows may take for one file, or for a file and a folder on its
// way, is seen; unrelated paths are not.
#include "cache/entry_conflicts.h"

#include <gtest/gtest.h>

namespace kovra {
namespace {

TEST(EntryConflicts, PathsWindowsMayTakeForOneFileOrItsFolderConflict) {
  struct Case {
    const char* in_flight;
    const char* next;
    bool conflicts;
  };
  const Case cases[] = {
      {"lib/a.py", "lib/a.py", true},
      {"lib/a.py", "LIB\\A.PY", true},
      {"lib/a.py", "lib/./a.py", true},
      {"lib/a.py", "./lib/a.py. .", true},
      {"lib", "lib/x.py", true},               // the file is in flight where a folder is needed
      {"lib", "Lib./sub/x.py", true},
      {"\xC4\xB1" "cons.py", "Icons.py", true},  // dotless i upper-cases to I
      {"\xC3\xA7" ".py", "\xC3\x87" ".py", true},  // ç and Ç
      {"lib/a.py", "lib/b.py", false},
      {"lib/a.py", "lib", false},              // its folder exists already: the file fails by itself
      {"lib/a.py", "lib/a.pyc", false},
      {"a.py", "b/a.py", false},
      {"ab", "a/b", false},
  };
  for (const Case& c : cases) {
    EntryConflicts conflicts;
    conflicts.add(c.in_flight);
    EXPECT_EQ(conflicts.conflicts(c.next), c.conflicts) << c.in_flight << " then " << c.next;
    conflicts.clear();
    EXPECT_FALSE(conflicts.conflicts(c.next));
  }
}

TEST(EntryConflicts, APieceThatMayBeAShortNameIsWrittenAlone) {
  EXPECT_TRUE(EntryConflicts::must_be_alone("lib/abcdef~1.py"));
  EXPECT_TRUE(EntryConflicts::must_be_alone("PROGRA~1/x"));
  EXPECT_FALSE(EntryConflicts::must_be_alone("lib/abcdefgh_long.py"));
}

}  // namespace
}  // namespace kovra
