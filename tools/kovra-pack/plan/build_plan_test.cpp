// The plan phase: every refusal it can make comes before the launcher is read, and what it
// plans is what the later phases need.
#include "plan/build_plan.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "testing/test_tree.h"

namespace kovra::pack {
namespace {
namespace fs = std::filesystem;

struct Planned {
  test::TempTree tree;
  std::string err;
  Console console{[](std::string_view) {}, [this](std::string_view text) { err += text; }};
  BuildOptions options;
  Planned() {
    tree.write("app/main.py", "print(1)\n");
    options.name = "demo";
    options.version = "1.0";
    options.entry = "app/main.py";
    options.python = tree.python_folder();
    options.output = tree.str("out/demo.exe");
    // Never read by the plan: a build refused later must not have read it at all.
    options.launcher = tree.str("no-launcher-here.exe");
    options.inputs.push_back(Input{tree.str("app"), std::nullopt});
    fs::create_directories(tree / "out");
  }
};

TEST(BuildPlan, PlansWithoutReadingTheLauncher) {
  Planned p;
  auto plan = plan_build(p.options, p.console);
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(plan->launcher, p.tree / "no-launcher-here.exe");
  EXPECT_EQ(plan->output_folder, p.tree / "out");
  EXPECT_EQ(plan->entry_script, "app\\main.py");
  std::vector<std::string> paths;
  for (const PlannedEntry& entry : plan->entries) paths.push_back(entry.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"app/main.py", "python/Lib/os.py", "python/python.exe",
                                             "python/python38.dll", "python/pythonw.exe"}));
  EXPECT_FALSE(plan->make_output_folder);
  EXPECT_FALSE(plan->resources.version_data);
}

// The python folder's pythonXY.dll tells the interpreter, once, for every later step; a DLL
// left out since, or none at all, is warned of.
TEST(BuildPlan, CarriesTheInterpreterThePythonFolderNames) {
  struct Case {
    std::function<void(Planned&)> change;
    std::optional<int> minor;
    bool warned;
  };
  const Case cases[] = {
      {[](Planned&) {}, 8, false},
      {[](Planned& p) { p.options.excludes.push_back("python/python38.dll"); }, 8, true},
      {[](Planned& p) { fs::remove(p.tree / "python-dist/python38.dll"); }, std::nullopt, true},
  };
  for (const Case& c : cases) {
    Planned p;
    c.change(p);
    auto plan = plan_build(p.options, p.console);
    ASSERT_TRUE(plan) << plan.error().message;
    ASSERT_EQ(plan->interpreter.has_value(), c.minor.has_value());
    if (c.minor) {
      EXPECT_EQ(plan->interpreter->version, (InterpreterVersion{3, *c.minor, "python38.dll"}));
      EXPECT_EQ(plan->interpreter->full_version, "");  // the stand-in DLL has no version resource
    }
    EXPECT_EQ(p.err.find("holds no pythonXY.dll") != std::string::npos, c.warned) << p.err;
  }
}

// Each of these would be refused whatever the launcher holds: the plan refuses them first.
TEST(BuildPlan, RefusesBeforeTheLauncherIsRead) {
  struct Case {
    const char* what;
    std::function<void(Planned&)> change;
    std::string message;
    int status;
  };
  const Case cases[] = {
      {"output folder under a file", [](Planned& p) { p.options.output = p.tree.str("app/main.py/x.exe"); },
       "cannot be made: \"" , 1},
      {"output is a folder", [](Planned& p) { p.options.output = p.tree.str("out"); }, "is a folder", 1},
      {"version text", [](Planned& p) { p.options.resources.company_name = "a\tb"; },
       "option --company-name holds a NUL or control character", 2},
      {"entry missing", [](Planned& p) { p.options.entry = "app/other.py"; }, "is not in the package", 1},
      {"name", [](Planned& p) { p.options.name = "a/b"; }, "holds a path separator", 2},
      {"output is the launcher", [](Planned& p) {
         p.tree.write("launcher.exe", "MZ");
         p.options.launcher = p.tree.str("launcher.exe");
         p.options.output = p.tree.str("launcher.exe"); }, "--launcher", 1},
  };
  for (const Case& c : cases) {
    Planned p;
    c.change(p);
    auto plan = plan_build(p.options, p.console);
    ASSERT_FALSE(plan) << c.what;
    EXPECT_EQ(plan.error().status, c.status) << c.what;
    EXPECT_NE(plan.error().message.find(c.message), std::string::npos) << c.what << ": " << plan.error().message;
  }
}

// Beside the program first, then where the wheel installs it; a copied packer without them is
// told where it looked and how to name one.
TEST(BuildPlan, FindsTheLauncherBesideTheProgramOrWhereTheWheelPutsIt) {
  struct Case {
    const char* what;
    std::vector<const char*> files;
    Flavour flavour;
    const char* found;  // nullptr: refused
  };
  const Case cases[] = {
      {"beside", {"x/bin/launcher-console.exe", "x/lib/kovra-pack/launcher-console.exe"}, Flavour::Console,
       "x/bin/launcher-console.exe"},
      {"installed", {"x/lib/kovra-pack/launcher-gui.exe", "x/bin/launcher-console.exe"}, Flavour::Gui,
       "x/lib/kovra-pack/launcher-gui.exe"},
      {"installed per user", {"lib/kovra-pack/launcher-console.exe"}, Flavour::Console,
       "lib/kovra-pack/launcher-console.exe"},
      {"other flavour only", {"x/bin/launcher-gui.exe", "x/lib/kovra-pack/launcher-gui.exe"}, Flavour::Console,
       nullptr},
      {"a folder of that name", {"x/bin/launcher-console.exe/x"}, Flavour::Console, nullptr},
  };
  for (const Case& c : cases) {
    test::TempTree tree;
    fs::create_directories(tree / "x/bin");
    for (const char* file : c.files) tree.write(file, "MZ");
    auto found = find_launcher(tree / "x/bin", c.flavour);
    if (c.found) {
      ASSERT_TRUE(found) << c.what << ": " << found.error().message;
      EXPECT_TRUE(fs::equivalent(*found, tree / c.found)) << c.what << ": " << found->string();
    } else {
      ASSERT_FALSE(found) << c.what;
      const std::string name = c.flavour == Flavour::Gui ? "launcher-gui.exe" : "launcher-console.exe";
      EXPECT_EQ(found.error().message, name + " is in none of the folders kovra-pack looks in (\"" + tree.str("x/bin") +
                                           "\", \"" + tree.str("x/lib/kovra-pack") + "\", \"" +
                                           tree.str("lib/kovra-pack") + "\"): copy the launchers beside kovra-pack, " +
                                           "or name one with --launcher FILE")
          << c.what;
    }
  }
}

}  // namespace
}  // namespace kovra::pack
