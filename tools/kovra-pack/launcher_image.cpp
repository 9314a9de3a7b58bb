// Reading the launcher template once, and the first edit of it: its certificate table cut.
#include "launcher_image.h"

#include "file_io.h"
#include "package/package_end.h"
#include "package_file.h"
#include "pe-image/certificate_table.h"
#include "platform.h"

namespace kovra::pack {
namespace fs = std::filesystem;

Outcome<LauncherImage> read_launcher(const fs::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return failure("launcher " + bytes.error().message);
  if (bytes->size() < 2 || (*bytes)[0] != 'M' || (*bytes)[1] != 'Z') {
    return failure("launcher " + shown_path(path) + " is not a Windows program");
  }
  LauncherImage launcher{std::move(*bytes), std::nullopt};
  if (auto pe = read_pe_image(header_region(launcher.bytes))) launcher.pe = std::move(*pe);
  // Where the launcher itself would look, so that a signed packed program is caught too.
  if (carries_package(launcher.bytes, launcher.pe ? &*launcher.pe : nullptr)) {
    return failure("launcher " + shown_path(path) + " already carries a package");
  }
  return launcher;
}

Outcome<void> drop_signature(LauncherImage& launcher, const fs::path& path) {
  if (!launcher.pe) return {};
  auto dropped = drop_certificate_table(launcher.bytes, *launcher.pe);
  if (!dropped) return failure("launcher " + shown_path(path) + ": " + dropped.error());
  return {};
}

}  // namespace kovra::pack
