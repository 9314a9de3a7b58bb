// Dropping the certificate table of a signed launcher template: its signature covers the
// template alone and could never be valid for a program built from it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace kovra {

// Cuts the table from the end of `image` and zeroes its directory entry; returns the number of
// bytes cut, 0 for an unsigned image or bytes that are no PE image. Fails, changing nothing, for
// a table that does not end the file: cutting there would lose what follows it.
std::expected<std::uint32_t, std::string> drop_certificate_table(std::vector<std::uint8_t>& image);

}  // namespace kovra
