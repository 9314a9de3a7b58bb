// Installing wheels into the packed interpreter's Lib/site-packages, as pip would for it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failure.h"
#include "python-inputs/distribution.h"
#include "python-inputs/planned_entry.h"

namespace kovra::pack {

// Whether a wheel's file name (NAME-VERSION[-BUILD]-PYTHON-ABI-PLATFORM.whl, each tag possibly
// a dotted set such as "py2.py3") suits that CPython on 64-bit Windows.
Outcome<void> check_wheel_name(std::string_view file_name, const InterpreterVersion& interpreter);

// The wheel's files as entries below python/Lib/site-packages: its root, with .data/purelib
// and .data/platlib merged in, its .dist-info kept. The rest of .data (scripts, headers,
// data) is left out, and a note says so.
Outcome<std::vector<PlannedEntry>> collect_wheel(const std::filesystem::path& wheel, const InterpreterVersion& interpreter,
                                                 std::vector<std::string>& notes);

}  // namespace kovra::pack
