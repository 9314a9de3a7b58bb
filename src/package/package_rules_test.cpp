// Which entry paths and application names a package may hold.
#include "package/package_rules.h"

#include <gtest/gtest.h>

#include <utility>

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

TEST(ApplicationName, RefusesNamesThatLeaveTheCacheRoot) {
  const IoError unsafe = IoError::with_message(ErrorKind::InvalidData, "təhlükəli yol");
  for (auto [name, version] : {std::pair{"..\\x", "1"}, {"a/b", "1"}, {"demo", "C:"}, {"demo", "1\\..\\.."},
                               {"a:b", "1"}, {"demo", "1.0 "}, {"demo", "1.0."}, {"demo", "."}, {"de<mo", "1"},
                               {"demo", "1>"}, {"de\"mo", "1"}, {"demo", "1|2"}, {"demo?", "1"}, {"demo", "*"}}) {
    EXPECT_EQ(check_application_name(name, version), fail(unsafe)) << name << " " << version;
  }
  // A NUL is left to the file calls, which refuse it with their own message.
  EXPECT_TRUE(check_application_name(std::string_view("de\0mo", 5), "1.0").has_value());
  EXPECT_TRUE(check_application_name("my.app", "1.0 beta").has_value());
  // Only the end of the whole folder name is trimmed: "demo.-1" and "demo -" keep their names.
  EXPECT_TRUE(check_application_name("demo.", "1").has_value());
  EXPECT_TRUE(check_application_name("demo ", "").has_value());
}

}  // namespace
}  // namespace kovra
