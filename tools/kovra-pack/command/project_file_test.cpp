// pyproject.toml: where each key goes, what the command line overrides, and the refusals with
// file, line and key.
#include "command/project_file.h"

#include <gtest/gtest.h>

#include <variant>

#include "command/options.h"
#include "testing/test_tree.h"

namespace kovra::pack {
namespace {

// Writes small pyproject.toml files into temporary folders and checks what becomes of them. Where
// the merged result matters, parse runs a whole build command line with --config and the tests
// compare the BuildOptions. For refusals and the dynamic version read_project_file is called
// alone, so those files need not be complete projects. This text is the full example shared by the
// first two tests: it has a plural key with a list, a single string for a repeatable option, a
// flag, a number, paths and non-ASCII text.
constexpr std::string_view kProject = R"([project]
name = "sysinfo"
version = "2.1"

[tool.kovra]
entry = "app/main.py"
python = "dist/python"
output = "out/sysinfo.exe"
wheels = ["wheels/a.whl", "wheels/b.whl"]
exclude = "*.log"
gui = true
level = 3
add = "data=app/data"
inputs = ["app"]
company-name = "Nümunə MMC"
messages = "en"
)";

// Passes a refusal on unchanged. std::get throws for any other command, so the arguments must
// start with build and must not ask for help.
Outcome<BuildOptions> parse(std::vector<std::string> args) {
  auto command = parse_command_line(args);
  if (!command) return std::unexpected(command.error());
  return std::get<BuildOptions>(*command);
}

TEST(ProjectFile, EveryKeyGoesWhereItsOptionGoesPathsFromTheFilesFolder) {
  test::TempTree tree;
  tree.write("proj/pyproject.toml", std::string(kProject));
  const std::string folder = tree.str("proj");
  auto options = parse({"build", "--config", tree.str("proj/pyproject.toml")});
  ASSERT_TRUE(options) << options.error().message;
  EXPECT_EQ(options->name, "sysinfo");
  EXPECT_EQ(options->version, "2.1");
  EXPECT_EQ(options->entry, "app/main.py");  // a package path, not a file
  EXPECT_EQ(options->python, folder + "/dist/python");
  EXPECT_EQ(options->output, folder + "/out/sysinfo.exe");
  EXPECT_EQ(options->wheels, (std::vector<std::string>{folder + "/wheels/a.whl", folder + "/wheels/b.whl"}));
  EXPECT_EQ(options->excludes, std::vector<std::string>{"*.log"});
  EXPECT_EQ(options->flavour, Flavour::Gui);
  EXPECT_EQ(options->level, 3);
  ASSERT_EQ(options->inputs.size(), 2u);
  EXPECT_EQ(options->inputs[0].source, folder + "/data");
  EXPECT_EQ(options->inputs[0].destination, "app/data");
  EXPECT_EQ(options->inputs[1].source, folder + "/app");
  EXPECT_EQ(options->resources.company_name, "Nümunə MMC");
  EXPECT_EQ(options->messages, "en");
}

TEST(ProjectFile, TheCommandLineOverridesTheFile) {
  test::TempTree tree;
  tree.write("pyproject.toml", std::string(kProject));
  // Each option here meets a value in the file: version 2.1, level 3, two wheels, gui = true and
  // the input app.
  auto options = parse({"build", "--config", tree.str("pyproject.toml"), "--version", "9", "--level=7", "--wheel",
                        "c.whl", "--console", "other"});
  ASSERT_TRUE(options) << options.error().message;
  EXPECT_EQ(options->version, "9");
  EXPECT_EQ(options->level, 7);
  EXPECT_EQ(options->wheels, std::vector<std::string>{"c.whl"});  // the list replaced, not extended
  EXPECT_EQ(options->flavour, Flavour::Console);
  ASSERT_EQ(options->inputs.size(), 2u);  // --add from the file stays; its inputs give way
  // Paths from the command line stay relative to the current folder, so no project folder is put
  // before other, nor before c.whl above.
  EXPECT_EQ(options->inputs[1].source, "other");
  // The command line gives no --exclude, so the file's value remains.
  EXPECT_EQ(options->excludes, std::vector<std::string>{"*.log"});
}

TEST(ProjectFile, RefusalsNameTheFileTheLineAndTheKey) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"[project]\nname = \"a\"\n[tool.kovra]\nentyr = \"x\"\n",
       "pyproject.toml:4: key \"entyr\": is not an option of kovra-pack build (did you mean \"entry\"?)"},
      {"[tool.kovra]\ninptus = [\"x\"]\n", "pyproject.toml:2: key \"inptus\": is not an option of kovra-pack build (did you mean \"inputs\"?)"},
      {"[tool.kovra]\nlevel = \"9\"\n", "pyproject.toml:2: key \"level\": takes a whole number"},
      {"[tool.kovra]\n\nlevel = 12\n", "pyproject.toml:3: key \"level\": option --level takes a whole number from 0 to 9, not \"12\""},
      {"[tool.kovra]\ngui = \"yes\"\n", "pyproject.toml:2: key \"gui\": takes true or false"},
      {"[tool.kovra]\nwheels = [\"a.whl\",\n  3]\n", "pyproject.toml:3: key \"wheels\": takes a string or a list of strings"},
      {"[tool.kovra]\nconfig = \"x.toml\"\n", "pyproject.toml:2: key \"config\": is not an option of kovra-pack build"},
      {"[tool.kovra]\nfile-version = \"1.x\"\n", "pyproject.toml:2: key \"file-version\": option --file-version takes one to four"},
      {"[project]\nname = 3\n", "pyproject.toml:2: key \"name\": takes a string"},
      {"[project]\nname = \"a\"\ndependencies = \"click\"\n", "pyproject.toml:3: key \"dependencies\": takes a list of strings"},
      {"[project]\ndependencies = [\"click\", 8]\n", "pyproject.toml:2: key \"dependencies\": takes a list of strings"},
      {"[project]\nname = \"a\"\ndynamic = [\"version\"]\n", "pyproject.toml:3: key \"dynamic\": the version is dynamic: give --version, or version in [tool.kovra]"},
      {"[project\nname = \"a\"\n", "pyproject.toml:1: not TOML: "},
      // Tables and lists of another type among the keys read are refused, not passed over.
      {"tool = {kovra = 5}\n", "pyproject.toml:1: key \"tool.kovra\": takes a table"},
      {"tool = 3\n", "pyproject.toml:1: key \"tool\": takes a table"},
      {"project = 'x'\n", "pyproject.toml:1: key \"project\": takes a table"},
      {"[project]\nname = \"a\"\nscripts = 'x'\n", "pyproject.toml:3: key \"project.scripts\": takes a table"},
      {"[project]\ngui-scripts = []\n", "pyproject.toml:2: key \"project.gui-scripts\": takes a table"},
      {"[project]\nname = \"a\"\ndynamic = 'version'\n", "pyproject.toml:3: key \"dynamic\": takes a list of strings"},
      {"[project]\nrequires-python = 3.8\n", "pyproject.toml:2: key \"requires-python\": takes a string"},
      // Values their option refuses, at their own line.
      {"[project]\nname = \"md/show\"\n", "pyproject.toml:2: key \"name\": --name \"md/show\" holds a path separator"},
      {"[project]\nname = \"a\"\nversion = \"1.0.\"\n", "pyproject.toml:3: key \"version\": --version"},
      {"[tool.kovra]\nentry = \"../x.py\"\n", "pyproject.toml:2: key \"entry\": entry script: "},
      {"[tool.kovra]\nadd = [\"a=ok\", \"b=C:/x\"]\n", "pyproject.toml:2: key \"add\": option --add: "},
      {"[tool.kovra]\n\ncompany-name = \"A\\u0007B\"\n", "pyproject.toml:3: key \"company-name\": option --company-name holds a NUL or control character"},
  };
  for (const Case& c : cases) {
    test::TempTree tree;
    tree.write("pyproject.toml", c.text);
    auto options = read_project_file(tree / "pyproject.toml", {});
    ASSERT_FALSE(options) << c.text;
    EXPECT_EQ(options.error().status, kStatusUsage) << c.text;
    const std::string& message = options.error().message;
    const std::size_t at = message.find("pyproject.toml:");
    ASSERT_NE(at, std::string::npos) << message;
    EXPECT_TRUE(message.substr(at).starts_with(c.message)) << message;
  }
}

