// Name, version and entry path rules, and which paths Windows treats as one file.
#include "launcher/names.h"

#include <gtest/gtest.h>

namespace kovra::pack {
namespace {

TEST(Names, FolderNameParts) {
  struct Case {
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
      {"de|mo", false, "--name \"de|mo\" holds a character Windows file names cannot hold"},
      {"a?", false, "--name \"a?\" holds a character Windows file names cannot hold"},
      {"<a>", false, "--name \"<a>\" holds a character Windows file names cannot hold"},
      {"*", false, "--name \"*\" holds a character Windows file names cannot hold"},
      {"\"", false, "--name \"\"\" holds a character Windows file names cannot hold"},
  };
  for (const Case& c : cases) {
    auto checked = check_folder_name_part("--name", c.text, c.may_be_empty);
    if (c.message.empty()) {
      EXPECT_TRUE(checked) << c.text << ": " << checked.error().message;
    } else {
      ASSERT_FALSE(checked) << c.text;
      EXPECT_EQ(checked.error().message, c.message);
    }
  }
}

TEST(Names, AVersionEndingInADotOrSpaceIsRefused) {
  for (std::string version : {"1.0 ", "1.0.", ".", " "}) {
    auto checked = check_folder_name_end("--version", version);
    ASSERT_FALSE(checked) << version;
    EXPECT_EQ(checked.error().message, "--version \"" + version + "\" ends in a dot or space, which Windows would trim");
  }
  for (std::string version : {"", "1.0", "1.0 beta", ".1"}) EXPECT_TRUE(check_folder_name_end("--version", version)) << version;
}

TEST(Names, PathsTheLauncherRefusesAreRefusedWithItsText) {
  for (std::string path : {"", "lib/", "/x", "\\x", "a//b", "a/../b", "..", "C:x", "C:\\x", "CON", "lib/nul.txt", "a:b"}) {
    auto checked = check_package_path(path);
    ASSERT_FALSE(checked) << path;
    EXPECT_EQ(checked.error().message, "entry path \"" + path + "\" is refused by the launcher: unsafe path (təhlükəli yol)");
  }
}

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
    EXPECT_NE(checked.error().message.find(message), std::string::npos) << checked.error().message;
  }
  for (std::string path : {"./a", "a\\b/c", "a.b", "lib/x.py", "a b/c d.txt", ".hidden", "tətbiq/əsas.py"}) {
    auto checked = check_package_path(path);
    EXPECT_TRUE(checked) << path << ": " << checked.error().message;
  }
}

// Windows makes a short name from the first characters of a long one (spaces and dots dropped,
// others turned into "_"), "~" and a number, and three characters of its extension; past a few,
// two characters and a hash. Only a name of that shape next to a name that could yield it counts.
TEST(Names, ShortNameAliases) {
  const std::pair<std::string, std::string> aliases[] = {
      {"abcdef~1.py", "abcdefgh_long.py"}, {"ABCDEF~2.PY", "abcdefgh_long.py"}, {"abc~1.txt", "a b c d e f.txt"},
      {"my_fil~1.htm", "my+file.html"},    {"readme~1.md", "readme.first.md"},     {"ab12f3~1.py", "abacus_tool.py"},
      {"lib~1", "library code"},                {"t~1", "tətbiq"},                   {"hidden~1", ".hidden"},
  };
  for (const auto& [name, other] : aliases) EXPECT_TRUE(could_be_short_name_of(name, other)) << name << " " << other;
  const std::pair<std::string, std::string> apart[] = {
      {"abcdef~1.py", "abcdef~1.py"},    // the same name
      {"abcdef~1.py", "abcdef.py"},      // a valid 8.3 name keeps its own
      {"abcdef~1.py", "abcdefgh.txt"},   // another extension
      {"abcdef~1.py", "xbcdefgh_long.py"},
      {"abcdefgh~1.py", "abcdefghij.py"},  // a base of nine is no short name
      {"abc~1.python", "abc_long.python"},  // nor an extension of four
      {"abc~x.py", "abc_long.py"},        // no digits after "~"
      {"~1.py", "x_long.py"},             // nothing before "~"
  };
  for (const auto& [name, other] : apart) EXPECT_FALSE(could_be_short_name_of(name, other)) << name << " " << other;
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
  for (const auto& [a, b] : same) EXPECT_EQ(windows_path_key(a), windows_path_key(b)) << a << " " << b;
  const std::pair<std::string, std::string> different[] = {{"a.py", "a.pyc"}, {"a/b", "ab"}, {"a//b", "a/b"}, {"é", "e"},
      // No simple upper case: ß is not SS, and letters past the BMP are not folded.
      {"ß", "SS"}, {"ß", "ẞ"}, {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"}};
  for (const auto& [a, b] : different) EXPECT_NE(windows_path_key(a), windows_path_key(b)) << a << " " << b;
}

}  // namespace
}  // namespace kovra::pack
