// XXH3-128 through Debian's header-only xxhash, compiled into this one file.
#include "package/fingerprint.h"

#include <utility>

// Without its inlining hints (and built for size, see CMakeLists.txt) XXH3 takes about 6 KiB of
// the launcher instead of about 20, at no cost that a cold start shows.
#define XXH_INLINE_ALL
#define XXH_NO_INLINE_HINTS 1
#include <xxhash.h>

namespace kovra {
namespace {

Fingerprint from_hash(XXH128_hash_t hash) {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, hash);
  Fingerprint fingerprint;
  for (std::size_t i = 0; i < fingerprint.bytes.size(); ++i) fingerprint.bytes[i] = canonical.digest[i];
  return fingerprint;
}

}  // namespace

struct FingerprintHasher::State {
  XXH3_state_t* xxh;
};

FingerprintHasher::FingerprintHasher() : state_(nullptr) {
  XXH3_state_t* xxh = XXH3_createState();
  if (xxh == nullptr) return;
  XXH3_128bits_reset(xxh);
  state_ = new State{xxh};
}

FingerprintHasher::~FingerprintHasher() {
  if (state_ == nullptr) return;
  XXH3_freeState(state_->xxh);
  delete state_;
}

FingerprintHasher::FingerprintHasher(FingerprintHasher&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}

FingerprintHasher& FingerprintHasher::operator=(FingerprintHasher&& other) noexcept {
  if (this != &other) {
    FingerprintHasher gone(std::move(*this));
    state_ = std::exchange(other.state_, nullptr);
  }
  return *this;
}

void FingerprintHasher::add(std::span<const std::uint8_t> bytes) {
  if (state_ != nullptr && !bytes.empty()) XXH3_128bits_update(state_->xxh, bytes.data(), bytes.size());
}

Fingerprint FingerprintHasher::digest() const {
  if (state_ == nullptr) return Fingerprint{};
  return from_hash(XXH3_128bits_digest(state_->xxh));
}

// Through the streaming form, so that the launcher links one of XXH3's two code paths only.
Fingerprint fingerprint_of(std::span<const std::uint8_t> bytes) {
  FingerprintHasher hasher;
  hasher.add(bytes);
  return hasher.digest();
}

std::optional<Fingerprint> parse_fingerprint(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Fingerprint fingerprint;
  if (text.size() != 2 * fingerprint.bytes.size()) return std::nullopt;
  for (std::size_t i = 0; i < fingerprint.bytes.size(); ++i) {
    int high = digit(text[2 * i]);
    int low = digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    fingerprint.bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return fingerprint;
}

}  // namespace kovra
