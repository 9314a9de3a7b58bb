// The child environment: the three variables merged into the launcher's, names matched ignoring
// case, the first spelling kept, the block sorted and closed.
#include "run/environment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kovra {
namespace {

using namespace std::string_literals;

// The space has to arrive in KOVRA_EXE unchanged, since an environment block knows no quoting.
const std::u16string kOwnPath = u"C:\\Users\\A B\\app.exe";

// Entries as "NAME=value" units, in order, with the closing NULs checked.
std::vector<std::u16string> entries(const Result<std::u16string>& block) {
  EXPECT_TRUE(block.has_value());
  // A failed merge gives an empty list, so the caller's comparison fails as well and nothing is
  // read from a missing block.
  if (!block) return {};
  EXPECT_FALSE(block->empty());
  EXPECT_EQ(block->back(), u'\0');
  std::vector<std::u16string> out;
  std::size_t position = 0;
  // The last unit is left out because it closes the block. "A=1\0\0" has 5 units: the entry ends
  // at 3, position becomes 4, and the loop stops there.
  while (position + 1 < block->size()) {
    std::size_t end = block->find(u'\0', position);
    out.push_back(block->substr(position, end - position));
    position = end + 1;
  }
  // With only the entry's own NUL, as in "A=1\0", position would be 4 and the last index 3, so a
  // block that lacks its closing NUL fails here.
  EXPECT_EQ(position, block->size() - 1);
  return out;
}

// The child's entries are listed in sorted order, because the test compares order as well as
// content.
struct MergeCase {
  const char* what;
  std::u16string launcher_block;
  std::vector<std::u16string> child;
};

// The literals need their s suffix: it keeps the embedded NULs, where a plain literal would end at
// the first one.
TEST(EnvironmentTest, LauncherBlocksGiveTheseChildBlocks) {
  const std::u16string exe = u"KOVRA_EXE=" + kOwnPath;
  // Names are compared in upper case, so AB comes before A_B (66 against 95); lower-casing would
  // swap them (98 against 95). The lone "=" is dropped because the search for the separator starts
  // at the second unit, while "==odd" gives the name "=" and the value "odd".
  const MergeCase cases[] = {
      {"empty block", u"\0"s, {exe, u"PYTHONIOENCODING=utf-8", u"PYTHONUTF8=1"}},
      {"nothing at all", u""s, {exe, u"PYTHONIOENCODING=utf-8", u"PYTHONUTF8=1"}},
      {"existing variables in another case are replaced once, keeping their case",
       u"pythonutf8=0\0PythonIoEncoding=latin-1\0kovra_exe=old\0\0"s,
       {u"kovra_exe=" + kOwnPath, u"PythonIoEncoding=utf-8", u"pythonutf8=1"}},
      {"per-drive folders and the cache root pass on, an entry without = is dropped",
       u"=C:=C:\\work\0=D:=D:\\\0KOVRA_KES=C:\\cache\0noequals\0=\0Path=C:\\bin\0\0"s,
       {u"=C:=C:\\work", u"=D:=D:\\", exe, u"KOVRA_KES=C:\\cache", u"Path=C:\\bin", u"PYTHONIOENCODING=utf-8",
        u"PYTHONUTF8=1"}},
      {"a later duplicate replaces the value, the first spelling stays",
       u"Temp=1\0TEMP=2\0temp=3\0\0"s, {exe, u"PYTHONIOENCODING=utf-8", u"PYTHONUTF8=1", u"Temp=3"}},
      {"sorted ignoring case, underscore after letters",
       u"b=2\0A_B=3\0a=1\0AB=4\0Z=\0\0"s,
       {u"a=1", u"AB=4", u"A_B=3", u"b=2", exe, u"PYTHONIOENCODING=utf-8", u"PYTHONUTF8=1", u"Z="}},
      {"the value runs from the first = on",
       u"X==a=b\0==odd\0\0"s, {u"==odd", exe, u"PYTHONIOENCODING=utf-8", u"PYTHONUTF8=1", u"X==a=b"}},
      {"block without its closing NUL", u"Q=1\0R=2"s,
       {exe, u"PYTHONIOENCODING=utf-8", u"PYTHONUTF8=1", u"Q=1", u"R=2"}},
      {"unpaired surrogates pass unit for unit", u"S\xD800=\xDC00v\0\0"s,
       {exe, u"PYTHONIOENCODING=utf-8", u"PYTHONUTF8=1", u"S\xD800=\xDC00v"}},
  };
  for (const auto& c : cases) {
    // The checks inside entries() name no case themselves; the trace adds it to their failures
    // too.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(entries(child_environment(c.launcher_block, kOwnPath, ordinal_ascii_ignore_case)), c.child);
  }
}

// The comparison decides both matching and order: one that tells case apart keeps both spellings.
TEST(EnvironmentTest, MatchingAndOrderComeFromTheComparison) {
  // Compares unit by unit, so "pythonutf8" matches no fixed name and sorts last: "p" is 112, "P"
  // is 80.
  auto exact = [](std::u16string_view a, std::u16string_view b) { return a.compare(b); };
  EXPECT_EQ(entries(child_environment(u"pythonutf8=0\0\0"s, u"x", exact)),
            (std::vector<std::u16string>{u"KOVRA_EXE=x", u"PYTHONIOENCODING=utf-8", u"PYTHONUTF8=1", u"pythonutf8=0"}));
}

TEST(EnvironmentTest, OwnPathHoldingNulIsRefused) {
  // Without the s suffix the path would end at "C:\a" and the merge would succeed.
  auto block = child_environment(u"A=1\0\0"s, u"C:\\a\0b.exe"s, ordinal_ascii_ignore_case);
  // Stops the test here on success, since there would be no error to read below.
  ASSERT_FALSE(block.has_value());
  EXPECT_EQ(block.error(), IoError::with_message(ErrorKind::InvalidInput, "nul byte found in provided data"));
}

}  // namespace
}  // namespace kovra
