// Reading the launcher template once, and the first edit of it: its certificate table cut.
#include "output/launcher_image.h"

#include "launcher/package_file.h"
#include "package/package_end.h"
#include "pe-image/certificate_table.h"
#include "platform/file_io.h"
#include "platform/platform.h"

namespace kovra::pack {
namespace fs = std::filesystem;

Outcome<LauncherImage> read_launcher(const fs::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return failure("launcher " + bytes.error().message);
  LauncherImage launcher{std::move(*bytes), std::nullopt, "launcher " + shown_path(path)};
  if (launcher.bytes.size() < 2 || launcher.bytes[0] != 'M' || launcher.bytes[1] != 'Z') {
    return launcher.refuse("is not a Windows program");
  }
  if (auto pe = read_pe_image(header_region(launcher.bytes))) launcher.pe = std::move(*pe);
  // Where the launcher itself would look, so that a signed packed program is caught too.
  if (carries_package(launcher.bytes, launcher.pe ? &*launcher.pe : nullptr)) {
    return launcher.refuse("already carries a package");
  }
  return launcher;
}

Outcome<void> drop_signature(LauncherImage& launcher) {
  if (!launcher.pe) return {};
  auto dropped = drop_certificate_table(launcher.bytes, *launcher.pe);
  if (!dropped) return launcher.refuse(": " + dropped.error());
  return {};
}

}  // namespace kovra::pack
