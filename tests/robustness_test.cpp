// In process: a DEFLATE bomb meets memory that runs out. The cap of decode_entry_data stands in
// for a machine whose memory ends there, so the out-of-memory path is shown without exhausting
// the real machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "cache/inflate.h"
#include "report/error_text.h"
#include "robust/robust_app.h"

namespace kovra::test {
namespace {

using namespace robust;

constexpr std::size_t kBombOutput = 128u << 20;

// 128 MB of zeros in about 128 KB: the shape of a hostile entry that claims to be small.
const w::Bytes& bomb() {
  static const w::Bytes stream = w::deflate_raw(w::Bytes(kBombOutput, 0), 9);
  return stream;
}

TEST(OutOfMemory, ABombEndsInOutOfMemoryWhereverMemoryEnds) {
  ASSERT_LT(bomb().size(), kBombOutput / 500);
  // Wherever the memory ends, early or one byte short of the whole output: the same orderly
  // error value, whose text the fatal report shows after the folder.
  for (std::size_t cap : {std::size_t{0}, std::size_t{4096}, std::size_t{65536}, std::size_t{1} << 20,
                          std::size_t{1} << 26, kBombOutput - 1}) {
    SCOPED_TRACE(cap);
    auto decoded = decode_entry_data(bomb(), 1, bomb().size(), cap);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().kind(), ErrorKind::OutOfMemory);
    EXPECT_EQ(error_text(decoded.error()), "out of memory");
  }
  // With just enough memory the same stream decodes whole.
  auto decoded = decode_entry_data(bomb(), 1, bomb().size(), kBombOutput);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->bytes.size(), kBombOutput);
  EXPECT_EQ(std::count(decoded->bytes.begin(), decoded->bytes.end(), 0), static_cast<std::ptrdiff_t>(kBombOutput));
}

// content_size is unchecked package data: a wild value is a hint at most, never a demand for
// memory, so it neither fails the decoding nor gets past the cap.
TEST(OutOfMemory, AWildContentSizeAsksForNoMemoryOfItsOwn) {
  const w::Bytes stream = w::deflate_raw(bytes_of("small content"), 9);
  for (std::uint64_t claimed : {std::uint64_t{1} << 30, std::uint64_t{1} << 40, std::uint64_t{1} << 63,
                                std::numeric_limits<std::uint64_t>::max()}) {
    SCOPED_TRACE(claimed);
    auto capped = decode_entry_data(stream, claimed, stream.size(), 4096);
    ASSERT_TRUE(capped.has_value());
    EXPECT_EQ(std::string(capped->bytes.begin(), capped->bytes.end()), "small content");
  }
}

}  // namespace
}  // namespace kovra::test
