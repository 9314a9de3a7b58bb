// Shared by the robustness tests: packages built record by record (so any field can lie), the
// launcher files carrying them, the exact lines a failed launch ends with, and an unpacked
// folder held against its records. The file and process helpers are the test support's.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "package-writer/package_writer.h"
#include "support/process.h"

namespace kovra::test::robust {

namespace w = kovra::writer;

// One entry record as it will stand in the package: any sizes, any data.
struct Record {
  std::string path;
  std::uint64_t content_size = 0;
  std::string data;
  std::string content;  // what the unpacked file must hold
  // Fields that lie: a stored_size or a path length other than the true one.
  std::optional<std::uint64_t> stored_size;
  std::optional<std::uint32_t> path_length;
};

// A record with sizes and data as given, and the content its file must end up with.
inline Record raw_record(std::string path, std::uint64_t content_size, std::string data, std::string content) {
  Record r;
  r.path = std::move(path);
  r.content_size = content_size;
  r.data = std::move(data);
  r.content = std::move(content);
  return r;
}

inline Record stored(std::string path, std::string content) {
  std::uint64_t size = content.size();
  std::string data = content;
  return raw_record(std::move(path), size, std::move(data), std::move(content));
}

inline Record compressed(std::string path, const std::string& content, int level = 6) {
  return raw_record(std::move(path), content.size(), text_of(w::deflate_raw(bytes_of(content), level)), content);
}

// Bytes that do not compress, so that a stored entry costs real writing.
inline std::string noise(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

// The stand-in interpreters, compressed, as every runnable package carries them.
inline std::vector<Record> interpreters() {
  static const std::vector<Record> both = {compressed("python/python.exe", read_file(bin_path(L"python.exe"))),
                                           compressed("python/pythonw.exe", read_file(bin_path(L"pythonw.exe")))};
  return both;
}

struct PackageSpec {
  std::string app_name = "demo";
  std::string app_version = "1.0";
  std::string entry_script = "main.py";
  std::vector<Record> records;
  // The entry_count written; by default the number of records.
  std::int64_t entry_count = -1;
};

// The payload as bytes, every length and count exactly as the fields say.
inline w::Bytes payload_of(const PackageSpec& spec) {
  w::ByteWriter payload;
  std::uint64_t count = spec.entry_count < 0 ? spec.records.size() : static_cast<std::uint64_t>(spec.entry_count);
  payload.raw(w::kPayloadMagic)
      .u32(static_cast<std::uint32_t>(count))
      .string(spec.app_name)
      .string(spec.app_version)
      .string(spec.entry_script);
  for (const Record& r : spec.records) {
    if (!r.stored_size && !r.path_length) {
      payload.entry_record(r.path, r.content_size, r.data.size(), w::as_bytes(r.data));
      continue;
    }
    payload.string_with_length(r.path_length.value_or(static_cast<std::uint32_t>(r.path.size())), r.path);
    payload.u64(r.content_size).u64(r.stored_size.value_or(r.data.size())).raw(r.data);
  }
  return std::move(payload).take();
}

// A copy of a launcher with the payload appended, written to path.
inline void write_launcher(const std::wstring& path, const w::Bytes& payload,
                           const wchar_t* program = L"launcher-console.exe") {
  w::Bytes file = bytes_of(read_file(bin_path(program)));
  w::append_package(file, payload);
  write_file(path, text_of(file));
}

inline std::string not_unpacked(const std::wstring& folder, const std::string& text) {
  return kMark + "tətbiq açılmadı (" + narrow(folder) + "): " + text + "\n";
}

inline std::string package_unread(const std::string& text) { return kMark + "tətbiq paketi oxunmadı: " + text + "\n"; }

// The whole content of an unpacked folder, compared with what the records say it should hold
// (the last record of a path wins). Empty when every file is right and no other file is there.
inline std::string content_mismatch(const std::wstring& folder, const std::vector<Record>& records) {
  std::vector<std::pair<std::wstring, std::string>> expected;
  auto put = [&](const std::string& path, const std::string& content) {
    std::wstring rel = widen(path);
    for (auto& c : rel)
      if (c == L'/') c = L'\\';
    for (auto& e : expected) {
      if (e.first == rel) {
        e.second = content;
        return;
      }
    }
    expected.emplace_back(rel, content);
  };
  for (const Record& r : records) put(r.path, r.content);
  put(".hazir", "1");
  std::vector<std::wstring> files = files_only(list_tree(folder));
  std::string problems;
  for (const auto& [rel, content] : expected) {
    if (!exists(L"\\\\?\\" + folder + L"\\" + rel)) {
      problems += "missing " + narrow(rel) + "; ";
    } else if (read_file(L"\\\\?\\" + folder + L"\\" + rel) != content) {
      problems += "differs " + narrow(rel) + "; ";
    }
  }
  for (const auto& file : files) {
    bool known = false;
    for (const auto& e : expected) known = known || e.first == file;
    if (!known) problems += "unexpected " + narrow(file) + "; ";
  }
  return problems;
}

}  // namespace kovra::test::robust
