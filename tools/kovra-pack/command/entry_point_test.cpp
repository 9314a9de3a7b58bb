// Entry point references as projects write them, and the script written for one.
#include "command/entry_point.h"

#include <gtest/gtest.h>

namespace kovra::pack {
namespace {

// Each row goes through parse_entry_point under one fixed name. Blanks around the parts and a
// trailing extra are dropped, so " app : App.run " gives module "app" and function "App.run",
// while an empty piece, as in "pkg..mod", or an unclosed "[x" refuses the whole reference.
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
    if (c.module == nullptr) {
      EXPECT_FALSE(point) << c.reference;
      continue;
    }
    ASSERT_TRUE(point) << c.reference;
    EXPECT_EQ(point->module, c.module);
    EXPECT_EQ(point->function, c.function);
  }
  // The name becomes the start of a file name in script_path(), so one holding a slash or made of
  // dots is refused. The hyphen of "my-tool" is allowed, although no Python identifier could hold
  // it.
  EXPECT_FALSE(parse_entry_point("a/b", "m:f", false));
  EXPECT_FALSE(parse_entry_point("..", "m:f", false));
  EXPECT_EQ(parse_entry_point("my-tool", "pkg.sub:f", true)->top_level(), "pkg");
}

TEST(EntryPoint, TheScriptCallsTheFunctionAndExitsWithItsResult) {
  const EntryPoint point{"sysinfo", "sysinfo.cli", "App.run", false};
  EXPECT_EQ(point.script_path(), "sysinfo-script.py");
  // A from-import takes no dotted name, so only the first piece of "App.run" is imported and the
  // whole path is called.
  EXPECT_EQ(entry_script_text(point),
            "# Written by kovra-pack for the entry point sysinfo = sysinfo.cli:App.run.\n"
            "import os\nimport sys\n\nfrom sysinfo.cli import App\n\nif __name__ == \"__main__\":\n"
            "    program = os.environ.get(\"KOVRA_EXE\")\n"
            "    if program:\n"
            "        sys.argv[0] = program[:-4] if program.lower().endswith(\".exe\") else program\n"
            "    sys.exit(App.run())\n");
}

TEST(EntryPoint, KeywordsOfTheInterpretersVersion) {
  struct Case {
    const char* reference;
    int minor;
    const char* keyword;  // null: none
  };
  // The answer depends on the minor version: "async" is a keyword for 3.8 but not for 3.6. Whole
  // pieces are compared, so "classes" does not count as "class".
  const Case cases[] = {
      {"demo.class:main", 8, "class"},   {"demo.cli:None", 8, "None"},    {"demo.async.io:main", 8, "async"},
      {"demo.async.io:main", 6, nullptr}, {"demo:App.await", 7, "await"}, {"demo.match:case", 12, nullptr},
      {"demo.type:main", 12, nullptr},   {"classes.cli:main", 8, nullptr}, {"demo.__peg_parser__:main", 9, "__peg_parser__"},
      {"demo:__peg_parser__", 10, nullptr},
  };
  for (const Case& c : cases) {
    auto point = parse_entry_point("kw", c.reference, false);
    ASSERT_TRUE(point) << c.reference;
    // A null keyword becomes nullopt first, since no std::string can be built from a null pointer.
    EXPECT_EQ(keyword_in(*point, 3, c.minor), c.keyword ? std::optional<std::string>(c.keyword) : std::nullopt)
        << c.reference << " 3." << c.minor;
  }
}

}  // namespace
}  // namespace kovra::pack
