// The writer against the reader: what it writes reads back, and the stored-or-compressed choice.
#include "package-writer/package_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "package/package.h"

namespace kovra::writer {
namespace {

// Inflates in a single call, so the stream must be complete. The spare byte lets a stream that
// yields too much show up as a longer result, and keeps the buffer from being empty when nothing
// is expected.
Bytes inflate_raw(std::span<const std::uint8_t> stream, std::size_t expected) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  Bytes out(expected + 1);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// The fixed seed gives the same bytes on every run. Such noise does not get shorter under DEFLATE,
// so it serves as content that stays unencoded.
Bytes random_bytes(std::size_t count, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes out(count);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  return out;
}

ByteBuffer to_buffer(std::span<const std::uint8_t> bytes) {
  ByteBuffer buffer;
  EXPECT_TRUE(buffer.try_append(bytes.data(), bytes.size()));
  return buffer;
}

TEST(PackageWriter, PackageReadsBackThroughTheReader) {
  const std::string_view fake = "MZ fake launcher bytes";
  // 22 bytes, so the payload starts at an offset that is neither zero nor a multiple of 8.
  const Bytes launcher(fake.begin(), fake.end());
  Bytes text(5000, 'a');
  std::vector<PreparedEntry> entries;
  // The three entries cover noise kept as it is, a long run that compresses, and empty content
  // under a path with a non-ASCII letter.
  entries.push_back(prepare_entry("python/python.exe", random_bytes(777, 1), 6));
  entries.push_back(prepare_entry("app/main.py", text, 9));
  entries.push_back(prepare_entry("boş.txt", {}, 6));
  Header header = header_for(entries, "demo", "1.0", "app/main.py");
  Bytes package = build_package(launcher, header, entries);

  ASSERT_GE(package.size(), kTrailerSize);
  // Depends on the size assertion above: in a shorter package this pointer would lie before the
  // first byte.
  std::span<const std::uint8_t, kTrailerSize> tail(package.data() + package.size() - kTrailerSize, kTrailerSize);
  auto trailer = decode_trailer(tail, package.size());
  ASSERT_TRUE(trailer.has_value());
  EXPECT_EQ(trailer->payload_offset, launcher.size());

  std::span<const std::uint8_t> payload_bytes(package.data() + launcher.size(),
                                              package.size() - launcher.size() - kTrailerSize);
  auto loaded = decode_payload(to_buffer(payload_bytes));
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->entry_count, 3u);
  EXPECT_EQ(loaded->app_name, "demo");
  EXPECT_EQ(loaded->app_version, "1.0");
  EXPECT_EQ(loaded->entry_script, "app/main.py");

