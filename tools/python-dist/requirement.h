// Requirement strings (PEP 508), as in a wheel's Requires-Dist or a project's dependencies:
// "name[extra,...] (specifiers) ; marker" or "name @ url ; marker".
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "marker.h"
#include "version.h"

namespace kovra::python {

struct Requirement {
  std::string name;                   // as written
  std::vector<std::string> extras;    // as written
  std::vector<Specifier> specifiers;  // all must hold; none means any version
  std::string url;                    // after "@"; then there are no specifiers
  std::optional<Marker> marker;
};

// The reason when the text is not a requirement.
std::expected<Requirement, std::string> parse_requirement(std::string_view text);

// A distribution's name as the standard compares it (PEP 503): lower case, every run of "-",
// "_" and "." one "-". "Jinja2" and "jinja2", "zope.interface" and "Zope_Interface" are one.
std::string normalized_name(std::string_view name);

}  // namespace kovra::python
