// The dependency check on small sets of distributions, and on the real METADATA of Debian's
// pip, setuptools and wheel wheels.
#include "dependency_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "zip/zip_reader.h"

namespace kovra::python {
namespace {

// The full version is given so that Requires-Python can be checked; python_version is 3.8 and the
// platform Windows.
const MarkerEnvironment kWindows38 = windows_cpython_environment(3, 8, "3.8.1");

// Puts packed first and lets requirers default to none, since most cases here look only at what
// the distributions ask of each other.
DependencyFindings check(const std::vector<DistributionMetadata>& packed, const std::vector<Requirer>& requirers = {}) {
  return check_dependencies(requirers, packed, kWindows38);
}

using Lines = std::vector<std::string>;

// Three states of one requirement, MarkupSafe>=2.0: absent, packed as 1.1.1 and too old, and
// packed as 2.1.3 under a lower-case name, which satisfies it.
TEST(DependencyCheck, NamesWhoRequiresWhatIsMissingOrTooOld) {
  const DistributionMetadata jinja{"Jinja2", "3.1.2", {"MarkupSafe>=2.0", "Babel>=2.7; extra == \"i18n\""}};
  EXPECT_EQ(check({jinja}).warnings, Lines{"Jinja2 3.1.2 requires \"MarkupSafe>=2.0\", but MarkupSafe is not packed"});
  EXPECT_EQ(check({jinja, {"MarkupSafe", "1.1.1", {}}}).warnings,
            Lines{"Jinja2 3.1.2 requires \"MarkupSafe>=2.0\", but MarkupSafe 1.1.1 is packed"});
  // Names are compared normalised; the extra's requirement is not followed unless asked for.
  EXPECT_TRUE(check({jinja, {"markupsafe", "2.1.3", {}}}).warnings.empty());
}

TEST(DependencyCheck, EvaluatesMarkersForThePackedInterpreter) {
  const DistributionMetadata click{"click", "8.1.3",
                                   {"colorama; platform_system == \"Windows\"",
                                    "importlib-metadata; python_version < \"3.8\"", "uvloop; sys_platform != 'win32'"}};
  EXPECT_EQ(check({click}).warnings, Lines{"click 8.1.3 requires 'colorama; platform_system == \"Windows\"', but "
                                           "colorama is not packed"});
  const DistributionMetadata distro{"distro", "1.0", {"winver; platform_release >= '10'"}};
  auto findings = check({distro});
  EXPECT_TRUE(findings.warnings.empty());
  ASSERT_EQ(findings.notes.size(), 1u);
  EXPECT_NE(findings.notes[0].find("platform_release"), std::string::npos) << findings.notes[0];
}

TEST(DependencyCheck, FollowsExtrasOnlyWhereAskedFor) {
  const std::vector<DistributionMetadata> packed = {
      {"app-lib", "1.0", {"requests[socks]>=2"}},
      {"requests", "2.31.0", {"PySocks!=1.5.7,>=1.5.6; extra == \"socks\"", "chardet; extra == 'use-chardet'",
                              "certifi[extra-certs]; extra == 'socks'"}},
      {"certifi", "2023.5.7", {"ca-more; extra == 'extra_certs'"}},
  };
  EXPECT_EQ(check(packed).warnings,
            (Lines{"requests 2.31.0 requires 'PySocks!=1.5.7,>=1.5.6; extra == \"socks\"', but PySocks is not packed",
                   "certifi 2023.5.7 requires \"ca-more; extra == 'extra_certs'\", but ca-more is not packed"}));
}

// Findings of the project come before those of the packed distributions, and attrs>=22 is met by
// 23.1.0. In the unreadable requirement "not" is taken as the name, so the error speaks of the
// rest as a version specifier.
TEST(DependencyCheck, ChecksAProjectsOwnRequirementsAndReportsUnreadableOnes) {
  const std::vector<DistributionMetadata> packed = {{"attrs", "23.1.0", {"not a requirement!"}}};
  auto findings = check(packed, {{"sysinfo", {"attrs>=22", "psutil>=5.9"}}});
  EXPECT_EQ(findings.warnings,
            (Lines{"sysinfo requires \"psutil>=5.9\", but psutil is not packed",
                   "attrs 23.1.0 has a requirement that cannot be read, \"not a requirement!\": version specifier \"a requirement!\": no "
                   "comparison operator"}));
}

TEST(DependencyCheck, ChecksRequiresPythonAgainstTheInterpretersFullVersion) {
  DistributionMetadata numpy{"numpy", "1.26.0", {}, ">=3.9,<3.13"};
  DistributionMetadata attrs{"attrs", "23.1.0", {}, ">=3.7"};
  DistributionMetadata patched{"patched", "1.0", {}, ">=3.8.2"};
  EXPECT_EQ(check({numpy, attrs, patched}).warnings,
            (Lines{"numpy 1.26.0 requires Python >=3.9,<3.13, but the packed interpreter is 3.8.1",
                   "patched 1.0 requires Python >=3.8.2, but the packed interpreter is 3.8.1"}));
  // A project's own requires-python, as its distributions' are.
  EXPECT_EQ(check({}, {{"the project mdshow", {}, ">=3.9"}, {"the project ok", {}, ">=3.8"}}).warnings,
            Lines{"the project mdshow requires Python >=3.9, but the packed interpreter is 3.8.1"});
  auto unknown = check_dependencies({}, std::vector{attrs}, windows_cpython_environment(3, 8));
  EXPECT_TRUE(unknown.warnings.empty());
  EXPECT_EQ(unknown.notes, Lines{"attrs 23.1.0 requires Python >=3.7; not checked, as the packed interpreter's full "
                                 "version is not known"});
  DistributionMetadata odd{"odd", "1.0", {}, ">=three"};
  EXPECT_EQ(check({odd}).warnings.size(), 1u);
}

// The wheels Debian ships with its Python (python3-pip-whl and friends, installed by scripts/setup).
std::vector<DistributionMetadata> debian_wheels() {
  std::vector<DistributionMetadata> out;
  const std::filesystem::path folder = "/usr/share/python-wheels";
  for (const char* prefix : {"pip-", "setuptools-", "wheel-"}) {
    std::error_code error;
    // With the error_code overload a missing folder gives an empty range instead of an exception,
    // so the test that uses this can skip.
    for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
      const std::string file = item.path().filename().string();
      if (!file.starts_with(prefix) || !file.ends_with(".whl")) continue;
      std::ifstream in(item.path(), std::ios::binary);
      std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      auto members = zip::read_zip_directory(bytes);
      if (!members) continue;
      for (const zip::ZipMember& member : *members) {
        // Exactly one slash is accepted, so METADATA of packages bundled deeper inside a wheel is
        // not taken for the wheel's own.
        if (!member.name.ends_with(".dist-info/METADATA") || member.name.find('/') != member.name.rfind('/')) continue;
        auto content = zip::read_zip_member(bytes, member);
        if (!content) continue;
        auto metadata = parse_metadata(std::string(content->begin(), content->end()));
        if (metadata) out.push_back(*metadata);
      }
    }
  }
  return out;
}

TEST(DependencyCheck, ReadsTheRealMetadataOfDebiansWheels) {
  auto packed = debian_wheels();
  // Any count but three skips, since the numbers expected below depend on all three wheels being
  // present.
  if (packed.size() != 3) GTEST_SKIP() << "Debian's pip, setuptools and wheel wheels are not in /usr/share/python-wheels";
  std::size_t requirements = 0;
  for (const auto& distribution : packed) requirements += distribution.requires_dist.size();
  // Guards the checks that follow: had no requirements been read, a run without warnings would
  // prove nothing.
  EXPECT_GT(requirements, 30u);
  // Their requirements all belong to extras nobody asks for.
  auto alone = check(packed);
  // The message is evaluated only when the expectation fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(alone.warnings.empty()) << alone.warnings.front();
  EXPECT_TRUE(alone.notes.empty());
  // Asked for, setuptools' "testing" extra wants what is not packed; pip and wheel are.
  auto testing = check(packed, {{"project", {"setuptools[testing]"}}});
  // Looks for the end of the warning text, so a name that merely occurs inside a quoted
  // requirement does not count.
  auto warned = [&](std::string_view name) {
    for (const std::string& line : testing.warnings) {
      if (line.find("but " + std::string(name) + " is not packed") != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(warned("pytest-flake8"));  // python_version < "3.12" holds for 3.8
  EXPECT_TRUE(warned("build"));
  EXPECT_FALSE(warned("pip"));
  EXPECT_FALSE(warned("wheel"));
  EXPECT_FALSE(warned("furo"));  // "docs" is not asked for
  EXPECT_EQ(testing.warnings.size(), 20u);  // 18 in the extra, 4 more under markers, less pip and wheel
}

// Covers CRLF line ends, a lower-case field name, a requirement folded over two lines and joined
// with one space, and a Requires-Dist after the empty line, which belongs to the description and
// is ignored. The last check has no Name and must fail.
TEST(DistributionMetadata, ReadsTheHeaderBlockOnly) {
  auto metadata = parse_metadata(
      "Metadata-Version: 2.1\r\nName: Foo.Bar\r\nversion: 1.0\r\nRequires-Dist: a>=1;\r\n python_version < '3.9'\r\n"
      "Requires-Dist: b\r\n\r\nRequires-Dist: not-a-header\r\n");
  ASSERT_TRUE(metadata) << metadata.error();
  EXPECT_EQ(metadata->name, "Foo.Bar");
  EXPECT_EQ(metadata->version, "1.0");
  EXPECT_EQ(metadata->requires_dist, (Lines{"a>=1; python_version < '3.9'", "b"}));
  EXPECT_FALSE(parse_metadata("Version: 1.0\n"));
}

}  // namespace
}  // namespace kovra::python
