// The package's fingerprint: XXH3-128 of the payload from its magic through the last entry
// record, which kovra-pack stores in the program's settings and a cold start checks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kovra {

// The digest in XXH3's canonical byte order (high half first, each half big-endian), so that
// its hex text is the one xxhsum -H2 prints.
struct Fingerprint {
  std::array<std::uint8_t, 16> bytes{};
  bool operator==(const Fingerprint&) const = default;
};

// 32 lower-case hex digits.
std::string fingerprint_text(const Fingerprint& fingerprint);
// The text back; nothing for anything but 32 hex digits.
std::optional<Fingerprint> parse_fingerprint(std::string_view text);

// Takes bytes in order, in pieces of any size; the digest does not depend on the pieces.
class FingerprintHasher {
 public:
  // An unusable hasher (false from ready()) when its state cannot be had.
  FingerprintHasher();
  ~FingerprintHasher();
  FingerprintHasher(FingerprintHasher&&) noexcept;
  FingerprintHasher& operator=(FingerprintHasher&&) noexcept;
  FingerprintHasher(const FingerprintHasher&) = delete;
  FingerprintHasher& operator=(const FingerprintHasher&) = delete;

  bool ready() const { return state_ != nullptr; }
  void add(std::span<const std::uint8_t> bytes);
  Fingerprint digest() const;

 private:
  struct State;
  State* state_;
};

Fingerprint fingerprint_of(std::span<const std::uint8_t> bytes);

}  // namespace kovra
