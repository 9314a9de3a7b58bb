// The portable rules of unpacking: which entry paths are refused, and the staging folder's name.
#include "cache/extract.h"

#include <gtest/gtest.h>

namespace kovra {
namespace {

TEST(EntryPath, RefusesWhatCouldLeaveTheStagingFolderOrNameADevice) {
  const IoError unsafe = IoError::with_message(ErrorKind::InvalidData, "təhlükəli yol");
  const std::string_view refused[] = {
      "", "lib/", "/x", "\\x", "a//b", "a\\\\b", "a/../b", "..", "../x", "x/..", "C:x", "C:\\x", "c:", "\\\\srv\\share",
      // devices, in any case, with an extension, trailing dots or spaces, at any depth
      "CON", "con", "Con ", "nul.txt", "NUL", "aux.", "prn", "lib/AUX.py", "lpt1.log.gz", "COM1", "com9", "COM0",
      "LPT0", "lpt9.x", "nul .txt", "CONIN$", "conout$.log", "COM\xC2\xB9", "lpt\xC2\xB2.txt", "LPT\xC2\xB3",
      // a colon anywhere: an alternate data stream, or a device again
      "a:b", "dir/a:b", "CON:", "x:", "a/b:", "file.txt::$DATA",
  };
  for (std::string_view path : refused) EXPECT_EQ(check_entry_path(path), fail(unsafe)) << "\"" << path << "\"";
}

TEST(EntryPath, AcceptsPlainRelativePaths) {
  const std::string_view accepted[] = {
      "./a", "a\\b/c", "a.b", "lib/x.py", "...", "a/.../b", ".", "a/./b", ".hazir", "a b/c d", " x", "x.",
      // near misses of device names stay ordinary files
      "console", "CONx", "nul2", "com10", "lpt", "COM", "auxiliary.txt", "xnul", ".nul", "com\xC2\xB4", "LPT\xC2\xB9" "0",
      "python/python.exe", "t\xC9\x99tbiq/\xC3\xBC.py",
  };
  for (std::string_view path : accepted) EXPECT_TRUE(check_entry_path(path).has_value()) << "\"" << path << "\"";
  // A NUL is no concern of the path check: the file call refuses it with its own message.
  EXPECT_TRUE(check_entry_path(std::string_view("a\0b", 3)).has_value());
}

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
