// Fuzzes the raw DEFLATE wrapper: any bytes either decode or fail with one of its two errors,
// and a capped output fails only as out of memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cache/inflate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> stream(data, size);
  auto whole = kovra::inflate_raw(stream, size * 3);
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
