// Decoding an entry's data: stored bytes as they stand, raw DEFLATE streams, and every failure.
#include "cache/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace kovra {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes deflate_raw(const Bytes& content) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&z, content.size()));
  z.next_in = const_cast<Bytef*>(content.data());
  z.avail_in = static_cast<uInt>(content.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes as_vector(std::span<const std::uint8_t> view) { return Bytes(view.begin(), view.end()); }

Result<EntryBytes> decode(const Bytes& stored, std::uint64_t content_size, std::size_t cap = SIZE_MAX) {
  return decode_entry_data(stored, content_size, stored.size(), cap);
}

const IoError kNotInflated = IoError::with_message(ErrorKind::InvalidData, "açılmadı");

Bytes sample_content() {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i % 97) + " of the sample\n";
  return bytes(text);
}

TEST(DecodeEntryData, EqualSizesAreTheBytesThemselvesEvenWhenTheyLookCompressed) {
  Bytes stream = deflate_raw(bytes("hello hello hello"));
  auto decoded = decode(stream, stream.size());
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->bytes.data(), stream.data());  // a view, not a copy
  EXPECT_EQ(decoded->bytes.size(), stream.size());
  auto empty = decode_entry_data({}, 0, 0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->bytes.empty());
}

// Streams written by hand, so the decoder is pinned independently of the compressor.
TEST(DecodeEntryData, DecodesHandWrittenStreams) {
  const Bytes fixed_a = {0x4B, 0x04, 0x00};  // one fixed-Huffman block: "a"
  const Bytes stored_hello = {0x01, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o'};
  const Bytes two_blocks = {0x00, 0x02, 0x00, 0xFD, 0xFF, 'h', 'e', 0x01, 0x01, 0x00, 0xFE, 0xFF, 'y'};
  struct Case {
    Bytes stored;
    std::string content;
  } cases[] = {{fixed_a, "a"}, {stored_hello, "hello"}, {two_blocks, "hey"}};
  for (const Case& c : cases) {
    auto decoded = decode(c.stored, 1000);
    ASSERT_TRUE(decoded.has_value()) << c.content;
    EXPECT_EQ(as_vector(decoded->bytes), bytes(c.content));
  }
}

// Streams of every block kind, made bit by bit outside our writer (and read the same by zlib):
// what each code set may be, as zlib accepts and refuses it.
TEST(DecodeEntryData, DecodesAndRefusesHandMadeBlocks) {
  struct Case {
    const char* what;
    Bytes stored;
    const char* content;  // nullptr: refused
  } cases[] = {
      {"fixed block with a match of length 6 at distance 3", {0x4B, 0x4C, 0x4A, 0x86, 0x20, 0x00}, "abcabcabc"},
      {"fixed block, then a stored block from the next byte", {0x4A, 0x04, 0x04, 0x02, 0x00, 0xFD, 0xFF, 0x62, 0x63},
       "abc"},
      {"empty final stored block", {0x01, 0x00, 0x00, 0xFF, 0xFF}, ""},
      {"dynamic block whose one distance code has one bit",
       {0x25, 0xC1, 0x21, 0x0D, 0x00, 0x00, 0x00, 0x80, 0xB0, 0xAC, 0xD0, 0x3F, 0x04, 0x82, 0x1D, 0x17}, "abababab"},
      {"dynamic block of the end code alone, one bit, and no distance code",
       {0x05, 0xC0, 0x81, 0x08, 0x00, 0x00, 0x00, 0x00, 0x20, 0x7F, 0xEB, 0x03}, ""},
      {"fixed block: a match at distance 2 after one byte", {0x4B, 0x04, 0x42, 0x00}, nullptr},
      {"dynamic block: three one-bit codes in the code length code",
       {0x25, 0xC1, 0x91, 0x08, 0x00, 0x00, 0x00, 0x40, 0x20, 0x56, 0xFC, 0x21, 0x84, 0xC6, 0x05}, nullptr},
      {"dynamic block: two distance codes of two bits, incomplete",
       {0x25, 0xC1, 0x21, 0x0D, 0x00, 0x00, 0x00, 0x80, 0xB0, 0xAC, 0xD0, 0x3F, 0x04, 0x02, 0xC0, 0x0D}, nullptr},
  };
  for (const Case& c : cases) {
    auto inflated = inflate_raw(c.stored, 100);
    if (c.content == nullptr) {
      EXPECT_EQ(inflated, fail(kNotInflated)) << c.what;
      continue;
    }
    ASSERT_TRUE(inflated.has_value()) << c.what;
    EXPECT_EQ(as_vector(inflated->bytes()), bytes(c.content)) << c.what;
  }
}

TEST(DecodeEntryData, TheOutputLengthIsTheDecodedLengthWhateverContentSizeSays) {
  Bytes content = sample_content();
  Bytes stream = deflate_raw(content);
  for (std::uint64_t content_size : {std::uint64_t{content.size()}, std::uint64_t{1}, std::uint64_t{0},
                                     std::uint64_t{content.size() * 3}, ~std::uint64_t{0}}) {
    auto decoded = decode(stream, content_size);
    ASSERT_TRUE(decoded.has_value()) << content_size;
    EXPECT_EQ(as_vector(decoded->bytes), content) << content_size;
  }
}

TEST(DecodeEntryData, BytesAfterTheFinalBlockAreIgnored) {
  Bytes content = sample_content();
  Bytes stream = deflate_raw(content);
  for (Bytes tail : {bytes("x"), bytes("garbage after the end"), deflate_raw(bytes("another stream"))}) {
    Bytes stored = stream;
    stored.insert(stored.end(), tail.begin(), tail.end());
    auto decoded = decode(stored, content.size());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(as_vector(decoded->bytes), content);
  }
}

TEST(DecodeEntryData, GrowsFarPastTheFirstReservation) {
  Bytes content(20 * 1024 * 1024, 0);
  for (std::size_t i = 0; i < content.size(); i += 4093) content[i] = static_cast<std::uint8_t>(i);
  Bytes stream = deflate_raw(content);
  auto decoded = decode(stream, 7);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(as_vector(decoded->bytes) == content);
}

TEST(DecodeEntryData, EveryDecoderFailureIsNotInflated) {
  Bytes stream = deflate_raw(sample_content());
  Bytes truncated(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2));
  Bytes not_final = {0x00, 0x01, 0x00, 0xFE, 0xFF, 'x'};  // a stored block, not the last one, then nothing
  Bytes too_far_back = {0x03, 0x02, 0x00};              // a match of distance 1 before any output
  Bytes bad_block_type = {0x07};                         // final block of the reserved type 3
  Bytes bad_stored_length = {0x01, 0x05, 0x00, 0x00, 0x00, 'h', 'e', 'l', 'l', 'o'};
  for (const Bytes& stored : {Bytes{}, truncated, not_final, too_far_back, bad_block_type, bad_stored_length,
                              bytes("\xFF\xFF\xFF\xFF garbage")}) {
    EXPECT_EQ(decode(stored, stored.size() + 1), fail(kNotInflated)) << stored.size();
  }
  // stored_size 0 with content_size not 0: an empty stream
  EXPECT_EQ(decode_entry_data({}, 5, 0), fail(kNotInflated));
}

