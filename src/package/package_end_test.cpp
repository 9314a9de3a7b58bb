// The package's end in files laid out here by hand: a PE header with its certificate entry, a
// stand-in package ending in "KOVRAPAK", the signing padding and a table.
#include "package/package_end.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kovra {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

constexpr std::size_t kLfanew = 0x40;
constexpr std::size_t kOpt = kLfanew + 24;
constexpr std::size_t kCertificateEntry = kOpt + 112 + 4 * 8;
constexpr std::size_t kImageSize = 0x200;  // headers and one empty section header, padded

// A PE32+ header with `directories` data directories and one section header, in 0x200 bytes.
Bytes headers(std::uint32_t directories = 16) {
  Bytes b(kImageSize, 0);
  b[0] = 'M', b[1] = 'Z';
  put32(b, 0x3c, kLfanew);
  std::memcpy(&b[kLfanew], "PE\0\0", 4);
  b[kLfanew + 4] = 0x64, b[kLfanew + 5] = 0x86;
  b[kLfanew + 6] = 1;
  b[kLfanew + 20] = 240;
  b[kOpt] = 0x0b, b[kOpt + 1] = 0x02;
  put32(b, kOpt + 108, directories);
  std::memcpy(&b[kOpt + 240], ".text", 5);
  return b;
}

// The headers, a package ending in the trailer magic, `zeros` padding bytes and a 24-byte table
// whose entry says {address, size}; by default the entry names the table as it lies.
struct Layout {
  std::size_t zeros = 0;
  std::int64_t address_shift = 0;
  std::int64_t size_shift = 0;
  std::string after = {};  // bytes appended after the table
  std::int64_t address = -1;  // an absolute address instead, with the size that reaches the end
};

struct File {
  Bytes bytes;
  std::uint64_t package_end = 0;
  std::uint64_t table = 0;
};

File signed_file(const Layout& layout, Bytes start = headers()) {
  File f;
  f.bytes = std::move(start);
  const std::string package = "KVRPAK01 payload ....\x40\x02\0\0\0\0\0\0KOVRAPAK";
  f.bytes.insert(f.bytes.end(), package.begin(), package.end());
  f.package_end = f.bytes.size();
  f.bytes.insert(f.bytes.end(), layout.zeros, 0);
  f.table = f.bytes.size();
  f.bytes.insert(f.bytes.end(), 24, 0x30);
  f.bytes.insert(f.bytes.end(), layout.after.begin(), layout.after.end());
  std::int64_t address = static_cast<std::int64_t>(f.table) + layout.address_shift;
  std::int64_t size = 24 + layout.size_shift;
  if (layout.address >= 0) {
    address = layout.address;
    size = static_cast<std::int64_t>(f.bytes.size()) - address;
  }
  put32(f.bytes, kCertificateEntry, static_cast<std::uint32_t>(address));
  put32(f.bytes, kCertificateEntry + 4, static_cast<std::uint32_t>(size));
  return f;
}

TEST(PackageEnd, ATableAtTheEndEndsThePackageBeforeItsPadding) {
  for (std::size_t zeros : {0u, 1u, 4u, 7u}) {
    File f = signed_file({.zeros = zeros});
    PackageEnd end = package_end_of(f.bytes);
    EXPECT_EQ(end.trailer_end, f.package_end) << zeros;
    EXPECT_TRUE(end.is_signed());
    EXPECT_EQ(end.certificate_offset, f.table);
    EXPECT_EQ(end.certificate_size, 24u);
  }
}

// At most seven zeros are padding: an eighth stays in front of the table, so the trailer read
// there no longer ends in its magic and the file is refused as carrying no package.
TEST(PackageEnd, AnEighthZeroIsNotPadding) {
  File f = signed_file({.zeros = 8});
  EXPECT_EQ(package_end_of(f.bytes).trailer_end, f.package_end + 1);
}

TEST(PackageEnd, EntriesThatNameNoTableAtTheEndLeaveTheFilesEnd) {
  struct Case {
    const char* what;
    Layout layout;
  };
  const Case cases[] = {
      {"bytes appended after the table", {.after = "more"}},
      {"a table that ends before the file does", {.size_shift = -1}},
      {"a table that runs past the end", {.size_shift = 1}},
      {"a table that starts inside the headers", {.address = 0x100}},
      // Summed in 32 bits, address + size would wrap round to exactly the file's length.
      {"an address and size whose 32-bit sum wraps", {.address_shift = 0x80000000, .size_shift = -0x80000000ll}},
  };
  for (const Case& c : cases) {
    File f = signed_file(c.layout);
    PackageEnd end = package_end_of(f.bytes);
    EXPECT_EQ(end.trailer_end, f.bytes.size()) << c.what;
    EXPECT_FALSE(end.is_signed()) << c.what;
  }
}

