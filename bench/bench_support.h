// What the Windows benchmarks share besides the test support (files, folders, programs run): a
// launcher given the settings kovra-pack would write.
#pragma once

#include <string>

#include "base/unicode.h"
#include "package-writer/package_writer.h"
#include "package/fingerprint.h"
#include "package/program_settings.h"
#include "pe-image/resource_section.h"
#include "support/process.h"

namespace kovra::bench {

namespace w = kovra::writer;

// The launcher with the settings kovra-pack would give it: the payload's fingerprint and the
// interpreter's DLL.
inline w::Bytes with_settings(const w::Bytes& launcher, const w::Bytes& payload, bool keep_old_versions = false) {
  kovra::ProgramSettings settings;
  settings.present = true;
  settings.fingerprint = kovra::fingerprint_of(payload);
  settings.interpreter_dll = "python38.dll";
  settings.keep_old_versions = keep_old_versions;
  const std::string text = kovra::checked_program_settings_text(settings);  // as kovra-pack writes them
  auto tree = kovra::pe::read_image_resources(launcher);
  kovra::pe::ResourceId name;
  name.named = true;
  name.text = kovra::utf8_to_utf16(kovra::kSettingsResourceName);
  kovra::pe::put_resource(*tree, {kovra::pe::ResourceId::of(kovra::pe::kRawDataType), name, 0, 0, w::Bytes(text.begin(), text.end())});
  return *kovra::pe::write_image_resources(launcher, *tree);
}

}  // namespace kovra::bench
