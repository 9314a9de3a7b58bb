// The cache root's sources in their order, and the application folder's name.
#include "cache/cache_root.h"

#include <gtest/gtest.h>

#include <map>

namespace kovra {
namespace {

// The environment of the case being run: the lookup is a plain function pointer.
const std::map<std::u16string, std::u16string>* current_environment = nullptr;
bool temp_folder_available = true;

// A name not in the map is unset, while one mapped to an empty string is set; the cases with empty
// values depend on that difference. current_environment must point to a map before the call.
std::optional<std::u16string> lookup(std::u16string_view name) {
  auto found = current_environment->find(std::u16string(name));
  if (found == current_environment->end()) return std::nullopt;
  return found->second;
}

Result<std::u16string> temp_folder() {
  if (!temp_folder_available) return fail(IoError::from_os(5));
  // The trailing separator is deliberate input: the expected path has just one separator after
  // Temp.
  return std::u16string(u"C:\\Temp\\");
}

// Makes a path printable in a failure message: each UTF-16 unit outside ASCII becomes one '?'.
std::string shown(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

struct RootCase {
  const char* what;
  std::map<std::u16string, std::u16string> environment;
  // The folder expected for "demo" and "1.0", so each case checks the joining as well as the
  // choice of root.
  std::u16string application_folder;
};

TEST(CacheRoot, TakesTheFirstSourceThatIsSet) {
  // Built from a number because a universal character name may not denote a surrogate. The same
  // unit is passed over in KOVRA_KES but kept in LOCALAPPDATA.
  const std::u16string lone_surrogate(1, char16_t{0xD800});
  const RootCase cases[] = {
      {"own root", {{u"KOVRA_KES", u"D:\\apps"}, {u"LOCALAPPDATA", u"C:\\L"}}, u"D:\\apps\\demo-1.0"},
      {"own root, trailing separator", {{u"KOVRA_KES", u"D:\\apps\\"}}, u"D:\\apps\\demo-1.0"},
      {"own root empty: the current folder", {{u"KOVRA_KES", u""}, {u"LOCALAPPDATA", u"C:\\L"}}, u"demo-1.0"},
      {"own root a bare drive", {{u"KOVRA_KES", u"D:"}}, u"D:demo-1.0"},
      {"own root not valid Unicode",
       {{u"KOVRA_KES", u"D:\\" + lone_surrogate}, {u"LOCALAPPDATA", u"C:\\Users\\u\\AppData\\Local"}},
       u"C:\\Users\\u\\AppData\\Local\\Kovra\\tetbiqler\\demo-1.0"},
      {"local application data", {{u"LOCALAPPDATA", u"C:\\L"}, {u"HOME", u"C:\\H"}}, u"C:\\L\\Kovra\\tetbiqler\\demo-1.0"},
      {"local application data empty", {{u"LOCALAPPDATA", u""}, {u"HOME", u"C:\\H"}}, u"Kovra\\tetbiqler\\demo-1.0"},
      {"local application data not valid Unicode", {{u"LOCALAPPDATA", u"C:\\" + lone_surrogate}},
       u"C:\\" + lone_surrogate + u"\\Kovra\\tetbiqler\\demo-1.0"},
      {"home only", {{u"HOME", u"C:\\Users\\u"}}, u"C:\\Users\\u\\.cache\\Kovra\\tetbiqler\\demo-1.0"},
      {"neither: the temporary-files folder", {}, u"C:\\Temp\\Kovra\\tetbiqler\\demo-1.0"},
  };
  for (const RootCase& c : cases) {
    current_environment = &c.environment;
    auto root = resolve_cache_root(&lookup, &temp_folder);
    // An assertion that ends the test, since the next line dereferences root.
    ASSERT_TRUE(root.has_value()) << c.what;
    EXPECT_EQ(application_folder_path(*root, "demo", "1.0"), c.application_folder)
        << c.what << ": " << shown(application_folder_path(*root, "demo", "1.0"));
  }
}

TEST(CacheRoot, FailsOnlyWhenTheTemporaryFolderIsNeededAndMissing) {
  temp_folder_available = false;
  std::map<std::u16string, std::u16string> none;
  current_environment = &none;
  EXPECT_EQ(resolve_cache_root(&lookup, &temp_folder), fail(IoError::from_os(5)));
  std::map<std::u16string, std::u16string> home = {{u"HOME", u"C:\\H"}};
  current_environment = &home;
  // HOME is enough, so the temporary folder is not asked for and its failure does not show.
  EXPECT_TRUE(resolve_cache_root(&lookup, &temp_folder).has_value());
  temp_folder_available = true;
}

TEST(ApplicationFolder, JoinsNameAndVersionWithOneHyphen) {
  // The hyphen stays even when a part is empty.
  EXPECT_EQ(application_folder_path(u"R", "demo", ""), u"R\\demo-");
  EXPECT_EQ(application_folder_path(u"R", "", ""), u"R\\-");
  // The schwa is two bytes in UTF-8 but the single unit U+0259 in the folder name.
  EXPECT_EQ(application_folder_path(u"R", "tətbiq", "2.0"), u"R\\t\u0259tbiq-2.0");
}

}  // namespace
}  // namespace kovra
