// The Windows Python distribution that becomes the package's "python" folder: read from a
// folder or from the embeddable zip itself, its interpreter's version, and its ._pth files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failure.h"
#include "python-inputs/planned_entry.h"

namespace kovra::pack {

struct InterpreterVersion {
  int major = 0;
  int minor = 0;
  std::string dll;  // the file it was read from, such as "python38.dll"
  bool operator==(const InterpreterVersion&) const = default;
};

// Every file of a distribution zip archive (such as python-3.12.1-embed-amd64.zip, read
// directly) as an entry below "python".
Outcome<std::vector<PlannedEntry>> collect_distribution_zip(const std::filesystem::path& archive);

// The version named by the one pythonXY.dll at the top of the python folder; nothing without one.
Outcome<std::optional<InterpreterVersion>> interpreter_version(const std::vector<PlannedEntry>& entries);

// The line a ._pth file needs so that the entry script's own folder is on sys.path: its folder
// relative to the python folder, with backslashes ("..\\hello" for "hello/hello.py").
std::string entry_folder_line(std::string_view entry_script);

// A ._pth file's text with the lines added after its own that it does not hold yet (compared
// without regard to case or separator), in the file's own line ends.
std::string extended_pth(std::string_view text, const std::vector<std::string>& lines);

// Extends every ._pth file at the top of the python folder: the entry script's folder,
// Lib\site-packages when anything is installed there, and "import site" when a .pth file lies
// directly in it. The user's own file is never changed.
Outcome<void> extend_pth_files(std::vector<PlannedEntry>& entries, std::string_view entry_script);

}  // namespace kovra::pack
