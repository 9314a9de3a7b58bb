// The package container appended to a launcher: trailer, payload header and entry records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "package/byte_buffer.h"
#include "report/io_error.h"

namespace kovra {

inline constexpr std::size_t kTrailerSize = 16;
inline constexpr std::string_view kTrailerMagic = "KOVRAPAK";
inline constexpr std::string_view kPayloadMagic = "KVRPAK01";

struct PackageTrailer {
  std::uint64_t payload_offset = 0;
};

struct PackageHeader {
  std::uint32_t entry_count = 0;
  std::string app_name;
  std::string app_version;
  std::string entry_script;
};

// A byte position in the payload buffer.
using PayloadCursor = std::uint64_t;

struct PackageEntry {
  std::string path;
  std::uint64_t content_size = 0;
  std::uint64_t stored_size = 0;
  std::span<const std::uint8_t> data;  // a view into the payload buffer, never a copy
};

struct LoadedPackage {
  ByteBuffer payload;
  std::uint32_t entry_count = 0;
  std::string app_name;
  std::string app_version;
  std::string entry_script;
  PayloadCursor cursor = 0;  // at the first entry record
};

// Reads the package from the launcher's own file.
Result<LoadedPackage> load_package(std::u16string_view own_path);

// The trailer from the 16 bytes before the package's end, checked against that end (the file
// size, unless the program is signed).
Result<PackageTrailer> decode_trailer(std::span<const std::uint8_t, kTrailerSize> bytes, std::uint64_t file_size);

// Decodes the header of a payload already in memory; the buffer moves into the result.
Result<LoadedPackage> decode_payload(ByteBuffer payload);

Result<std::string> read_string(std::span<const std::uint8_t> payload, PayloadCursor& cursor);
Result<PackageEntry> read_next_entry(std::span<const std::uint8_t> payload, PayloadCursor& cursor);

// The own path as the file is opened: beyond the classic 260-unit limit and not yet prefixed,
// in the extended-length form (\\?\, or \\?\UNC\ for \\server\share).
std::u16string extended_length_path(std::u16string_view path);

}  // namespace kovra
