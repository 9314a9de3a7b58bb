// The RT_VERSION resource: a fixed file and product version, and strings in one US English,
// UTF-16 string table, as the Details tab of a program's properties shows them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kovra::pe {

using VersionNumbers = std::array<std::uint16_t, 4>;

// One to four decimal numbers of at most 65535 separated by dots, missing ones taken as 0.
std::optional<VersionNumbers> parse_version_numbers(std::string_view text);
std::string version_text(const VersionNumbers& numbers);  // "A.B.C.D"

struct VersionInfo {
  VersionNumbers file_version{};
  VersionNumbers product_version{};
  // Key and value, for example {u"CompanyName", u"..."}, in the order they are written.
  std::vector<std::pair<std::u16string, std::u16string>> strings;
};

// The VS_VERSIONINFO block, language 0x0409 with code page 1200 (UTF-16).
std::vector<std::uint8_t> version_info_data(const VersionInfo& info);

// The strings of a VS_VERSIONINFO block's first string table ({u"FileVersion", u"1.1.1d"}, ...),
// in their order; none for a block without one. Reading stops at the first block that does not
// fit inside its parent, keeping what was read before it.
std::vector<std::pair<std::u16string, std::u16string>> read_version_strings(std::span<const std::uint8_t> data);

}  // namespace kovra::pe