  PayloadCursor cursor = loaded->cursor;
  std::span<const std::uint8_t> payload = loaded->payload.bytes();
  for (const PreparedEntry& expected : entries) {
    // Each read moves the cursor on to the next record, so the entries must come back in the order
    // they were written.
    auto entry = read_next_entry(payload, cursor);
    ASSERT_TRUE(entry.has_value()) << expected.path;
    EXPECT_EQ(entry->path, expected.path);
    EXPECT_EQ(entry->content_size, expected.content_size);
    EXPECT_EQ(entry->stored_size, expected.stored.size());
    EXPECT_TRUE(std::ranges::equal(entry->data, expected.stored));
    EXPECT_GE(entry->data.data(), payload.data());  // a view into the buffer
  }
  EXPECT_EQ(cursor, payload.size());
}

TEST(PackageWriter, CompressesOnlyWhenTheStreamIsShorter) {
  Bytes compressible(10000, 'x');
  PreparedEntry packed = prepare_entry("a", compressible, 6);
  EXPECT_LT(packed.stored.size(), compressible.size());
  EXPECT_FALSE(packed.is_stored_unencoded());
  EXPECT_EQ(inflate_raw(packed.stored, compressible.size()), compressible);

  // Noise, nothing and a single byte: in each case the stream's own overhead outweighs what it
  // could save.
  for (const Bytes& content : {random_bytes(4096, 2), Bytes{}, Bytes{'z'}}) {
    PreparedEntry stored = prepare_entry("b", content, 9);
    EXPECT_EQ(stored.stored, content);
    EXPECT_TRUE(stored.is_stored_unencoded());
  }
  // Level 0 only ever makes stored blocks, longer than the content: always kept unencoded.
  PreparedEntry level0 = prepare_entry("c", compressible, 0);
  EXPECT_EQ(level0.stored, compressible);
}

// An entry that deflates by less than a tenth (python38.zip, a module archive) is kept as it is:
// inflating it would cost every first start more than its few bytes save.
TEST(PackageWriter, AStreamSavingLessThanATenthIsNotKept) {
  for (const auto& [repeated, compressed] : {std::pair<std::size_t, bool>{500, false}, {3000, true}}) {
    Bytes content = random_bytes(10000 - repeated, 3);
    content.insert(content.end(), repeated, 'x');
    PreparedEntry entry = prepare_entry("a", content, 9);
    EXPECT_EQ(entry.is_stored_unencoded(), !compressed) << repeated;
    EXPECT_EQ(compressed ? inflate_raw(entry.stored, content.size()) : entry.stored, content);
  }
}

TEST(PackageWriter, AStreamAsLongAsTheContentIsNotKept) {
  // Look for content whose stream is exactly as long: a random head and a repeated tail.
  std::mt19937 gen(7);
  // The random head costs a few bytes of overhead and the repeated tail wins some back; the search
  // ends where the two cancel out. The attempts are bounded, and finding nothing fails the test
  // instead of passing it unproven.
  for (int attempt = 0; attempt < 20000; ++attempt) {
    std::size_t head = 8 + gen() % 64, tail = gen() % 64;
    Bytes content = random_bytes(head, static_cast<unsigned>(attempt));
    content.insert(content.end(), tail, static_cast<std::uint8_t>(gen()));
    // The level must match the one given to prepare_entry below, or the equal length found here
    // would say nothing about its stream.
    if (deflate_raw(content, 6).size() != content.size()) continue;
    PreparedEntry entry = prepare_entry("same", content, 6);
    // Would fail if prepare_entry compared with <= instead of <: the stream would be kept, and its
    // size would pass it off as stored content.
    EXPECT_EQ(entry.stored, content);
    return;
  }
  FAIL() << "no content with a stream of equal length was found";
}

TEST(PackageWriter, ByteWriterWritesLittleEndianAndDamagesOnRequest) {
  ByteWriter w;
  // The last call goes back to offset 0 and replaces the first value, so 01 02 03 04 does not
  // appear in the expected bytes.
  w.u32(0x04030201).u64(0x0c0b0a0908070605).string("ə").string_with_length(9, "ab").put_u32_at(0, 0xAABBCCDD);
  const Bytes expected = {0xDD, 0xCC, 0xBB, 0xAA, 5, 6, 7, 8, 9, 10, 11, 12,  // u32 patched, u64
                          2, 0, 0, 0, 0xC9, 0x99, 9, 0, 0, 0, 'a', 'b'};     // "ə", a lying length
  EXPECT_EQ(w.bytes(), expected);
  w.truncate(3);
  EXPECT_EQ(w.size(), 3u);

  // 5 launcher bytes, a 27-byte payload (8 + 4 + 12 + 3) and the 16-byte trailer make 48, so no
  // padding is added.
  Bytes package = build_package(Bytes(5, 0), header_for({}, "n", "v", "s"), {});
  // Comes first because it follows the trailer's offset. After the next line that offset points
  // far outside the package, and the count would be left alone.
  set_entry_count(package, 7);
  set_payload_offset(package, 0x1122334455667788);
  // The payload starts at 5 and its count follows the 8-byte magic. It was 0 before, as the header
  // was made for no entries.
  EXPECT_EQ(package[5 + 8], 7);
  EXPECT_EQ(package[package.size() - 16], 0x88);
  EXPECT_EQ(package[package.size() - 9], 0x11);
  EXPECT_EQ(std::memcmp(package.data() + package.size() - 8, "KOVRAPAK", 8), 0);
}

}  // namespace
}  // namespace kovra::writer
