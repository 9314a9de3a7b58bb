// Real requirement strings, from the METADATA of Debian's setuptools and wheel wheels and of
// well-known wheels on PyPI, evaluated for 64-bit CPython 3.8 on Windows. The expected answers
// are those of the packaging library that pip uses, except that extras are compared by their
// normalised names as the standard now says (PEP 685).
#include "requirement.h"

#include <gtest/gtest.h>

namespace kovra::python {
namespace {

// Checks the requirement, marker and version code together on tables of strings. The main test
// parses each row, evaluates its marker for a fixed Windows interpreter and tests a version
// against its specifiers, keeping the two answers apart. The others cover refused input, markers
// that cannot be decided when packing, and name normalisation. This helper flattens a list of
// extras so that a row can state it as one string.
std::string joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const std::string& piece : pieces) out += (out.empty() ? "" : ",") + piece;
  return out;
}

// Each row goes through parse_requirement, Marker::evaluate and meets in turn. The marker's answer
// and the specifiers' answer are checked independently: the importlib-metadata row expects a
// marker that does not apply and a version that still meets, since it has no specifiers.
TEST(Requirement, ReadsAndEvaluatesRealRequirements) {
  struct Case {
    const char* text;
    const char* name;  // normalised
    const char* extras;
    // Passed to evaluate as the extra being installed, "" for none. The filelock row spells it
    // "testing_integration" against the marker's 'testing-integration' and still expects a match,
    // so extras must be compared by normalised name.
    const char* extra;  // being installed
    bool applies;
    // Given to meets both as text and parsed. It need not be a valid version: "1.0-LOCAL-thing" is
    // not one, and only "===" can accept it.
    const char* version;  // packed
    bool meets;
  };
  // Several requirements appear twice to show both sides of a rule: "Django~=4.2.0" takes 4.2.7
  // but not 4.3, and "black==22.*" takes 22.12.0 but not 23.1.0. The two torch rows show that a
  // local label in the clause must match, while a clause without one ignores the candidate's.
  const Case cases[] = {
      {"jaraco.packaging (>=9) ; extra == 'docs'", "jaraco-packaging", "", "", false, "9.1", true},
      {"jaraco.packaging (>=9) ; extra == 'docs'", "jaraco-packaging", "", "docs", true, "8.2", false},
      {"pygments-github-lexers (==0.0.5) ; extra == 'docs'", "pygments-github-lexers", "", "docs", true, "0.0.5", true},
      {"sphinx-hoverxref (<2) ; extra == 'docs'", "sphinx-hoverxref", "", "docs", true, "2.0a1", false},
      {"build[virtualenv] ; extra == 'testing'", "build", "virtualenv", "testing", true, "0.10.0", true},
      {"ini2toml[lite] (>=0.9) ; extra == 'testing'", "ini2toml", "lite", "testing", true, "0.11.3", true},
      {"flake8 (<5) ; extra == 'testing'", "flake8", "", "testing", true, "5.0.4", false},
      {"filelock (>=3.4.0) ; extra == 'testing-integration'", "filelock", "", "testing_integration", true, "3.4", true},
      {"pytest-black (>=0.3.7) ; (platform_python_implementation != \"PyPy\") and extra == 'testing'", "pytest-black",
       "", "testing", true, "0.3.12", true},
      {"pytest-flake8 ; (python_version < \"3.12\") and extra == 'testing'", "pytest-flake8", "", "testing", true,
       "1.1.1", true},
      {"pytest (>=3.0.0) ; extra == 'test'", "pytest", "", "test", true, "7.2.1", true},
      {"MarkupSafe>=2.0", "markupsafe", "", "", true, "1.1.1", false},
      {"Babel>=2.7; extra == \"i18n\"", "babel", "", "i18n", true, "2.12.1", true},
      {"charset-normalizer<4,>=2", "charset-normalizer", "", "", true, "3.1.0", true},
      {"idna<4,>=2.5", "idna", "", "", true, "4.0", false},
      {"urllib3<3,>=1.21.1", "urllib3", "", "", true, "2.0.0rc1", true},
      {"certifi>=2017.4.17", "certifi", "", "", true, "2023.5.7", true},
      {"PySocks!=1.5.7,>=1.5.6; extra == \"socks\"", "pysocks", "", "socks", true, "1.5.7", false},
      {"colorama; platform_system == \"Windows\"", "colorama", "", "", true, "0.4.6", true},
      {"importlib-metadata; python_version < \"3.8\"", "importlib-metadata", "", "", false, "6.0", true},
      {"six>=1.5", "six", "", "", true, "1.16.0", true},
      {"typing-extensions>=4.0.0; python_version < \"3.9\"", "typing-extensions", "", "", true, "4.0.0.post1", true},
      {"exceptiongroup>=1.0.0rc8; python_version < \"3.11\"", "exceptiongroup", "", "", true, "1.0.0rc9", true},
      {"pluggy<2.0,>=0.12", "pluggy", "", "", true, "2.0.dev3", false},
      {"colorama; sys_platform == \"win32\"", "colorama", "", "", true, "0.4.6", true},
      {"pywin32>=300; sys_platform == \"win32\" and platform_python_implementation != \"PyPy\"", "pywin32", "", "",
       true, "306", true},
      {"cffi>=1.12; platform_python_implementation != \"PyPy\"", "cffi", "", "", true, "1.15.1", true},
      {"numpy>=1.23.2; python_version == \"3.11\"", "numpy", "", "", false, "1.22.0", false},
      {"backports.zoneinfo; python_version < \"3.9\"", "backports-zoneinfo", "", "", true, "0.2.1", true},
      {"enum34; python_version<'3.4'", "enum34", "", "", false, "1.1.10", true},
      {"SecretStorage>=3.2; sys_platform == \"linux\"", "secretstorage", "", "", false, "3.3.3", true},
      {"pywin32-ctypes>=0.2.0; sys_platform == \"win32\"", "pywin32-ctypes", "", "", true, "0.2.0", true},
      {"greenlet!=0.4.17; platform_machine == \"aarch64\" or (platform_machine == \"ppc64le\" or platform_machine == "
       "\"x86_64\" or platform_machine == \"amd64\" or platform_machine == \"AMD64\" or platform_machine == \"win32\" "
       "or platform_machine == \"WIN32\")",
       "greenlet", "", "", true, "0.4.17", false},
      {"uvloop!=0.15.0,!=0.15.1,>=0.14.0; (sys_platform != \"win32\" and (sys_platform != \"cygwin\" and "
       "platform_python_implementation != \"PyPy\")) and extra == \"standard\"",
       "uvloop", "", "standard", false, "0.17.0", true},
      {"pyreadline3; sys_platform == \"win32\" and python_version >= \"3.8\"", "pyreadline3", "", "", true, "3.4.1", true},
      {"Django~=4.2.0", "django", "", "", true, "4.3", false},
      {"Django~=4.2.0", "django", "", "", true, "4.2.7", true},
      {"black==22.*", "black", "", "", true, "22.12.0", true},
      {"black==22.*", "black", "", "", true, "23.1.0", false},
      {"torch==2.0.1+cpu", "torch", "", "", true, "2.0.1", false},
      {"torch==2.0.1", "torch", "", "", true, "2.0.1+cu118", true},
      {"cryptography>=3.4.1,!=40.0.0,!=40.0.1", "cryptography", "", "", true, "40.0.1", false},
      {"pip @ https://github.com/pypa/pip/archive/22.0.2.zip", "pip", "", "", true, "22.0.2", true},
      {"zope.interface>=5.0 ; os_name == 'nt'", "zope-interface", "", "", true, "5.5.2", true},
      {"pexpect>4.3; sys_platform != \"win32\"", "pexpect", "", "", false, "4.8.0", true},
      {"python-dateutil>=2.8.2", "python-dateutil", "", "", true, "2.8.2.post1", true},
      {"appnope; sys_platform == 'darwin'", "appnope", "", "", false, "0.1.3", true},
      {"packaging>20.9", "packaging", "", "", true, "21.0+local", true},
      {"wheel ; implementation_name == 'cpython' and python_full_version >= '3.6.2'", "wheel", "", "", true, "0.38.4",
       true},
      {"tomli>=1.1.0; python_version < '3.11'", "tomli", "", "", true, "1.1.0", true},
      {"Foo===1.0-local-thing", "foo", "", "", true, "1.0-LOCAL-thing", true},
      {"requests[security,socks] >= 2.8.1, == 2.8.* ; python_version < \"2.7\"", "requests", "security,socks", "",
       false, "2.8.1", true},
  };
  // The full version is needed by the row that reads python_full_version; without it that marker
  // would be undecided and its ASSERT would fail.
  const MarkerEnvironment windows = windows_cpython_environment(3, 8, "3.8.1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto requirement = parse_requirement(c.text);
    // A failed ASSERT leaves the whole test, not just this row, so the dereferences below are
    // never reached without a value and later rows do not run.
    ASSERT_TRUE(requirement) << requirement.error();
    EXPECT_EQ(normalized_name(requirement->name), c.name);
    EXPECT_EQ(joined(requirement->extras), c.extras);
    // A requirement without a marker applies everywhere, so "six>=1.5" keeps this true.
    bool applies = true;
    if (requirement->marker) {
      auto evaluated = requirement->marker->evaluate(windows, c.extra);
      ASSERT_TRUE(evaluated) << evaluated.error();
      applies = *evaluated;
    }
    EXPECT_EQ(applies, c.applies);
    const auto version = parse_version(c.version);
    bool meets_all = true;
    // All clauses must hold, and an empty list leaves the answer true. For "idna<4,>=2.5" and 4.0
    // the first clause already fails, and the rest are not evaluated.
    for (const Specifier& specifier : requirement->specifiers) meets_all = meets_all && meets(c.version, version, specifier);
    EXPECT_EQ(meets_all, c.meets);
  }
}

