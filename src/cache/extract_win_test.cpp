// extract_and_publish in this process, where the process id can be chosen: a leftover staging
// folder of the same id, leftovers of other ids, a folder published meanwhile, a failed rename.
#include "cache/extract.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/process.h"

namespace kovra {
namespace {

using test::TempFolder;

std::u16string u16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

struct Entry {
  std::string path;
  std::string content;
  bool compress = false;
};

std::string deflated(const std::string& content) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, content.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  z.avail_in = static_cast<uInt>(content.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

void put_string(std::string& out, std::string_view text) {
  put_le(out, text.size(), 4);
  out += text;
}

// The payload written byte by byte, independent of any package writer.
LoadedPackage package_of(const std::vector<Entry>& entries) {
  std::string payload = "KVRPAK01";
  put_le(payload, entries.size(), 4);
  put_string(payload, "demo");
  put_string(payload, "1.0");
  put_string(payload, "main.py");
  for (const Entry& e : entries) {
    std::string stored = e.compress ? deflated(e.content) : e.content;
    put_string(payload, e.path);
    put_le(payload, e.content.size(), 8);
    put_le(payload, stored.size(), 8);
    payload += stored;
  }
  ByteBuffer buffer;
  EXPECT_TRUE(buffer.try_append(payload.data(), payload.size()));
  auto package = decode_payload(std::move(buffer));
  EXPECT_TRUE(package.has_value());
  return std::move(*package);
}

const std::vector<Entry> kEntries = {{"main.py", "exit=0\n"}, {"lib/x.py", std::string(5000, 'x'), true}};

TEST(ExtractInProcess, ALeftoverStagingFolderOfTheSameIdIsRemovedFirst) {
  TempFolder temp;
  std::wstring app = temp / L"demo-1.0";
  test::create_folders(temp / L"demo-1.yeni-4242\\old");
  test::write_file(temp / L"demo-1.yeni-4242\\old\\stale.txt", "stale");
  test::write_file(temp / L"demo-1.yeni-4242\\main.py", "stale");
  test::create_folders(temp / L"demo-1.yeni-77");
  test::write_file(temp / L"demo-1.yeni-77\\other.txt", "other");

  ASSERT_TRUE(extract_and_publish(u16(app), package_of(kEntries), 4242).has_value());
  EXPECT_EQ(test::list_files(app), (std::vector<std::string>{".hazir", "lib/x.py", "main.py"}));
  EXPECT_EQ(test::read_file(app + L"\\main.py"), "exit=0\n");
  EXPECT_EQ(test::read_file(app + L"\\lib\\x.py"), std::string(5000, 'x'));
  EXPECT_EQ(test::read_file(app + L"\\.hazir"), "1");
  EXPECT_FALSE(test::exists(temp / L"demo-1.yeni-4242"));
  EXPECT_EQ(test::read_file(temp / L"demo-1.yeni-77\\other.txt"), "other");  // another id's leftover stays
}

TEST(ExtractInProcess, AFolderPublishedMeanwhileIsKeptAndTheOwnStagingFolderDropped) {
  TempFolder temp;
  std::wstring app = temp / L"demo-1.0";
  test::create_folders(app);
  test::write_file(app + L"\\.hazir", "1");
  test::write_file(app + L"\\main.py", "theirs");
  ASSERT_TRUE(extract_and_publish(u16(app), package_of(kEntries), 4243).has_value());
  EXPECT_EQ(test::list_files(app), (std::vector<std::string>{".hazir", "main.py"}));
  EXPECT_EQ(test::read_file(app + L"\\main.py"), "theirs");
  EXPECT_FALSE(test::exists(temp / L"demo-1.yeni-4243"));
}

TEST(ExtractInProcess, AFailedRenameWithoutMarkerKeepsTheCompleteStagingFolder) {
  TempFolder temp;
  std::wstring app = temp / L"demo-1.0";
  test::create_folders(app);
  test::write_file(app + L"\\held.txt", "held");
  // The old folder itself held open without delete sharing: it can be neither renamed aside nor
  // removed, so the rename onto it fails.
  HANDLE held = CreateFileW(app.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto result = extract_and_publish(u16(app), package_of(kEntries), 4244);
  CloseHandle(held);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().form(), IoError::Form::Os);
  EXPECT_EQ(result.error().os_code(), ERROR_ACCESS_DENIED);
  std::wstring staging = temp / L"demo-1.yeni-4244";
  EXPECT_EQ(test::list_files(staging), (std::vector<std::string>{".hazir", "lib/x.py", "main.py"}));
  EXPECT_EQ(test::read_file(staging + L"\\.hazir"), "1");
}

TEST(ExtractInProcess, AnEntryCountOfZeroPublishesTheMarkerAlone) {
  TempFolder temp;
  std::wstring app = temp / L"root\\demo-1.0";  // the cache root is created too
  ASSERT_TRUE(extract_and_publish(u16(app), package_of({}), 4245).has_value());
  EXPECT_EQ(test::list_files(app), (std::vector<std::string>{".hazir"}));
}

// A cache root in the extended-length form, where "/" is no separator: the entries' own "/"
// must still make folders, as they do in the classic form.
TEST(ExtractInProcess, AnExtendedLengthFolderTakesEntryPathsWithForwardSlashes) {
  TempFolder temp;
  std::wstring app = L"\\\\?\\" + (temp / L"demo-1.0");
  const std::vector<Entry> entries = {{"main.py", "exit=0\n"}, {"lib/sub/x.py", "x"}, {"lib\\y.py", "y", true}};
  ASSERT_TRUE(extract_and_publish(u16(app), package_of(entries), 4246).has_value());
  EXPECT_EQ(test::list_files(temp / L"demo-1.0"), (std::vector<std::string>{".hazir", "lib/sub/x.py", "lib/y.py", "main.py"}));
  EXPECT_FALSE(test::exists(temp / L"demo-1.yeni-4246"));
}

}  // namespace
}  // namespace kovra
