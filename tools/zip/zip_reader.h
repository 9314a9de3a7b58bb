// Reading zip archives held whole in memory: the central directory, stored and deflated members,
// ZIP64 sizes and offsets, every CRC-32 checked. Used by kovra-pack for distributions and wheels.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace kovra::zip {

struct ZipError {
  std::string message;  // one line, without the archive's name
};

template <class T>
using ZipResult = std::expected<T, ZipError>;

struct ZipMember {
  std::string name;  // UTF-8, "/" between pieces, checked like a package entry path
  std::uint16_t method = 0;  // 0 stored, 8 deflated
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t data_offset = 0;  // where the member's stored bytes start in the archive
};

// The files of the archive in central-directory order; folder records are checked and left out.
// Refused: no or a damaged end record or central directory, archives split over disks,
// encryption, methods other than stored and deflated, sizes a member cannot have, data outside
// the archive, names that are not UTF-8, that would leave the extraction folder or name a
// device, and a name that appears twice.
ZipResult<std::vector<ZipMember>> read_zip_directory(std::span<const std::uint8_t> archive);

// A member's content, decompressed to exactly its recorded size and checked against its CRC-32.
ZipResult<std::vector<std::uint8_t>> read_zip_member(std::span<const std::uint8_t> archive, const ZipMember& member);

}  // namespace kovra::zip
