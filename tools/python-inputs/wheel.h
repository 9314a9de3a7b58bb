// Installing wheels into the packed interpreter's Lib/site-packages, as pip would for it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failure.h"
#include "python-inputs/distribution.h"
#include "python-inputs/planned_entry.h"
#include "python-inputs/zip_input.h"
#include "python-dist/distribution_metadata.h"

namespace kovra::pack {

// A wheel file's name split at its dashes: "click-8.1.3-py3-none-any.whl".
struct WheelName {
  std::string distribution;  // as written: "markdown_it_py"
  std::string version;
  std::string build;         // the optional build tag, or empty
  std::string tags;          // "py3-none-any", each part possibly a dotted set
};
std::optional<WheelName> parse_wheel_name(std::string_view file_name);

// The tag triples that CPython on 64-bit Windows loads, most specific first, as pip ranks them.
std::vector<std::string> supported_wheel_tags(const InterpreterVersion& interpreter);

// The place of the file name's best tag in that order (0 the most specific); none when no tag
// suits the interpreter or the name is no wheel's.
std::optional<std::size_t> wheel_tag_rank(std::string_view file_name, const InterpreterVersion& interpreter);

// The interpreter as messages name what a wheel is for: "cp38-win_amd64".
std::string interpreter_tag(const InterpreterVersion& interpreter);

// Whether a wheel's file name (NAME-VERSION[-BUILD]-PYTHON-ABI-PLATFORM.whl, each tag possibly
// a dotted set such as "py2.py3") suits that CPython on 64-bit Windows.
Outcome<void> check_wheel_name(std::string_view file_name, const InterpreterVersion& interpreter);

// The wheel's files as entries below python/Lib/site-packages: its root, with .data/purelib
// and .data/platlib merged in, its .dist-info kept. The rest of .data (scripts, headers,
// data) is left out, and a note says so.
Outcome<std::vector<PlannedEntry>> collect_wheel(const std::filesystem::path& wheel, const InterpreterVersion& interpreter,
                                                 std::vector<std::string>& notes);
// The same from a wheel already read.
Outcome<std::vector<PlannedEntry>> collect_wheel(const std::shared_ptr<const ZipInput>& wheel,
                                                 const InterpreterVersion& interpreter, std::vector<std::string>& notes);

// The wheel's METADATA, its layout checked as for installing.
Outcome<python::DistributionMetadata> read_wheel_metadata(const ZipInput& wheel);

}  // namespace kovra::pack
