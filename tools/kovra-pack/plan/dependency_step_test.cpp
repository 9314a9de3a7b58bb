// kovra-pack build compares the packed wheels' requirements with what is packed: a missing or
// too old distribution warns, and --strict refuses the build.
#include "plan/dependency_step.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/test_tree.h"
#include "testing/zip_maker.h"

namespace kovra::pack {
namespace {
namespace fs = std::filesystem;

struct WheelSample {
  test::TempTree tree;
  WheelSample() {
    tree.write("launcher.exe", "MZ launcher");
    tree.write("app/main.py", "import jinja2\n");
    tree.write("out/demo.exe", "old");
    EXPECT_TRUE(test::make_zip(tree / "python.zip", {{"python.exe", "MZ"}, {"python38.dll", "MZ"}, {"python38._pth", ".\n"}}));
  }
  // A wheel with the METADATA of a real one, reduced to the fields that matter here.
  std::string wheel(const std::string& name, const std::string& version, const std::string& requires_dist) const {
    const std::string file = name + "-" + version + "-py3-none-any.whl";
    const std::string info = name + "-" + version + ".dist-info/";
    EXPECT_TRUE(test::make_zip(tree / file, {{name + "/__init__.py", ""},
                                             {info + "METADATA", "Metadata-Version: 2.1\nName: " + name + "\nVersion: " +
                                                                     version + "\n" + requires_dist + "\nA description.\n"},
                                             {info + "WHEEL", "Wheel-Version: 1.0\n"}}));
    return tree.str(file);
  }
  std::vector<std::string> args(std::vector<std::string> extra) const {
    std::vector<std::string> args = {"build", "--name", "demo", "--version", "1.0", "--entry", "app/main.py",
                                     "--python", tree.str("python.zip"), "--launcher", tree.str("launcher.exe"),
                                     "--unpacked", "--output", tree.str("out/demo.exe"), tree.str("app")};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
};

// Only the first requirement can warn in these tests: Babel is wanted only with the extra i18n,
// which no test asks for, and colorama only where sys_platform is linux, while the program is
// packed for Windows.
const std::string kJinjaRequires =
    "Requires-Dist: MarkupSafe>=2.0\nRequires-Dist: Babel>=2.7; extra == \"i18n\"\n"
    "Requires-Dist: colorama; sys_platform == 'linux'\n";

TEST(DependencyStep, AMissingDependencyWarnsAndStrictRefuses) {
  // Asked before the sample exists, since its constructor already makes a zip.
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is needed to make the zip archives";
  WheelSample sample;
  const std::string jinja = sample.wheel("Jinja2", "3.1.2", kJinjaRequires);
  const std::string warning =
      "kovra-pack: warning: Jinja2 3.1.2 requires \"MarkupSafe>=2.0\", but MarkupSafe is not packed\n";

  auto warned = test::run(sample.args({"--wheel", jinja}));
  EXPECT_EQ(warned.status, 0) << warned.err;
  EXPECT_EQ(warned.err, warning);
  // A warning alone does not stop the build, so the old output has been replaced.
  EXPECT_NE(test::read_file(sample.tree / "out/demo.exe"), "old");

  // Put back so that the refused run below can be seen to leave it alone.
  sample.tree.write("out/demo.exe", "old");
  auto refused = test::run(sample.args({"--strict", "--wheel", jinja}));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            warning + "kovra-pack: --strict refuses to build with 1 warning about the packed distributions\n");
  // The listing also shows that no half-written file stays beside the output.
  EXPECT_EQ(test::list_tree(sample.tree / "out"), std::vector<std::string>{"demo.exe"});
  EXPECT_EQ(test::read_file(sample.tree / "out/demo.exe"), "old");
}

TEST(DependencyStep, APackedDependencyIsCheckedForItsVersion) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is needed to make the zip archives";
  WheelSample sample;
  const std::string jinja = sample.wheel("Jinja2", "3.1.2", kJinjaRequires);
  // 1.1.1 is below the required 2.0, so the distribution counts as unmet though it is packed, and
  // the warning names the version found.
  auto old = test::run(sample.args({"--strict", "--wheel", jinja, "--wheel", sample.wheel("MarkupSafe", "1.1.1", "")}));
  EXPECT_EQ(old.status, 1);
  EXPECT_NE(old.err.find("warning: Jinja2 3.1.2 requires \"MarkupSafe>=2.0\", but MarkupSafe 1.1.1 is packed\n"),
            std::string::npos)
      << old.err;
  // The wheel's own name spelling differs; names are compared normalised.
  auto met = test::run(sample.args({"--strict", "--wheel", jinja, "--wheel", sample.wheel("markupsafe", "2.1.3", "")}));
  EXPECT_EQ(met.status, 0) << met.err;
  EXPECT_EQ(met.err, "");
}

TEST(DependencyStep, DebiansOwnWheelsPackWithoutWarnings) {
  const fs::path wheels = "/usr/share/python-wheels";
  if (!fs::exists("/usr/bin/python3") || !fs::is_directory(wheels)) GTEST_SKIP() << "needs python3 and Debian's wheels";
  WheelSample sample;
  // Here --wheel is given a folder, not a single wheel.
  auto result = test::run(sample.args({"--strict", "--wheel", wheels.string()}));
  EXPECT_EQ(result.status, 0) << result.err;
  // Only the word "warning" is ruled out, so other notes may still be printed.
  EXPECT_EQ(result.err.find("warning"), std::string::npos) << result.err;
}

// The project's own dependencies from pyproject.toml are checked like a wheel's, markers and all.
TEST(DependencyStep, TheProjectsDependenciesAreCheckedToo) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is needed to make the zip archives";
  WheelSample sample;
  // One of the three is unmet: MarkupSafe 2.1.3 satisfies >=2.0 and the colorama marker does not
  // apply, which leaves click.
  sample.tree.write("pyproject.toml", "[project]\nname = \"demo\"\nversion = \"1.0\"\n"
                                      "dependencies = [\"MarkupSafe>=2.0\", \"click>=8\", \"colorama; sys_platform == 'linux'\"]\n");
  auto warned = test::run(sample.args({"--config", sample.tree.str("pyproject.toml"), "--strict", "--wheel",
                                       sample.wheel("MarkupSafe", "2.1.3", "")}));
  EXPECT_EQ(warned.status, 1);
  EXPECT_EQ(warned.err,
            "kovra-pack: warning: the project demo requires \"click>=8\", but click is not packed\n"
            "kovra-pack: --strict refuses to build with 1 warning about the packed distributions\n");
}

