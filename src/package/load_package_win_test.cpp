// load_package on real files under Windows: opening, sizing, the trailer read, the one-pass
// payload read, long paths, sharing, and the file closed once the package is loaded.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "package-writer/package_writer.h"
#include "package/package.h"
#include "report/error_text.h"

namespace kovra {
namespace {

// Package files go into a temporary folder, pieced together by hand from magic, payload and
// trailer or built by the package writer, and load_package then runs on their paths. The hand-made
// ones must fail with an exact error text, while the built ones must give back their header fields
// and the stored bytes of their entries. Folder owns what is on disk and removes it when the test
// ends, so handles to its files have to be closed by then.
std::string le64(std::uint64_t v) {
  std::string out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}

class Folder {
 public:
  Folder() {
    wchar_t base[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, base);
    // The process id keeps test processes that run side by side apart, and the counter keeps the
    // folders of one process apart. GetTempPathW returns a path ending in a backslash, so none is
    // added.
    static int serial = 0;
    path_ = std::wstring(base) + L"kovra-load-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++serial);
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  // RemoveDirectoryW takes empty directories only, so files go first, then nested folders from the
  // last made to the first, then the root.
  ~Folder() {
    for (const std::wstring& f : files_) DeleteFileW(f.c_str());
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) RemoveDirectoryW(it->c_str());
    RemoveDirectoryW(path_.c_str());
  }
  std::wstring write(const std::wstring& name, const std::string& bytes) {
    std::wstring full = path_ + L"\\" + name;
    HANDLE h = CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and cannot
    // stand in a function that returns one.
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    CloseHandle(h);
    files_.push_back(full);
    return full;
  }
  std::wstring make_folder(const std::wstring& relative) {
    std::wstring full = path_ + L"\\" + relative;
    EXPECT_TRUE(CreateDirectoryW((L"\\\\?\\" + full).c_str(), nullptr));
    folders_.push_back(L"\\\\?\\" + full);
    return full;
  }
  void track_long(const std::wstring& full) { files_.push_back(L"\\\\?\\" + full); }
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
  std::vector<std::wstring> files_;
  std::vector<std::wstring> folders_;
};

// wchar_t is 16 bits on Windows, so the units copy one for one, surrogate pairs included.
std::u16string u16(const std::wstring& s) { return std::u16string(s.begin(), s.end()); }

// Also fills entries with the prepared records, so that a caller can compare what it reads back
// with what was stored.
std::string valid_package(const std::string& launcher, std::vector<writer::PreparedEntry>& entries) {
  entries.push_back(writer::prepare_entry("app/main.py", writer::as_bytes("print('salam')\n"), 6));
  entries.push_back(writer::prepare_entry("python/python.exe", writer::as_bytes(std::string(3000, 'p')), 6));
  writer::Bytes launcher_bytes(launcher.begin(), launcher.end());
  writer::Bytes bytes =
      writer::build_package(launcher_bytes, writer::header_for(entries, "demo", "1.0", "app/main.py"), entries);
  return std::string(bytes.begin(), bytes.end());
}

TEST(LoadPackage, FileLevelFailures) {
  Folder folder;
  // 24 bytes: the magic, a count of zero and three zero string lengths. After "MZ" it runs from 2
  // to 26, so the offset 3 + 24 = 27 points one byte into the trailer, and 26 leaves a payload of
  // no bytes.
  const std::string payload = "KVRPAK01" + std::string(4, '\0') + std::string(12, '\0');
  struct Row {
    const wchar_t* name;
    std::string bytes;
    std::string text;
  };
  const std::vector<Row> rows = {
      {L"empty", "", "invalid data"},
      {L"fifteen", std::string(15, 'x'), "invalid data"},
      {L"plain", std::string(70000, 'M'), "yük tapılmadı"},
      {L"beyond", "MZ" + payload + le64(3 + payload.size()) + "KOVRAPAK", "yük pozulub"},
      {L"farbeyond", "MZ" + payload + le64(~std::uint64_t{0}) + "KOVRAPAK", "yük pozulub"},
      {L"emptypayload", "MZ" + payload + le64(2 + payload.size()) + "KOVRAPAK", "yük pozulub"},
      {L"badmagic", "MZ" + std::string("KVRPAK00") + payload.substr(8) + le64(2) + "KOVRAPAK", "yük pozulub"},
      {L"twelve", "MZ" + payload.substr(0, 12) + le64(2) + "KOVRAPAK", "unexpected end of file"},
  };
  for (const Row& row : rows) {
    auto loaded = load_package(u16(folder.write(row.name, row.bytes)));
    ASSERT_FALSE(loaded.has_value()) << row.text;
    EXPECT_EQ(error_text(loaded.error()), row.text);
  }
  auto missing = load_package(u16(folder.path() + L"\\absent.exe"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().form(), IoError::Form::Os);
  // 2 is ERROR_FILE_NOT_FOUND: the folder exists and just the file is missing.
  EXPECT_EQ(missing.error().os_code(), 2);
}

TEST(LoadPackage, LoadsThePayloadAndClosesTheFile) {
  Folder folder;
  std::vector<writer::PreparedEntry> entries;
  std::wstring path = folder.write(L"app.exe", valid_package("MZ launcher", entries));
  auto loaded = load_package(u16(path));
  ASSERT_TRUE(loaded.has_value()) << error_text(loaded.error());
  EXPECT_EQ(loaded->app_name, "demo");
  EXPECT_EQ(loaded->entry_script, "app/main.py");
  PayloadCursor cursor = loaded->cursor;
  for (const auto& expected : entries) {
    auto entry = read_next_entry(loaded->payload.bytes(), cursor);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->path, expected.path);
    // The comparison is with the stored form, not the content: loading hands the entry's bytes out
    // as they lie in the payload.
    EXPECT_TRUE(std::ranges::equal(entry->data, expected.stored));
  }
  // After the last entry only the writer's padding is left: fewer than 8 zeros.
  ASSERT_LE(cursor, loaded->payload.size());
  // The check above keeps this unsigned subtraction from wrapping.
  EXPECT_LT(loaded->payload.size() - cursor, 8u);
  EXPECT_TRUE(std::all_of(loaded->payload.bytes().begin() + static_cast<std::ptrdiff_t>(cursor), loaded->payload.bytes().end(),
                          [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(loaded->payload.capacity(), loaded->payload.size());  // reserved once, for exactly the payload
  // Nobody holds the file any more: an exclusive open succeeds.
  HANDLE exclusive = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // With a share mode of 0 the open fails while any other handle to the file is there. The loaded
  // package is still alive here, so it must not be holding one.
  EXPECT_NE(exclusive, INVALID_HANDLE_VALUE);
  CloseHandle(exclusive);
}

TEST(LoadPackage, ReadsAFileOthersHaveOpenForWritingAndDeleting) {
  Folder folder;
  std::vector<writer::PreparedEntry> entries;
  std::wstring path = folder.write(L"app.exe", valid_package("MZ", entries));
  // This handle has write and delete access, so the loader's own open succeeds only if it shares
  // both; without them it would end in a sharing violation.
  HANDLE writer_handle = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     0, nullptr);
  ASSERT_NE(writer_handle, INVALID_HANDLE_VALUE);
  auto loaded = load_package(u16(path));
  // Closed before the assertion, which may leave the test early and would then keep Folder from
  // deleting the file.
  CloseHandle(writer_handle);
  ASSERT_TRUE(loaded.has_value()) << error_text(loaded.error());
  EXPECT_EQ(loaded->app_version, "1.0");
}

TEST(LoadPackage, ReadsAPayloadLargerThanOneReadWhole) {
  Folder folder;
  // One read asks for at most 16 MiB, so 40 MiB takes at least three. The first byte of each
  // 4096-byte block is the low byte of the block's number: offset 8192 holds 2.
  std::string content(40u << 20, '\0');
  for (std::size_t i = 0; i < content.size(); i += 4096) content[i] = static_cast<char>(i >> 12);
  std::vector<writer::PreparedEntry> entries;
  // Filled by hand instead of by prepare_entry, with the stored bytes equal to the content, so the
  // payload is sure to hold all 40 MiB.
  writer::PreparedEntry big;
  big.path = "big.bin";
  big.content_size = content.size();
  big.stored.assign(content.begin(), content.end());
  entries.push_back(std::move(big));
  writer::Bytes bytes = writer::build_package(writer::Bytes(1000, 'L'), writer::header_for(entries, "a", "b", "c"),
                                              entries);
  std::wstring path = folder.write(L"big.exe", std::string(bytes.begin(), bytes.end()));
  auto loaded = load_package(u16(path));
  ASSERT_TRUE(loaded.has_value()) << error_text(loaded.error());
  PayloadCursor cursor = loaded->cursor;
  auto entry = read_next_entry(loaded->payload.bytes(), cursor);
  ASSERT_TRUE(entry.has_value());
  EXPECT_TRUE(std::ranges::equal(entry->data, writer::as_bytes(content)));
}

TEST(LoadPackage, OpensOwnPathsBeyondTheClassicLimit) {
  Folder folder;
  std::wstring deep = folder.path();
  std::wstring relative;
  // Each round adds a 60-character folder and a separator. From a root of 50 characters the length
  // goes 111, 172, 233, 294, 355, and the loop stops there.
  while (deep.size() < 300) {
    relative += (relative.empty() ? L"" : L"\\") + std::wstring(60, L'd');
    deep = folder.make_folder(relative);
  }
  std::vector<writer::PreparedEntry> entries;
  std::string bytes = valid_package("MZ", entries);
  std::wstring path = deep + L"\\app.exe";
  // Folder::write opens without the prefix and could not create a file this deep.
  HANDLE h = CreateFileW((L"\\\\?\\" + path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(h);
  folder.track_long(path);

  ASSERT_GT(path.size(), 300u);
  // Passed without the prefix, so the loader has to add it before its own open.
  auto loaded = load_package(u16(path));
  ASSERT_TRUE(loaded.has_value()) << error_text(loaded.error());
  EXPECT_EQ(loaded->app_name, "demo");
  // Already in the extended-length form: taken as it is.
  auto prefixed = load_package(u16(L"\\\\?\\" + path));
  EXPECT_TRUE(prefixed.has_value());
}

}  // namespace
}  // namespace kovra
