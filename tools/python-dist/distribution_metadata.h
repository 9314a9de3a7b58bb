// A distribution as its METADATA file describes it (core metadata, an RFC 822 style header
// block): the name, the version, the requirements, and what a bill of materials tells of it.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kovra::python {

struct DistributionMetadata {
  std::string name;
  std::string version;
  std::vector<std::string> requires_dist;  // one requirement string each
  std::string requires_python = {};        // specifiers, such as ">=3.7"; empty for any
  std::string summary = {};
  std::string home_page = {};           // Home-page, else the Project-URL labelled Homepage
  std::string license_expression = {};  // PEP 639's SPDX expression
  std::string license = {};             // the older free text; "UNKNOWN" (setuptools' empty) is none
  std::vector<std::string> license_classifiers = {};  // "License :: OSI Approved :: MIT License"
};

// The header block up to the first empty line; the reason when Name or Version is missing.
std::expected<DistributionMetadata, std::string> parse_metadata(std::string_view text);

}  // namespace kovra::python
