// Sizes in one message share the unit of the largest, so that they can be compared at a glance.
#include "output/progress_line.h"

#include <gtest/gtest.h>

namespace kovra::pack {
namespace {

TEST(ShownSizes, OneMessageOneUnit) {
  struct Case {
    std::vector<std::uint64_t> sizes;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {{21'500'000, 9'500'000, 9'700'000}, {"21.5 MB", "9.5 MB", "9.7 MB"}},
      {{1'200'000, 800}, {"1.2 MB", "0.0 MB"}},
      {{52'000, 9'000}, {"52.0 kB", "9.0 kB"}},
      {{812, 403}, {"812 bytes", "403 bytes"}},
  };
  for (const Case& c : cases) EXPECT_EQ(shown_sizes(c.sizes), c.shown);
}

}  // namespace
}  // namespace kovra::pack
