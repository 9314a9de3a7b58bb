// Where a package holds the packed interpreter's parts: every folder the build looks for by
// name, written once. Package paths: "/" between pieces, as the entries hold them.
#pragma once

#include <string>
#include <string_view>

namespace kovra::pack::layout {

inline constexpr std::string_view kPython = "python/";  // the python folder
inline constexpr std::string_view kDlls = "python/DLLs/";
inline constexpr std::string_view kStandardLibrary = "python/Lib/";
inline constexpr std::string_view kSitePackages = "python/Lib/site-packages/";

// The same below the python folder, as a ._pth file names it: "Lib\site-packages".
inline std::string site_packages_pth_line() {
  std::string line(kSitePackages.substr(kPython.size(), kSitePackages.size() - kPython.size() - 1));
  for (char& c : line) c = c == '/' ? '\\' : c;
  return line;
}

// The module archive's files, in site-packages; the .pth file's name sorts before the
// packages' own .pth files, whose imports may need the archive.
inline const std::string kModuleArchivePath = std::string(kSitePackages) + "_kovra_modules.zip";
inline const std::string kModuleBootstrapPath = std::string(kSitePackages) + "_kovra_modules.py";
// The compiled code of the archive's modules with the archive's directory: written by the
// bootstrap at run time, or by the build when it can compile them.
inline const std::string kCodeCachePath = std::string(kSitePackages) + "_kovra_modules.cache";
inline const std::string kModuleStartPath = std::string(kSitePackages) + "00-kovra-modules.pth";

}  // namespace kovra::pack::layout
