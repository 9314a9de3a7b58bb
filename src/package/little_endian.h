// Little-endian fields, the byte order of every format here (the package, PE, zip): one
// bounds-checked reader over bytes in memory, and the writes into a buffer or onto its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kovra {

// Every read is checked by asking has() first (the launcher's readers do, on every field); the
// reads themselves stay as small as a load, since the launcher carries them.
class LittleEndianBytes {
 public:
  explicit LittleEndianBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint64_t size() const { return bytes_.size(); }
  // Whether [at, at + count) lies inside, asked without forming a sum that could wrap.
  bool has(std::uint64_t at, std::uint64_t count) const { return at <= bytes_.size() && count <= bytes_.size() - at; }

  std::uint16_t u16(std::uint64_t at) const { return static_cast<std::uint16_t>(le(at, 2)); }
  std::uint32_t u32(std::uint64_t at) const { return static_cast<std::uint32_t>(le(at, 4)); }
  std::uint64_t u64(std::uint64_t at) const { return le(at, 8); }
  const std::uint8_t* at(std::uint64_t offset) const { return bytes_.data() + offset; }
  std::string_view text(std::uint64_t at, std::uint64_t count) const {
    if (!has(at, count)) return {};
    return {reinterpret_cast<const char*>(bytes_.data() + at), static_cast<std::size_t>(count)};
  }

 private:
  std::uint64_t le(std::uint64_t at, int count) const {
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes_[static_cast<std::size_t>(at) + i];
    return value;
  }
  std::span<const std::uint8_t> bytes_;
};

// The low `count` bytes of `value` at `at`, least significant first; the caller has checked that
// they fit.
inline void put_le(std::span<std::uint8_t> bytes, std::uint64_t at, std::uint64_t value, int count) {
  for (int i = 0; i < count; ++i) bytes[static_cast<std::size_t>(at) + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The same, appended.
inline void append_le(std::vector<std::uint8_t>& bytes, std::uint64_t value, int count) {
  for (int i = 0; i < count; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace kovra
