#include "base/long_path.h"

#include <gtest/gtest.h>

namespace kovra {
namespace {

TEST(LongPath, PrefixesDrivesAndSharesAndKeepsPrefixedOnes) {
  struct Row {
    std::u16string_view in;
    std::u16string_view out;
  };
  const Row rows[] = {
      {u"C:\\a\\b", u"\\\\?\\C:\\a\\b"},
      {u"\\\\server\\share\\a", u"\\\\?\\UNC\\server\\share\\a"},
      {u"//server/share", u"\\\\?\\UNC\\server/share"},
      {u"\\\\?\\C:\\a", u"\\\\?\\C:\\a"},
      {u"\\\\?\\UNC\\server\\share", u"\\\\?\\UNC\\server\\share"},
      {u"\\\\.\\pipe\\x", u"\\\\.\\pipe\\x"},
  };
  for (const Row& row : rows) EXPECT_TRUE(with_long_path_prefix(row.in) == row.out);
}

}  // namespace
}  // namespace kovra
