// Raw DEFLATE through zlib, into a ByteBuffer that grows until the stream ends or memory runs out.
#include "cache/inflate.h"

#include <zlib.h>

#include <algorithm>

namespace kovra {
namespace {

constexpr std::size_t kSmallestReservation = 4096;
constexpr std::size_t kSmallestGrowth = 64 * 1024;
// A hint above this is not trusted for the first reservation: content_size comes from the
// package unchecked, and a wild value must not turn into a failed allocation.
constexpr std::uint64_t kLargestTrustedHint = std::uint64_t{1} << 30;
constexpr std::size_t kMaxChunk = std::numeric_limits<uInt>::max();

IoError not_inflated() { return IoError::with_message(ErrorKind::InvalidData, texts::kNotInflated); }
IoError out_of_memory() { return IoError::from_kind(ErrorKind::OutOfMemory); }

struct InflateStream {
  z_stream stream{};
  bool open = false;
  ~InflateStream() {
    if (open) inflateEnd(&stream);
  }
};

// Doubles the capacity, never past the cap.
bool grow(ByteBuffer& out, std::size_t cap) {
  if (out.capacity() >= cap) return false;
  std::size_t wanted = out.capacity() > cap / 2 ? cap : std::min(cap, std::max(out.capacity() * 2, kSmallestGrowth));
  return out.try_reserve(wanted);
}

}  // namespace

Result<ByteBuffer> inflate_raw(std::span<const std::uint8_t> data, std::uint64_t size_hint, std::size_t output_cap) {
  ByteBuffer out;
  // One byte more than the hint lets the stream end be seen without growing a full buffer.
  std::uint64_t first = std::clamp<std::uint64_t>(size_hint + 1, kSmallestReservation, kLargestTrustedHint);
  // Not an error when it fails: growth below asks again in smaller steps.
  if (!out.try_reserve(static_cast<std::size_t>(std::min<std::uint64_t>(first, output_cap)))) {
    if (!out.try_reserve(std::min(kSmallestReservation, output_cap))) return fail(out_of_memory());
  }

  InflateStream z;
  int status = inflateInit2(&z.stream, -MAX_WBITS);  // negative window bits: raw DEFLATE
  if (status == Z_MEM_ERROR) return fail(out_of_memory());
  if (status != Z_OK) return fail(not_inflated());
  z.open = true;

  std::span<const std::uint8_t> input = data;
  std::uint8_t no_room = 0;  // where zlib may point when the buffer is full and cannot grow
  for (;;) {
    // A full buffer that cannot grow still gets one call: the end of the stream needs no room.
    bool stuck = out.spare_size() == 0 && !grow(out, output_cap);
    // zlib counts in 32 bits: feed and drain at most that much per call.
    uInt in_chunk = static_cast<uInt>(std::min(input.size(), kMaxChunk));
    uInt out_chunk = stuck ? 0 : static_cast<uInt>(std::min(out.spare_size(), kMaxChunk));
    z.stream.next_in = const_cast<Bytef*>(input.data());
    z.stream.avail_in = in_chunk;
    z.stream.next_out = stuck ? &no_room : out.spare();
    z.stream.avail_out = out_chunk;
    status = inflate(&z.stream, Z_NO_FLUSH);
    input = input.subspan(in_chunk - z.stream.avail_in);
    out.commit(out_chunk - z.stream.avail_out);
    switch (status) {
      case Z_STREAM_END:
        return out;  // whatever input is left follows the final block
      case Z_OK:  // progress, perhaps without output: the next call tells
        break;
      case Z_BUF_ERROR:
        // No progress: the output is full (grow and go on) or the input ended before the final block.
        if (stuck) return fail(out_of_memory());
        if (z.stream.avail_out != 0) return fail(not_inflated());
        break;
      case Z_MEM_ERROR:
        return fail(out_of_memory());
      default:  // Z_DATA_ERROR, Z_NEED_DICT, Z_STREAM_ERROR
        return fail(not_inflated());
    }
  }
}

Result<EntryBytes> decode_entry_data(std::span<const std::uint8_t> data, std::uint64_t content_size,
                                     std::uint64_t stored_size, std::size_t output_cap) {
  EntryBytes result;
  if (content_size == stored_size) {
    result.bytes = data;
    return result;
  }
  auto inflated = inflate_raw(data, content_size, output_cap);
  if (!inflated) return fail(inflated.error());
  result.owned = std::move(*inflated);
  result.bytes = result.owned.bytes();
  return result;
}

}  // namespace kovra