// A key or table a typo away from one read is named beside the usage error it causes, and is no
// error of its own: [project] may hold keys kovra-pack does not read, other tools' tables are theirs.
TEST(ProjectFile, ANearMissIsNamedBesideTheErrorItCauses) {
  const std::string tool = "[tool.kovra]\nentry = \"a.py\"\npython = \"py\"\ninputs = [\"a.py\"]\noutput = \"x.exe\"\n";
  const std::pair<std::string, std::string> cases[] = {
      {"[project]\nname = \"mdshow\"\nverison = \"1.4.0\"\n" + tool,
       "option --version is required; {}:3 has `verison` (see"},
      {"[project]\nname = \"a\"\nversion = \"1\"\n[tool.kovr]\nentry = \"a.py\"\npython = \"py\"\n",
       "option --entry is required; {}:4 has `[tool.kovr]` (see"},
      {"[project]\nname = \"a\"\nVersion = \"1\"\n[tool.Kovra]\nentry = \"a.py\"\n",
       "option --version is required; {}:3 has `Version`; {}:4 has `[tool.Kovra]` (see"},
      {"[project]\nname = \"a\"\nversion = \"1\"\n[project.script]\nmd = \"m:f\"\n[tool.kovra]\npython = \"py\"\n",
       "option --entry is required; {}:4 has `[project.script]` (see"},
      // Near misses that cause no error stay unsaid, and so does a key far from every key read.
      {"[project]\nname = \"a\"\nversion = \"1\"\nnmae = \"b\"\nvesrion = 2\n[tool.black]\nx = 1\n[tool.kovar]\n" + tool, ""},
      {"[project]\nname = \"a\"\nversion = \"1\"\ndescription = \"d\"\nurls = {x = \"y\"}\n[tool.kovra]\nentry = \"a.py\"\n",
       "option --python is required (see"},
  };
  for (const auto& [text, expected] : cases) {
    test::TempTree tree;
    tree.write("pyproject.toml", text);
    auto options = parse({"build", "--config", tree.str("pyproject.toml")});
    std::string message = expected;
    for (std::size_t at = message.find("{}"); at != std::string::npos; at = message.find("{}")) {
      message.replace(at, 2, tree.str("pyproject.toml"));
    }
    if (message.empty()) {
      EXPECT_TRUE(options) << options.error().message;
      continue;
    }
    ASSERT_FALSE(options) << text;
    EXPECT_EQ(options.error().status, kStatusUsage);
    EXPECT_TRUE(options.error().message.starts_with(message)) << options.error().message;
  }
}

