// Little-endian reads for the resource readers, over bytes the caller has bounds-checked: the
// shared reader's fields under the names these readers use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "package/little_endian.h"

namespace kovra::pe {

inline std::uint32_t u16_at(std::span<const std::uint8_t> bytes, std::uint64_t at) { return LittleEndianBytes(bytes).u16(at); }
inline std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::uint64_t at) { return LittleEndianBytes(bytes).u32(at); }

}  // namespace kovra::pe
