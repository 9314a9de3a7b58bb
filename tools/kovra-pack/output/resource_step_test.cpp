// The resource step: version texts checked at plan time and made into one block with their
// defaults; the launcher copy left alone when nothing is asked.
#include "output/resource_step.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kovra::pack {
namespace {

// Calls the planning, preparing and writing steps directly on values built in memory, without
// reading a launcher file. Each test starts from the options made here and changes at most one
// resource option. The version texts are checked through plan_resources alone, while the last two
// tests give the later steps a five-byte image without PE headers.
BuildOptions named(std::string output = "dist/hello.exe") {
  BuildOptions options;
  options.name = "hello";
  options.version = "1.2";
  options.output = std::move(output);
  return options;
}

// Whether the block holds `text` as the UTF-16LE a version resource stores.
bool holds(const writer::Bytes& block, std::u16string_view text) {
  writer::Bytes units;
  for (char16_t unit : text) {
    // Low byte first: "1" becomes 31 00 and "ə", U+0259, becomes 59 02 in hex.
    units.push_back(static_cast<std::uint8_t>(unit));
    units.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return std::search(block.begin(), block.end(), units.begin(), units.end()) != block.end();
}

TEST(ResourceStep, NoVersionOptionMakesNoBlock) {
  BuildOptions options = named();
  options.resources.icon = "x.ico";  // read later, by write_resources
  auto plan = plan_resources(options);
  ASSERT_TRUE(plan);
  // An icon is no version option, so the plan stays empty, and x.ico need not exist because
  // planning does not open it.
  EXPECT_FALSE(plan->version_data);
}

TEST(ResourceStep, TheBlockHoldsTheTextsAndTheirDefaults) {
  for (std::string output : {"dist/hello.exe", "dist\\hello.exe"}) {
    BuildOptions options = named(output);
    options.resources.company_name = "Nümunə MMC";
    auto plan = plan_resources(options);
    ASSERT_TRUE(plan) << plan.error().message;
    ASSERT_TRUE(plan->version_data);
    const writer::Bytes& block = *plan->version_data;
    EXPECT_TRUE(holds(block, u"Nümunə MMC"));
    EXPECT_TRUE(holds(block, u"OriginalFilename")) << output;
    EXPECT_TRUE(holds(block, u"hello.exe")) << output;  // the output's file name, after either separator
    // The check for "hello.exe" would also pass if the whole path had been stored; this one shows
    // that the directory was cut off.
    EXPECT_FALSE(holds(block, u"dist")) << output;
    // "1.2" is parsed into four numbers, the absent ones 0, and written out again, whereas
    // ProductVersion keeps the text "1.2" as given.
    EXPECT_TRUE(holds(block, u"1.2.0.0"));  // --file-version from --version
    EXPECT_FALSE(holds(block, u"LegalCopyright"));  // no default: left out
  }
}

TEST(ResourceStep, TextsThatCannotBeShownAreUsageErrors) {
  // The length 3 keeps the NUL, where a plain literal would end at "a". C2 85 is valid UTF-8 for
  // U+0085, so it passes the encoding check and is caught by the control range 7F to 9F. FF occurs
  // in no UTF-8 text and fails the first check.
  const std::pair<std::string, const char*> cases[] = {
      {std::string("a\0b", 3), "holds a NUL or control character"},
      {"line\nbreak", "holds a NUL or control character"},
      {"\xc2\x85", "holds a NUL or control character"},  // C1 NEL
      {"\xff", "is not UTF-8 text"},
  };
  for (const auto& [text, message] : cases) {
    BuildOptions options = named();
    options.resources.product_name = text;
    auto plan = plan_resources(options);
    ASSERT_FALSE(plan) << message;
    EXPECT_EQ(plan.error().status, kStatusUsage);
    EXPECT_EQ(plan.error().message, std::string("option --product-name ") + message);
  }
}

TEST(ResourceStep, BytesThatAreNoPeImageAreCopiedAsTheyAre) {
  LauncherImage launcher{writer::Bytes{'M', 'Z', 1, 2, 3}, std::nullopt, "launcher \"l.exe\""};
  // Without PE headers and with no resource asked for, this succeeds and leaves both resources and
  // unreadable empty. write_resources then returns before touching the bytes.
  auto prepared = prepare_resources(launcher, named(), ResourcePlan{});
  ASSERT_TRUE(prepared);
  std::vector<std::string> notes;
  auto written = write_resources(launcher, named(), ProgramSettings{}, notes);
  ASSERT_TRUE(written);
  // A note is added only when a reason for not writing resources is known, and here none was
  // recorded.
  EXPECT_TRUE(notes.empty());
  EXPECT_EQ(launcher.bytes, (writer::Bytes{'M', 'Z', 1, 2, 3}));
}

TEST(ResourceStep, ABytesOnlyLauncherCannotTakeResources) {
  LauncherImage launcher{writer::Bytes{'M', 'Z', 1, 2, 3}, std::nullopt, "launcher \"l.exe\""};
  BuildOptions options = named();
  options.resources.require_admin = true;
  // The same bytes are refused once an option needs resources, and already in the preparing step,
  // before write_resources is called.
  auto written = prepare_resources(launcher, options, ResourcePlan{});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "launcher \"l.exe\" is not a PE image");
}

}  // namespace
}  // namespace kovra::pack
