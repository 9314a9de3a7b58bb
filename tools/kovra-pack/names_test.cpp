// Name, version and entry path rules, and which paths Windows treats as one file.
#include "names.h"

#include <gtest/gtest.h>

namespace kovra::pack {
namespace {

// Compares the whole message, so the order of the checks is tested as well: "C:app" must be
// reported as a drive designator although it also holds a colon.
TEST(Names, FolderNameParts) {
  struct Case {
    // A std::string and not a char pointer, so that the case built with length 3 keeps the NUL in
    // its middle.
    std::string text;
    bool may_be_empty;
    std::string message;  // empty: accepted
  };
  const Case cases[] = {
      {"demo", false, ""},
      {"my.app", false, ""},
      {"tətbiq", false, ""},
      {"", true, ""},
      {"", false, "--name must not be empty"},
      {"a/b", false, "--name \"a/b\" holds a path separator"},
      {"a\\b", false, "--name \"a\\b\" holds a path separator"},
      {"C:app", false, "--name \"C:app\" begins with a drive designator"},
      {"app:1", false, "--name \"app:1\" holds a colon"},
      {std::string("a\0b", 3), false, "--name holds NUL or a control character"},
      {"a\tb", false, "--name holds NUL or a control character"},
      {"a\x7f", false, "--name holds NUL or a control character"},
      {"\xC0\x80", false, "--name is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    auto checked = check_folder_name_part("--name", c.text, c.may_be_empty);
    if (c.message.empty()) {
      // GoogleTest evaluates what is streamed only when the expectation fails, so error() is not
      // read from an accepted result.
      EXPECT_TRUE(checked) << c.text << ": " << checked.error().message;
    } else {
      // ASSERT leaves the test at once, so the next line reads error() only when there is one.
      ASSERT_FALSE(checked) << c.text;
      EXPECT_EQ(checked.error().message, c.message);
    }
  }
}

// These paths are valid UTF-8, so they reach the launcher's check. "a:b" also holds a character
// from the packer's own reserved set, yet must get the launcher's text because that check runs
// first.
TEST(Names, PathsTheLauncherRefusesAreRefusedWithItsText) {
  for (std::string path : {"", "lib/", "/x", "\\x", "a//b", "a/../b", "..", "C:x", "C:\\x", "CON", "lib/nul.txt", "a:b"}) {
    auto checked = check_package_path(path);
    ASSERT_FALSE(checked) << path;
    EXPECT_EQ(checked.error().message, "entry path \"" + path + "\" is refused by the launcher: təhlükəli yol");
  }
}

// These paths pass the launcher's check and are refused only by the packer's additional rules.
TEST(Names, PathsWindowsCannotHoldAsGivenAreRefused) {
  const std::pair<std::string, std::string> cases[] = {
      {"a/b?.py", "holds a character Windows file names cannot hold"},
      {"a<b", "holds a character Windows file names cannot hold"},
      {"a|b", "holds a character Windows file names cannot hold"},
      {"a\x01", "holds a character Windows file names cannot hold"},
      {"lib./x", "has a name ending in a dot or space, which Windows would trim"},
      {"x.py ", "has a name ending in a dot or space, which Windows would trim"},
      {"...", "has a name ending in a dot or space, which Windows would trim"},
  };
  for (const auto& [path, message] : cases) {
    auto checked = check_package_path(path);
    ASSERT_FALSE(checked) << path;
    // Only the reason is looked for, which leaves the start of the message and the way the path is
    // quoted free to change.
    EXPECT_NE(checked.error().message.find(message), std::string::npos) << checked.error().message;
  }
  // Near misses of the rules: a "." piece, a leading dot, spaces and dots inside a name, a
  // backslash as separator, letters outside ASCII.
  for (std::string path : {"./a", "a\\b/c", "a.b", "lib/x.py", "a b/c d.txt", ".hidden", "tətbiq/əsas.py"}) {
    auto checked = check_package_path(path);
    EXPECT_TRUE(checked) << path << ": " << checked.error().message;
  }
}

TEST(Names, WindowsPathKeys) {
  const std::pair<std::string, std::string> same[] = {
      {"A.py", "a.py"},       {"lib/X.py", "LIB\\x.PY"}, {"./a", "a"},       {"a/./b", "a/b"},
      {"ƏSAS.py", "əsas.py"}, {"ÇÖL", "çöl"},            {"IŞIQ", "ışıq"},   {"ΑΒΓ", "αβγ"},
      {"ДОМ", "дом"},         {"Ёж", "ёж"},              {"ŸÿÀà", "ÿÿàà"},
      // Beyond the scripts above, one unit of each: Greek with tonos, Vietnamese, Ukrainian,
      // full-width Latin, Glagolitic.
      {"αρχεία", "ΑΡΧΕΊΑ"},   {"việt", "VIỆT"},          {"ґ", "Ґ"},         {"ａ", "Ａ"},
      {"ⰰ", "Ⰰ"},
  };
  // Compares key with key, not with a written-out key, so the test does not depend on which case
  // the folding picks.
  for (const auto& [a, b] : same) EXPECT_EQ(windows_path_key(a), windows_path_key(b)) << a << " " << b;
  // "a//b" differs from "a/b" because empty pieces stay in the key. The last pair is U+10428 and
  // U+10400, in UTF-16 D801 DC28 and D801 DC00: the surrogates pass unchanged, so the two low
  // units keep the keys apart.
  const std::pair<std::string, std::string> different[] = {{"a.py", "a.pyc"}, {"a/b", "ab"}, {"a//b", "a/b"}, {"é", "e"},
      // No simple upper case: ß is not SS, and letters past the BMP are not folded.
      {"ß", "SS"}, {"ß", "ẞ"}, {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"}};
  for (const auto& [a, b] : different) EXPECT_NE(windows_path_key(a), windows_path_key(b)) << a << " " << b;
}

}  // namespace
}  // namespace kovra::pack
