// The text of the box that shows a GUI application's failure: its status and the last lines of
// what it wrote to standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kovra {

inline constexpr std::string_view kCrashLine = "tətbiq xəta ilə başa çatdı ({})";
inline constexpr std::size_t kCrashLines = 30;

// The status line, an empty line, then at most kCrashLines lines of the output (CR LF and LF
// alike, blank lines at its end dropped). When the output was cut at its front, its first,
// partial line is dropped too.
std::string crash_message(std::uint32_t status, std::string_view output, bool cut);

}  // namespace kovra
