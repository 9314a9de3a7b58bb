// What choose_wheels takes from a wheelhouse for CPython 3.8 on 64-bit Windows: versions before
// tags, pre-releases only when asked or alone, Requires-Python, markers and extras, and the
// refusals with the chain that led to them.
#include "wheel_choice.h"

#include <gtest/gtest.h>

#include <map>

namespace kovra::python {
namespace {

// file name, tag rank (0 best; kUnsuitable), METADATA lines after Name and Version.
struct Wheel {
  // Needs at least two dashes, since house_of takes the distribution from before the first and the
  // version from between the first two.
  std::string file;
  // Copied into tag_rank as it stands. Nothing here works it out from the file name, so a new
  // wheel needs a rank that fits its tag.
  std::size_t rank;
  // Appended straight after the Version line, so each field has to end with its own newline.
  std::string fields = "";
};
constexpr std::size_t kNo = WheelOffer::kUnsuitable;

// The order matters: offers keep it, and the notes expected below list unused wheels in it. Adding
// a wheel here also changes the count in those notes and may change which versions the refusals
// list.
const std::vector<Wheel> kHouse = {
    {"app-1.0-py3-none-any.whl", 12, "Requires-Dist: lib>=1\nRequires-Dist: winonly; sys_platform == \"win32\"\n"
                                     "Requires-Dist: linuxonly; sys_platform == \"linux\"\n"
                                     "Requires-Dist: fancy; extra == \"fancy\"\n"},
    {"lib-1.0-py3-none-any.whl", 12},
    {"lib-2.0-cp38-cp38-win_amd64.whl", 0},
    {"lib-2.0-py3-none-any.whl", 12},
    {"lib-2.1-cp312-cp312-win_amd64.whl", kNo},
    {"lib-3.0-py3-none-any.whl", 12, "Requires-Python: >=3.9\n"},
    {"lib-4.0b1-py3-none-any.whl", 12},
    {"winonly-1.0-py3-none-any.whl", 12},
    {"fancy-1.0-cp38-abi3-win_amd64.whl", 1, "Requires-Dist: lib<2\n"},
    {"beta-1.0rc1-py3-none-any.whl", 12},
};

// Builds a house in memory, so no wheel file has to exist. Both callbacks own copies of what they
// read, which lets the returned house outlive the vector passed in.
WheelHouse house_of(const std::vector<Wheel>& wheels) {
  WheelHouse house;
  for (const Wheel& wheel : wheels) {
    const std::size_t dash = wheel.file.find('-');
    // For "lib-2.0-cp38-cp38-win_amd64.whl" the dashes are at 3 and 7, which gives the name "lib"
    // and, from position 4, the 3 characters "2.0".
    const std::size_t next = wheel.file.find('-', dash + 1);
    house.offers.push_back({wheel.file, wheel.file.substr(0, dash), wheel.file.substr(dash + 1, next - dash - 1), wheel.rank});
  }
  house.where = "wheels/";
  house.interpreter_tag = "cp38-win_amd64";
  // The offers are copied here, so this must come after the loop that fills them. The same index
  // serves offers and wheels, as the loop adds one offer per wheel. A later change to house.offers
  // is not seen by the callback.
  house.metadata = [wheels, offers = house.offers](std::size_t i) -> std::expected<DistributionMetadata, std::string> {
    return parse_metadata("Name: " + offers[i].name + "\nVersion: " + offers[i].version + "\n" + wheels[i].fields);
  };
  // Made from algorithm, name and version alone: asked for sha256, lib 2.0 gives "sha256:lib2.0",
  // the form the hash cases below write out.
  house.hash = [offers = house.offers](std::size_t i, std::string_view algorithm) -> std::expected<std::string, std::string> {
    return std::string(algorithm) + ":" + offers[i].name + offers[i].version;  // a stand-in, one per file
  };
  return house;
}

// Joins the files in the order chosen, so a comparison with its result checks the order as well as
// the selection. An empty choice gives an empty string.
std::string chosen_files(const WheelHouse& house, const WheelChoice& choice) {
  std::string out;
  for (std::size_t index : choice.chosen) out += (out.empty() ? "" : " ") + house.offers[index].file;
  return out;
}

TEST(WheelChoice, ChoosesByVersionThenTagForThePackedInterpreter) {
  const WheelHouse house = house_of(kHouse);
  const auto environment = windows_cpython_environment(3, 8, "3.8.1");
  struct Case {
    std::vector<ChoiceRoot> roots;
    // An empty string expects success with nothing chosen, as when the only root's marker does not
    // hold.
    std::string chosen;  // or the refusal
  };
  // Root order decides some of these. With lib<2 first, lib 1.0 is chosen and later meets both
  // app's lib>=1 and fancy's lib<2. With app[fancy] alone, lib>=1 has already taken 2.0 when
  // fancy's lib<2 arrives, and the expected result is a conflict, not a second try with 1.0. In
  // the refusal of lib>=5, the versions listed include 3.0, which needs a newer Python, but not
  // 2.1, whose tag does not suit.
  const Case cases[] = {
      // 2.1 is for cp312, 3.0 needs Python 3.9, 4.0b1 is a pre-release: 2.0, its cp38 wheel before py3.
      {{{"p", "lib"}}, "lib-2.0-cp38-cp38-win_amd64.whl"},
      {{{"p", "lib<2"}}, "lib-1.0-py3-none-any.whl"},
      {{{"p", "lib>=1"}, {"q", "lib!=2.0"}}, "lib-1.0-py3-none-any.whl"},
      {{{"p", "lib==4.0b1"}}, "lib-4.0b1-py3-none-any.whl"},
      {{{"p", "lib>=4.0a1"}}, "lib-4.0b1-py3-none-any.whl"},
      // Only a pre-release fits.
      {{{"p", "beta"}}, "beta-1.0rc1-py3-none-any.whl"},
      // The Windows marker holds, the Linux one does not; an extra brings its own requirements.
      {{{"p", "app"}}, "app-1.0-py3-none-any.whl lib-2.0-cp38-cp38-win_amd64.whl winonly-1.0-py3-none-any.whl"},
      {{{"p", "lib; python_version >= '3.9'"}}, ""},
      {{{"p", "lib<2"}, {"p", "app[fancy]"}},
       "lib-1.0-py3-none-any.whl app-1.0-py3-none-any.whl winonly-1.0-py3-none-any.whl fancy-1.0-cp38-abi3-win_amd64.whl"},
      {{{"p", "app[fancy]"}},
       "conflicting requirements: p requires app[fancy] requires lib>=1 chose lib 2.0, but p requires app[fancy] "
       "requires fancy (extra == \"fancy\") requires lib<2 excludes it"},
      {{{"p", "lib>=5"}}, "p requires lib>=5: no version of lib in wheels/ meets >=5 (there: 1.0, 2.0, 3.0, 4.0b1)"},
      {{{"p", "lib==3.0"}},
       "p requires lib==3.0: no wheel of lib in wheels/ suits the packed interpreter, Python 3.8.1: "
       "lib-3.0-py3-none-any.whl requires Python >=3.9"},
      {{{"p", "nothing"}}, "p requires nothing: no wheel of nothing for cp38-win_amd64 in wheels/"},
  };
  for (const Case& c : cases) {
    auto choice = choose_wheels(c.roots, house, environment);
    // Files and refusal share one string, so a case that should succeed but fails prints the
    // refusal text in the mismatch.
    EXPECT_EQ(choice ? chosen_files(house, *choice) : choice.error(), c.chosen) << c.roots.back().requirement;
  }
  auto noted = choose_wheels(std::vector<ChoiceRoot>{{"p", "lib<2"}}, house, environment);
  ASSERT_TRUE(noted);
  // The ten wheels are all accounted for: one is chosen, lib 2.1 is counted only in the note on
  // tags, and the other eight are unused. The second lib 2.0 wheel counts separately, since the
  // notes go by file and not by version.
  EXPECT_EQ(noted->notes,
            (std::vector<std::string>{"1 wheel skipped, for no tag suits cp38-win_amd64: lib-2.1-cp312-cp312-win_amd64.whl",
                                      "8 wheels of wheels/ left unused: app-1.0-py3-none-any.whl, "
                                      "lib-2.0-cp38-cp38-win_amd64.whl, lib-2.0-py3-none-any.whl, "
                                      "lib-3.0-py3-none-any.whl, lib-4.0b1-py3-none-any.whl, "
                                      "winonly-1.0-py3-none-any.whl, fancy-1.0-cp38-abi3-win_amd64.whl, "
                                      "beta-1.0rc1-py3-none-any.whl"}));
}

// The missing Windows-only dependency is named with the whole chain that asked for it.
TEST(WheelChoice, AMissingDependencyIsRefusedWithItsChain) {
  // The house does hold a colorama wheel, but for Linux and CPython 3.12. That is why the refusal
  // ends by naming the file, unlike the one for "nothing" above, where there is no wheel to name.
  const WheelHouse house = house_of({{"mdshow-1.4.0-py3-none-any.whl", 12, "Requires-Dist: click>=8\n"},
                                     {"click-8.1.3-py3-none-any.whl", 12, "Requires-Dist: colorama; platform_system == \"Windows\"\n"},
                                     {"colorama-0.4.6-cp312-cp312-manylinux_2_17_x86_64.whl", kNo}});
  // The last field marks mdshow as the project's own distribution. No hash is given here, so the
  // flag does not affect this outcome.
  auto choice = choose_wheels(std::vector<ChoiceRoot>{{"the project", "mdshow", {}, true}}, house,
                              windows_cpython_environment(3, 8, "3.8.1"));
  ASSERT_FALSE(choice);
  EXPECT_EQ(choice.error(),
            "the project requires mdshow requires click>=8 requires colorama (platform_system == \"Windows\"): no wheel "
            "of colorama for cp38-win_amd64 in wheels/ (colorama-0.4.6-cp312-cp312-manylinux_2_17_x86_64.whl does not "
            "suit it)");
}

TEST(WheelChoice, WithAHashEveryDistributionIsPinnedAndHashed) {
  const WheelHouse house = house_of(kHouse);
  const auto environment = windows_cpython_environment(3, 8, "3.8.1");
  struct Case {
    std::vector<ChoiceRoot> roots;
    std::string chosen;
  };
  // One root with a hash is enough to demand them for everything, as require_hashes keeps its
  // default of false. In the second case sha512:x does not match, but one matching hash suffices.
  // In the last, winonly comes in only through app's Windows marker and no root pins it, so it is
  // refused; linuxonly is not asked for, its marker being false.
  const Case cases[] = {
      {{{"r:1", "lib==2.0", {"sha256:lib2.0"}}}, "lib-2.0-cp38-cp38-win_amd64.whl"},
      {{{"r:1", "lib==2.0", {"sha512:x", "sha256:lib2.0"}}}, "lib-2.0-cp38-cp38-win_amd64.whl"},
      {{{"r:1", "lib==2.0", {"sha256:other"}}},
       "wheel \"lib-2.0-cp38-cp38-win_amd64.whl\" has sha256:lib2.0, but the requirement allows only sha256:other"},
      {{{"r:1", "lib>=2", {"sha256:lib2.0"}}}, "r:1 requires lib>=2: with hashes given, every requirement must be pinned with ==VERSION"},
      {{{"r:1", "lib==2.0", {"sha256:lib2.0"}}, {"r:2", "winonly"}},
       "r:2 requires winonly: with hashes given, every distribution installed needs a requirement pinned with == and "
       "--hash, and winonly has none"},
      {{{"r:1", "app==1.0", {"sha256:app1.0"}}, {"r:2", "lib==1.0", {"sha256:lib1.0"}}},
       "r:1 requires app==1.0 requires winonly (sys_platform == \"win32\"): with hashes given, every distribution "
       "installed needs a requirement pinned with == and --hash, and winonly has none"},
  };
  for (const Case& c : cases) {
    auto choice = choose_wheels(c.roots, house, environment);
    EXPECT_EQ(choice ? chosen_files(house, *choice) : choice.error(), c.chosen) << c.roots.front().requirement;
  }
}

TEST(WheelChoice, WithoutRequirementsTheBestOfEachDistribution) {
  std::vector<Wheel> wheels = kHouse;
  // Added last so that offers.back() below is this wheel.
  wheels.push_back({"lib-0.1-py3-none-any.whl", 12});
  WheelHouse house = house_of(wheels);
  // Set after house_of has returned. The callbacks hold earlier copies of the offers, but they
  // read only name and version, which stay the same.
  house.offers.back().given_as_file = true;  // named by itself: installed, whatever the folder holds
  auto choice = choose_best_of_each(house, windows_cpython_environment(3, 8, "3.8.1"));
  ASSERT_TRUE(choice) << choice.error();
  // The file given comes first and settles lib, so no other lib wheel joins it although 2.0 is
  // higher. The choice succeeds even though app asks for lib>=1 and gets 0.1. beta is taken as a
  // pre-release because it has no final one.
  EXPECT_EQ(chosen_files(house, *choice), "lib-0.1-py3-none-any.whl app-1.0-py3-none-any.whl winonly-1.0-py3-none-any.whl "
                                          "fancy-1.0-cp38-abi3-win_amd64.whl beta-1.0rc1-py3-none-any.whl");
}

}  // namespace
}  // namespace kovra::python
