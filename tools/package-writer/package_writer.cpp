// Package writing: raw DEFLATE through zlib, the stored-or-compressed choice, and the byte layout.
#include "package-writer/package_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "package/little_endian.h"

namespace kovra::writer {
namespace {

// zlib counts in uInt (32 bits): large inputs and outputs go through in pieces.
constexpr std::size_t kPiece = std::size_t{1} << 30;

// Owns one zlib stream from construction to destruction. run() ends that stream with Z_FINISH and
// nothing resets it, so an object serves a single run(). Copying is deleted because two copies
// would release the same zlib state twice.
class Deflater {
 public:
  explicit Deflater(int level) {
    // windowBits -15: raw DEFLATE, no wrapper and no checksum.
    int status = deflateInit2(&stream_, std::clamp(level, -1, 9), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    if (status != Z_OK) throw std::bad_alloc();  // the level is clamped, so only memory can be missing
  }
  ~Deflater() { deflateEnd(&stream_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  Bytes run(std::span<const std::uint8_t> content) {
    Bytes out;
    // A first guess of half the content plus 64 bytes: 5000 bytes of content start with 2564. The
    // 64 keeps the buffer from being empty, which the doubling below depends on.
    out.resize(std::min<std::size_t>(content.size() / 2 + 64, kPiece));
    std::size_t written = 0;
    std::size_t consumed = 0;
    for (;;) {
      std::size_t in_piece = std::min(content.size() - consumed, kPiece);
      stream_.next_in = const_cast<Bytef*>(content.data() + consumed);
      stream_.avail_in = static_cast<uInt>(in_piece);
      // Doubles a full buffer, by at most one piece at a time. Without free space deflate could
      // make no progress and the loop would not end.
      if (written == out.size()) out.resize(out.size() + std::min(out.size(), kPiece));
      std::size_t out_piece = std::min(out.size() - written, kPiece);
      stream_.next_out = out.data() + written;
      stream_.avail_out = static_cast<uInt>(out_piece);
      // True once everything still unread fits in this piece, and it stays true on later turns, as
      // Z_FINISH must be repeated until Z_STREAM_END. Empty content is last on the first turn.
      bool last = consumed + in_piece == content.size();
      int status = deflate(&stream_, last ? Z_FINISH : Z_NO_FLUSH);
      // zlib leaves the unused amounts in avail_in and avail_out, so the differences are what this
      // call really read and wrote. Unread input is offered again on the next turn.
      consumed += in_piece - stream_.avail_in;
      written += out_piece - stream_.avail_out;
      if (status == Z_STREAM_END) break;
      // Z_BUF_ERROR only says that this call could not go on; the next turn brings more room or
      // input.
      if (status != Z_OK && status != Z_BUF_ERROR) throw std::bad_alloc();
    }
    out.resize(written);
    return out;
  }

 private:
  z_stream stream_{};
};

}  // namespace

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Bytes deflate_raw(std::span<const std::uint8_t> content, int level) {
  Deflater deflater(level);
  return deflater.run(content);
}

PreparedEntry prepare_entry(std::string path, std::span<const std::uint8_t> content, int level) {
  PreparedEntry entry;
  entry.path = std::move(path);
  entry.content_size = content.size();
  Bytes stream = deflate_raw(content, level);
  // A stream as long as the content would read as stored data, so it must not be kept. One that
  // saves less than a tenth (an archive, a compressed image) is not worth inflating at every
  // first start either.
  if (stream.size() < content.size() - content.size() / 10) {
    entry.stored = std::move(stream);
  } else {
    entry.stored.assign(content.begin(), content.end());
  }
  return entry;
}

Header header_for(std::span<const PreparedEntry> entries, std::string app_name, std::string app_version,
                  std::string entry_script) {
  Header header;
  header.entry_count = static_cast<std::uint32_t>(entries.size());
  header.app_name = std::move(app_name);
  header.app_version = std::move(app_version);
  header.entry_script = std::move(entry_script);
  return header;
}

ByteWriter& ByteWriter::u32(std::uint32_t value) {
  append_le(bytes_, value, 4);
  return *this;
}

ByteWriter& ByteWriter::u64(std::uint64_t value) {
  append_le(bytes_, value, 8);
  return *this;
}

ByteWriter& ByteWriter::raw(std::span<const std::uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

ByteWriter& ByteWriter::raw(std::string_view bytes) { return raw(as_bytes(bytes)); }

// The length counts bytes, not characters: "ə" in UTF-8 is written with length 2.
ByteWriter& ByteWriter::string(std::string_view text) {
  return string_with_length(static_cast<std::uint32_t>(text.size()), text);
}

ByteWriter& ByteWriter::string_with_length(std::uint32_t length, std::string_view bytes) {
  u32(length);
  return raw(bytes);
}

// set_entry_count relies on this order: it finds the count 8 bytes into the payload, right after
// the magic.
ByteWriter& ByteWriter::header(const Header& header) {
  raw(kPayloadMagic);
  u32(header.entry_count);
  string(header.app_name);
  string(header.app_version);
  return string(header.entry_script);
}

ByteWriter& ByteWriter::entry(const PreparedEntry& entry) {
  return entry_record(entry.path, entry.content_size, entry.stored.size(), entry.stored);
}

ByteWriter& ByteWriter::entry_record(std::string_view path, std::uint64_t content_size, std::uint64_t stored_size,
                                     std::span<const std::uint8_t> data) {
  string(path);
  u64(content_size);
  u64(stored_size);
  return raw(data);
}

ByteWriter& ByteWriter::trailer(std::uint64_t payload_offset) {
  auto bytes = encode_trailer(payload_offset);
  return raw(bytes);
}

// An offset past the end grows the buffer, with zeros in the gap: offset 10 in a 4-byte buffer
// gives 14 bytes, of which 4 to 9 are zero.
ByteWriter& ByteWriter::put_u32_at(std::size_t offset, std::uint32_t value) {
  if (bytes_.size() < offset + 4) bytes_.resize(offset + 4);
  put_le(bytes_, offset, value, 4);
  return *this;
}

ByteWriter& ByteWriter::put_u64_at(std::size_t offset, std::uint64_t value) {
  if (bytes_.size() < offset + 8) bytes_.resize(offset + 8);
  put_le(bytes_, offset, value, 8);
  return *this;
}

// Only shortens; a size beyond the current one changes nothing.
ByteWriter& ByteWriter::truncate(std::size_t size) {
  if (size < bytes_.size()) bytes_.resize(size);
  return *this;
}

// The offset comes first and the magic last, so set_payload_offset can find the offset by counting
// back from the end of the package.
std::array<std::uint8_t, kTrailerSize> encode_trailer(std::uint64_t payload_offset) {
  std::array<std::uint8_t, kTrailerSize> bytes{};
  put_le(bytes, 0, payload_offset, 8);
  std::memcpy(bytes.data() + 8, kTrailerMagic.data(), kTrailerMagic.size());
  return bytes;
}

Bytes build_payload(const Header& header, std::span<const PreparedEntry> entries) {
  // The 4 is the entry count and the 12 the length fields of the three strings. The total only
  // sizes the reservation; a wrong one would cost reallocations, not change the bytes.
  std::size_t total = kPayloadMagic.size() + 4 + 12 + header.app_name.size() + header.app_version.size() +
                      header.entry_script.size();
  // 20 is the fixed part of a record: a 4-byte path length and two 8-byte sizes.
  for (const PreparedEntry& e : entries) total += 20 + e.path.size() + e.stored.size();
  Bytes initial;
  initial.reserve(total);
  ByteWriter out(std::move(initial));
  out.header(header);
  for (const PreparedEntry& e : entries) out.entry(e);
  return std::move(out).take();
}

void append_package(Bytes& launcher, std::span<const std::uint8_t> payload) {
  // Must be read before the inserts below, which change the launcher's size.
  std::uint64_t payload_offset = launcher.size();
  launcher.reserve(launcher.size() + payload.size() + kTrailerSize);
  launcher.insert(launcher.end(), payload.begin(), payload.end());
  auto trailer = encode_trailer(payload_offset);
  launcher.insert(launcher.end(), trailer.begin(), trailer.end());
}

// The outer % 8 turns a padding of 8 into 0: a size of 61 gets 3 zeros, a size of 64 none.
std::size_t padding_for(std::uint64_t unpadded_size) { return static_cast<std::size_t>((8 - unpadded_size % 8) % 8); }

// Record fields go through a temporary ByteWriter that dies with its statement, so a sink must use
// or copy a piece before it returns. After a refusal, the pieces already accepted stay with the
// sink.
bool write_payload(const Header& header, std::span<const PreparedEntry> entries, const ByteSink& sink) {
  if (!sink(ByteWriter().header(header).bytes())) return false;
  for (const PreparedEntry& entry : entries) {
    if (!sink(ByteWriter().string(entry.path).u64(entry.content_size).u64(entry.stored.size()).bytes())) return false;
    if (!sink(entry.stored)) return false;
  }
  return true;
}

bool write_package(std::uint64_t launcher_size, const Header& header, std::span<const PreparedEntry> entries,
                   const ByteSink& sink) {
  // Starts at the launcher's size because the padding aligns the whole file, not the payload
  // alone.
  std::uint64_t written = launcher_size;
  auto put = [&](std::span<const std::uint8_t> piece) {
    written += piece.size();
    return sink(piece);
  };
  if (!write_payload(header, entries, put)) return false;
  // The trailer is counted before it is written, since it follows the padding: with 45 bytes so
  // far and a 16-byte trailer the size is 61, so 3 zeros bring the file to 64.
  const Bytes padding(padding_for(written + kTrailerSize), 0);
  return put(padding) && put(encode_trailer(launcher_size));
}

Bytes build_package(std::span<const std::uint8_t> launcher, const Header& header,
                    std::span<const PreparedEntry> entries) {
  Bytes package(launcher.begin(), launcher.end());
  // The result can be ignored: this sink accepts every piece, and a failed allocation throws.
  write_package(launcher.size(), header, entries, [&](std::span<const std::uint8_t> piece) {
    package.insert(package.end(), piece.begin(), piece.end());
    return true;
  });
  return package;
}

void set_payload_offset(Bytes& package, std::uint64_t payload_offset) {
  if (package.size() < kTrailerSize) return;
  put_le(package, package.size() - kTrailerSize, payload_offset, 8);
}

void set_entry_count(Bytes& package, std::uint32_t entry_count) {
  if (package.size() < kTrailerSize) return;
  // The payload is found through the trailer, so call this before set_payload_offset puts a false
  // offset there.
  const std::uint64_t offset = LittleEndianBytes(package).u64(package.size() - kTrailerSize);
  // The first test keeps the subtraction in the second from wrapping. The 12 bytes are the magic
  // and the count, which must both lie before the trailer.
  if (offset > package.size() - kTrailerSize || package.size() - kTrailerSize - offset < 12) return;
  put_le(package, offset + 8, entry_count, 4);
}

}  // namespace kovra::writer