TEST(Requirement, RefusesMalformedRequirements) {
  // The rows break each stage in turn: the name, the extras, an unclosed parenthesis, leftover
  // text, the marker and the URL. "name-" fails because name() reads the trailing "-" as part of
  // the name and valid_name then rejects it.
  const char* const bad[] = {
      "",                          "-name",                     "name-",
      "name[",                     "name[a b]",                 "name (>=1.0",
      "name >=1.0 garbage",        "name ; ",                   "name ; python_version",
      "name ; python_version <",   "name ; os_name == 'nt' and", "name ; (os_name == 'nt'",
      "name ; nonsense == 'x'",    "name ; os_name == 'nt",     "name @",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_requirement(text)) << text;
  // Deep nesting has to come back as an ordinary error, since a parser that recursed once for each
  // parenthesis without a limit could exhaust the stack. The next check keeps such a limit from
  // being too strict: 60 levels must still parse.
  const std::string nested = "name ; " + std::string(100000, '(') + "os_name == 'nt'" + std::string(100000, ')');
  EXPECT_FALSE(parse_requirement(nested));
  EXPECT_TRUE(parse_requirement("name ; " + std::string(60, '(') + "os_name == 'nt'" + std::string(60, ')')));
}

TEST(Marker, LeavesUndecidedWhatOnlyTheUsersMachineKnows) {
  // No full version is given, so python_full_version has no value here, just like the two
  // variables that depend on the user's machine.
  const MarkerEnvironment windows = windows_cpython_environment(3, 11);
  for (const char* variable : {"platform_release", "platform_version", "python_full_version"}) {
    auto marker = Marker::parse(std::string(variable) + " >= '10'");
    ASSERT_TRUE(marker);
    auto undecided = marker->evaluate(windows, "");
    ASSERT_FALSE(undecided) << variable;
    // The reason must name the variable, so that whoever reads it can tell which part of the
    // marker was undecided.
    EXPECT_NE(undecided.error().find(variable), std::string::npos) << undecided.error();
  }
  auto full = Marker::parse("python_full_version >= '3.11.4rc1' and python_full_version < '3.11.5'");
  ASSERT_TRUE(full);
  // Comparing an expected with true fails for an error as well as for false, so one check covers
  // both. The release candidate meets its own lower bound and sorts before 3.11.5.
  EXPECT_EQ(full->evaluate(windows_cpython_environment(3, 11, "3.11.4rc1"), ""), true);
  // Parts that decide the whole make the unknown one irrelevant.
  auto decided = Marker::parse("sys_platform == 'linux' and platform_release >= '10' or python_version >= '3.10'");
  ASSERT_TRUE(decided);
  // "and" binds tighter than "or": the first half is false because the platform is not linux,
  // whatever the release, and 3.11 >= 3.10 makes the whole true. Grouping the "or" first would
  // give false.
  EXPECT_EQ(decided->evaluate(windows, ""), true);
  // The older dotted spellings must reach the same values as os_name and sys_platform. The "in"
  // test has the quoted text on its left and looks for 'win' inside "win32".
  auto legacy = Marker::parse("os.name == 'nt' and 'win' in sys.platform and python_implementation == 'CPython'");
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->evaluate(windows, ""), true);
}

TEST(Requirement, NormalisesNamesAsTheStandardSays) {
  EXPECT_EQ(normalized_name("Zope_Interface"), "zope-interface");
  EXPECT_EQ(normalized_name("jaraco.packaging"), "jaraco-packaging");
  // Three different separators in a row still become one "-".
  EXPECT_EQ(normalized_name("Foo.-_Bar"), "foo-bar");
  EXPECT_EQ(normalized_name("Jinja2"), "jinja2");
}

}  // namespace
}  // namespace kovra::python
