// Writing text to standard error: the console in UTF-16, anything else as raw UTF-8 bytes.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/io_error.h"

namespace kovra {

// Writes all of the text; a missing or closed standard error (code 6) swallows it silently.
Result<void> write_standard_error(std::string_view text);

// How many bytes of text, at most limit, end on a character boundary (at least one when text is not empty).
std::size_t console_piece_length(std::string_view text, std::size_t limit);

}  // namespace kovra
