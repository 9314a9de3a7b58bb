// Serving the readers' requests from one buffer that is refilled as they move on.
#include "package/read_ahead_payload.h"

#include <algorithm>
#include <cstring>

namespace kovra {

Result<std::span<const std::uint8_t>> ReadAheadPayload::bytes(std::uint64_t at, std::size_t count) {
  if (!hasher_) return serve(at, count);
  // Bytes a reader passed over are hashed first, so the digest never has a hole.
  auto caught_up = hash_up_to(at);
  if (!caught_up) return fail(caught_up.error());
  auto served = serve(at, count);
  if (served) hash_served(at, *served);
  return served;
}

Result<Fingerprint> ReadAheadPayload::fingerprint_through(std::uint64_t end) {
  if (!hasher_) return fail(IoError::from_kind(ErrorKind::InvalidData));
  if (!hasher_->ready()) return fail(IoError::from_kind(ErrorKind::OutOfMemory));
  auto caught_up = hash_up_to(end);
  if (!caught_up) return fail(caught_up.error());
  return hasher_->digest();
}

// What of a served piece lies past the bytes already hashed; pieces start at or before that point.
void ReadAheadPayload::hash_served(std::uint64_t at, std::span<const std::uint8_t> served) {
  if (at + served.size() <= hashed_to_) return;
  hasher_->add(served.subspan(static_cast<std::size_t>(hashed_to_ - at)));
  hashed_to_ = at + served.size();
}

Result<void> ReadAheadPayload::hash_up_to(std::uint64_t end) {
  while (hashed_to_ < end) {
    std::uint64_t count = std::min<std::uint64_t>(end - hashed_to_, kLargestRead);
    auto served = serve(hashed_to_, static_cast<std::size_t>(count));
    if (!served) return fail(served.error());
    hash_served(hashed_to_, *served);
  }
  return {};
}

Result<std::span<const std::uint8_t>> ReadAheadPayload::serve(std::uint64_t at, std::size_t count) {
  if (at >= window_at_ && at - window_at_ <= window_.size() && count <= window_.size() - (at - window_at_)) {
    return std::span<const std::uint8_t>(window_.data() + (at - window_at_), count);
  }
  // A piece of an entry checked before the file was found shorter: past the end now.
  if (at > size_ || count > size_ - at) return fail(IoError::from_kind(ErrorKind::UnexpectedEof));
  std::size_t kept = keep_from(at);
  std::uint64_t wanted = std::min<std::uint64_t>(std::max<std::uint64_t>(count, read_size_), size_ - at);
  if (!window_.try_reserve(static_cast<std::size_t>(wanted))) return fail(IoError::from_kind(ErrorKind::OutOfMemory));
  auto read = read_at(at + kept, std::span<std::uint8_t>(window_.spare(), static_cast<std::size_t>(wanted) - kept));
  if (!read) return fail(read.error());
  window_.commit(*read);
  read_size_ = std::min(read_size_ * 2, kLargestRead);
  // A file that shrank since it was sized ends the payload where its data ended.
  if (kept + *read < wanted) size_ = at + kept + *read;
  if (kept + *read < count) return fail(IoError::from_kind(ErrorKind::UnexpectedEof));
  return std::span<const std::uint8_t>(window_.data(), count);
}

// Moves what the buffer holds from `at` on to its front, and says how much that is.
std::size_t ReadAheadPayload::keep_from(std::uint64_t at) {
  std::size_t kept = 0;
  if (at >= window_at_ && at - window_at_ < window_.size()) {
    std::size_t from = static_cast<std::size_t>(at - window_at_);
    kept = window_.size() - from;
    std::memmove(window_.data(), window_.data() + from, kept);
  }
  window_.truncate(kept);
  window_at_ = at;
  return kept;
}

}  // namespace kovra
