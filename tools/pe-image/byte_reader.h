// Little-endian reads for the resource readers, over bytes the caller has bounds-checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kovra::pe {

inline std::uint32_t u16_at(std::span<const std::uint8_t> bytes, std::uint64_t at) {
  const std::size_t i = static_cast<std::size_t>(at);
  return static_cast<std::uint32_t>(bytes[i] | (bytes[i + 1] << 8));
}

inline std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::uint64_t at) {
  return u16_at(bytes, at) | (u16_at(bytes, at + 2) << 16);
}

}  // namespace kovra::pe
