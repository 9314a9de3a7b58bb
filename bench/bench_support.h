// What the Windows benchmarks share: whole files, removing a tree, and a launcher given the
// settings kovra-pack would write.
#pragma once

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "package-writer/package_writer.h"
#include "package/fingerprint.h"
#include "package/program_settings.h"
#include "pe-image/resource_section.h"

namespace kovra::bench {

namespace w = kovra::writer;

inline w::Bytes read_file(const std::wstring& path) {
  w::Bytes bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  char buffer[1 << 16];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.insert(bytes.end(), buffer, buffer + got);
  CloseHandle(file);
  return bytes;
}

inline bool write_file(const std::wstring& path, const w::Bytes& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD wrote = 0;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 24));
    if (!WriteFile(file, bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0) break;
    done += wrote;
  }
  CloseHandle(file);
  return done == bytes.size();
}

inline void remove_tree(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring child = path + L"\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) remove_tree(child);
      else DeleteFileW(child.c_str());
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  RemoveDirectoryW(path.c_str());
}

// The launcher with the settings kovra-pack would give it: the payload's fingerprint and the
// interpreter's DLL.
inline w::Bytes with_settings(const w::Bytes& launcher, const w::Bytes& payload, bool keep_old_versions = false) {
  kovra::ProgramSettings settings;
  settings.present = true;
  settings.fingerprint = kovra::fingerprint_of(payload);
  settings.interpreter_dll = "python38.dll";
  settings.keep_old_versions = keep_old_versions;
  const std::string text = kovra::checked_program_settings_text(settings);  // as kovra-pack writes them
  auto tree = kovra::pe::read_image_resources(launcher);
  kovra::pe::ResourceId name;
  name.named = true;
  name.text = kovra::utf8_to_utf16(kovra::kSettingsResourceName);
  kovra::pe::put_resource(*tree, {kovra::pe::ResourceId::of(kovra::pe::kRawDataType), name, 0, 0, w::Bytes(text.begin(), text.end())});
  return *kovra::pe::write_image_resources(launcher, *tree);
}

}  // namespace kovra::bench
