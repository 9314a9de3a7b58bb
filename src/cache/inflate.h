// Raw DEFLATE decompression of one whole in-memory stream, and the decoding of an entry's data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "base/io_error.h"
#include "package/byte_buffer.h"
#include "package/package.h"

namespace kovra {

// Decompresses one raw DEFLATE stream (no zlib or gzip wrapper) through its final block; bytes
// after it are ignored. The output grows without limit; every decoder failure, empty data
// included, is InvalidData "açılmadı", and a buffer that cannot grow is OutOfMemory.
// size_hint is only the first reservation. output_cap lets a test make growth fail: output
// beyond it is treated exactly like memory that cannot be had.
Result<ByteBuffer> inflate_raw(std::span<const std::uint8_t> data, std::uint64_t size_hint = 0,
                               std::size_t output_cap = std::numeric_limits<std::size_t>::max());

// The same for a stream taken piece by piece; an error in getting a piece is returned as it is.
Result<ByteBuffer> inflate_raw(EntryData& data, std::uint64_t size_hint = 0,
                               std::size_t output_cap = std::numeric_limits<std::size_t>::max());

// An entry's file bytes: a view of the stored data when the two sizes are equal, else the
// decompressed output, owned here (bytes then points into owned).
struct EntryBytes {
  ByteBuffer owned;
  std::span<const std::uint8_t> bytes;
};

Result<EntryBytes> decode_entry_data(std::span<const std::uint8_t> data, std::uint64_t content_size,
                                     std::uint64_t stored_size,
                                     std::size_t output_cap = std::numeric_limits<std::size_t>::max());

}  // namespace kovra