TEST(DecodeEntryData, OutputThatCannotGrowIsOutOfMemory) {
  Bytes content = sample_content();
  Bytes stream = deflate_raw(content);
  const IoError out_of_memory = IoError::from_kind(ErrorKind::OutOfMemory);
  for (std::size_t cap : {std::size_t{0}, std::size_t{100}, content.size() - 1}) {
    EXPECT_EQ(decode(stream, content.size(), cap), fail(out_of_memory)) << cap;
  }
  // Without a size hint the buffer starts small and grows in steps, none of them past the cap.
  Bytes shorter(content.begin(), content.begin() + 30'000);
  EXPECT_EQ(inflate_raw(deflate_raw(shorter), 0, 10'000), fail(out_of_memory));
  // Exactly enough room is enough; the stream end needs none of its own.
  auto decoded = decode(stream, content.size(), content.size());
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(as_vector(decoded->bytes), content);
}

// A content size that says too little makes the buffer grow in steps; no step may pass the cap,
// even where the smallest step is larger than the cap itself.
TEST(DecodeEntryData, GrowthNeverPassesTheCap) {
  Bytes content = sample_content();
  content.resize(20000);
  Bytes stream = deflate_raw(content);
  EXPECT_EQ(decode(stream, 1, content.size() - 1), fail(IoError::from_kind(ErrorKind::OutOfMemory)));
  auto decoded = decode(stream, 1, content.size());
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(as_vector(decoded->bytes), content);
}

// A payload whose reads fail from a given byte on, as a file on a medium that went bad would.
class FailingPayload final : public PayloadSource {
 public:
  FailingPayload(const Bytes& bytes, std::size_t good) : bytes_(bytes), good_(good) {}
  std::uint64_t size() const override { return bytes_.size(); }
  Result<std::span<const std::uint8_t>> bytes(std::uint64_t at, std::size_t count) override {
    if (at + count > good_) return fail(IoError::from_os(23));
    return std::span<const std::uint8_t>(bytes_).subspan(static_cast<std::size_t>(at), count);
  }

 private:
  const Bytes& bytes_;
  std::size_t good_;
};

// The stream handed over in pieces decodes exactly as the whole stream does: a piece ending
// anywhere (inside a code, at the final block's end, before trailing bytes) changes nothing.
TEST(InflateInPieces, AnyPieceSizeGivesTheSameResult) {
  Bytes content = sample_content();
  Bytes stream = deflate_raw(content);
  Bytes with_trailing = stream;
  with_trailing.insert(with_trailing.end(), {'x', 'y', 'z'});
  Bytes truncated(stream.begin(), stream.end() - 1);
  for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{4096}, stream.size()}) {
    for (const Bytes* input : {&stream, &with_trailing}) {
      MemoryPayload payload(*input);
      EntryData data(payload, 0, input->size(), piece);
      auto inflated = inflate_raw(data, content.size());
      ASSERT_TRUE(inflated.has_value()) << piece;
      EXPECT_EQ(as_vector(inflated->bytes()), content) << piece;
    }
    MemoryPayload cut(truncated);
    EntryData short_data(cut, 0, truncated.size(), piece);
    EXPECT_EQ(inflate_raw(short_data, content.size()), fail(kNotInflated)) << piece;
  }
}

TEST(InflateInPieces, AReadThatFailsEndsTheDecodingWithItsError) {
  Bytes stream = deflate_raw(sample_content());
  FailingPayload payload(stream, stream.size() / 2);
  EntryData data(payload, 0, stream.size(), 1024);
  EXPECT_EQ(inflate_raw(data, 0), fail(IoError::from_os(23)));
}

}  // namespace
}  // namespace kovra
