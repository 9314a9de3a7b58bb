// The package container decoded from bytes written out by hand here, byte for byte, so that the
// format is pinned independently of our own writer.
#include "package/package.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "report/error_text.h"

namespace kovra {
namespace {

// Shifts low byte first, so the result does not depend on the byte order of the host. le32(5) is
// 05 00 00 00. Rows that need a cut field take a substr of it.
std::string le32(std::uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}

// Sizes and the trailer's offset are eight bytes wide in the format, while string lengths and the
// entry count are four, so the two helpers must not be swapped.
std::string le64(std::uint64_t v) {
  std::string out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}

// The length counts UTF-8 bytes, not characters: "ə" gets a length of 2.
std::string str(std::string_view text) { return le32(static_cast<std::uint32_t>(text.size())) + std::string(text); }

// Eight bytes of magic and four of count precede the three strings, so the name's length lies at
// 12. With the default strings the header is 12 + 8 + 7 + 15 = 42 bytes long.
std::string header(std::uint32_t count, std::string_view name = "demo", std::string_view version = "1.0",
                   std::string_view script = "app/main.py") {
  return "KVRPAK01" + le32(count) + str(name) + str(version) + str(script);
}

// The content size is the caller's claim, while the stored size is taken from the data and so
// agrees with it. Rows that need a false stored size build the record by hand instead.
std::string entry(std::string_view path, std::string_view data, std::uint64_t content_size) {
  return str(path) + le64(content_size) + le64(data.size()) + std::string(data);
}

// The trailer is 16 bytes, the payload's offset and then the magic. With the default launcher the
// payload starts at 11, right behind "MZ launcher".
std::string file(std::string_view payload, std::string_view launcher = "MZ launcher") {
  return std::string(launcher) + std::string(payload) + le64(launcher.size()) + "KOVRAPAK";
}

// The payload really starts at 2 here, but the trailer states whatever offset the caller passes,
// which is how rows get offsets that point elsewhere.
std::string with_offset(std::string_view payload, std::uint64_t offset) {
  return "MZ" + std::string(payload) + le64(offset) + "KOVRAPAK";
}

// EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
// function that returns one. A failed append is reported and the test goes on.
ByteBuffer buffer_of(std::string_view bytes) {
  ByteBuffer buffer;
  EXPECT_TRUE(buffer.try_append(bytes.data(), bytes.size()));
  return buffer;
}

// Only a view: the string behind `bytes` must outlive the span.
std::span<const std::uint8_t> span_of(std::string_view bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// What load_package does once the bytes are in memory, and then what unpacking does with the entries.
enum class Stage { Trailer, Header, Entries, None };
// The data spans in `entries` point into `package.payload`, so the two are kept together and the
// entries may be looked at only while the package lives.
struct Outcome {
  Stage stage = Stage::None;
  std::string text;
  ErrorKind kind = ErrorKind::Other;
  std::vector<PackageEntry> entries;
  LoadedPackage package;
};

// Runs the trailer, the header and the entries in that order and stops at the first failure, so
// `stage` names the step that refused the bytes and stays None when all of them passed. After a
// failure in the entries, those read before it are still in the result.
Outcome decode_file(std::string_view bytes) {
  Outcome out;
  std::array<std::uint8_t, kTrailerSize> tail{};
  // With fewer than 16 bytes the start of the copy would lie before the file, so the tail stays
  // zeroed. The real size goes to decode_trailer as well, and the rows of 0 and 15 bytes expect
  // "invalid data" rather than the text for a missing payload.
  if (bytes.size() >= kTrailerSize) std::memcpy(tail.data(), bytes.data() + bytes.size() - kTrailerSize, kTrailerSize);
  auto trailer = decode_trailer(tail, bytes.size());
  if (!trailer) {
    out = {Stage::Trailer, error_text(trailer.error()), trailer.error().kind(), {}, {}};
    return out;
  }
  const std::uint64_t offset = trailer->payload_offset;
  // Relies on decode_trailer having accepted the offset, which keeps it at or below size - 16;
  // beyond that the length would wrap. For file("") the size is 27 and the offset 11, so the
  // length is 27 - 16 - 11 = 0.
  std::string_view payload = bytes.substr(offset, bytes.size() - kTrailerSize - offset);
  auto loaded = decode_payload(buffer_of(payload));
  if (!loaded) {
    out = {Stage::Header, error_text(loaded.error()), loaded.error().kind(), {}, {}};
    return out;
  }
  // Moved into the result before the walk, so that the entries are read from the buffer the result
  // keeps and not from one that ends with this function.
  out.package = std::move(*loaded);
  // A copy, so that `package.cursor` still marks the end of the header for the tests that check
  // it.
  PayloadCursor cursor = out.package.cursor;
  // The header's count alone ends the walk, not the end of the payload; bytes behind the last
  // counted record are left unread.
  for (std::uint32_t i = 0; i < out.package.entry_count; ++i) {
    auto next = read_next_entry(out.package.payload.bytes(), cursor);
    if (!next) {
      out.stage = Stage::Entries;
      out.text = error_text(next.error());
      out.kind = next.error().kind();
      return out;
    }
    out.entries.push_back(std::move(*next));
  }
  return out;
}

// The texts are spelled out here, so a change in the wording that error_text gives makes the rows
// fail.
const std::string kEof = "unexpected end of file";
const std::string kInvalid = "invalid data";
const std::string kNoPayload = "yük tapılmadı";
const std::string kDamaged = "yük pozulub";
// 2^64 - 1, the value from which adding even one byte wraps to 0.
constexpr std::uint64_t kMax = ~std::uint64_t{0};

// Both text and kind are compared, since a missing payload, a damaged one and bad UTF-8 share the
// kind InvalidData and differ only in the text.
struct Row {
  const char* name;
  std::string bytes;  // the whole launcher file
  Stage stage;
  std::string text;
  ErrorKind kind;
};

TEST(PackageReader, EveryFailureGivesItsErrorValue) {
  // 42 bytes of header and 28 of entry, 70 in all. Behind "MZ" the trailer then starts at 72, so
  // the row one past the trailer states 73.
  const std::string good = header(1) + entry("a.txt", "abc", 3);
  // Several rows aim at sums that wrap. An offset of 2^64-16 plus the 16 trailer bytes gives 0. In
  // the row that wraps to the cursor the data starts at 42 + 5 + 16 = 63, and adding kMax - 30
  // gives 32, which a plain comparison with the payload's 66 bytes would accept. In the header, a
  // wrong or short magic means damage, while a cut behind a good magic means end of file.
  const std::vector<Row> rows = {
      // The file and its trailer.
      {"empty file", "", Stage::Trailer, kInvalid, ErrorKind::InvalidData},
      {"15 bytes", std::string(15, 'K'), Stage::Trailer, kInvalid, ErrorKind::InvalidData},
      {"nothing appended", std::string(4096, 'M'), Stage::Trailer, kNoPayload, ErrorKind::InvalidData},
      {"trailer magic one byte off", good + le64(0) + "KOVRAPAk", Stage::Trailer, kNoPayload, ErrorKind::InvalidData},
      {"offset one past the trailer", with_offset(good, 2 + good.size() + 1), Stage::Trailer, kDamaged,
       ErrorKind::InvalidData},
      {"offset past the file", with_offset(good, 1u << 20), Stage::Trailer, kDamaged, ErrorKind::InvalidData},
      {"offset 2^64-1", with_offset(good, kMax), Stage::Trailer, kDamaged, ErrorKind::InvalidData},
      {"offset 2^64-16", with_offset(good, kMax - 15), Stage::Trailer, kDamaged, ErrorKind::InvalidData},
      {"only a trailer pointing at itself", le64(0) + "KOVRAPAK", Stage::Header, kDamaged, ErrorKind::InvalidData},
      // The header.
      {"empty payload", file(""), Stage::Header, kDamaged, ErrorKind::InvalidData},
      {"7 bytes of magic", file("KVRPAK0"), Stage::Header, kDamaged, ErrorKind::InvalidData},
      {"payload magic wrong", file("KVRPAK02" + good.substr(8)), Stage::Header, kDamaged, ErrorKind::InvalidData},
      {"magic alone", file("KVRPAK01"), Stage::Header, kEof, ErrorKind::UnexpectedEof},
      {"11 bytes", file("KVRPAK01" + le32(0).substr(0, 3)), Stage::Header, kEof, ErrorKind::UnexpectedEof},
      {"12 bytes, no strings", file("KVRPAK01" + le32(0)), Stage::Header, kEof, ErrorKind::UnexpectedEof},
      {"string length cut", file("KVRPAK01" + le32(0) + le32(0).substr(0, 3)), Stage::Header, kEof,
       ErrorKind::UnexpectedEof},
      {"name one byte past the end", file("KVRPAK01" + le32(0) + le32(5) + "demo"), Stage::Header, kEof,
       ErrorKind::UnexpectedEof},
      {"name length 2^32-1", file("KVRPAK01" + le32(0) + le32(0xFFFFFFFF) + "demo"), Stage::Header, kEof,
       ErrorKind::UnexpectedEof},
      {"version missing", file("KVRPAK01" + le32(0) + str("demo")), Stage::Header, kEof, ErrorKind::UnexpectedEof},
      {"script one byte past the end", file("KVRPAK01" + le32(0) + str("d") + str("1") + le32(3) + "ab"),
       Stage::Header, kEof, ErrorKind::UnexpectedEof},
      {"surrogate ED A0 80", file(header(0, "a\xED\xA0\x80")), Stage::Header, kInvalid, ErrorKind::InvalidData},
      {"overlong C0 80", file(header(0, "demo", "\xC0\x80")), Stage::Header, kInvalid, ErrorKind::InvalidData},
      {"above U+10FFFF", file(header(0, "demo", "1", "\xF4\x90\x80\x80")), Stage::Header, kInvalid,
       ErrorKind::InvalidData},
      {"truncated sequence", file(header(0, "demo", "1", "main.py\xE2\x9C")), Stage::Header, kInvalid,
       ErrorKind::InvalidData},
      {"invalid string before a short one", file("KVRPAK01" + le32(0) + str("\xFF") + le32(9)), Stage::Header,
       kInvalid, ErrorKind::InvalidData},
      // The entries.
      {"count beyond the records", file(header(2) + entry("a", "x", 1)), Stage::Entries, kEof,
       ErrorKind::UnexpectedEof},
      {"path one byte past the end", file(header(1) + le32(4) + "abc"), Stage::Entries, kEof,
       ErrorKind::UnexpectedEof},
      {"path not UTF-8", file(header(1) + entry("a\xC0\x80", "", 0)), Stage::Entries, kInvalid,
       ErrorKind::InvalidData},
      {"sizes cut", file(header(1) + str("a") + le64(1) + le64(1).substr(0, 7)), Stage::Entries, kEof,
       ErrorKind::UnexpectedEof},
      {"data one byte short", file(header(1) + str("a") + le64(4) + le64(4) + "abc"), Stage::Entries, kEof,
       ErrorKind::UnexpectedEof},
      {"stored_size 2^64-1", file(header(1) + str("a") + le64(1) + le64(kMax) + "abc"), Stage::Entries, kEof,
       ErrorKind::UnexpectedEof},
      {"stored_size wraps to the cursor", file(header(1) + str("a") + le64(1) + le64(kMax - 30) + "abc"),
       Stage::Entries, kEof, ErrorKind::UnexpectedEof},
      {"second path length 2^32-1", file(good.substr(0, 8) + le32(2) + good.substr(12) + le32(0xFFFFFFFF)),
       Stage::Entries, kEof, ErrorKind::UnexpectedEof},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports every failing row by its name.
  for (const Row& row : rows) {
    Outcome out = decode_file(row.bytes);
    EXPECT_EQ(out.stage, row.stage) << row.name;
    EXPECT_EQ(out.text, row.text) << row.name;
    EXPECT_EQ(out.kind, row.kind) << row.name;
  }
}

TEST(PackageReader, ReadsHeaderAndEntriesAsWritten) {
  // The explicit length keeps the NUL inside the data; built from the bare literal, the string
  // would end after "x".
  const std::string data = std::string("x\0y", 3);
  Outcome out = decode_file(file(header(3, "tətbiq", "2.0-β", "app/əsas.py") + entry("a/b.txt", data, 3) +
                                 entry("boş", "", 0) + entry("z.bin", "", 77)));
  ASSERT_EQ(out.stage, Stage::None) << out.text;
  EXPECT_EQ(out.package.app_name, "tətbiq");
  EXPECT_EQ(out.package.app_version, "2.0-β");
  EXPECT_EQ(out.package.entry_script, "app/əsas.py");
  EXPECT_EQ(out.package.entry_count, 3u);
  // Magic and count, then a length and the text for each string. The letters outside ASCII take
  // two bytes each, so the texts are 7, 6 and 12 bytes long and the first record starts at 49.
  EXPECT_EQ(out.package.cursor, 12u + 4 + 7 + 4 + 6 + 4 + 12);
  ASSERT_EQ(out.entries.size(), 3u);
  EXPECT_EQ(out.entries[0].path, "a/b.txt");
  EXPECT_EQ(out.entries[0].content_size, 3u);
  EXPECT_EQ(out.entries[0].stored_size, 3u);
  EXPECT_EQ(std::string(out.entries[0].data.begin(), out.entries[0].data.end()), data);
  // A view into the payload buffer, not a copy.
  const std::uint8_t* begin = out.package.payload.data();
  // Together the two comparisons place both ends of the three bytes inside the payload buffer.
  EXPECT_GE(out.entries[0].data.data(), begin);
  EXPECT_LE(out.entries[0].data.data() + 3, begin + out.package.payload.size());
  // An empty stored file, and an empty compressed stream handed on as it is.
  EXPECT_EQ(out.entries[1].path, "boş");
  EXPECT_EQ(out.entries[1].stored_size, 0u);
  EXPECT_EQ(out.entries[1].content_size, 0u);
  // A content size of 77 over no stored bytes passes, since reading an entry does not weigh the
  // two sizes against each other.
  EXPECT_EQ(out.entries[2].content_size, 77u);
  EXPECT_EQ(out.entries[2].stored_size, 0u);
}

TEST(PackageReader, EdgesThatAreAccepted) {
  // Empty strings; a string ending exactly at the end of the payload.
  Outcome empty = decode_file(file("KVRPAK01" + le32(0) + le32(0) + le32(0) + le32(0)));
  ASSERT_EQ(empty.stage, Stage::None) << empty.text;
  EXPECT_EQ(empty.package.app_name, "");
  EXPECT_EQ(empty.package.entry_script, "");
  // 8 bytes of magic, 4 of count and three empty strings of 4 each. No shorter payload can hold a
  // whole header.
  EXPECT_EQ(empty.package.cursor, 24u);

  // Four-byte characters up to U+10FFFF are fine.
  Outcome wide = decode_file(file(header(0, "\xF4\x8F\xBF\xBF", "\xF0\x9F\x98\x80", "\xE2\x9C\x96")));
  EXPECT_EQ(wide.stage, Stage::None) << wide.text;

  // entry_count 0: whatever follows the header is not looked at.
  Outcome none = decode_file(file(header(0) + "\xFF\xFF\xFF\xFF garbage"));
  // Read as a record, those four FF bytes would be a path length of 2^32-1 and end in an error, so
  // success shows they were skipped.
  EXPECT_EQ(none.stage, Stage::None) << none.text;
  EXPECT_TRUE(none.entries.empty());

  // Bytes after the last counted record are ignored.
  Outcome trailing = decode_file(file(header(1) + entry("a", "b", 1) + le32(0xFFFFFFFF) + "junk"));
  EXPECT_EQ(trailing.stage, Stage::None) << trailing.text;
  EXPECT_EQ(trailing.entries.size(), 1u);

  // An entry whose data ends exactly at the payload's end; a payload starting at offset 0.
  std::string payload = header(1) + entry("a", "data", 4);
  // No launcher in front: offset 0 is a valid position and not a sign of a missing payload.
  Outcome exact = decode_file(payload + le64(0) + "KOVRAPAK");
  ASSERT_EQ(exact.stage, Stage::None) << exact.text;
  EXPECT_EQ(exact.entries[0].data.size(), 4u);
  // The end of the data and the end of the payload coincide, so the bounds check must accept
  // equality.
  EXPECT_EQ(exact.entries[0].data.data() + 4, exact.package.payload.data() + exact.package.payload.size());
}

TEST(PackageReader, ATrailerPointingNowhereIsNeverReadAsPayload) {
  // The 16 trailer bytes hold a valid-looking payload start; an offset into them must still be refused.
  std::string bytes = "KVRPAK01" + le64(0) + "KOVRAPAK";
  std::array<std::uint8_t, kTrailerSize> tail{};
  // The file is 24 bytes long, so its trailer starts at 8, right behind the magic.
  std::memcpy(tail.data(), bytes.data() + 8, kTrailerSize);
  // The largest offset allowed is 24 - 16 = 8. The values are one past it, one in the middle of
  // the trailer, the end of the file, and one whose sum with the trailer size wraps.
  for (std::uint64_t offset : {std::uint64_t{9}, std::uint64_t{16}, std::uint64_t{24}, kMax}) {
    // Replaces only the offset and keeps the trailer's magic, so each refusal comes from the
    // offset alone. The temporary string lives until the end of this statement, long enough for
    // the copy.
    std::memcpy(tail.data(), le64(offset).data(), 8);
    auto trailer = decode_trailer(tail, bytes.size());
    ASSERT_FALSE(trailer.has_value()) << offset;
    EXPECT_EQ(trailer.error(), IoError::with_message(ErrorKind::InvalidData, texts::kPayloadDamaged));
  }
  std::memcpy(tail.data(), le64(8).data(), 8);
  auto fits = decode_trailer(tail, 24);  // offset = S - 16: an empty payload, in form allowed
  ASSERT_TRUE(fits.has_value());
  EXPECT_EQ(fits->payload_offset, 8u);
}

TEST(PackageReader, ReadStringLeavesTheCursorBehindTheText) {
  // The two leading bytes make the walk start away from 0. The strings take 6, 4 and 6 bytes, so
  // the cursor must end at 18.
  std::string bytes = "xx" + str("ab") + str("") + str("ə");
  PayloadCursor cursor = 2;
  // One cursor runs through all three reads, so a string that left it misplaced would spoil the
  // next one. The empty string must still move it past its four length bytes.
  for (std::string expected : {"ab", "", "ə"}) {
    auto text = read_string(span_of(bytes), cursor);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, expected);
  }
  EXPECT_EQ(cursor, bytes.size());
  // Cursors at or past the end, including ones whose sums would wrap.
  for (PayloadCursor at : {PayloadCursor{bytes.size()}, PayloadCursor{bytes.size() + 1}, kMax - 3, kMax}) {
    // From kMax - 3, adding the four bytes of a length gives exactly 0, which a check on the sum
    // would take for a position inside the bytes.
    PayloadCursor c = at;
    auto text = read_string(span_of(bytes), c);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error(), IoError::from_kind(ErrorKind::UnexpectedEof));
    // Set back so that the entry read starts from the same position, wherever the failed string
    // read left the cursor.
    c = at;
    EXPECT_FALSE(read_next_entry(span_of(bytes), c).has_value());
  }
}

TEST(PackageReader, AShrunkPayloadIsDecodedFromWhatRemains) {
  // The file lost its tail while it was read: the header still decodes if it is whole,
  // and the entry that was cut reads as the end of the file.
  std::string payload = header(1) + entry("a", "0123456789", 10);
  // The whole payload has 73 bytes and 69 remain: the header is untouched, and 6 of the 10 data
  // bytes are left. The stored size still says 10.
  auto loaded = decode_payload(buffer_of(std::string_view(payload).substr(0, payload.size() - 4)));
  ASSERT_TRUE(loaded.has_value());
  PayloadCursor cursor = loaded->cursor;
  auto next = read_next_entry(loaded->payload.bytes(), cursor);
  ASSERT_FALSE(next.has_value());
  // The cut reads as end of file and not as damage, which is the text a wrong magic gets.
  EXPECT_EQ(error_text(next.error()), kEof);
}

TEST(PackageReader, LongOwnPathsGetTheExtendedLengthForm) {
  const std::u16string folder = u"C:\\" + std::u16string(300, u'd');
  const std::u16string share = u"\\\\server\\share\\" + std::u16string(300, u's');
  const std::u16string at_limit = u"C:\\" + std::u16string(256, u'x');  // 259 units: still classic
  // Hides the Row of the failure table within this test.
  struct Row {
    std::u16string in, out;
  };
  // One unit over the limit brings the prefix. A share's two leading backslashes give way to the
  // UNC form, and paths that already carry either prefix come back unchanged, not prefixed twice.
  const Row rows[] = {
      {u"C:\\app\\demo.exe", u"C:\\app\\demo.exe"},
      {at_limit, at_limit},
      {at_limit + u"y", u"\\\\?\\" + at_limit + u"y"},
      {folder, u"\\\\?\\" + folder},
      {share, u"\\\\?\\UNC\\server\\share\\" + std::u16string(300, u's')},
      {u"\\\\?\\" + folder, u"\\\\?\\" + folder},
      {u"\\\\?\\UNC\\" + share.substr(2), u"\\\\?\\UNC\\" + share.substr(2)},
  };
  // A failure prints the input's length, which differs from row to row: 259 and 260 are the two
  // around the limit.
  for (const Row& row : rows) EXPECT_TRUE(extended_length_path(row.in) == row.out) << row.in.size();
}

}  // namespace
}  // namespace kovra
