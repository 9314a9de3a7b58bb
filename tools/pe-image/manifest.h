// Application manifests: the well-formedness check for one given whole, and the change of the
// requested execution level in a launcher's own.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kovra::pe {

// Well-formed XML in UTF-8 (a byte order mark allowed) whose root element is `assembly`, in
// any namespace prefix. Document type declarations are refused: no manifest has one, and
// without them no entity can expand. The message says what is wrong and where.
std::expected<void, std::string> check_manifest(std::string_view text);

// The manifest with the `level` of its requestedExecutionLevel element set to `level`.
std::expected<std::string, std::string> with_execution_level(std::string_view manifest, std::string_view level);

}  // namespace kovra::pe