// No inputs: where they were looked for, and the key that names them.
TEST(ProjectFile, NoInputsSaysWhereItLookedAndWhichKeyNamesThem) {
  test::TempTree tree;
  tree.write("p/src/mdshow/cli.py", "def main(): pass\n");
  tree.write("p/pyproject.toml", "[project]\nname = \"mdshow\"\nversion = \"1\"\n"
                                 "[tool.kovra]\nentry = \"mdshow/cli.py\"\npython = \"py\"\noutput = \"x.exe\"\n");
  tree.write("q/pyproject.toml", "[project]\nname = \"q\"\nversion = \"1\"\n[tool.kovra]\nentry = \"q.py\"\npython = \"py\"\noutput = \"x.exe\"\n");
  const std::pair<std::string, std::string> cases[] = {
      {"p", ": `inputs = [\"src/mdshow\"]` there names the folder that holds \"mdshow/cli.py\" (see"},
      {"q", ", which names them (see"},
  };
  for (const auto& [folder, ending] : cases) {
    auto options = parse({"build", "--config", tree.str(folder + "/pyproject.toml")});
    ASSERT_FALSE(options);
    EXPECT_TRUE(options.error().message.starts_with("no application files or folders given: none on the command line, "
                                                    "and " + tree.str(folder + "/pyproject.toml") +
                                                    " gives no `inputs` in [tool.kovra]" + ending))
        << options.error().message;
  }
}

