// open_package on real files: the header read first and the entries read later from the open
// file give exactly what the whole payload read into memory gives, record for record and error
// for error; a file that shrinks gives the shorter content; the file is held as long as the
// package and no longer.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "package-writer/package_writer.h"
#include "package/package.h"
#include "package/read_ahead_payload.h"
#include "report/error_text.h"
#include "support/process.h"

namespace kovra {
namespace {

namespace w = kovra::writer;
using test::TempFolder;

// Each package is read in two ways, from the open file through open_package and from a payload
// wholly in memory, and both results are reduced to a Walk that compares with ==. Payloads are put
// together from Record values, which can be made to lie about their sizes, and file_of wraps them
// in launcher bytes and a trailer. The in-memory reading serves as the expected result, so most
// cases need no error text of their own. Further tests cut a file while it is open and check when
// its handle is released.
std::u16string u16(const std::wstring& s) { return std::u16string(s.begin(), s.end()); }

// One entry as payload_of writes it. A stored_size set apart from the data makes a false length
// field: {"b", "22", 3} claims three bytes and carries two.
struct Record {
  Record(std::string path, std::string data, std::optional<std::uint64_t> stored_size = std::nullopt)
      : path(std::move(path)), data(std::move(data)), stored_size(stored_size) {}
  std::string path;
  std::string data;
  std::optional<std::uint64_t> stored_size;  // the data's own length unless given
};

// A linear congruential generator, so the same size and seed give the same bytes on each run. The
// top byte is taken because the low bits of such a generator repeat after short periods.
std::string filler(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  return bytes;
}

// extra_count is added to the true number of records, so the header can promise entries that do
// not follow. The record's content size is the data's real length even where the stored size is
// overridden.
std::string payload_of(const std::vector<Record>& records, std::uint32_t extra_count = 0,
                       const std::string& app_name = "demo") {
  w::ByteWriter payload;
  payload.raw(w::kPayloadMagic).u32(static_cast<std::uint32_t>(records.size()) + extra_count);
  payload.string(app_name).string("1.0").string("main.py");
  for (const Record& r : records) {
    payload.entry_record(r.path, r.data.size(), r.stored_size.value_or(r.data.size()), w::as_bytes(r.data));
  }
  return test::text_of(payload.bytes());
}

std::string file_of(const std::string& payload) {
  w::Bytes file(5000, 'L');
  w::append_package(file, w::as_bytes(payload));
  return test::text_of(file);
}

// What a reader makes of a package: the header, each record with its data, and the first
// error's text with the number of records read before it.
struct Walk {
  std::string header;
  std::vector<std::string> records;
  // Empty when the walk reached the end. A failure in the header carries the prefix "header: ",
  // which keeps it apart from the same error met in a record.
  std::string error;
  bool operator==(const Walk&) const = default;
};

void add_record(Walk& walk, const PackageEntry& entry, const std::string& data) {
  walk.records.push_back(entry.path + "|" + std::to_string(entry.content_size) + "|" +
                         std::to_string(entry.stored_size) + "|" + data);
}

Walk walk_header(const LoadedPackage& package) {
  Walk walk;
  // The count is the one the header claims, not the number of records that can be read.
  walk.header = package.app_name + "|" + package.app_version + "|" + package.entry_script + "|" +
                std::to_string(package.entry_count);
  return walk;
}

Walk failed_header(const IoError& error) {
  Walk walk;
  walk.error = "header: " + error_text(error);
  return walk;
}

// From the open file, the data in pieces, as the launcher unpacks.
Walk walk_open_file(LoadedPackage& package) {
  Walk walk = walk_header(package);
  PayloadCursor cursor = package.cursor;
  for (std::uint32_t i = 0; i < package.entry_count; ++i) {
    auto entry = read_next_entry(*package.source, cursor);
    if (!entry) {
      walk.error = error_text(entry.error());
      return walk;
    }
    EntryData data(*package.source, entry->data_at, entry->stored_size, 100'000);
    std::string bytes;
    // An empty piece marks the end of the entry's data, so an entry without data ends the loop at
    // once.
    for (;;) {
      auto piece = data.next_piece();
      if (!piece) {
        // The unfinished entry is not added, so records holds whole entries only, as in the
        // in-memory walk.
        walk.error = error_text(piece.error());
        return walk;
      }
      if (piece->empty()) break;
      bytes.append(reinterpret_cast<const char*>(piece->data()), piece->size());
    }
    add_record(walk, *entry, bytes);
  }
  return walk;
}

// The package is a local, so its file is closed on return. A failed open becomes a Walk too, which
// lets errors be compared like content.
Walk walk_file(const std::wstring& path) {
  auto package = open_package(u16(path));
  if (!package) return failed_header(package.error());
  return walk_open_file(*package);
}

// From a payload wholly in memory, the data as views.
Walk walk_memory(Result<LoadedPackage> package) {
  if (!package) return failed_header(package.error());
  Walk walk = walk_header(*package);
  PayloadCursor cursor = package->cursor;
  for (std::uint32_t i = 0; i < package->entry_count; ++i) {
    auto entry = read_next_entry(package->payload.bytes(), cursor);
    if (!entry) {
      walk.error = error_text(entry.error());
      return walk;
    }
    // The data points into the payload buffer that this function owns through its by-value
    // parameter, so it is copied out before the buffer goes.
    add_record(walk, *entry, std::string(reinterpret_cast<const char*>(entry->data.data()), entry->data.size()));
  }
  return walk;
}

ByteBuffer buffer_of(std::string_view bytes) {
  ByteBuffer buffer;
  EXPECT_TRUE(buffer.try_append(bytes.data(), bytes.size()));
  return buffer;
}

TEST(OpenPackage, ReadsWhatTheWholePayloadInMemoryHolds) {
  // The header (38 bytes) and a first record of 21 + d bytes: d puts the end of the first read
  // inside the next record's length, right before its path, or inside its sizes.
  auto straddling = [](std::size_t before_end) {
    // The first record ends before_end bytes short of the first read's end. With 2, half of the
    // next path's 4-byte length is inside; with 4, the whole length but no path; with 10, the
    // length, the one-byte path and 5 bytes of the first size.
    std::size_t d = ReadAheadPayload::kFirstRead - 38 - 21 - before_end;
    return file_of(payload_of({{"a", filler(d, 1)}, {"b", "after"}}));
  };
  // 2,621,441 bytes, then a one-byte entry that is found only if the cursor passed the large one
  // exactly, then an entry with neither path nor data.
  const std::vector<Record> large = {{"big.bin", filler((5u << 20) / 2 + 1, 2)}, {"x", "x"}, {"", ""}};
  // Also the base of the cut cases: its first 12 bytes are the magic and the count, and its first
  // 20 end right after "demo" (12 + 4 + 4).
  const std::string two = payload_of({{"main.py", "exit=0\n"}, {"lib/x.py", "x = 1\n"}});
  // The size near 2^64 is 2^64 - 9, which wraps when added to an offset of 9 or more, so a bounds
  // check that formed the sum would pass it. The bytes C0 80 are an overlong form of U+0000, which
  // UTF-8 forbids.
  struct Case {
    const char* what;
    std::string file;
  } cases[] = {
      {"two entries", file_of(two)},
      {"trailing bytes after the last record", file_of(two + "ignored")},
      {"no entries", file_of(payload_of({}))},
      {"a header string longer than the first read", file_of(payload_of({{"a", "b"}}, 0, std::string(100'000, 'n')))},
      {"the first read ending inside a length", straddling(2)},
      {"the first read ending before a path", straddling(4)},
      {"the first read ending inside the sizes", straddling(10)},
      {"entries larger than any read", file_of(payload_of(large))},
      {"a count beyond the records", file_of(payload_of({{"a", "1"}, {"b", "2"}}, 1))},
      {"data one byte past the end", file_of(payload_of({{"a", "1"}, {"b", "22", 3}}))},
      {"a stored size near 2^64", file_of(payload_of({{"a", "1"}, {"b", "2", ~std::uint64_t{0} - 8}}))},
      {"a path that is not UTF-8", file_of(payload_of({{"a", "1"}, {"\xC0\x80", "2"}}))},
      {"an empty payload", file_of("")},
      {"payload of 12 bytes", file_of(two.substr(0, 12))},
      {"a header string past the end", file_of(two.substr(0, 20))},
      {"wrong payload magic", file_of("KVRPAK00" + two.substr(8))},
      {"no trailer", std::string(3000, 'M')},
      {"shorter than a trailer", "MZ"},
  };
  TempFolder temp;
  int serial = 0;
  for (const Case& c : cases) {
    std::wstring path = temp / (L"app-" + std::to_wstring(serial++) + L".exe");
    test::write_file(path, c.file);
    Walk expected = walk_memory(load_package(u16(path)));
    EXPECT_EQ(walk_file(path), expected) << c.what << ": " << expected.error;
  }
}

TEST(OpenPackage, AFileThatShrinksGivesTheShorterContent) {
  std::vector<Record> records;
  for (std::uint32_t i = 0; i < 6; ++i) records.push_back({"part" + std::to_string(i), filler(512u << 10, i)});
  const std::string payload = payload_of(records);
  const std::string file = file_of(payload);
  // Counted back from the file's end, so it does not depend on what precedes the payload.
  const std::size_t payload_offset = file.size() - w::kTrailerSize - payload.size();
  TempFolder temp;
  // Cut inside the data of the fourth entry, and in the last bytes of the fifth.
  const struct {
    // Counted in payload bytes. The header takes 38 and each record 25 + 524,288, so three records
    // end at 1,572,977 and four at 2,097,290, around the first cut at 1,740,800. Five end at
    // 2,621,603, which is 163 bytes past the second cut.
    std::size_t cut;
    std::size_t whole_records;
  } cuts[] = {{1700u << 10, 3}, {2560u << 10, 4}};
  for (auto [cut, whole_records] : cuts) {
    std::wstring path = temp / (L"shrinking-" + std::to_wstring(cut) + L".exe");
    test::write_file(path, file);
    auto package = open_package(u16(path));
    ASSERT_TRUE(package.has_value()) << error_text(package.error());
    // Opens beside the package's handle because both sides share reading and writing.
    HANDLE cutter = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(cutter, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(payload_offset + cut);
    // The trailer is cut off as well, but it was read when the package was opened, so the package
    // still expects the old payload size and meets the missing bytes while reading entries.
    ASSERT_TRUE(SetFilePointerEx(cutter, end, nullptr, FILE_BEGIN) && SetEndOfFile(cutter));
    CloseHandle(cutter);

    Walk walk = walk_open_file(*package);
    EXPECT_EQ(walk, walk_memory(decode_payload(buffer_of(std::string_view(payload).substr(0, cut))))) << cut;
    // Spelled out because the comparison above would also hold if both readers stopped at the same
    // wrong place.
    EXPECT_EQ(walk.error, "unexpected end of file");
    EXPECT_EQ(walk.records.size(), whole_records) << cut;
  }
}

TEST(OpenPackage, HoldsTheFileAsLongAsThePackageAndNoLonger) {
  TempFolder temp;
  std::wstring path = temp / L"app.exe";
  test::write_file(path, file_of(payload_of({{"main.py", "exit=0\n"}})));
  // Returns 0 when nobody else has the file open, otherwise the error of the refused open. The
  // error is fetched before any other call can overwrite it.
  auto exclusive_open = [&] {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return error;
  };
  {
    // The block ends the package's life, and with it the source that owns the file handle, before
    // the second check.
    auto package = open_package(u16(path));
    ASSERT_TRUE(package.has_value());
    EXPECT_EQ(exclusive_open(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  EXPECT_EQ(exclusive_open(), 0u);
}

}  // namespace
}  // namespace kovra
