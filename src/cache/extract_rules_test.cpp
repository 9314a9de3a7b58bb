// The portable rules of unpacking: the staging folder's name.
#include "cache/extract.h"

#include <gtest/gtest.h>

namespace kovra {
namespace {

struct StagingCase {
  std::u16string_view application_folder;
  std::u16string_view staging;
};

TEST(StagingFolder, ReplacesTheExtensionWithTheProcessId) {
  const StagingCase cases[] = {
      {u"C:\\c\\demo-1.0", u"C:\\c\\demo-1.yeni-316"},
      {u"C:\\c\\demo-1.0.0", u"C:\\c\\demo-1.0.yeni-316"},
      {u"C:\\c\\demo-2", u"C:\\c\\demo-2.yeni-316"},
      {u"C:\\c\\my.app-2", u"C:\\c\\my.yeni-316"},
      {u"C:\\c\\.demo-1", u"C:\\c\\.demo-1.yeni-316"},      // a dot only in front is no extension
      {u"C:\\v1.2\\demo-2", u"C:\\v1.2\\demo-2.yeni-316"},  // a dot in a parent folder does not count
      {u"C:/v1.2/demo-2", u"C:/v1.2/demo-2.yeni-316"},
      {u"demo-1.0", u"demo-1.yeni-316"},
      {u"D:demo-1.0", u"D:demo-1.yeni-316"},
      {u"D:.demo", u"D:.demo.yeni-316"},
      {u"C:\\c\\demo-1.", u"C:\\c\\demo-1.yeni-316"},
  };
  for (const StagingCase& c : cases) EXPECT_EQ(staging_folder_path(c.application_folder, 316), c.staging);
  EXPECT_EQ(staging_folder_path(u"C:\\c\\demo-1.0", 0), u"C:\\c\\demo-1.yeni-0");
  EXPECT_EQ(staging_folder_path(u"C:\\c\\demo-1.0", 4294967295u), u"C:\\c\\demo-1.yeni-4294967295");
}

}  // namespace
}  // namespace kovra
