// The launcher template as a build edits it: its bytes and its PE headers read once, then the
// certificate, resource and checksum steps all work on that one image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "package-writer/package_writer.h"
#include "package/pe_image.h"
#include "pe-image/resource_tree.h"
#include "platform/failure.h"

namespace kovra::pack {

struct LauncherImage {
  writer::Bytes bytes;
  // The headers as the launcher's reader finds them; none for a file that starts "MZ" but holds
  // no PE image it reads, which is copied as it is.
  std::optional<PeImage> pe;
  // "launcher \"PATH\"", put once in front of every refusal of this image's steps.
  std::string label;
  // The resources as the options have them, the settings still to come; none when the image's
  // resources cannot be read and nothing asked for them (unreadable then says why).
  std::optional<pe::ResourceTree> resources = std::nullopt;
  std::string unreadable = {};

  // What a step found wrong, with the file it is about: "launcher "x.exe" is not a PE image";
  // a text beginning with ':' is joined without a space.
  std::unexpected<Failure> refuse(std::string_view what) const {
    return failure(label + (what.starts_with(':') ? "" : " ") + std::string(what));
  }

  // The CheckSum field, summed over the final file once it is written.
  std::optional<std::uint64_t> checksum_offset() const {
    return pe ? std::optional<std::uint64_t>(pe->checksum_offset) : std::nullopt;
  }
};

// A launcher is a Windows program without a package of its own: packing onto a packed file
// would bury the first package unseen inside the second. Messages name the file.
Outcome<LauncherImage> read_launcher(const std::filesystem::path& path);

// The template as it is copied: a signed launcher's signature covers the launcher alone, so its
// certificate table goes; the program is signed again, if at all, once it is built.
Outcome<void> drop_signature(LauncherImage& launcher);

}  // namespace kovra::pack
