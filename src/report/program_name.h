// The name a program shows as its own in its windows: the FileDescription or ProductName of its
// version resource, else the application package's name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kovra {

// Reads this program's own version resource; the launchers link no version.dll for it.
std::string program_name(std::string_view package_name);

// From a VS_VERSIONINFO block: the first non-empty FileDescription of its string tables, else
// the first non-empty ProductName; nothing for a block without either or one that is damaged.
std::optional<std::string> version_resource_name(std::span<const std::uint8_t> block);

}  // namespace kovra
