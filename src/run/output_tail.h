// The last bytes of a stream, kept while it flows: what a failed application's box shows of
// what it wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kovra {

class OutputTail {
 public:
  explicit OutputTail(std::size_t capacity) : ring_(new char[capacity]), capacity_(capacity) {}

  void append(std::string_view bytes);
  // At most the capacity's worth of the latest bytes, oldest first.
  std::string text() const;
  // Earlier bytes were let go, so the text may begin inside a line.
  bool cut() const { return total_ > capacity_; }

 private:
  std::unique_ptr<char[]> ring_;  // the next byte goes to total_ modulo the capacity
  std::size_t capacity_;
  std::uint64_t total_ = 0;
};

}  // namespace kovra
