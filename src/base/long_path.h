// The extended-length form of a Windows path, which the file calls take past the classic
// 260-unit limit.
#pragma once

#include <string>
#include <string_view>

namespace kovra {

// A full path with the extended-length prefix (\\?\, or \\?\UNC\ for \\server\share): the
// system then resolves no "." or "..", trims nothing and sets no length limit. A path already
// prefixed, or a device path (\\.\), is kept as it is.
std::u16string with_long_path_prefix(std::u16string_view full);

}  // namespace kovra