TEST(PackageEnd, FilesWithoutAUsableHeaderLeaveTheFilesEnd) {
  struct Case {
    const char* what;
    Bytes file;
  };
  File no_mz = signed_file({});
  no_mz.bytes[0] = 'X';
  File short_table = signed_file({}, headers(4));  // the certificate entry is the fifth
  File zero_size = signed_file({.size_shift = -24});
  Bytes one_short(20, 0);
  const Case cases[] = {
      {"no MZ", no_mz.bytes},
      {"a directory table without the certificate entry", short_table.bytes},
      {"an entry with size 0", zero_size.bytes},
      {"a file shorter than a trailer", {'M', 'Z'}},
      {"a file shorter than its headers", one_short},
  };
  for (const Case& c : cases) {
    PackageEnd end = package_end_of(c.file);
    EXPECT_EQ(end.trailer_end, c.file.size()) << c.what;
    EXPECT_FALSE(end.is_signed()) << c.what;
  }
}

// A program of many sections: its section table runs past the first page, and SizeOfHeaders
// says how far the header region reaches.
Bytes many_sections(std::uint16_t count, std::uint32_t size_of_headers) {
  Bytes b = headers();
  const std::size_t table_end = kOpt + 240 + std::size_t{count} * 40;
  b.resize(std::max<std::size_t>(size_of_headers, table_end), 0);
  b[kLfanew + 6] = static_cast<std::uint8_t>(count), b[kLfanew + 7] = static_cast<std::uint8_t>(count >> 8);
  put32(b, kOpt + 60, size_of_headers);
  for (std::size_t i = 1; i < count; ++i) std::memcpy(&b[kOpt + 240 + i * 40], ".data", 5);
  return b;
}

// Records every read: where, and how many bytes were asked for.
struct RecordedBytes final : FileBytes {
  explicit RecordedBytes(const Bytes& bytes) : bytes(bytes) {}
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> into) override {
    reads.emplace_back(offset, into.size());
    if (offset >= bytes.size()) return 0;
    const std::size_t count = std::min<std::size_t>(into.size(), bytes.size() - static_cast<std::size_t>(offset));
    std::memcpy(into.data(), bytes.data() + offset, count);
    return count;
  }
  const Bytes& bytes;
  std::vector<std::pair<std::uint64_t, std::size_t>> reads;
};

TEST(PackageEnd, ASectionTablePastTheFirstPageIsReadUpToSizeOfHeaders) {
  struct Case {
    const char* what;
    std::uint16_t sections;
    std::uint32_t size_of_headers;
    bool found;
    std::size_t second_read;  // 0: none
  };
  const Case cases[] = {
      {"a table within the first page", 90, 0x1000, true, 0},
      {"100 sections, 0x1200 bytes of headers", 100, 0x1200, true, 0x1200},
      {"a table that ends just before the 64 KiB bound", 1630, 0x10000, true, 0x10000},
      {"a table past 64 KiB", 1700, 0x11000, false, 0x10000},
      {"SizeOfHeaders shorter than the table", 100, 0x1000, false, 0},
  };
  for (const Case& c : cases) {
    File f = signed_file({.zeros = 3}, many_sections(c.sections, c.size_of_headers));
    RecordedBytes file(f.bytes);
    auto end = find_package_end(file, f.bytes.size());
    ASSERT_TRUE(end) << c.what;
    EXPECT_EQ(end->trailer_end, c.found ? f.package_end : f.bytes.size()) << c.what;
    EXPECT_EQ(end->is_signed(), c.found) << c.what;
    EXPECT_EQ(package_end_of(f.bytes).trailer_end, end->trailer_end) << c.what;
    // The first page always comes in one read; a second header read only when the table needs it.
    ASSERT_GE(file.reads.size(), 1u) << c.what;
    EXPECT_EQ(file.reads[0], std::make_pair(std::uint64_t{0}, kHeaderWindow)) << c.what;
    std::size_t header_reads = 0;
    for (const auto& [offset, size] : file.reads) header_reads += offset == 0;
    EXPECT_EQ(header_reads, c.second_read ? 2u : 1u) << c.what;
    if (c.second_read) {
      EXPECT_EQ(file.reads[1], std::make_pair(std::uint64_t{0}, c.second_read)) << c.what;
    }
  }
}

TEST(PackageEnd, AReadFailureIsReturned) {
  struct Broken final : FileBytes {
    Result<std::size_t> read_at(std::uint64_t, std::span<std::uint8_t>) override {
      return fail(IoError::from_os(23));
    }
  } broken;
  auto end = find_package_end(broken, 1000);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error(), IoError::from_os(23));
}

}  // namespace
}  // namespace kovra
