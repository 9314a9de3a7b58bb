// Fuzzes the raw DEFLATE wrapper: any bytes either decode or fail with one of its two errors,
// a capped output fails only as out of memory, and the stream handed over in small pieces
// gives exactly what it gives whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cache/inflate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> stream(data, size);
  auto whole = kovra::inflate_raw(stream, size * 3);
  kovra::MemoryPayload payload(stream);
  kovra::EntryData pieces(payload, 0, size, size == 0 ? 1 : data[0] % 13 + 1);
  auto in_pieces = kovra::inflate_raw(pieces, size * 3);
  if (whole.has_value() != in_pieces.has_value()) std::abort();
  if (!whole && whole.error() != in_pieces.error()) std::abort();
  if (whole && (whole->size() != in_pieces->size() ||
                (whole->size() && std::memcmp(whole->data(), in_pieces->data(), whole->size())))) {
    std::abort();
  }
  if (!whole) {
    auto kind = whole.error().kind();
    if (kind != kovra::ErrorKind::InvalidData && kind != kovra::ErrorKind::OutOfMemory) std::abort();
    if (kind == kovra::ErrorKind::InvalidData && whole.error().message() != kovra::texts::kNotInflated) std::abort();
    return 0;
  }
  // The same stream with a cap below its output length runs out of room; at its length it decodes the same.
  std::size_t length = whole->size();
  auto exact = kovra::inflate_raw(stream, 0, length);
  if (!exact || exact->size() != length || (length && std::memcmp(exact->data(), whole->data(), length))) std::abort();
  if (length > 0) {
    auto short_by_one = kovra::inflate_raw(stream, 0, length - 1);
    if (short_by_one || short_by_one.error().kind() != kovra::ErrorKind::OutOfMemory) std::abort();
  }
  return 0;
}
