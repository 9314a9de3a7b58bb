// Where a package holds the packed interpreter's parts: every folder the build looks for by
// name, written once. Package paths: "/" between pieces, as the entries hold them.
#pragma once

#include <string>
#include <string_view>

#include "package/package_layout.h"

namespace kovra::pack::layout {

inline constexpr std::string_view kPython = package_layout::kPython;  // the python folder
inline constexpr std::string_view kDlls = "python/DLLs/";
inline constexpr std::string_view kStandardLibrary = "python/Lib/";
inline constexpr std::string_view kSitePackages = package_layout::kSitePackages;

// The same below the python folder, as a ._pth file names it: "Lib\site-packages".
inline std::string site_packages_pth_line() {
  std::string line(kSitePackages.substr(kPython.size(), kSitePackages.size() - kPython.size() - 1));
  for (char& c : line) c = c == '/' ? '\\' : c;
  return line;
}

// The module archive's files, in site-packages (their paths are the launcher's too).
inline const std::string kModuleArchivePath(package_layout::kModuleArchivePath);
inline const std::string kModuleBootstrapPath(package_layout::kModuleBootstrapPath);
inline const std::string kCodeCachePath(package_layout::kCodeCachePath);
inline const std::string kModuleStartPath(package_layout::kModuleStartPath);

}  // namespace kovra::pack::layout
