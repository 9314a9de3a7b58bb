// Decoding the package container from bytes already in memory: trailer, header, strings, entries.
#include "package/package.h"

#include <cstring>
#include <utility>

#include "base/long_path.h"
#include "base/unicode.h"
#include "package/little_endian.h"

namespace kovra {
namespace {

// A field of `count` bytes the caller has bounds-checked.
std::uint64_t read_le(const std::uint8_t* at, int count) {
  const LittleEndianBytes field(std::span(at, static_cast<std::size_t>(count)));
  // Any count but 8 reads four bytes, so callers pass only 4 or 8.
  return count == 8 ? field.u64(0) : field.u32(0);
}

// cursor + count <= size, asked without ever forming a sum that could wrap.
bool fits(std::uint64_t size, std::uint64_t cursor, std::uint64_t count) {
  // The first test keeps size - cursor from going below zero. With size 20, cursor 18 and a count
  // of 2^64 - 1, the sum would wrap to 17 and pass; here the count is compared with 2 and refused.
  return cursor <= size && count <= size - cursor;
}

IoError end_of_file() { return IoError::from_kind(ErrorKind::UnexpectedEof); }

}  // namespace

Result<PackageTrailer> decode_trailer(std::span<const std::uint8_t, kTrailerSize> bytes, std::uint64_t file_size) {
  // Must come before the subtraction below, which would wrap for a file shorter than a trailer.
  if (file_size < kTrailerSize) return fail(IoError::from_kind(ErrorKind::InvalidData));
  if (std::memcmp(bytes.data() + 8, kTrailerMagic.data(), kTrailerMagic.size()) != 0) {
    return fail(IoError::with_message(ErrorKind::InvalidData, texts::kNoPayload));
  }
  PackageTrailer trailer;
  // The offset fills the first 8 bytes, the magic the last 8. In a 100-byte file the largest
  // offset accepted is 84, which leaves an empty payload for decode_header to refuse.
  trailer.payload_offset = read_le(bytes.data(), 8);
  // An offset inside the trailer or past the file points at no payload at all.
  if (trailer.payload_offset > file_size - kTrailerSize) {
    return fail(IoError::with_message(ErrorKind::InvalidData, texts::kPayloadDamaged));
  }
  return trailer;
}

Result<LoadedPackage> decode_header(PayloadSource& payload) {
  IoError damaged = IoError::with_message(ErrorKind::InvalidData, texts::kPayloadDamaged);
  if (payload.size() < kPayloadMagic.size()) return fail(damaged);
  auto magic = payload.bytes(0, kPayloadMagic.size());
  // A file that ends inside the magic is reported as damaged, like a wrong magic; other read
  // errors pass through unchanged.
  if (!magic) return fail(magic.error().kind() == ErrorKind::UnexpectedEof ? damaged : magic.error());
  if (std::memcmp(magic->data(), kPayloadMagic.data(), kPayloadMagic.size()) != 0) return fail(damaged);
  // 8 bytes of magic and 4 of entry count. From here on a short payload is UnexpectedEof, no
  // longer damaged.
  if (payload.size() < 12) return fail(end_of_file());
  auto count = payload.bytes(8, 4);
  if (!count) return fail(count.error());

  LoadedPackage package;
  package.entry_count = static_cast<std::uint32_t>(read_le(count->data(), 4));
  PayloadCursor cursor = 12;
  // The strings lie in this order with nothing between them, so each read starts where the last
  // one left the cursor.
  for (std::string* field : {&package.app_name, &package.app_version, &package.entry_script}) {
    auto text = read_string(payload, cursor);
    if (!text) return fail(text.error());
    *field = std::move(*text);
  }
  package.cursor = cursor;
  return package;
}

Result<LoadedPackage> decode_payload(ByteBuffer payload) {
  // This view serves the header only. The source kept in the result is built after the move, over
  // the buffer the result then owns.
  MemoryPayload bytes(payload.bytes());
  auto package = decode_header(bytes);
  if (!package) return package;
  package->payload = std::move(payload);
  package->source = std::make_unique<MemoryPayload>(package->payload.bytes());
  return package;
}

Result<std::string> read_string(PayloadSource& payload, PayloadCursor& cursor) {
  if (!fits(payload.size(), cursor, 4)) return fail(end_of_file());
  auto prefix = payload.bytes(cursor, 4);
  if (!prefix) return fail(prefix.error());
  // Taken out of the prefix before the next bytes() call, which may invalidate that span.
  std::uint64_t length = read_le(prefix->data(), 4);
  cursor += 4;
  // Checked before the string is allocated, so a damaged length cannot ask for more than the
  // payload holds.
  if (!fits(payload.size(), cursor, length)) return fail(end_of_file());
  auto bytes = payload.bytes(cursor, static_cast<std::size_t>(length));
  if (!bytes) return fail(bytes.error());
  std::string text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // A 3-byte string at cursor 12 moves it to 16, then 19. After a failure the cursor may already
  // have moved, so it is no place to resume from.
  cursor += length;
  if (!is_valid_utf8(text)) return fail(IoError::from_kind(ErrorKind::InvalidData));
  return text;
}

Result<std::string> read_string(std::span<const std::uint8_t> payload, PayloadCursor& cursor) {
  MemoryPayload bytes(payload);
  return read_string(bytes, cursor);
}

Result<PackageEntry> read_next_entry(PayloadSource& payload, PayloadCursor& cursor) {
  auto path = read_string(payload, cursor);
  if (!path) return fail(path.error());
  if (!fits(payload.size(), cursor, 16)) return fail(end_of_file());
  auto sizes = payload.bytes(cursor, 16);
  if (!sizes) return fail(sizes.error());

  PackageEntry entry;
  entry.path = std::move(*path);
  entry.content_size = read_le(sizes->data(), 8);
  entry.stored_size = read_le(sizes->data() + 8, 8);
  cursor += 16;
  // The stored bytes are only checked to fit and then stepped over. With the cursor at 40 and a
  // stored size of 100, data_at is 40 and the next record starts at 140.
  if (!fits(payload.size(), cursor, entry.stored_size)) return fail(end_of_file());
  entry.data_at = cursor;
  cursor += entry.stored_size;
  return entry;
}

Result<PackageEntry> read_next_entry(std::span<const std::uint8_t> payload, PayloadCursor& cursor) {
  MemoryPayload bytes(payload);
  auto entry = read_next_entry(bytes, cursor);
  if (entry) {
    // The other overload has proved this range lies within the payload, so neither cast can
    // truncate. The view is valid only as long as the caller's bytes.
    entry->data = payload.subspan(static_cast<std::size_t>(entry->data_at), static_cast<std::size_t>(entry->stored_size));
  }
  return entry;
}

Result<std::span<const std::uint8_t>> EntryData::next_piece() {
  // 16 bytes left with a limit of 7 come out as 7, 7 and 2, then an empty piece.
  std::size_t count = left_ < piece_limit_ ? static_cast<std::size_t>(left_) : piece_limit_;
  if (count == 0) return std::span<const std::uint8_t>();
  auto piece = payload_.bytes(at_, count);
  if (!piece) return piece;
  // Advanced only after a successful read, so a failed piece leaves the position where it was.
  at_ += count;
  left_ -= count;
  return piece;
}

std::u16string extended_length_path(std::u16string_view path) {
  constexpr std::size_t kClassicLimit = 260;  // MAX_PATH, terminator included
  // size() leaves out the terminator: 259 units still fit the limit, 260 need the prefix.
  return path.size() < kClassicLimit ? std::u16string(path) : with_long_path_prefix(path);
}

}  // namespace kovra
