// Versions and specifiers against the standard's own examples; the expected answers are those
// of the packaging library that pip uses.
#include "version.h"

#include <gtest/gtest.h>

namespace kovra::python {
namespace {

// Reports a spelling that does not parse and goes on with a default Version, because the ASSERT
// macros cannot be used in a function that returns a value. The comparison after it then runs on
// epoch 0 and an empty release, but the test has already failed by then.
Version parsed(std::string_view text) {
  auto version = parse_version(text);
  EXPECT_TRUE(version) << text;
  return version.value_or(Version{});
}

TEST(Version, OrdersAsTheStandardDoes) {
  // Twenty versions give nineteen neighbouring comparisons, and the order of the rest follows from
  // those. The last entry shows that an epoch outweighs any release number, and "1.0+5" after
  // "1.0+abc.7" that a numeric label piece sorts after a word.
  const char* const ascending[] = {"1.0.dev456",     "1.0a1",     "1.0a2.dev456", "1.0a12.dev456",
                                   "1.0a12",         "1.0b1.dev456", "1.0b2",     "1.0b2.post345.dev456",
                                   "1.0b2.post345",  "1.0rc1.dev456", "1.0rc1",   "1.0",
                                   "1.0+abc.5",      "1.0+abc.7", "1.0+5",        "1.0.post456.dev34",
                                   "1.0.post456",    "1.0.15",    "1.1.dev1",     "1!0.1"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(parsed(ascending[i]), parsed(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
  }
}

TEST(Version, ReadsEverySpellingTheStandardAllows) {
  // Equality goes through compare, so the pairs need only rank the same, not hold the same fields:
  // "1.0.0" and "1" have different release vectors. A marker without a number counts as 0, as in
  // "1.0alpha" and "1.0rev".
  const std::pair<const char*, const char*> same[] = {
      {"1.0-RC.1", "1.0rc1"},    {"v2", "2"},          {"1.0.post-2", "1.0.post2"}, {"1.0-1", "1.0.post1"},
      {"1.0alpha", "1.0a0"},     {"1.0-preview-3", "1.0rc3"}, {"1.0.0", "1"},      {"1.0c1", "1.0rc1"},
      {"1.0rev", "1.0.post0"},   {"1.0-dev", "1.0.dev0"}, {" 1.0+Ubuntu-1 ", "1.0+ubuntu.1"}};
  for (const auto& [spelling, canonical] : same) EXPECT_EQ(parsed(spelling), parsed(canonical)) << spelling;
  // The last text is larger than a 64-bit number can hold and must be refused, not wrapped. "1.0
  // beta" fails because only surrounding spaces are allowed, not inner ones.
  for (const char* bad : {"", "1.", "a1", "1.0+", "1.0+a..b", "1.0-", "1.0 beta", "1..0", "1.0+ä", "99999999999999999999"}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
}

TEST(Specifier, MeetsAsPipWouldForAnInstalledVersion) {
  struct Case { const char* version; const char* specifier; bool meets; };
  // A local label on the version is ignored unless the clause has one too: "1.0+local" meets
  // "==1.0", but "1.0" does not meet "==1.0+local". "~=1.4.5" keeps all but the last release
  // number fixed, so 1.4.9.dev1 fits and 1.5.0 does not.
  const Case cases[] = {
      {"1.0rc1", "<1.0", false},       {"0.9", "<1.0", true},          {"1.0rc1", "<1.0rc2", true},
      {"1.0.post1", ">1.0", false},    {"1.0.post2", ">1.0.post1", true}, {"1.0+local", ">1.0", false},
      {"1.1", ">1.0", true},           {"1.0+local", "<=1.0", true},   {"1.0+local", ">=1.0", true},
      {"1.0+local", "==1.0", true},    {"1.0", "==1.0+local", false},  {"1.0+local", "!=1.0", false},
      {"2.2.post3", "~=2.2", true},    {"3.0", "~=2.2", false},        {"1.4.5", "~=1.4.5a4", true},
      {"1.5.0", "~=1.4.5", false},     {"1.4.9.dev1", "~=1.4.5", true}, {"1.1.post1", "==1.1.*", true},
      {"1.1.dev1", "==1.1.*", true},   {"1.10", "==1.1.*", false},     {"1", "==1.0.*", true},
      {"1.1", "!=1.1.*", false},       {"1!1.0", "<2.0", false},       {"1!1.0", ">=1!0.5", true},
      {"1.0", "==1.0.0.0", true},      {"1.0.dev1", "<1.0", false},    {"1.0a1", ">=1.0a1", true},
      {"foo", "===foo", true},         {"1.0", "=== 1.0.0", false},
  };
  for (const Case& c : cases) {
    auto specifier = parse_specifier(c.specifier);
    ASSERT_TRUE(specifier) << c.specifier << ": " << specifier.error();
    // The parse result is passed on unchecked because "foo" is no version and can still meet
    // "===foo", which compares text. For the same reason "1.0" does not meet "=== 1.0.0", though
    // the two are equal as versions.
    EXPECT_EQ(meets(c.version, parse_version(c.version), *specifier), c.meets) << c.version << " " << c.specifier;
  }
}

TEST(Specifier, RefusesWhatTheStandardDoesNotAllow) {
  // "~=1" has no second release number to leave free, a local label goes only with == and !=, and
  // so does a wildcard, which may not follow a pre-release either.
  for (const char* bad : {"1.0", "=>1.0", ">=", "~=1", "~=1.0.*", ">=1.0+local", "<1.*", "==1.0a1.*", "==x"}) {
    EXPECT_FALSE(parse_specifier(bad)) << bad;
  }
  auto spaced = parse_specifier("  >=  2.0 ");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(to_string(*spaced), ">=2.0");
}

}  // namespace
}  // namespace kovra::python