// A path the file gives that is not there is named by the file, the line and the key.
TEST(ProjectFile, AMissingPathNamesTheKeyThatGaveIt) {
  test::TempTree tree;
  const std::string launcher = tree.fake_launcher();
  const std::string python = tree.python_folder();
  tree.write("p/a.py", "");
  const std::string head = "[project]\nname = \"a\"\nversion = \"1\"\n[tool.kovra]\nentry = \"a.py\"\n";
  const std::string file = tree.str("p/pyproject.toml");
  const struct {
    std::string text;
    std::vector<std::string> extra;
    std::string message;
  } cases[] = {
      {head + "python = \"nosuch\"\ninputs = [\"a.py\"]\n", {},
       file + ":6: key \"python\": python folder \"" + tree.str("p") + "/nosuch\" does not exist"},
      {head + "python = \"" + python + "\"\nwheels = [\"wheel\"]\ninputs = [\"a.py\"]\n", {},
       file + ":7: key \"wheels\": wheel \"" + tree.str("p") + "/wheel\" does not exist"},
      {head + "python = \"" + python + "\"\ninputs = [\"a.py\",\n  \"b.py\"]\n", {},
       file + ":8: key \"inputs\": \"" + tree.str("p") + "/b.py\": no such file or folder"},
      {head + "python = \"" + python + "\"\ninputs = [\"a.py\"]\n", {"--wheel", tree.str("nosuch.whl")},
       "wheel \"" + tree.str("nosuch.whl") + "\" does not exist"},
  };
  for (const auto& c : cases) {
    tree.write("p/pyproject.toml", c.text);
    std::vector<std::string> args = {"build", "--config", file, "--launcher", launcher, "--output", tree.str("out.exe")};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto result = test::run(args);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.err, "kovra-pack: " + c.message + "\n");
  }
}

TEST(ProjectFile, ADynamicVersionComesFromTheCommandLineOrTheToolTable) {
  test::TempTree tree;
  tree.write("a/pyproject.toml", "[project]\nname = \"a\"\ndynamic = [\"version\"]\n");
  // The set holds option names without values: that --version is given is enough for the reader.
  EXPECT_TRUE(read_project_file(tree / "a/pyproject.toml", {"--version"}));
  tree.write("b/pyproject.toml", "[project]\nname = \"a\"\ndynamic = [\"version\"]\n[tool.kovra]\nversion = \"1.0\"\n");
  auto settings = read_project_file(tree / "b/pyproject.toml", {});
  ASSERT_TRUE(settings) << settings.error().message;
  // [project] is read before [tool.kovra], so the name comes first and the version last.
  EXPECT_EQ(settings->back().value, "1.0");
}

