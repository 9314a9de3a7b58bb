// The tail as a ring of fixed size: a child writing without end costs one copy per byte.
#include "run/output_tail.h"

#include <cstring>

namespace kovra {

void OutputTail::append(std::string_view bytes) {
  total_ += bytes.size();
  if (bytes.size() > capacity_) bytes.remove_prefix(bytes.size() - capacity_);
  std::size_t at = static_cast<std::size_t>((total_ - bytes.size()) % capacity_);
  std::size_t first = bytes.size() < capacity_ - at ? bytes.size() : capacity_ - at;
  std::memcpy(ring_.get() + at, bytes.data(), first);
  std::memcpy(ring_.get(), bytes.data() + first, bytes.size() - first);
}

std::string OutputTail::text() const {
  if (total_ <= capacity_) return std::string(ring_.get(), static_cast<std::size_t>(total_));
  std::size_t at = static_cast<std::size_t>(total_ % capacity_);
  std::string text(ring_.get() + at, capacity_ - at);
  text.append(ring_.get(), at);
  return text;
}

}  // namespace kovra
