// The pure-Python modules of the installed distributions and of the application's own packages,
// moved out of the entry list into one zip archive that a small bootstrap of ours serves them
// from: a first start then writes one file where it wrote hundreds.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failure.h"
#include "python-inputs/package_layout.h"
#include "python-inputs/planned_entry.h"

namespace kovra::pack {

using layout::kCodeCachePath;
using layout::kModuleArchivePath;
using layout::kModuleBootstrapPath;
using layout::kModuleStartPath;

struct ModuleLayout {
  bool unpacked = false;             // every file unpacked, as before the archive
  std::vector<std::string> kept;     // distributions or top-level packages kept as files
  bool keep_pth = false;             // the ._pth files are packed unchanged
  int level = 9;                     // DEFLATE level of the archive's members
  int python_minor = 0;              // the packed Python 3.x, 0 when no pythonXY.dll tells
};

// Whether a package path would go into the archive: a .py module below Lib/site-packages or
// below the entry script's folder (not the script itself), each folder and the module's own
// name an identifier, so that import could find it.
bool is_archived_module(std::string_view path, std::string_view entry_script);

// Moves the archived modules of entries into the archive and adds the archive, the bootstrap and
// the .pth file that runs it. The note says which layout was chosen; there is none to choose
// (and no note) for a python folder without a Python 3.8 or later, nor after --unpacked. The entries stay sorted.
Outcome<std::string> archive_modules(std::vector<PlannedEntry>& entries, std::string_view entry_script,
                                     const ModuleLayout& layout);

// The bootstrap's Python source as it is packed: the zip format's names with the values of
// zip/zip_format.h, then module_archive_bootstrap.py.
std::string_view module_bootstrap_source();
// The script that compiles the archive's modules through the bootstrap at build time.
std::string_view module_compile_source();

}  // namespace kovra::pack
