// Holds our DEFLATE decoder to zlib's. The first byte picks the mode: data compressed by zlib at
// the level, strategy, window and memory level the next bytes choose must decode to itself; or
// the bytes, as they are, must be accepted by both decoders with the same output, or by neither.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cache/inflate.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes zlib_deflate(const std::uint8_t* data, std::size_t size, int level, int strategy, int window, int memory) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -window, memory, strategy) != Z_OK) std::abort();
  Bytes out(deflateBound(&z, size) + 16);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// zlib's raw inflate through the final block, bytes after it ignored; false where it refuses.
bool zlib_inflate(const std::uint8_t* data, std::size_t size, Bytes& out) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) std::abort();
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  std::uint8_t chunk[1 << 15];
  int status;
  do {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    status = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    // Arbitrary bytes can be a stream of matches that never ends: past this, both must refuse.
    if (out.size() > (std::size_t{1} << 24)) status = Z_DATA_ERROR;
  } while (status == Z_OK);
  inflateEnd(&z);
  return status == Z_STREAM_END;
}

bool same(const kovra::ByteBuffer& ours, const std::uint8_t* data, std::size_t size) {
  return ours.size() == size && (size == 0 || std::memcmp(ours.data(), data, size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::uint8_t mode = data[0];
  if (mode & 1) {
    static constexpr int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    int level = data[1] % 10;
    int strategy = kStrategies[data[2] % 5];
    int window = 9 + data[3] % 7;
    int memory = 1 + (mode >> 1) % 9;
    const std::uint8_t* content = data + 4;
    std::size_t length = size - 4;
    Bytes stream = zlib_deflate(content, length, level, strategy, window, memory);
    auto ours = kovra::inflate_raw(stream, data[1] & 0x80 ? 0 : length);
    if (!ours || !same(*ours, content, length)) std::abort();
    return 0;
  }
  const std::uint8_t* stream = data + 1;
  std::size_t length = size - 1;
  Bytes theirs;
  bool zlib_accepts = zlib_inflate(stream, length, theirs);
  auto ours = kovra::inflate_raw(std::span<const std::uint8_t>(stream, length), 0,
                                 zlib_accepts ? SIZE_MAX : std::size_t{1} << 24);
  if (zlib_accepts != ours.has_value()) std::abort();
  if (ours && !same(*ours, theirs.data(), theirs.size())) std::abort();
  return 0;
}
