// Version numbers as options give them; the block itself is read back by pefile and by Windows.
#include "pe-image/version_info.h"

#include <gtest/gtest.h>

namespace kovra::pe {
namespace {

TEST(VersionNumbers, ParseOneToFourNumbersUpTo65535) {
  struct Case {
    const char* text;
    std::optional<VersionNumbers> numbers;
  } cases[] = {
      {"1", VersionNumbers{1, 0, 0, 0}},
      {"1.2.3", VersionNumbers{1, 2, 3, 0}},
      {"65535.0.07.4", VersionNumbers{65535, 0, 7, 4}},
      {"65536", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"", std::nullopt},
      {"1..2", std::nullopt},
      {"1.", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1.0-beta", std::nullopt},
      {" 1", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_version_numbers(c.text), c.numbers) << c.text;
  EXPECT_EQ(version_text({1, 20, 300, 65535}), "1.20.300.65535");
}

// Blocks laid out by hand as Windows documents VS_VERSIONINFO: length, value length, type, key,
// padding to 4, value, padding, children. value_length is given as a writer put it.
std::vector<std::uint8_t> block(std::u16string_view key, std::uint16_t value_length, std::uint16_t type,
                                const std::vector<std::uint8_t>& value, const std::vector<std::uint8_t>& children = {}) {
  std::vector<std::uint8_t> out(6);
  for (char16_t unit : key) out.insert(out.end(), {static_cast<std::uint8_t>(unit), static_cast<std::uint8_t>(unit >> 8)});
  out.insert(out.end(), {0, 0});
  out.resize((out.size() + 3) & ~std::size_t{3});
  out.insert(out.end(), value.begin(), value.end());
  if (!children.empty()) out.resize((out.size() + 3) & ~std::size_t{3});
  out.insert(out.end(), children.begin(), children.end());
  out[0] = static_cast<std::uint8_t>(out.size());
  out[1] = static_cast<std::uint8_t>(out.size() >> 8);
  out[2] = static_cast<std::uint8_t>(value_length);
  out[4] = static_cast<std::uint8_t>(type);
  return out;
}

std::vector<std::uint8_t> utf16z(std::u16string_view text) {
  std::vector<std::uint8_t> out;
  for (char16_t unit : text) out.insert(out.end(), {static_cast<std::uint8_t>(unit), static_cast<std::uint8_t>(unit >> 8)});
  out.insert(out.end(), {0, 0});
  return out;
}

std::vector<std::uint8_t> joined(std::initializer_list<std::vector<std::uint8_t>> blocks) {
  std::vector<std::uint8_t> out;
  for (const auto& b : blocks) {
    out.resize((out.size() + 3) & ~std::size_t{3});
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

TEST(VersionStrings, AreReadFromTheFirstStringTable) {
  const auto strings = joined({
      block(u"CompanyName", 8, 1, utf16z(u"SQLite3")),
      block(u"FileVersion", 18, 1, utf16z(u"3.28.0.0")),  // counted in bytes, as some linkers do
      block(u"Empty", 0, 1, {}),
  });
  const auto file_info = block(u"StringFileInfo", 0, 1, {}, block(u"000004b0", 0, 1, {}, strings));
  const auto other = block(u"StringFileInfo", 0, 1, {}, block(u"040904b0", 0, 1, {}, block(u"X", 2, 1, utf16z(u"y"))));
  const auto fixed = std::vector<std::uint8_t>(52, 0);
  const auto data = block(u"VS_VERSION_INFO", 52, 0, fixed, joined({block(u"VarFileInfo", 0, 1, {}), file_info, other}));
  const std::vector<std::pair<std::u16string, std::u16string>> expected = {
      {u"CompanyName", u"SQLite3"}, {u"FileVersion", u"3.28.0.0"}, {u"Empty", u""}};
  EXPECT_EQ(read_version_strings(data), expected);
  // Our own block reads back as written.
  VersionInfo info;
  info.strings = {{u"ProductVersion", u"1.1.1d"}, {u"CompanyName", u"Nümunə"}};
  EXPECT_EQ(read_version_strings(version_info_data(info)), info.strings);
  // A block cut short keeps the strings before the cut.
  auto cut = data;
  cut.resize(data.size() - 40);
  cut[0] = static_cast<std::uint8_t>(cut.size());
  cut[1] = static_cast<std::uint8_t>(cut.size() >> 8);
  EXPECT_EQ(read_version_strings(cut), expected);
  EXPECT_TRUE(read_version_strings(std::vector<std::uint8_t>(5)).empty());
}

}  // namespace
}  // namespace kovra::pe
