// Entry points and entry scripts against the packed files: what the program would import is
// found before it is written, not by its users.
#include "plan/entry_check.h"

#include <gtest/gtest.h>

#include "testing/test_tree.h"

namespace kovra::pack {
namespace {

// Tests the import check at two levels. The first two tests hand module_is_packed and
// module_of_script lists of package paths made up here, so no file has to exist for them. The last
// one writes a small project to a temporary folder for each case, runs a whole build on it and
// compares the exit status and the text on the error stream. The builds need real sources, since
// whether cli.py binds a name shows only in its text.
std::vector<PlannedEntry> entries_at(std::initializer_list<const char*> paths) {
  std::vector<PlannedEntry> entries;
  for (const char* path : paths) entries.push_back(PlannedEntry{path, path, 0});
  return entries;
}

TEST(EntryCheck, ModulesAsTheImportSystemFindsThem) {
  const auto packed = entries_at({"mdshow/__init__.py", "mdshow/cli.py", "mdshow-script.py", "python/python.exe",
                                  "python/Lib/site-packages/click/__init__.py", "python/Lib/site-packages/six.py",
                                  "python/Lib/site-packages/_cffi.cp38-win_amd64.pyd", "python/Lib/site-packages/old.pyc",
                                  "python/Lib/site-packages/ns/part/mod.py", "python/_ssl.pyd"});
  // The misses matter as much as the hits: mdshow.cli.x fails because cli is a file and not a
  // folder, clic is only the beginning of click, and Click differs in case, which Python's import
  // minds even on Windows.
  const std::pair<const char*, bool> cases[] = {
      {"mdshow.cli", true},    {"mdshow", true},      {"click", true},  {"six", true},      {"_cffi", true},
      {"old", true},           {"ns.part.mod", true}, {"ns", true},     {"_ssl", true},     {"mdshow.climissing", false},
      {"mdshow.cli.x", false}, {"clic", false},       {"Click", false}, {"mdshow-script", true}};
  for (const auto& [module, found] : cases) EXPECT_EQ(module_is_packed(packed, module), found) << module;
  // The embeddable distribution's standard library is a zip: a top-level name found nowhere
  // else may be in it, and is taken as it is.
  auto embeddable = packed;
  embeddable.push_back(PlannedEntry{"python/python38.zip", "python38.zip", 0});
  EXPECT_TRUE(module_is_packed(embeddable, "http.server"));
  // The zip excuses only an unknown top-level name. Here mdshow itself is packed, so its lacking
  // submodule is still a miss.
  EXPECT_FALSE(module_is_packed(embeddable, "mdshow.climissing"));
}

TEST(EntryCheck, AScriptInsideItsOwnPackage) {
  const auto packed = entries_at({"mdshow/__init__.py", "mdshow/cli.py", "mdshow/sub/__init__.py", "mdshow/sub/run.py",
                                  "tool/main.py", "top.py"});
  EXPECT_EQ(module_of_script(packed, "mdshow/cli.py"), "mdshow.cli");
  // Backslashes separate folders as slashes do. Both mdshow/sub and mdshow hold an __init__.py, so
  // the name takes in both folders.
  EXPECT_EQ(module_of_script(packed, "mdshow\\sub\\run.py"), "mdshow.sub.run");
  // The folder tool has no __init__.py, so its script belongs to no package.
  EXPECT_EQ(module_of_script(packed, "tool/main.py"), std::nullopt);
  EXPECT_EQ(module_of_script(packed, "top.py"), std::nullopt);
}

// Through a whole build from a project file: the warnings, --strict, and a keyword refused.
TEST(EntryCheck, BuildsWarnOfWhatWouldNotImport) {
  struct Case {
    const char* what;
    std::string project;  // after [project] name and version
    std::vector<std::string> extra;
    // 0 when the build succeeds, with or without a warning; 1 when --strict refuses; 2 for a usage
    // error.
    int status;
    // A part of the error stream that must appear; empty means that no warning may appear.
    std::string message;
  };
  // In TOML a key belongs to the table header above it. The script cases therefore put this text
  // after their own table, while the entry script case puts it first, so that its entry and inputs
  // keys fall under [tool.kovra].
  const std::string tool = "[tool.kovra]\npython = \"py\"\nlauncher = \"launcher.exe\"\noutput = \"out.exe\"\n";
  const Case cases[] = {
      {"a module the package lacks", "[project.scripts]\nghost = \"mdshow.climissing:main\"\n" + tool, {}, 0,
       "kovra-pack: warning: entry point ghost = \"mdshow.climissing:main\" imports mdshow.climissing, which is in "
       "neither the application's files nor python/Lib/site-packages\n"},
      {"refused with --strict", "[project.scripts]\nghost = \"mdshow.climissing:main\"\n" + tool, {"--strict"}, 1,
       "kovra-pack: --strict refuses to build: entry point ghost"},
      {"a keyword", "[project.scripts]\nkw = \"mdshow.class:main\"\n" + tool, {}, 2,
       "kovra-pack: entry point kw = \"mdshow.class:main\": \"class\" is a keyword of Python 3.8, not a name"},
      {"a function the module lacks", "[project.scripts]\nmdshow = \"mdshow.cli:mian\"\n" + tool, {}, 0,
       "kovra-pack: warning: entry point mdshow = \"mdshow.cli:mian\" calls mian, which mdshow/cli.py neither "
       "defines, assigns nor imports at its top level\n"},
      {"that refused with --strict", "[project.scripts]\nmdshow = \"mdshow.cli:mian\"\n" + tool, {"--strict"}, 1,
       "kovra-pack: --strict refuses to build: entry point mdshow = \"mdshow.cli:mian\" calls mian"},
      {"a class's method", "[project.scripts]\nmdshow = \"mdshow.cli:App.run\"\n" + tool, {"--strict"}, 0, ""},
      {"a submodule", "[project.scripts]\nmdshow = \"mdshow:cli\"\n" + tool, {"--strict"}, 0, ""},
      {"a package's own name", "[project.scripts]\nmdshow = \"mdshow:main\"\n" + tool, {"--strict"}, 0, ""},
      {"the function there", "[project.scripts]\nmdshow = \"mdshow.cli:main\"\n" + tool, {}, 0, ""},
      {"an entry script in its package", tool + "entry = \"mdshow/cli.py\"\ninputs = [\"src/mdshow\"]\n", {}, 0,
       "kovra-pack: warning: entry script \"mdshow/cli.py\" lies in the package mdshow, whose own imports fail when it "
       "runs as a script: make it an entry point, such as mdshow = \"mdshow.cli:main\" in [project.scripts] (or "
       "\"mdshow.__main__:main\")\n"},
  };
  for (const Case& c : cases) {
    // A fresh tree for each case, so that no case meets the out.exe of the one before.
    test::TempTree tree;
    tree.fake_launcher();
    tree.python_folder("py");
    // This import binds main in the package itself, which is why mdshow:main passes even with
    // --strict.
    tree.write("src/mdshow/__init__.py", "from .cli import main\n");
    tree.write("src/mdshow/__main__.py", "");
    tree.write("src/mdshow/cli.py", "def main():\n    pass\n\nclass App:\n    def run(self): pass\n");
    tree.write("pyproject.toml", "[project]\nname = \"mdshow\"\nversion = \"1\"\n" + c.project);
    std::vector<std::string> args = {"build", "--config", tree.str("pyproject.toml")};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto result = test::run(args);
    EXPECT_EQ(result.status, c.status) << c.what << ": " << result.err;
    if (c.message.empty()) {
      EXPECT_EQ(result.err.find("warning"), std::string::npos) << c.what << ": " << result.err;
    } else {
      EXPECT_NE(result.err.find(c.message), std::string::npos) << c.what << ": " << result.err;
    }
  }
}

}  // namespace
}  // namespace kovra::pack
