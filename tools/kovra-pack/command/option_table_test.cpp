// The options table: the help made from it shows every option, and a number outside its row's
// range is a usage error naming the option.
#include "command/option_table.h"

#include <gtest/gtest.h>

#include <set>

namespace kovra::pack {
namespace {

TEST(OptionTable, TheHelpShowsEveryOptionOnceInTheColumn) {
  const std::string help = build_help();
  std::set<std::string_view> names;
  for (const BuildOption& option : build_option_table()) {
    EXPECT_TRUE(names.insert(option.name).second) << option.name << " is in the table twice";
    const std::string shown = "\n  " + std::string(option.name) + (option.kind == ValueKind::Flag ? "" : " ");
    EXPECT_NE(help.find(shown), std::string::npos) << option.name;
    EXPECT_EQ(option.kind == ValueKind::Flag, option.value_name.empty()) << option.name;
  }
  // A project file's key that is no option.
  EXPECT_NE(help.find("script = NAME"), std::string::npos);
  std::size_t start = 0;
  while (start < help.size()) {
    const std::size_t end = help.find('\n', start);
    EXPECT_LE(end - start, 80u) << help.substr(start, end - start);
    start = end + 1;
  }
}

TEST(OptionTable, NumbersAreCheckedAgainstTheirRange) {
  const BuildOption* level = find_build_option("--level");
  ASSERT_NE(level, nullptr);
  // Compares pointers: the alias must lead to the very same row.
  EXPECT_EQ(find_build_option("-j"), find_build_option("--jobs"));
  BuildOptions options;
  EXPECT_TRUE(apply_build_option(*level, options, "0"));
  EXPECT_EQ(options.level, 0);
  // Too high, too low, empty, trailing blank, no digit: each takes its own way to refusal.
  for (std::string_view bad : {"10", "-1", "", "3 ", "x"}) {
    auto refused = apply_build_option(*level, options, bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().status, kStatusUsage);
    EXPECT_EQ(refused.error().message, "option --level takes a whole number from 0 to 9, not \"" + std::string(bad) + "\"");
  }
  // The refused values left the accepted 0 in place.
  EXPECT_EQ(options.level, 0);
}

}  // namespace
}  // namespace kovra::pack
