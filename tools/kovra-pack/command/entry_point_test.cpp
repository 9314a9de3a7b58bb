// Entry point references as projects write them, and the script written for one.
#include "command/entry_point.h"

#include <gtest/gtest.h>

namespace kovra::pack {
namespace {

// Runs a table of references through parse_entry_point, then compares a generated script with its
// full expected text. Refusals and accepted forms share the table, and a null module marks a
// refusal.
TEST(EntryPoint, ReferencesAsTheStandardsWriteThem) {
  struct Case {
    const char* reference;
    const char* module;  // null: refused
    const char* function;
  };
  const Case cases[] = {
      {"sysinfo.cli:main", "sysinfo.cli", "main"},
      {"pip._internal.cli.main:main", "pip._internal.cli.main", "main"},
      {" app : App.run ", "app", "App.run"},
      {"black:patched_main [d]", "black", "patched_main"},
      {"sysinfo.cli", nullptr, nullptr},
      {"sysinfo.cli:", nullptr, nullptr},
      {":main", nullptr, nullptr},
      {"1pkg:main", nullptr, nullptr},
      {"pkg..mod:main", nullptr, nullptr},
      {"pkg:main()", nullptr, nullptr},
      {"pkg:main [x", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    auto point = parse_entry_point("tool", c.reference, false);
    // This branch must leave the loop early, since a refused reference has no value to dereference
    // and the expected strings are null.
    if (c.module == nullptr) {
      EXPECT_FALSE(point) << c.reference;
      continue;
    }
    ASSERT_TRUE(point) << c.reference;
    EXPECT_EQ(point->module, c.module);
    EXPECT_EQ(point->function, c.function);
  }
  // The reference is valid in both calls, so only the name can cause the refusal: "/" is outside
  // the allowed characters, and ".." starts with a dot.
  EXPECT_FALSE(parse_entry_point("a/b", "m:f", false));
  EXPECT_FALSE(parse_entry_point("..", "m:f", false));
  EXPECT_EQ(parse_entry_point("my-tool", "pkg.sub:f", true)->top_level(), "pkg");
}

TEST(EntryPoint, TheScriptCallsTheFunctionAndExitsWithItsResult) {
  // A dotted function shows the difference between the imported name, App, and the called one,
  // App.run.
  const EntryPoint point{"sysinfo", "sysinfo.cli", "App.run", false};
  EXPECT_EQ(point.script_path(), "sysinfo-script.py");
  EXPECT_EQ(entry_script_text(point),
            "# Written by kovra-pack for the entry point sysinfo = sysinfo.cli:App.run.\n"
            "import sys\n\nfrom sysinfo.cli import App\n\nif __name__ == \"__main__\":\n    sys.exit(App.run())\n");
}

}  // namespace
}  // namespace kovra::pack
