// Splitting the launcher's command line into its arguments and writing the child's command line:
// the writer is the inverse of the splitter, so the child gets every argument back unit for unit.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/io_error.h"

namespace kovra {

// The arguments after the program name. The line ends at its first NUL unit, so an empty line
// (or one that starts with NUL) forwards nothing.
std::vector<std::u16string> forwarded_arguments(std::u16string_view command_line);

// How many units encode_argument writes for this argument.
std::size_t encoded_argument_length(std::u16string_view argument);

// Writes the argument so that forwarded_arguments reads it back; returns the end of what it wrote.
char16_t* encode_argument(std::u16string_view argument, char16_t* out);

// "\"interpreter\" script forwarded..." closed by one NUL unit that belongs to the string (the
// buffer CreateProcessW may write into). A piece holding NUL fails: it would cut the line short.
Result<std::u16string> child_command_line(std::u16string_view interpreter, std::u16string_view script,
                                          std::span<const std::u16string> forwarded);

}  // namespace kovra
