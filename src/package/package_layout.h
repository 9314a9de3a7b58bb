// The files kovra-pack generates for the module archive, by their package paths ("/" between
// pieces, as the entries hold them): the packer writes them, and the launcher checks them by
// size and carries the code cache over to a new version, so their one home is below both.
#pragma once

#include <string_view>

namespace kovra::package_layout {

inline constexpr std::string_view kPython = "python/";
inline constexpr std::string_view kSitePackages = "python/Lib/site-packages/";
inline constexpr std::string_view kModuleArchivePath = "python/Lib/site-packages/_kovra_modules.zip";
inline constexpr std::string_view kModuleBootstrapPath = "python/Lib/site-packages/_kovra_modules.py";
// The compiled code of the archive's modules with the archive's directory: written by the
// bootstrap at run time, or by the build when it can compile them.
inline constexpr std::string_view kCodeCachePath = "python/Lib/site-packages/_kovra_modules.cache";
// Its name sorts before the packages' own .pth files, whose imports may need the archive.
inline constexpr std::string_view kModuleStartPath = "python/Lib/site-packages/00-kovra-modules.pth";

static_assert(kSitePackages.starts_with(kPython));
static_assert(kModuleArchivePath.starts_with(kSitePackages) && kModuleBootstrapPath.starts_with(kSitePackages) &&
              kCodeCachePath.starts_with(kSitePackages) && kModuleStartPath.starts_with(kSitePackages));

}  // namespace kovra::package_layout
