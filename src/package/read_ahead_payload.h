// The payload read from a file as the readers move on: one buffer holds the bytes read last,
// what a request shares with it is kept and only the rest is read, so no byte is read twice and
// no read goes past the payload. The platform supplies the raw read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/io_error.h"
#include "package/byte_buffer.h"
#include "package/package.h"

namespace kovra {

class ReadAheadPayload : public PayloadSource {
 public:
  // The first read is one page, which holds any usual header; later reads double up to the
  // largest, so a start that decodes only the header makes one small read and unpacking reads
  // in large ones.
  static constexpr std::size_t kFirstRead = 4096;
  static constexpr std::size_t kLargestRead = std::size_t{1} << 20;

  // Fingerprinted: every byte is hashed as it is handed out, while it is still in the buffer,
  // so the check costs no read of its own.
  explicit ReadAheadPayload(std::uint64_t size, bool fingerprinted = false) : size_(size) {
    if (fingerprinted) hasher_.emplace();
  }

  std::uint64_t size() const override { return size_; }
  Result<std::span<const std::uint8_t>> bytes(std::uint64_t at, std::size_t count) override;
  Result<Fingerprint> fingerprint_through(std::uint64_t end) override;

 protected:
  // Fills `into` from payload position `at` on, or stops at the end of the data: returns how
  // much came in. As the readers move on, each call starts where the last one ended, or later.
  virtual Result<std::size_t> read_at(std::uint64_t at, std::span<std::uint8_t> into) = 0;

 private:
  Result<std::span<const std::uint8_t>> serve(std::uint64_t at, std::size_t count);
  std::size_t keep_from(std::uint64_t at);
  void hash_served(std::uint64_t at, std::span<const std::uint8_t> served);
  Result<void> hash_up_to(std::uint64_t end);

  std::uint64_t size_;
  ByteBuffer window_;  // the payload bytes from window_at_ on
  std::uint64_t window_at_ = 0;
  std::size_t read_size_ = kFirstRead;
  std::optional<FingerprintHasher> hasher_;
  std::uint64_t hashed_to_ = 0;  // every byte before it has gone into the hasher
};

}  // namespace kovra
