/*
 * Compares whole crash_message results with expected strings, first one feature at a time from a
 * table and then at the thirty-line limit. The cases pin the order of the steps: the cut first
 * line goes, trailing blanks are trimmed, and only then are lines counted.
 */
#include "report/crash_message.h"

#include <gtest/gtest.h>

#include <string>

namespace kovra {
namespace {

// The words of kCrashLine without its placeholder, spelled out so that a changed message fails
// here.
const std::string kLine = "tətbiq xəta ilə başa çatdı";

TEST(CrashMessage, ShowsTheStatusThenTheLastLines) {
  struct Case {
    std::uint32_t status;
    std::string output;
    bool cut;
    std::string expected;
  } cases[] = {
      {1, "Traceback (most recent call last):\r\n  File \"m.py\", line 1\r\nValueError: x\r\n", false,
       kLine + " (1)\n\nTraceback (most recent call last):\n  File \"m.py\", line 1\nValueError: x"},
      {3221225477u, "only\n\n \r\n", false, kLine + " (3221225477)\n\nonly"},  // all 32 bits, unsigned
      {2, "", false, kLine + " (2)"},
      {2, "\r\n \n", false, kLine + " (2)"},
      {1, "half a line\nwhole\n", true, kLine + " (1)\n\nwhole"},  // the cut first line goes
      {1, "one cut line", true, kLine + " (1)\n\none cut line"},  // unless it is all there is
      {1, "a\n\nb", false, kLine + " (1)\n\na\n\nb"},             // blank lines inside stay
  };
  for (const auto& c : cases) EXPECT_EQ(crash_message(c.status, c.output, c.cut), c.expected) << c.output;
}

TEST(CrashMessage, KeepsAtMostThirtyLines) {
  std::string output, expected;
  for (int i = 1; i <= 45; ++i) output += "line " + std::to_string(i) + "\r\n";
  for (int i = 16; i <= 45; ++i) {
    if (i > 16) expected += '\n';
    expected += "line ";
    expected += std::to_string(i);
  }
  EXPECT_EQ(crash_message(1, output, false), kLine + " (1)\n\n" + expected);
  // Exactly thirty lines come whole, the first included.
  std::string thirty;
  for (int i = 0; i < 30; ++i) thirty += "z\n";
  // The expected text has no final line feed, as crash_message trims it.
  thirty.pop_back();
  EXPECT_EQ(crash_message(1, thirty + "\n", false), kLine + " (1)\n\n" + thirty);
}

}  // namespace
}  // namespace kovra
