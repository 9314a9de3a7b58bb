// Unpacking as the real launchers do it under Wine: a cold start writes every entry and the
// marker and publishes one folder; damaged or unsafe entries end in the exact fatal message.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "package-writer/package_writer.h"
#include "report/error_text.h"
#include "stand-in/stand_in_record.h"
#include "support/process.h"

namespace kovra::test {
namespace {

namespace w = kovra::writer;

// An entry record as raw as it comes: any sizes, any data.
struct Record {
  std::string path;
  std::uint64_t content_size;
  std::string data;
};

Record stored(std::string path, std::string content) {
  std::uint64_t size = content.size();
  return {std::move(path), size, std::move(content)};
}

Record compressed(std::string path, const std::string& content) {
  return {std::move(path), content.size(), text_of(w::deflate_raw(bytes_of(content), 9))};
}

std::string incompressible(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 12345;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

std::vector<std::wstring> staging_folders(const std::wstring& cache) {
  std::vector<std::wstring> found;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((cache + L"\\*yeni-*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return found;
  do found.push_back(data.cFileName);
  while (FindNextFileW(find, &data));
  FindClose(find);
  return found;
}

// One application in a cache of its own; the package is built byte by byte from records, the
// stand-in interpreter first so that a complete unpacking can start it.
class Unpacking {
 public:
  Unpacking() : cache_(temp_ / L"kes") {}
  explicit Unpacking(std::wstring cache) : cache_(std::move(cache)) {}

  const std::wstring& cache() const { return cache_; }
  std::wstring folder() const { return cache_ + L"\\demo-1.0"; }
  const TempFolder& temp() const { return temp_; }

  static std::vector<Record> with_interpreter(std::vector<Record> records, const std::string& script = "exit=0\n") {
    records.insert(records.begin(), compressed("python/python.exe", read_file(bin_path(L"python.exe"))));
    records.insert(records.begin() + 1, compressed("python/pythonw.exe", read_file(bin_path(L"pythonw.exe"))));
    records.push_back(stored("main.py", script));
    return records;
  }

  // entry_count normally matches the records; a larger one leaves records missing.
  std::wstring launcher(const std::vector<Record>& records, const wchar_t* program = L"launcher-console.exe",
                        std::string app_name = "demo", std::int64_t extra_count = 0) {
    w::ByteWriter payload;
    payload.raw(w::kPayloadMagic)
        .u32(static_cast<std::uint32_t>(records.size() + extra_count))
        .string(app_name)
        .string("1.0")
        .string("main.py");
    for (const Record& r : records) {
      payload.entry_record(r.path, r.content_size, r.data.size(), w::as_bytes(r.data));
    }
    w::Bytes file = bytes_of(read_file(bin_path(program)));
    w::append_package(file, payload.bytes());
    std::wstring path = temp_ / (L"app-" + std::to_wstring(count_++) + L"-" + program);
    write_file(path, text_of(file));
    return path;
  }

  RunResult run(const std::wstring& launcher) const {
    RunOptions options;
    options.program = launcher;
    options.environment.emplace_back(L"KOVRA_KES", cache_);
    return run_program(options);
  }

  std::string fatal(const std::string& text) const {
    return kMark + "tətbiq açılmadı (" + narrow(folder()) + "): " + text + "\n";
  }

 private:
  TempFolder temp_;
  std::wstring cache_;
  int count_ = 0;
};

TEST(ColdStart, UnpacksEveryEntryByteForByteAndPublishesOneFolder) {
  Unpacking app;
  const std::string random = incompressible(200 * 1024);
  std::string text;
  for (int i = 0; i < 4000; ++i) text += "print(" + std::to_string(i) + ")\n";
  const std::vector<Record> records = Unpacking::with_interpreter({
      stored("data/random.bin", random),
      compressed("lib/x.py", text),
      stored("empty.txt", ""),
      stored("a\\b/c.txt", "nested"),
      stored("./dot.txt", "dot"),
      stored("t\xC9\x99tbiq/\xC3\xBC.txt", "unicode"),
      // equal sizes: copied as they stand even though they form a DEFLATE stream
      stored("looks-compressed.bin", text_of(w::deflate_raw(bytes_of("hello hello hello"), 9))),
  });
  for (const wchar_t* program : {L"launcher-console.exe", L"launcher-gui.exe"}) {
    remove_tree(app.cache());
    RunResult r = app.run(app.launcher(records, program));
    EXPECT_EQ(r.std_error, "") << narrow(program);
    EXPECT_EQ(r.exit_code, 0u) << narrow(program);
    EXPECT_EQ(list_files(app.folder()),
              (std::vector<std::string>{".hazir", "a/b/c.txt", "data/random.bin", "dot.txt", "empty.txt", "lib/x.py",
                                        "looks-compressed.bin", "main.py", "python/python.exe", "python/pythonw.exe",
                                        "t\xC9\x99tbiq/\xC3\xBC.txt"}));
    EXPECT_EQ(read_file(app.folder() + L"\\.hazir"), "1");
    EXPECT_TRUE(read_file(app.folder() + L"\\data\\random.bin") == random);
    EXPECT_TRUE(read_file(app.folder() + L"\\lib\\x.py") == text);
    EXPECT_EQ(read_file(app.folder() + L"\\a\\b\\c.txt"), "nested");
    EXPECT_EQ(read_file(app.folder() + L"\\looks-compressed.bin"), records[8].data);
    EXPECT_TRUE(read_file(app.folder() + L"\\python\\python.exe") == read_file(bin_path(L"python.exe")));
    EXPECT_EQ(staging_folders(app.cache()), std::vector<std::wstring>{});
  }
}

TEST(ColdStart, CompressedDataDecodeAsTheirStreamSaysNotAsContentSizeSays) {
  Unpacking app;
  const std::string content = "def f():\n    return 42\n" + std::string(3000, '#');
  const std::string stream = text_of(w::deflate_raw(bytes_of(content), 9));
  const std::vector<Record> records = Unpacking::with_interpreter({
      {"trailing.py", content.size(), stream + "bytes after the final block"},
      {"longer.py", 10, stream},                   // decodes to more than content_size
      {"shorter.py", content.size() * 5, stream},  // and to less
      {"empty", 0, ""},
  });
  RunResult r = app.run(app.launcher(records));
  EXPECT_EQ(r.std_error, "");
  EXPECT_EQ(r.exit_code, 0u);
  for (const wchar_t* name : {L"trailing.py", L"longer.py", L"shorter.py"}) {
    EXPECT_EQ(read_file(app.folder() + L"\\" + name), content) << narrow(name);
  }
  EXPECT_EQ(read_file(app.folder() + L"\\empty"), "");
}

// The launcher reads its file piece by piece while it unpacks: entries larger than any one
// read, stored or compressed, come out whole, and so does the entry after them.
TEST(ColdStart, EntriesLargerThanOneReadComeOutWhole) {
  Unpacking app;
  const std::string stored_bytes = incompressible((5u << 20) / 2 + 7);
  std::string letters = incompressible(4u << 20);  // about half as long compressed: still several reads
  for (char& c : letters) c = static_cast<char>('a' + (static_cast<unsigned char>(c) & 15));
  const std::vector<Record> records = Unpacking::with_interpreter({
      stored("data/stored.bin", stored_bytes),
      compressed("data/letters.txt", letters),
      stored("after.txt", "after"),
  });
  ASSERT_GT(records[3].data.size(), 1u << 20);
  RunResult r = app.run(app.launcher(records));
  EXPECT_EQ(r.std_error, "");
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_TRUE(read_file(app.folder() + L"\\data\\stored.bin") == stored_bytes);
  EXPECT_TRUE(read_file(app.folder() + L"\\data\\letters.txt") == letters);
  EXPECT_EQ(read_file(app.folder() + L"\\after.txt"), "after");
}

TEST(ColdStart, ALaterDuplicateOverwritesTheEarlierEntry) {
  Unpacking app;
  RunResult r = app.run(app.launcher(Unpacking::with_interpreter({
      stored("dup.txt", "the first, longer version"),
      compressed("dup.txt", "second"),
  })));
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(read_file(app.folder() + L"\\dup.txt"), "second");
}

TEST(ColdStart, AFolderWithoutMarkerIsReplacedAndOtherIdsLeftoversStay) {
  Unpacking app;
  create_folders(app.folder() + L"\\old");
  write_file(app.folder() + L"\\old\\stale.txt", "stale");
  write_file(app.folder() + L"\\main.py", "exit=7\n");
  // Process ids are multiples of 4, so no launcher ever runs under these two.
  for (const wchar_t* other : {L"demo-1.yeni-1", L"demo-1.yeni-3"}) {
    create_folders(app.cache() + L"\\" + other);
    write_file(app.cache() + L"\\" + other + L"\\left.txt", "left");
  }
  RunResult r = app.run(app.launcher(Unpacking::with_interpreter({stored("new.txt", "new")})));
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_FALSE(exists(app.folder() + L"\\old"));
  EXPECT_EQ(read_file(app.folder() + L"\\new.txt"), "new");
  EXPECT_EQ(read_file(app.folder() + L"\\main.py"), "exit=0\n");
  EXPECT_EQ(read_file(app.cache() + L"\\demo-1.yeni-1\\left.txt"), "left");
  EXPECT_EQ(read_file(app.cache() + L"\\demo-1.yeni-3\\left.txt"), "left");
}

TEST(ColdStart, ACacheRootPastTheClassicLimitWorks) {
  TempFolder base;
  std::wstring root = base.path();
  for (int i = 0; root.size() < 300; ++i) root += L"\\a-rather-long-folder-name-" + std::to_wstring(i);
  Unpacking app(root);
  RunResult r = app.run(app.launcher(Unpacking::with_interpreter({compressed("lib/deep/x.py", "x = 1\n")})));
  // Only the unpacking is shown here: starting a program from so deep a folder is the
  // interpreter start's concern (under Wine 8 it fails).
  EXPECT_EQ(r.std_error.find("tətbiq açılmadı"), std::string::npos) << r.std_error;
  EXPECT_EQ(read_file(L"\\\\?\\" + app.folder() + L"\\lib\\deep\\x.py"), "x = 1\n");
  EXPECT_EQ(read_file(L"\\\\?\\" + app.folder() + L"\\.hazir"), "1");
  // Removed in the extended-length form, which the test support's walk then keeps for every entry.
  remove_tree(L"\\\\?\\" + base.path() + L"\\a-rather-long-folder-name-0");
  EXPECT_FALSE(exists(base / L"a-rather-long-folder-name-0"));
}

TEST(ColdStart, AReadyFolderIsNotUnpackedAgainEvenWithDamagedEntries) {
  Unpacking app;
  ASSERT_EQ(app.run(app.launcher(Unpacking::with_interpreter({}, "exit=5\n"))).exit_code, 5u);
  // Claims one more record than it holds: reading it would fail.
  std::wstring damaged = app.launcher(Unpacking::with_interpreter({}, "exit=6\n"), L"launcher-console.exe", "demo", 1);
  RunResult r = app.run(damaged);
  EXPECT_EQ(r.std_error, "");
  EXPECT_EQ(r.exit_code, 5u);  // the script of the first unpacking ran
  remove_tree(app.folder());
  EXPECT_EQ(app.run(damaged).std_error, app.fatal("unexpected end of file"));
}

struct FatalCase {
  const char* what;
  std::vector<Record> records;
  std::string text;  // the error text after the folder
};

TEST(ColdStart, FailuresEndInTheFatalReportWithTheFolderAndTheErrorText) {
  const std::string unsafe = "təhlükəli yol";
  const std::string not_inflated = "açılmadı";
  const std::string stream = text_of(w::deflate_raw(bytes_of("some content"), 9));
  const FatalCase cases[] = {
      {"stored_size 0, content_size not 0", {{"x.py", 5, ""}}, not_inflated},
      {"garbage", {{"x.py", 100, "\xFF\xFF\xFF\xFF not deflate"}}, not_inflated},
      {"stream cut short", {{"x.py", 12, stream.substr(0, stream.size() - 3)}}, not_inflated},
      {"upward", {stored("a/../../x", "x")}, unsafe},
      {"rooted", {stored("\\x", "x")}, unsafe},
      {"drive", {stored("C:x", "x")}, unsafe},
      {"empty", {stored("", "x")}, unsafe},
      {"device", {stored("lib/nul.txt", "x")}, unsafe},
      {"device with spaces", {stored("Con ", "x")}, unsafe},
      {"data stream", {stored("a:b", "x")}, unsafe},
      {"NUL in a file name", {stored(std::string("a\0b", 3), "x")}, "strings passed to WinAPI cannot contain NULs"},
      {"NUL in a folder name", {stored(std::string("d\0/x", 4), "x")}, "strings passed to WinAPI cannot contain NULs"},
  };
  for (const FatalCase& c : cases) {
    Unpacking app;
    RunResult r = app.run(app.launcher(c.records));
    EXPECT_EQ(r.exit_code, 1u) << c.what;
    EXPECT_EQ(r.std_error, app.fatal(c.text)) << c.what;
    EXPECT_FALSE(exists(app.folder())) << c.what;
  }
}

TEST(ColdStart, AFileAndAFolderOfOneNameCollideEitherWay) {
  struct Collision {
    std::vector<Record> records;
    std::int32_t code;
  } cases[] = {
      {{stored("lib/x.py", "x"), stored("lib", "file")}, ERROR_ACCESS_DENIED},   // a folder opened as a file
      {{stored("lib", "file"), stored("lib/x.py", "x")}, ERROR_ALREADY_EXISTS},  // a file where a folder must go
  };
  for (const Collision& c : cases) {
    Unpacking app;
    RunResult r = app.run(app.launcher(c.records));
    EXPECT_EQ(r.exit_code, 1u);
    EXPECT_EQ(r.std_error, app.fatal(error_text(IoError::from_os(c.code))));
    EXPECT_FALSE(exists(app.folder()));
    // The staging folder, with what was written so far, goes before the report.
    EXPECT_EQ(staging_folders(app.cache()).size(), 0u);
  }
}

TEST(ColdStart, AnUnsafeApplicationNameIsRefusedBeforeAnythingIsWritten) {
  Unpacking app;
  RunResult r = app.run(app.launcher(Unpacking::with_interpreter({}), L"launcher-console.exe", "..\\escape"));
  EXPECT_EQ(r.exit_code, 1u);
  EXPECT_EQ(r.std_error, kMark + "tətbiq açılmadı (..\\escape-1.0): təhlükəli yol\n");
  EXPECT_FALSE(exists(app.cache()));
}

}  // namespace
}  // namespace kovra::test
