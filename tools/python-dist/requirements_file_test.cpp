// Requirements files as pip reads them: what is taken, what is ignored with a note, and the
// lines refused, each named by its number.
#include "requirements_file.h"

#include <gtest/gtest.h>

#include "marker.h"

namespace kovra::python {
namespace {

TEST(RequirementsFile, TakesRequirementsWithTheirHashes) {
  const std::string text =
      "# pinned by hand\n"
      "click==8.1.3 \\\n"
      "    --hash=sha256:ABCDEF \\\n"
      "    --hash sha512:0123  # two hashes\n"
      "\n"
      "colorama>=0.4; platform_system == \"Windows\"\n"
      "rich[jupyter] (>=13)\r\n"
      "-i https://pypi.example/simple\n"
      "--extra-index-url=https://mirror.example\n"
      "-f wheels/\n"
      "--require-hashes\n";
  auto parsed = parse_requirements_file(text, "requirements.txt");
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->requirements.size(), 3u);
  EXPECT_EQ(parsed->requirements[0].text, "click==8.1.3");
  EXPECT_EQ(parsed->requirements[0].hashes, (std::vector<std::string>{"sha256:abcdef", "sha512:0123"}));
  EXPECT_EQ(parsed->requirements[0].line, 2u);
  EXPECT_EQ(parsed->requirements[1].text, "colorama>=0.4; platform_system == \"Windows\"");
  EXPECT_EQ(parsed->requirements[1].line, 6u);
  EXPECT_EQ(parsed->requirements[2].text, "rich[jupyter] (>=13)");
  EXPECT_TRUE(parsed->require_hashes);
  EXPECT_EQ(parsed->notes, (std::vector<std::string>{
                               "requirements.txt:8: -i is ignored: the wheels come from the --wheel folders",
                               "requirements.txt:9: --extra-index-url is ignored: the wheels come from the --wheel folders",
                               "requirements.txt:10: -f is ignored: the wheels come from the --wheel folders"}));
}

TEST(RequirementsFile, RefusesWhatAWheelhouseCannotGiveNamingTheLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"click\n-e ./src\n", "r.txt:2: \"-e ./src\" is an editable install, which needs a source tree; build a wheel of it"},
      {"-r other.txt\n", "r.txt:1: \"-r other.txt\" names another requirements file, which is not read; give it with --requirement"},
      {"-rother.txt\n", "r.txt:1: \"-rother.txt\" names another requirements file, which is not read; give it with --requirement"},
      {"-c constraints.txt\n", "r.txt:1: \"-c constraints.txt\" names a constraints file, which is not supported"},
      {"https://example.org/click-8.1.3-py3-none-any.whl\n",
       "r.txt:1: \"https://example.org/click-8.1.3-py3-none-any.whl\" names a URL or a path; put its wheel in a --wheel "
       "folder and name the distribution"},
      {"click @ https://example.org/click.whl\n",
       "r.txt:1: \"click @ https://example.org/click.whl\" names a URL or a path; put its wheel in a --wheel folder and "
       "name the distribution"},
      {"./vendor/pkg\n", "r.txt:1: \"./vendor/pkg\" names a URL or a path; put its wheel in a --wheel folder and name the "
                         "distribution"},
      {"click==8 --hash=md5:00\n", "r.txt:1: --hash \"md5:00\": the algorithm is none of sha256, sha384, sha512"},
      {"click --pre\n", "r.txt:1: option \"--pre\" is not supported"},
      {"click>=\n", "r.txt:1: \"click>=\" is no requirement: version specifier \">=\": no version after the operator"},
  };
  for (const auto& [text, refusal] : cases) {
    auto parsed = parse_requirements_file(text, "r.txt");
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), refusal);
  }
}

// Lock files' set variables: membership of a normalised name, where "in" is otherwise a
// test of text.
TEST(Marker, ExtrasAndDependencyGroupsAreSetsTestedForMembership) {
  MarkerEnvironment environment = windows_cpython_environment(3, 8, "3.8.1");
  environment.sets["extras"] = {"socks"};
  environment.sets["dependency_groups"] = {"dev", "Type_Check"};
  const std::pair<std::string_view, bool> cases[] = {
      {"'dev' in dependency_groups", true},
      {"'de' in dependency_groups", false},
      {"'type-check' in dependency_groups", true},
      {"'docs' not in dependency_groups", true},
      {"'socks' in extras and sys_platform == 'win32'", true},
      {"'win' in sys_platform", true},
  };
  for (const auto& [text, holds] : cases) {
    auto marker = Marker::parse(text);
    ASSERT_TRUE(marker) << text;
    auto value = marker->evaluate(environment, "");
    ASSERT_TRUE(value) << text << ": " << value.error();
    EXPECT_EQ(*value, holds) << text;
  }
  auto compared = Marker::parse("dependency_groups == 'dev'");
  ASSERT_TRUE(compared);
  EXPECT_FALSE(compared->evaluate(environment, ""));
  EXPECT_FALSE(Marker::parse("'dev' in dependency_groups")->evaluate(windows_cpython_environment(3, 8), ""));
}

}  // namespace
}  // namespace kovra::python
