// SPDX licence identifiers and expressions, as a bill of materials names a distribution's
// licence: an identifier of the list as license.id, an expression as expression, other text
// as a license.name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kovra::sbom {

// The listed identifier the text is, in the list's spelling (SPDX compares them regardless of
// letter case: "mit" is "MIT"); nothing for any other text.
std::optional<std::string_view> spdx_identifier(std::string_view text);

// Whether the text is an SPDX licence expression of more than one identifier: listed
// identifiers (or LicenseRef-...), optionally with "+", joined by AND and OR, an exception after
// WITH, in parentheses.
bool is_spdx_expression(std::string_view text);

}  // namespace kovra::sbom
