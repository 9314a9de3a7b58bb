// The edges of the packed distributions: markers for the packed interpreter, extras where
// asked, and nothing for what is not packed; and the METADATA fields a bill of materials reads.
#include "dependency_graph.h"

#include <gtest/gtest.h>

namespace kovra::python {
namespace {

using Edges = std::vector<std::vector<std::size_t>>;

TEST(DependencyGraph, EdgesGoToPackedDistributionsWhoseMarkersHold) {
  const std::vector<DistributionMetadata> packed = {
      {"rich", "13.3.1", {"markdown-it-py<3.0.0,>=2.2.0", "pygments>=2.13", "typing-extensions; python_version < '3.9'",
                          "ipywidgets; extra == 'jupyter'"}},
      {"markdown-it-py", "2.1.0", {"mdurl~=0.1", "psutil ; extra == \"benchmarking\""}},
      {"mdurl", "0.1.2", {}},
      {"Pygments", "2.14.0", {}},
      {"typing_extensions", "4.4.0", {}},
      {"click", "8.1.3", {"colorama; platform_system == \"Windows\"", "uvloop; sys_platform != 'win32'",
                          "winver; platform_release >= '10'", "not a requirement ("}},
      {"colorama", "0.4.6", {}},
      {"winver", "1.0", {}},
  };
  const std::vector<Requirer> project = {{"the project app", {"Rich[jupyter]>=13", "click", "requests"}}};
  const auto graph = packed_dependency_graph(project, packed, windows_cpython_environment(3, 8, "3.8.1"));
  // markdown-it-py 2.1.0 does not meet rich's specifier; it is still what rich imports.
  EXPECT_EQ(graph.of_requirers, Edges({{0, 5}}));
  EXPECT_EQ(graph.of_packed, Edges({{1, 3, 4}, {2}, {}, {}, {}, {6}, {}, {}}));
  // On 3.9 rich no longer needs typing_extensions.
  EXPECT_EQ(packed_dependency_graph(project, packed, windows_cpython_environment(3, 9, "3.9.0")).of_packed[0],
            std::vector<std::size_t>({1, 3}));
}

TEST(DependencyGraph, AnExtraAskedForAddsItsRequirementsToItsDistribution) {
  const std::vector<DistributionMetadata> packed = {
      {"requests", "2.31.0", {"urllib3", "PySocks!=1.5.7,>=1.5.6; extra == 'socks'"}},
      {"urllib3", "2.0.4", {"brotli; extra == 'brotli'"}},
      {"PySocks", "1.7.1", {}},
  };
  const auto environment = windows_cpython_environment(3, 8, "3.8.1");
  EXPECT_EQ(packed_dependency_graph(std::vector<Requirer>{{"app", {"requests"}}}, packed, environment).of_packed,
            Edges({{1}, {}, {}}));
  EXPECT_EQ(packed_dependency_graph(std::vector<Requirer>{{"app", {"requests[socks]"}}}, packed, environment).of_packed,
            Edges({{1, 2}, {}, {}}));
}

TEST(DistributionMetadata, ReadsWhatABillOfMaterialsTells) {
  struct Case {
    const char* text;
    std::string summary, home_page, expression, license;
    std::vector<std::string> classifiers;
  } cases[] = {
      {"Name: a\nVersion: 1\nSummary: Does  things\nHome-page: https://a.example\nLicense-Expression: MIT OR "
       "Apache-2.0\nLicense: MIT\n\nLicense: not a header\n",
       "Does  things", "https://a.example", "MIT OR Apache-2.0", "MIT", {}},
      // setuptools' UNKNOWN is no value; the home page from Project-URL, its label normalised.
      {"Name: b\nVersion: 1\nSummary: UNKNOWN\nHome-page: UNKNOWN\nLicense: UNKNOWN\nProject-URL: Source, "
       "https://src.example\nProject-URL: Home-Page, https://b.example\nClassifier: Programming Language :: Python\n"
       "Classifier: License :: OSI Approved :: BSD License\n",
       "", "https://b.example", "", "", {"License :: OSI Approved :: BSD License"}},
      // A license text over several lines is continued.
      {"Name: c\nVersion: 1\nLicense: Copyright (c) 2020\n        Permission is granted\n", "", "", "",
       "Copyright (c) 2020 Permission is granted", {}},
  };
  for (const Case& c : cases) {
    auto metadata = parse_metadata(c.text);
    ASSERT_TRUE(metadata) << c.text;
    EXPECT_EQ(metadata->summary, c.summary) << c.text;
    EXPECT_EQ(metadata->home_page, c.home_page) << c.text;
    EXPECT_EQ(metadata->license_expression, c.expression) << c.text;
    EXPECT_EQ(metadata->license, c.license) << c.text;
    EXPECT_EQ(metadata->license_classifiers, c.classifiers) << c.text;
  }
}

}  // namespace
}  // namespace kovra::python
