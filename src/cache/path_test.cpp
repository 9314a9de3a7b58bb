// Joining names onto paths: separators, bare drives, and names that replace the path.
#include "cache/path.h"

#include <gtest/gtest.h>

namespace kovra {
namespace {

struct JoinCase {
  std::u16string_view path;
  std::u16string_view name;
  std::u16string_view joined;
};

TEST(PathJoin, FollowsTheWindowsRules) {
  const JoinCase cases[] = {
      {u"D:\\apps", u"demo-1.0", u"D:\\apps\\demo-1.0"},
      {u"D:\\apps\\", u"demo-1.0", u"D:\\apps\\demo-1.0"},     // no doubled separator
      {u"D:\\apps/", u"demo-1.0", u"D:\\apps/demo-1.0"},       // a forward slash counts too
      {u"", u"demo-1.0", u"demo-1.0"},                         // empty: relative to the current folder
      {u"D:", u"demo-1.0", u"D:demo-1.0"},                     // bare drive: its current folder
      {u"1:", u"x", u"1:\\x"},                                 // not a drive: no ASCII letter
      {u"D:x", u"y", u"D:x\\y"},
      {u"stage", u"lib/x.py", u"stage\\lib/x.py"},             // the name's own slashes stay
      {u"stage", u"a\\b/c", u"stage\\a\\b/c"},
      {u"stage", u"", u"stage\\"},
      {u"C:\\a\\b", u"\\x", u"C:\\x"},                         // rooted name: keeps the drive only
      {u"C:\\a\\b", u"/x", u"C:/x"},
      {u"relative\\b", u"\\x", u"\\x"},
      {u"\\\\server\\share\\a", u"\\x", u"\\\\server\\share\\x"},
      {u"\\\\?\\C:\\a", u"\\x", u"\\\\?\\C:\\x"},
      {u"\\\\?\\UNC\\server\\share\\a", u"\\x", u"\\\\?\\UNC\\server\\share\\x"},
      {u"C:\\a", u"D:\\x", u"D:\\x"},                          // a drive in the name replaces it all
      {u"C:\\a", u"d:x", u"d:x"},
      {u"C:\\a", u"\\\\server\\share", u"\\\\server\\share"},
  };
  for (const JoinCase& c : cases) {
    EXPECT_EQ(path_join(c.path, c.name), c.joined)
        << std::string(c.path.begin(), c.path.end()) << " + " << std::string(c.name.begin(), c.name.end());
  }
}

}  // namespace
}  // namespace kovra
