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

}  // namespace
}  // namespace kovra::pe
