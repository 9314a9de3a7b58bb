// The child's environment: the launcher's own with PYTHONIOENCODING, PYTHONUTF8 and KOVRA_EXE set,
// written as a sorted Unicode environment block.
#pragma once

#include <string>
#include <string_view>

#include "base/io_error.h"

namespace kovra {

// Negative, zero or positive like memcmp; names that compare equal are one variable.
using NameCompare = int (*)(std::u16string_view a, std::u16string_view b);

// Ordinal comparison after upper-casing ASCII letters: the portable stand-in for the system's
// case-insensitive ordinal comparison.
int ordinal_ascii_ignore_case(std::u16string_view a, std::u16string_view b);

// From the launcher's block (entries closed by NUL, the block by an empty entry or its end) to the
// child's: a later duplicate replaces the value and keeps the first spelling of the name; the
// block is sorted by compare and closed by a final NUL that belongs to the string. An own path
// holding NUL fails with "nul byte found in provided data".
Result<std::u16string> child_environment(std::u16string_view launcher_block, std::u16string_view own_path,
                                         NameCompare compare);

}  // namespace kovra
