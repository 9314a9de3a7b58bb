// Dropping the certificate table of a signed launcher template: its signature covers the
// template alone and could never be valid for a program built from it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "package/pe_image.h"

namespace kovra {

// Cuts the table from the end of `image`, whose headers `pe` holds, and zeroes its directory
// entry; returns the number of bytes cut, 0 for an unsigned image (an entry of size 0 included,
// as the launcher reads it). Fails, changing nothing, for a table that does not end the file:
// cutting there would lose what follows it.
std::expected<std::uint32_t, std::string> drop_certificate_table(std::vector<std::uint8_t>& image, const PeImage& pe);

// The same for bytes whose headers are not read yet; 0 for bytes that are no PE image.
std::expected<std::uint32_t, std::string> drop_certificate_table(std::vector<std::uint8_t>& image);

}  // namespace kovra
