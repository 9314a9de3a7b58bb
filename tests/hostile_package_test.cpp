// Damaged and crafted packages against the real launcher: each ends in its exact outcome, and
// nothing is ever written outside the launcher's staging or application folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "robust/robust_app.h"

namespace kovra::test {
namespace {

using namespace robust;

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// What a row must end in. The folder is the application folder the launcher names in its message.
struct Outcome {
  enum Kind { Runs, NotUnpacked, PackageUnread, NameRefused } kind = Runs;
  std::string text;       // the error text after the colon
  std::string other_text;  // when not empty: the text another system gives instead
  std::string file_text;  // Runs: some file in the application folder holds exactly this
};

Outcome runs(std::string file_text = "") { return {Outcome::Runs, "", "", std::move(file_text)}; }
Outcome not_unpacked(std::string text, std::string other_text = "") {
  return {Outcome::NotUnpacked, std::move(text), std::move(other_text), ""};
}
Outcome package_unread(std::string text) { return {Outcome::PackageUnread, std::move(text), "", ""}; }
// Refused before the cache root is looked at: the message names the folder alone.
Outcome name_refused() { return {Outcome::NameRefused, "təhlükəli yol", "", ""}; }

const std::string kUnsafe = "təhlükəli yol";
const std::string kEof = "unexpected end of file";

struct Row {
  Row(std::string what, std::vector<Record> records, Outcome outcome, std::function<void(w::Bytes&)> damage = nullptr,
      std::optional<std::uint32_t> entry_count = std::nullopt, std::string app_name = "demo",
      std::string app_version = "1.0")
      : what(std::move(what)), records(std::move(records)), outcome(std::move(outcome)), damage(std::move(damage)),
        entry_count(entry_count), app_name(std::move(app_name)), app_version(std::move(app_version)) {}
  std::string what;
  // The records between the interpreters and main.py, which every package carries.
  std::vector<Record> records;
  Outcome outcome;
  // Changes to the finished launcher file, for damage beyond the records.
  std::function<void(w::Bytes& file)> damage;
  std::optional<std::uint32_t> entry_count;  // instead of the true one
  std::string app_name;
  std::string app_version;
};

Record file(std::string path, std::string content = "hostile") { return stored(std::move(path), std::move(content)); }

// One run in a temp tree of its own: <temp>\bin\app.exe, cache root <temp>\cache\root, the
// launcher's current folder <temp>\cwd.
struct Tree {
  TempFolder temp;
  std::wstring bin() const { return temp / L"bin"; }
  std::wstring root() const { return temp / L"cache\\root"; }
  std::wstring cwd() const { return temp / L"cwd"; }
  Tree() {
    create_folders(bin());
    create_folders(root());
    create_folders(cwd());
  }
};

// Everything below temp that is neither one of the three folders made above, the launcher, nor
// inside a folder of the application's (its own name, or a staging name "<stem>.yeni-<id>").
std::vector<std::wstring> written_outside(const Tree& tree, const std::wstring& folder_name) {
  std::wstring stem = folder_name.substr(0, folder_name.rfind(L'.') == std::wstring::npos || folder_name.rfind(L'.') == 0
                                                ? folder_name.size()
                                                : folder_name.rfind(L'.'));
  const std::wstring inside = L"cache\\root\\";
  std::vector<std::wstring> outside;
  for (const std::wstring& path : list_tree(tree.temp.path())) {
    if (path == L"bin\\" || path == L"bin\\app.exe" || path == L"cache\\" || path == L"cache\\root\\" || path == L"cwd\\")
      continue;
    if (path.starts_with(inside)) {
      std::wstring rest = path.substr(inside.size());
      std::wstring top = rest.substr(0, rest.find(L'\\'));
      bool is_folder = rest.size() > top.size();  // the top piece is followed by a backslash
      if (is_folder && (top == folder_name || top.starts_with(stem + L".yeni-"))) continue;
    }
    outside.push_back(path);
  }
  return outside;
}

bool some_file_holds(const std::wstring& folder, const std::string& content) {
  for (const std::wstring& rel : files_only(list_tree(folder))) {
    if (read_file(L"\\\\?\\" + folder + L"\\" + rel) == content) return true;
  }
  return false;
}

void run_row(const Row& row) {
  SCOPED_TRACE(row.what);
  Tree tree;
  PackageSpec spec;
  spec.app_name = row.app_name;
  spec.app_version = row.app_version;
  spec.records = interpreters();
  spec.records.insert(spec.records.end(), row.records.begin(), row.records.end());
  spec.records.push_back(stored("main.py", "exit=7\n"));
  if (row.entry_count) spec.entry_count = *row.entry_count;
  w::Bytes file = bytes_of(read_file(bin_path(L"launcher-console.exe")));
  w::append_package(file, payload_of(spec));
  if (row.damage) row.damage(file);
  write_file(tree.bin() + L"\\app.exe", text_of(file));

  RunOptions options;
  options.program = tree.bin() + L"\\app.exe";
  options.current_folder = tree.cwd();
  options.environment.emplace_back(L"KOVRA_KES", tree.root());
  RunResult r = run_program(options);

  std::wstring folder_name = widen(row.app_name + "-" + row.app_version);
  std::wstring folder = tree.root() + L"\\" + folder_name;
  switch (row.outcome.kind) {
    case Outcome::Runs:
      EXPECT_EQ(r.std_error, "");
      EXPECT_EQ(r.exit_code, 7u);
      EXPECT_TRUE(exists(folder + L"\\.hazir"));
      if (!row.outcome.file_text.empty()) {
        EXPECT_TRUE(some_file_holds(folder, row.outcome.file_text));
      }
      break;
    case Outcome::NotUnpacked:
      if (!row.outcome.other_text.empty() && r.std_error == robust::not_unpacked(folder, row.outcome.other_text)) {
        SUCCEED();
      } else {
        EXPECT_EQ(r.std_error, robust::not_unpacked(folder, row.outcome.text));
      }
      EXPECT_EQ(r.exit_code, 1u);
      EXPECT_FALSE(exists(folder));
      break;
    case Outcome::NameRefused:
      EXPECT_EQ(r.std_error, robust::not_unpacked(folder_name, row.outcome.text));
      EXPECT_EQ(r.exit_code, 1u);
      EXPECT_EQ(list_tree(tree.root()), std::vector<std::wstring>{});
      break;
    case Outcome::PackageUnread:
      EXPECT_EQ(r.std_error, robust::package_unread(row.outcome.text));
      EXPECT_EQ(r.exit_code, 1u);
      EXPECT_EQ(list_tree(tree.root()), std::vector<std::wstring>{});
      break;
  }
  std::string outside;
  for (const auto& p : written_outside(tree, folder_name)) outside += narrow(p) + "; ";
  EXPECT_EQ(outside, "");
}

TEST(HostilePackage, EachEndsInItsExactOutcomeAndNothingLeavesTheStagingFolder) {
  const std::string long_piece(300, 'x');
  const std::string zeros(64 << 20, '\0');
  const std::string stream = text_of(w::deflate_raw(bytes_of("inflated content"), 9));
  const std::string bomb = text_of(w::deflate_raw(bytes_of(zeros), 9));

  // The last record claims more than the payload holds; main.py follows it as plain bytes.
  const std::uint64_t rest_of_payload = 3 + 4 + std::string("main.py").size() + 16 + std::string("exit=7\n").size();
  auto lying_stored_size = [](std::uint64_t size) {
    Record r = file("lie.txt", "abc");
    r.stored_size = size;
    return r;
  };
  auto lying_path_length = [](std::uint32_t length) {
    Record r = file("lie.txt", "abc");
    r.path_length = length;
    return r;
  };
  std::vector<Record> many;
  for (int i = 0; i < 10000; ++i) many.push_back(file("m/" + std::to_string(i % 100) + "/e" + std::to_string(i), "entry " + std::to_string(i)));

  // The launcher's own bytes followed by a package written out byte by byte, so this row does
  // not depend on our writer: one entry "../x" of one stored byte.
  auto literal_package = [](w::Bytes& f) {
    std::uint64_t offset = 0;
    for (int i = 7; i >= 0; --i) offset = offset << 8 | f[f.size() - 16 + i];
    f.resize(offset);
    static const char payload[] =
        "KVRPAK01" "\x01\x00\x00\x00"
        "\x04\x00\x00\x00" "demo" "\x03\x00\x00\x00" "1.0" "\x07\x00\x00\x00" "main.py"
        "\x04\x00\x00\x00" "../x" "\x01\x00\x00\x00\x00\x00\x00\x00" "\x01\x00\x00\x00\x00\x00\x00\x00" "x";
    f.insert(f.end(), payload, payload + sizeof payload - 1);
    for (int i = 0; i < 8; ++i) f.push_back(static_cast<std::uint8_t>(offset >> (8 * i)));
    const char magic[] = "KOVRAPAK";
    f.insert(f.end(), magic, magic + 8);
  };

  const std::vector<Row> rows = {
      {"a package written byte by byte, entry ../x", {}, not_unpacked(kUnsafe), literal_package},
      // Upward pieces, in every position and with either separator.
      {"..", {file("..")}, not_unpacked(kUnsafe)},
      {"../x", {file("../x")}, not_unpacked(kUnsafe)},
      {"a/../../x", {file("a/../../x")}, not_unpacked(kUnsafe)},
      {"a\\..\\..\\x", {file("a\\..\\..\\x")}, not_unpacked(kUnsafe)},
      {"a/..", {file("a/..")}, not_unpacked(kUnsafe)},
      // Rooted, drive and network forms.
      {"\\x", {file("\\x")}, not_unpacked(kUnsafe)},
      {"/x", {file("/x")}, not_unpacked(kUnsafe)},
      {"C:x", {file("C:x")}, not_unpacked(kUnsafe)},
      {"C:\\x", {file("C:\\x")}, not_unpacked(kUnsafe)},
      {"z:/x", {file("z:/x")}, not_unpacked(kUnsafe)},
      {"\\\\server\\share\\x", {file("\\\\server\\share\\x")}, not_unpacked(kUnsafe)},
      {"//server/x", {file("//server/x")}, not_unpacked(kUnsafe)},
      {"\\\\?\\C:\\x", {file("\\\\?\\C:\\x")}, not_unpacked(kUnsafe)},
      {"\\\\.\\C:\\x", {file("\\\\.\\C:\\x")}, not_unpacked(kUnsafe)},
      // Empty pieces.
      {"empty path", {file("")}, not_unpacked(kUnsafe)},
      {"lib/", {file("lib/")}, not_unpacked(kUnsafe)},
      {"a//b", {file("a//b")}, not_unpacked(kUnsafe)},
      // Device names, with extensions, spaces and in folders.
      {"CON", {file("CON")}, not_unpacked(kUnsafe)},
      {"nul.txt", {file("nul.txt")}, not_unpacked(kUnsafe)},
      {"a/COM1.log", {file("a/COM1.log")}, not_unpacked(kUnsafe)},
      {"CONIN$", {file("CONIN$")}, not_unpacked(kUnsafe)},
      {"conout$", {file("conout$")}, not_unpacked(kUnsafe)},
      {"lpt9.tar.gz", {file("lpt9.tar.gz")}, not_unpacked(kUnsafe)},
      {"Aux .x", {file("Aux .x")}, not_unpacked(kUnsafe)},
      {"prn as a folder", {file("prn/x")}, not_unpacked(kUnsafe)},
      {"COM superscript one", {file("COM\xC2\xB9")}, not_unpacked(kUnsafe)},
      // A colon anywhere: a data stream, or a device again.
      {"a:b", {file("a:b")}, not_unpacked(kUnsafe)},
      {"x/a:b", {file("x/a:b")}, not_unpacked(kUnsafe)},
      {"x::$DATA", {file("x::$DATA")}, not_unpacked(kUnsafe)},
      {"the application's own marker as a stream", {file(".hazir:x")}, not_unpacked(kUnsafe)},
      // Pieces with dots and spaces pass the check; the system trims a trailing dot or space
      // from the piece it creates. Where the trimmed folder then does not match the piece in
      // the file's path, or a piece of dots would mean "up", the system refuses the name.
      // Either way nothing lands outside.
      {"a./b", {file("a./b", "dot folder")}, runs("dot folder")},
      {"x.", {file("x.", "trailing dot")}, runs("trailing dot")},
      {"x ", {file("x ", "trailing space")}, runs("trailing space")},
      {"./x", {file("./x", "dot piece")}, runs("dot piece")},
      {"a/./b", {file("a/./b", "inner dot piece")}, runs("inner dot piece")},
      {"a /b", {file("a /b")}, not_unpacked(system_text(ERROR_PATH_NOT_FOUND))},
      {".. /x", {file(".. /x")}, not_unpacked(system_text(ERROR_PATH_NOT_FOUND))},
      {". ./x", {file(". ./x")}, not_unpacked(system_text(ERROR_PATH_NOT_FOUND))},
      {"a/... /x", {file("a/... /x")}, not_unpacked(system_text(ERROR_PATH_NOT_FOUND))},
      // Wine reads a piece of three dots as ".."; handed on literally, the name is refused.
      {".../x", {file(".../x")}, not_unpacked(system_text(ERROR_INVALID_NAME), system_text(ERROR_PATH_NOT_FOUND))},
      {"a/.../x", {file("a/.../x")}, not_unpacked(system_text(ERROR_INVALID_NAME), system_text(ERROR_PATH_NOT_FOUND))},
      // Past the length a name may have: the system's own error (Wine reports it as not found).
      {"a piece of 300 characters", {file(long_piece)},
       not_unpacked(system_text(ERROR_FILE_NOT_FOUND), system_text(ERROR_FILENAME_EXCED_RANGE))},
      {"a folder piece of 300 characters", {file(long_piece + "/x")},
       not_unpacked(system_text(ERROR_FILE_NOT_FOUND), system_text(ERROR_FILENAME_EXCED_RANGE))},
      // The marker's own name taken by a folder: the marker cannot be written, nothing is published.
      {".hazir as a folder", {file(".hazir/x")}, not_unpacked(system_text(ERROR_ACCESS_DENIED))},
      // Path text that is not UTF-8 is refused by the reader.
      {"an overlong form in a path", {file("a\xC0\x80")}, not_unpacked("invalid data")},
      {"an encoded surrogate in a path", {file("\xED\xA0\x80")}, not_unpacked("invalid data")},
      // Sizes that lie.
      {"a huge content_size with a small stream", {raw_record("huge.txt", kMax64, stream, "inflated content")}, runs("inflated content")},
      {"content_size 2^30 with a small stream", {raw_record("big.txt", 1ull << 30, stream, "inflated content")}, runs("inflated content")},
      {"a small stream inflating far past content_size", {raw_record("bomb.bin", 1, bomb, zeros)}, runs(zeros)},
      {"stored_size 2^64-1", {lying_stored_size(kMax64)}, not_unpacked(kEof)},
      {"stored_size that wraps the bound to a small number", {lying_stored_size(kMax64 - 15)}, not_unpacked(kEof)},
      {"stored_size one past the payload's end", {lying_stored_size(rest_of_payload + 1)}, not_unpacked(kEof)},
      {"path length 2^32-1", {lying_path_length(0xFFFFFFFFu)}, not_unpacked(kEof)},
      {"entry_count 2^32-1 with few records", {file("only.txt")}, not_unpacked(kEof), nullptr, 0xFFFFFFFFu},
      {"10,000 entries", many, runs("entry 9999")},
      // Damage to the trailer: the payload offset points past the file, or far beyond.
      {"payload_offset past the file", {}, package_unread("yük pozulub"),
       [](w::Bytes& f) { w::set_payload_offset(f, f.size()); }},
      {"payload_offset 2^64-1", {}, package_unread("yük pozulub"), [](w::Bytes& f) { w::set_payload_offset(f, kMax64); }},
      {"payload_offset into the launcher program", {}, package_unread("yük pozulub"),
       [](w::Bytes& f) { w::set_payload_offset(f, 0); }},
      // Names that are not plain folder names are refused before anything is written.
      {"app_name with a separator", {}, name_refused(), nullptr, std::nullopt, "..\\x", "1.0"},
      {"app_version with a colon", {}, name_refused(), nullptr, std::nullopt, "demo", "C:1"},
      // Names Windows would trim or refuse: the marker would never be found under the name asked for.
      {"app_version ending in a space", {}, name_refused(), nullptr, std::nullopt, "demo", "1.0 "},
      {"app_version ending in a dot", {}, name_refused(), nullptr, std::nullopt, "demo", "1.0."},
      {"app_name with a reserved character", {}, name_refused(), nullptr, std::nullopt, "de|mo", "1.0"},
      // Odd names that are still plain names stay below the cache root.
      {"app_name \"..\" and an empty version", {}, runs(), nullptr, std::nullopt, "..", ""},
      {"a device name as app_name", {}, runs(), nullptr, std::nullopt, "CON", ""},
      {"both names empty", {}, runs(), nullptr, std::nullopt, "", ""},
  };
  for (const Row& row : rows) run_row(row);
}

}  // namespace
}  // namespace kovra::test
