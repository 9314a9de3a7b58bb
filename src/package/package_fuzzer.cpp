// Fuzzes the payload decoder: any bytes as a payload, the header decoded and every entry walked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "package/package.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kovra::ByteBuffer payload;
  if (!payload.try_append(data, size)) return 0;
  auto package = kovra::decode_payload(std::move(payload));
  if (!package) return 0;
  std::span<const std::uint8_t> bytes = package->payload.bytes();
  kovra::PayloadCursor cursor = package->cursor;
  for (std::uint32_t i = 0; i < package->entry_count; ++i) {
    auto entry = kovra::read_next_entry(bytes, cursor);
    if (!entry) break;
    // The data must lie wholly inside the buffer: touch its first and last byte.
    if (!entry->data.empty()) {
      volatile std::uint8_t edge = entry->data.front();
      edge = entry->data.back();
      (void)edge;
    }
    if (cursor > bytes.size()) std::abort();
  }
  return 0;
}
