// The package container appended to a launcher: trailer, payload header and entry records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/io_error.h"
#include "package/byte_buffer.h"
#include "package/fingerprint.h"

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

// A byte position in the payload.
using PayloadCursor = std::uint64_t;

// Where the readers take the payload's bytes from: a buffer in memory, or the launcher file,
// read piece by piece as the readers move on.
class PayloadSource {
 public:
  virtual ~PayloadSource() = default;
  // The payload's length: as the trailer gives it, or less once a read has found the file
  // ending early (it shrank since it was sized), which then reads as the end of the payload.
  virtual std::uint64_t size() const = 0;
  // The count bytes at `at`, which the caller has checked against size(); valid until the next
  // call. A file that ends first gives UnexpectedEof.
  virtual Result<std::span<const std::uint8_t>> bytes(std::uint64_t at, std::size_t count) = 0;
  // The fingerprint of the payload's bytes before `end`: those the readers took, in order, and
  // any of that range they passed over. InvalidData from a source that was not asked to keep one.
  virtual Result<Fingerprint> fingerprint_through(std::uint64_t end) {
    (void)end;
    return fail(IoError::from_kind(ErrorKind::InvalidData));
  }
};

class MemoryPayload final : public PayloadSource {
 public:
  explicit MemoryPayload(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  Result<std::span<const std::uint8_t>> bytes(std::uint64_t at, std::size_t count) override {
    return bytes_.subspan(static_cast<std::size_t>(at), count);
  }
  Result<Fingerprint> fingerprint_through(std::uint64_t end) override {
    return fingerprint_of(bytes_.first(static_cast<std::size_t>(end < bytes_.size() ? end : bytes_.size())));
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

struct PackageEntry {
  std::string path;
  std::uint64_t content_size = 0;
  std::uint64_t stored_size = 0;
  PayloadCursor data_at = 0;           // where the stored bytes begin
  std::span<const std::uint8_t> data;  // from a payload in memory: a view into it, never a copy
};

// One entry's stored bytes, handed over in pieces of at most piece_limit bytes.
class EntryData {
 public:
  static constexpr std::size_t kPieceLimit = std::size_t{1} << 20;
  EntryData(PayloadSource& payload, PayloadCursor at, std::uint64_t size, std::size_t piece_limit = kPieceLimit)
      : payload_(payload), at_(at), left_(size), piece_limit_(piece_limit) {}
  // The next piece; an empty one once every stored byte has been handed over.
  Result<std::span<const std::uint8_t>> next_piece();

 private:
  PayloadSource& payload_;
  PayloadCursor at_;
  std::uint64_t left_;
  std::size_t piece_limit_;
};

struct LoadedPackage {
  ByteBuffer payload;                     // the whole payload, where it was read into memory
  std::unique_ptr<PayloadSource> source;  // where the entries are read from: the file, or a view of payload
  std::uint32_t entry_count = 0;
  std::string app_name;
  std::string app_version;
  std::string entry_script;
  PayloadCursor cursor = 0;  // at the first entry record
};

// The launcher's start: the trailer and the header only. The file stays open in the result's
// source, and the entries are read from it only when they are unpacked; the file closes with
// the package. A fingerprinted source hashes every byte as the readers take it.
Result<LoadedPackage> open_package(std::u16string_view own_path, bool fingerprinted = false);

// The whole payload read into one buffer and the file closed before the header is decoded.
Result<LoadedPackage> load_package(std::u16string_view own_path);

// The trailer from the 16 bytes before the package's end, checked against that end (the file
// size, unless the program is signed).
Result<PackageTrailer> decode_trailer(std::span<const std::uint8_t, kTrailerSize> bytes, std::uint64_t file_size);

// Decodes the header of a payload already in memory; the buffer moves into the result.
Result<LoadedPackage> decode_payload(ByteBuffer payload);

// Decodes the header from the source (which the result does not take).
Result<LoadedPackage> decode_header(PayloadSource& payload);

Result<std::string> read_string(std::span<const std::uint8_t> payload, PayloadCursor& cursor);
Result<std::string> read_string(PayloadSource& payload, PayloadCursor& cursor);
Result<PackageEntry> read_next_entry(std::span<const std::uint8_t> payload, PayloadCursor& cursor);
// The record alone: its data are left in the source, at data_at.
Result<PackageEntry> read_next_entry(PayloadSource& payload, PayloadCursor& cursor);

// The own path as the file is opened: beyond the classic 260-unit limit and not yet prefixed,
// in the extended-length form (\\?\, or \\?\UNC\ for \\server\share).
std::u16string extended_length_path(std::u16string_view path);

}  // namespace kovra
