// The read-ahead buffer over a file, with the file played by a string that logs every read: the
// readers get exactly the bytes a payload in memory gives, no byte is read twice, no read goes
// past the payload, and a start that decodes only the header makes one small read.
#include "package/read_ahead_payload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "report/error_text.h"

namespace kovra {
namespace {

std::string le(std::uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}

std::string str(std::string_view text) { return le(text.size(), 4) + std::string(text); }

std::string record(std::string_view path, std::string_view data) {
  return str(path) + le(data.size(), 8) + le(data.size(), 8) + std::string(data);
}

std::string data_of(std::size_t size, char seed) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(seed + i * 7 + (i >> 9));
  return data;
}

// The payload as a file: `contents` is what the file holds from the payload on (less than the
// size claimed when the file shrank); each read is logged as (at, count).
class LoggedFile final : public ReadAheadPayload {
 public:
  LoggedFile(std::string contents, std::uint64_t size, bool fingerprinted = false)
      : ReadAheadPayload(size, fingerprinted), contents_(std::move(contents)) {}
  std::vector<std::pair<std::uint64_t, std::size_t>> reads;
  std::uint64_t fail_from = ~std::uint64_t{0};

 private:
  Result<std::size_t> read_at(std::uint64_t at, std::span<std::uint8_t> into) override {
    if (at + into.size() > fail_from) return fail(IoError::from_os(23));
    std::size_t count = at >= contents_.size() ? 0 : std::min(into.size(), static_cast<std::size_t>(contents_.size() - at));
    std::memcpy(into.data(), contents_.data() + at, count);
    reads.emplace_back(at, count);
    return count;
  }

  std::string contents_;
};

// Every record and its data, pieces joined, then the first error's text.
std::vector<std::string> walk(PayloadSource& payload, std::size_t piece) {
  std::vector<std::string> seen;
  auto header = decode_header(payload);
  if (!header) return {error_text(header.error())};
  PayloadCursor cursor = header->cursor;
  for (std::uint32_t i = 0; i < header->entry_count; ++i) {
    auto entry = read_next_entry(payload, cursor);
    if (!entry) {
      seen.push_back(error_text(entry.error()));
      return seen;
    }
    EntryData data(payload, entry->data_at, entry->stored_size, piece);
    std::string bytes = entry->path + ":";
    for (;;) {
      auto next = data.next_piece();
      if (!next) {
        seen.push_back(error_text(next.error()));
        return seen;
      }
      if (next->empty()) break;
      bytes.append(reinterpret_cast<const char*>(next->data()), next->size());
    }
    seen.push_back(bytes);
  }
  return seen;
}

std::string sample_payload() {
  std::string payload = "KVRPAK01" + le(5, 4) + str("demo") + str("1.0") + str("main.py");
  // The next record's length straddles the first read's end.
  payload += record("a", data_of(ReadAheadPayload::kFirstRead - 38 - 21 - 2, 'a'));
  payload += record("b", data_of(3'000'001, 'b'));
  payload += record("c", "");
  payload += record("d", data_of(700'000, 'd'));
  payload += record("e", "e");
  return payload;
}

TEST(ReadAheadPayload, ReadsEveryByteOnceAndNothingPastThePayload) {
  const std::string payload = sample_payload();
  MemoryPayload memory(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
  for (std::size_t piece : {std::size_t{1000}, std::size_t{1} << 20, std::size_t{5} << 20}) {
    LoggedFile file(payload + "trailer bytes", payload.size());
    EXPECT_EQ(walk(file, piece), walk(memory, piece)) << piece;
    std::uint64_t next = 0;
    for (auto [at, count] : file.reads) {
      EXPECT_EQ(at, next) << piece;  // each read begins where the last one ended
      next = at + count;
    }
    EXPECT_EQ(next, payload.size()) << piece;
    EXPECT_LE(file.reads.front().second, ReadAheadPayload::kFirstRead);
  }
}

TEST(ReadAheadPayload, TheHeaderAloneIsOneSmallRead) {
  const std::string payload = sample_payload();
  LoggedFile file(payload, std::uint64_t{200} << 20);
  auto header = decode_header(file);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->app_name, "demo");
  EXPECT_EQ(file.reads, (std::vector<std::pair<std::uint64_t, std::size_t>>{{0, ReadAheadPayload::kFirstRead}}));
}

TEST(ReadAheadPayload, AShorterFileOrAFailedReadEndsTheWalkAsAShorterPayloadWould) {
  const std::string payload = sample_payload();
  const std::size_t cut = 2'000'000;  // inside the data of b
  LoggedFile shrunk(payload.substr(0, cut), payload.size());
  MemoryPayload prefix(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), cut));
  std::vector<std::string> seen = walk(shrunk, std::size_t{1} << 20);
  EXPECT_EQ(seen, walk(prefix, std::size_t{1} << 20));
  EXPECT_EQ(seen.back(), "unexpected end of file");

  LoggedFile failing(payload, payload.size());
  failing.fail_from = cut;
  seen = walk(failing, std::size_t{1} << 20);
  EXPECT_EQ(seen.back(), error_text(IoError::from_os(23)));
  EXPECT_EQ(seen.size(), 2u);  // a, then the error within b
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Hashing as the bytes are handed out reads nothing more, and gives the digest of the payload
// through its last record whatever the pieces, the bytes after it left out.
TEST(ReadAheadPayload, AFingerprintedWalkReadsTheSameAndHashesThroughTheLastRecord) {
  const std::string payload = sample_payload();
  const Fingerprint expected = fingerprint_of(bytes_of(payload));
  for (std::size_t piece : {std::size_t{1000}, std::size_t{1} << 20}) {
    LoggedFile plain(payload + "padding", payload.size() + 7);
    LoggedFile hashed(payload + "padding", payload.size() + 7, true);
    EXPECT_EQ(walk(hashed, piece), walk(plain, piece));
    auto digest = hashed.fingerprint_through(payload.size());
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(*digest, expected) << piece;
    EXPECT_EQ(hashed.reads, plain.reads) << piece;
  }
  // Bytes a reader passes over are read once, in order, and hashed all the same.
  LoggedFile skipping(payload, payload.size(), true);
  ASSERT_TRUE(skipping.bytes(payload.size() - 1, 1).has_value());
  auto digest = skipping.fingerprint_through(payload.size());
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(*digest, expected);
  std::uint64_t next = 0;
  for (auto [at, count] : skipping.reads) {
    EXPECT_EQ(at, next);
    next = at + count;
  }
  // One byte changed anywhere changes the digest; an unfingerprinted source has none.
  std::string damaged = payload;
  damaged[damaged.size() / 2] ^= 1;
  LoggedFile other(damaged, damaged.size(), true);
  walk(other, std::size_t{1} << 20);
  EXPECT_NE(other.fingerprint_through(damaged.size()).value(), expected);
  LoggedFile plain(payload, payload.size());
  EXPECT_FALSE(plain.fingerprint_through(payload.size()).has_value());
}

}  // namespace
}  // namespace kovra