// The project's requires-python against the packed interpreter's full version, here the
// official 3.8.1 zip's, whose DLL tells it.
TEST(DependencyStep, TheProjectsRequiresPythonIsChecked) {
  const fs::path zip = KOVRA_SOURCE_DIR "/../shared/cpython/python-3.8.1-embed-amd64.zip";
  if (!fs::exists(zip)) GTEST_SKIP() << "the official embeddable CPython is not at ../shared/cpython";
  WheelSample sample;
  const std::pair<std::string, std::string> cases[] = {
      {">=3.9", "kovra-pack: warning: the project demo requires Python >=3.9, but the packed interpreter is 3.8.1\n"},
      {">=3.8", ""},
  };
  for (const auto& [requires_python, warning] : cases) {
    sample.tree.write("pyproject.toml", "[project]\nname = \"demo\"\nversion = \"1.0\"\nrequires-python = \"" +
                                            requires_python + "\"\n");
    auto args = sample.args({"--config", sample.tree.str("pyproject.toml")});
    args[8] = zip.string();
    auto built = test::run(args);
    EXPECT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(built.err, warning);
    args.push_back("--strict");
    auto strict = test::run(args);
    EXPECT_EQ(strict.status, warning.empty() ? 0 : 1) << strict.err;
  }
}

}  // namespace
}  // namespace kovra::pack
