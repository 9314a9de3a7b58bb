// Python package versions and version specifiers as the packaging standards define them
// (PEP 440): parsing, ordering, and whether a version meets a specifier set.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kovra::python {

struct Version {
  std::uint64_t epoch = 0;
  std::vector<std::uint64_t> release;
  // Pre-release: 0 for a, 1 for b, 2 for rc, and its number.
  std::optional<std::pair<int, std::uint64_t>> pre;
  std::optional<std::uint64_t> post;
  std::optional<std::uint64_t> dev;
  // The local label's pieces after "+": numbers, or lower-case words.
  std::vector<std::variant<std::uint64_t, std::string>> local;

  bool is_prerelease() const { return pre.has_value() || dev.has_value(); }
  Version without_local() const;
  // Epoch and release only: "1.2" for "1.2rc1.post3".
  Version base() const;
};

// Any spelling the standard allows ("1.0-RC.1", "v2", "1.0.post-2"), surrounding spaces
// included; a text that is none is refused.
std::optional<Version> parse_version(std::string_view text);

// The standard's order: 1.0.dev1 < 1.0a1 < 1.0 < 1.0.post1, trailing zeros ignored (1.0 == 1),
// a local label after the public version it belongs to.
std::strong_ordering compare(const Version& a, const Version& b);
inline bool operator==(const Version& a, const Version& b) { return compare(a, b) == 0; }
inline std::strong_ordering operator<=>(const Version& a, const Version& b) { return compare(a, b); }

enum class SpecifierOperator { Compatible, Equal, NotEqual, LessEqual, GreaterEqual, Less, Greater, Arbitrary };

struct Specifier {
  SpecifierOperator op = SpecifierOperator::Equal;
  std::string text;         // the version as written, for === and for messages
  Version version;          // unset for ===
  bool wildcard = false;    // "==1.2.*", "!=1.2.*"
};

// One clause such as ">=1.0", "== 2.*", "~=1.4.2" or "===foo"; the reason when it is not one.
std::expected<Specifier, std::string> parse_specifier(std::string_view text);

// Clauses separated by commas, as in ">=1.0, !=1.3.*, <2"; the first bad clause's reason.
std::expected<std::vector<Specifier>, std::string> parse_specifier_set(std::string_view text);

// Whether the version of a distribution that is there meets the clause. Pre-releases are not
// set apart: the question is whether what is packed fits, not which release to choose.
bool meets(std::string_view version_text, const std::optional<Version>& version, const Specifier& specifier);

// The clause's operator and version as the standard spells them (">=1.0").
std::string to_string(const Specifier& specifier);

}  // namespace kovra::python