// A console-script entry point is the entry: its script is written into the package, and the
// project's own package comes from its src folder; a gui-scripts one picks the GUI launcher.
TEST(ProjectFile, AnEntryPointIsTheEntry) {
  test::TempTree tree;
  tree.write("p/src/sysinfo/__init__.py", "");
  tree.write("p/src/sysinfo/cli.py", "def main():\n    return 3\n");
  // Two entry points are declared, so the script key has to choose. It picks the console one,
  // which is why the flavour below stays Console.
  tree.write("p/pyproject.toml", "[project]\nname = \"sysinfo\"\nversion = \"1\"\n"
                                 "[project.scripts]\nsysinfo = \"sysinfo.cli:main\"\n"
                                 "[project.gui-scripts]\nsysinfo-gui = \"sysinfo.gui:App.run\"\n"
                                 "[tool.kovra]\npython = \"py\"\noutput = \"x.exe\"\nscript = \"sysinfo\"\n");
  auto options = parse({"build", "--config", tree.str("p/pyproject.toml")});
  ASSERT_TRUE(options) << options.error().message;
  EXPECT_EQ(options->entry, "sysinfo-script.py");
  EXPECT_EQ(options->flavour, Flavour::Console);
  ASSERT_EQ(options->generated.size(), 1u);
  EXPECT_EQ(options->generated[0].path, "sysinfo-script.py");
  EXPECT_NE(options->generated[0].content.find("from sysinfo.cli import main\n"), std::string::npos);
  // Python's sys.exit makes the function's return value the exit status, so the 3 returned by main
  // is not lost.
  EXPECT_NE(options->generated[0].content.find("    sys.exit(main())\n"), std::string::npos);
  ASSERT_EQ(options->inputs.size(), 1u);
  // The file names no inputs, so the package folder is looked for, and src/sysinfo is the first
  // place tried.
  EXPECT_EQ(options->inputs[0].source, tree.str("p") + "/src/sysinfo");

  tree.write("g/sysinfo/gui.py", "");
  // Only one entry point here, so it is used without a script key, and coming from gui-scripts it
  // also selects the GUI launcher.
  tree.write("g/pyproject.toml", "[project]\nname = \"s\"\nversion = \"1\"\n"
                                 "[project.gui-scripts]\nsysinfo-gui = \"sysinfo.gui:App.run\"\n"
                                 "[tool.kovra]\npython = \"py\"\noutput = \"x.exe\"\n");
  auto gui = parse({"build", "--config", tree.str("g/pyproject.toml")});
  ASSERT_TRUE(gui) << gui.error().message;
  EXPECT_EQ(gui->flavour, Flavour::Gui);
  EXPECT_EQ(gui->entry, "sysinfo-gui-script.py");
  // For sysinfo.gui:App.run the import takes just App, the first part of the name after the colon,
  // and the call spells out App.run.
  EXPECT_NE(gui->generated.at(0).content.find("from sysinfo.gui import App\n"), std::string::npos);
  EXPECT_NE(gui->generated.at(0).content.find("sys.exit(App.run())"), std::string::npos);
  ASSERT_EQ(gui->inputs.size(), 1u);  // a flat layout
  EXPECT_EQ(gui->inputs[0].source, tree.str("g") + "/sysinfo");
}

TEST(ProjectFile, EntryPointRefusals) {
  const std::pair<std::string, std::string> cases[] = {
      {"[project.scripts]\na = \"not a reference\"\n", "pyproject.toml:2: key \"a\": is not an entry point"},
      {"[project.scripts]\na = \"m:f\"\n[tool.kovra]\nscript = \"b\"\n", "pyproject.toml:4: key \"script\": names no entry point"},
      {"[project.scripts]\n\"a/b\" = \"m:f\"\n", "pyproject.toml:2: key \"a/b\": is not an entry point"},
      {"[project.scripts]\na = \"m:f\"\nb = \"m:g\"\n",
       "pyproject.toml:2: key \"a\": which entry point is the entry, of \"a\", \"b\"? Give script = \"NAME\" in [tool.kovra], or --entry"},
      {"[project.scripts]\na = \"m:f\"\n[project.gui-scripts]\nb = \"m:g\"\n[tool.kovra]\nscript = \"nope\"\n",
       "pyproject.toml:6: key \"script\": names no entry point of [project.scripts] or [project.gui-scripts] (there: \"a\", \"b\")"},
  };
  for (const auto& [text, message] : cases) {
    test::TempTree tree;
    tree.write("pyproject.toml", text);
    auto settings = read_project_file(tree / "pyproject.toml", {});
    ASSERT_FALSE(settings) << text;
    EXPECT_NE(settings.error().message.find(message), std::string::npos) << settings.error().message;
  }
}

}  // namespace
}  // namespace kovra::pack
