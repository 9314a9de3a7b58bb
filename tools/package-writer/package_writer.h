// Writes application packages: entries prepared one by one (in parallel if wanted), a payload,
// and the trailer appended to launcher bytes; plus a byte builder for deliberately broken packages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "package/package.h"

namespace kovra::writer {

using Bytes = std::vector<std::uint8_t>;

// The format's constants are the reader's own.
using kovra::kPayloadMagic;
using kovra::kTrailerMagic;
using kovra::kTrailerSize;

// Raw DEFLATE (no zlib or gzip wrapper, no checksum). level: 0 to 9, or -1 for zlib's default;
// others are clamped. Like any vector, throws std::bad_alloc when memory runs out.
Bytes deflate_raw(std::span<const std::uint8_t> content, int level);

// One entry ready to be written: stored holds the DEFLATE stream, or the content itself when the
// stream would not be shorter (equal sizes are how a reader tells stored data apart).
struct PreparedEntry {
  std::string path;
  std::uint64_t content_size = 0;
  Bytes stored;

  bool is_stored_unencoded() const { return stored.size() == content_size; }
};

// Safe to call from several threads at once, one entry per call.
PreparedEntry prepare_entry(std::string path, std::span<const std::uint8_t> content, int level);

struct Header {
  std::uint32_t entry_count = 0;  // written as given: set it to the number of entries that follow
  std::string app_name;
  std::string app_version;
  std::string entry_script;
};

// Header for exactly these entries.
Header header_for(std::span<const PreparedEntry> entries, std::string app_name, std::string app_version,
                  std::string entry_script);

// Little-endian byte builder. Everything a package holds can be written with it, and so can every
// way of getting one wrong: any length field, any count, any offset, a cut at any byte.
class ByteWriter {
 public:
  ByteWriter() = default;
  explicit ByteWriter(Bytes initial) : bytes_(std::move(initial)) {}

  ByteWriter& u32(std::uint32_t value);
  ByteWriter& u64(std::uint64_t value);
  ByteWriter& raw(std::span<const std::uint8_t> bytes);
  ByteWriter& raw(std::string_view bytes);
  // A string with its true length.
  ByteWriter& string(std::string_view text);
  // A string whose length field says length, followed by the given bytes whatever their count.
  ByteWriter& string_with_length(std::uint32_t length, std::string_view bytes);

  ByteWriter& header(const Header& header);
  ByteWriter& entry(const PreparedEntry& entry);
  // An entry record with sizes as given and the data bytes as given, e.g. stored_size near 2^64.
  ByteWriter& entry_record(std::string_view path, std::uint64_t content_size, std::uint64_t stored_size,
                           std::span<const std::uint8_t> data);
  // payload_offset and "KOVRAPAK".
  ByteWriter& trailer(std::uint64_t payload_offset);

  // Overwrite bytes already written, e.g. a payload's entry_count or a trailer's payload_offset.
  ByteWriter& put_u32_at(std::size_t offset, std::uint32_t value);
  ByteWriter& put_u64_at(std::size_t offset, std::uint64_t value);
  ByteWriter& truncate(std::size_t size);

  std::size_t size() const { return bytes_.size(); }
  const Bytes& bytes() const& { return bytes_; }
  Bytes take() && { return std::move(bytes_); }

 private:
  Bytes bytes_;
};

// Trailer bytes for a Payload that starts at payload_offset.
std::array<std::uint8_t, kTrailerSize> encode_trailer(std::uint64_t payload_offset);

// The payload: header, then the entries in order.
Bytes build_payload(const Header& header, std::span<const PreparedEntry> entries);

// Appends payload and trailer to the launcher bytes, nothing between them; payload_offset is the
// launcher's size before. For payloads built by hand, whatever they hold.
void append_package(Bytes& launcher, std::span<const std::uint8_t> payload);

// Takes one piece of the output after another; false stops the writing.
using ByteSink = std::function<bool(std::span<const std::uint8_t>)>;

// The zeros after the last entry, which readers never look at, that make a file of
// `unpadded_size` bytes (trailer included) a multiple of 8 long: a signer then appends its table
// without padding of its own.
std::size_t padding_for(std::uint64_t unpadded_size);

// The payload as write_package writes it, from its magic through the last entry, piece by piece:
// what the payload's fingerprint is taken over. False when the sink refused a piece.
bool write_payload(const Header& header, std::span<const PreparedEntry> entries, const ByteSink& sink);

// Everything a package adds after a launcher of `launcher_size` bytes, in order and piece by
// piece, so that no second copy of the stored bytes is made: the header, each entry record and its
// bytes, the padding, the trailer. What kovra-pack writes; false when the sink refused a piece.
bool write_package(std::uint64_t launcher_size, const Header& header, std::span<const PreparedEntry> entries,
                   const ByteSink& sink);

// The launcher with the package appended, byte for byte as kovra-pack writes it.
Bytes build_package(std::span<const std::uint8_t> launcher, const Header& header,
                    std::span<const PreparedEntry> entries);

// For damaging a finished package: the payload_offset in its trailer, the entry_count of its payload.
void set_payload_offset(Bytes& package, std::uint64_t payload_offset);
void set_entry_count(Bytes& package, std::uint32_t entry_count);  // uses the offset in the trailer

std::span<const std::uint8_t> as_bytes(std::string_view text);

}  // namespace kovra::writer
