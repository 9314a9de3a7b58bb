#include "base/unicode.h"

#include <gtest/gtest.h>

namespace kovra {
namespace {

TEST(Utf8Validity, RefusesWhatRfc3629Refuses) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"t\xC9\x99tbiq", true},            // ə
      {"\xE2\x9C\x96", true},             // ✖
      {"\xF0\x9F\x98\x80", true},         // U+1F600
      {"\xF4\x8F\xBF\xBF", true},         // U+10FFFF
      {"\xED\x9F\xBF", true},             // U+D7FF, just below the surrogates
      {"\xEE\x80\x80", true},             // U+E000, just above them
      {"\xED\xA0\x80", false},            // encoded surrogate U+D800
      {"\xED\xBF\xBF", false},            // encoded surrogate U+DFFF
      {"\xC0\x80", false},                // overlong NUL
      {"\xC1\xBF", false},                // overlong
      {"\xE0\x9F\xBF", false},            // overlong three-byte
      {"\xF0\x8F\xBF\xBF", false},        // overlong four-byte
      {"\xF4\x90\x80\x80", false},        // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xE2\x9C", false},                // truncated at the end
      {"\xE2\x9C" "a", false},            // truncated in the middle
      {"\x80", false},                    // lone continuation byte
      {"\xFF", false},
      {std::string("a\0b", 3), true},     // NUL is a character like any other
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(PathText, UnpairedSurrogatesBecomeReplacementCharacters) {
  std::u16string path = u"C:\\a";
  path.push_back(char16_t(0xD800));  // lone high
  path += u"\\b";
  path.push_back(char16_t(0xDC00));  // lone low at the end
  EXPECT_EQ(path_text(path), "C:\\a\xEF\xBF\xBD\\b\xEF\xBF\xBD");
  EXPECT_EQ(path_text(u"x\U0001F600y"), "x\xF0\x9F\x98\x80y");  // a pair stays one character
  EXPECT_FALSE(utf16_to_utf8(path).has_value());
}

TEST(Utf8ToUtf16, KeepsNulAndPairs) {
  std::u16string expected = u"a";
  expected.push_back(0);
  expected += u"\U0001F600\u0259";
  EXPECT_EQ(utf8_to_utf16(std::string("a\0\xF0\x9F\x98\x80\xC9\x99", 8)), expected);
}

}  // namespace
}  // namespace kovra
