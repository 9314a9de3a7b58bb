// An owned byte buffer whose growth reports failure instead of throwing, so that a buffer
// that cannot be had becomes OutOfMemory rather than a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <utility>

namespace kovra {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(ByteBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
      std::free(data_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer() { std::free(data_); }

  // Makes room for at least capacity bytes in all; false when the memory cannot be had.
  [[nodiscard]] bool try_reserve(std::size_t capacity) {
    if (capacity <= capacity_) return true;
    void* grown = std::realloc(data_, capacity);
    if (grown == nullptr) return false;
    data_ = static_cast<std::uint8_t*>(grown);
    capacity_ = capacity;
    return true;
  }

  [[nodiscard]] bool try_append(const void* bytes, std::size_t count) {
    if (count == 0) return true;
    if (count > SIZE_MAX - size_) return false;
    if (size_ + count > capacity_ && !try_reserve(grown_capacity(size_ + count))) return false;
    std::memcpy(data_ + size_, bytes, count);
    size_ += count;
    return true;
  }

  // For filling the spare capacity in place (a read, an inflate): the caller says how much it wrote.
  std::uint8_t* spare() { return data_ + size_; }
  std::size_t spare_size() const { return capacity_ - size_; }
  void commit(std::size_t count) { size_ += count; }
  // Keeps the first count bytes and the capacity.
  void truncate(std::size_t count) { size_ = count < size_ ? count : size_; }

  const std::uint8_t* data() const { return data_; }
  std::uint8_t* data() { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  static std::size_t grown_capacity(std::size_t needed) {
    std::size_t doubled = SIZE_MAX / 2 < needed ? needed : needed * 2;
    return doubled < 4096 ? 4096 : doubled;
  }

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace kovra
