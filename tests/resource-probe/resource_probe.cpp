// Reads a program's version information and icon through Windows' own calls and prints what it
// found, one "key=value" line each in UTF-8, for tests that check the packer's resources.
// Usage: resource-probe FILE
#include <windows.h>

#include <string>

#include "base/unicode.h"

namespace {

std::string utf8(const wchar_t* text) { return kovra::path_text(reinterpret_cast<const char16_t*>(text)); }

// Writes through the raw handle, so the newline stays a single byte with no text-mode translation
// to CR LF.
void print(const std::string& line) {
  std::string out = line + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
}

std::string dotted(DWORD high, DWORD low) {
  return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." + std::to_string(HIWORD(low)) + "." +
         std::to_string(LOWORD(low));
}

void print_version(const wchar_t* file) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file, &ignored);
  // VerQueryValueW hands back pointers into this buffer, so it must stay alive and unresized until
  // the last value is printed.
  std::string block(size, '\0');
  if (size == 0 || !GetFileVersionInfoW(file, 0, size, block.data())) {
    print("version=none");
    return;
  }
  void* value = nullptr;
  UINT length = 0;
  if (VerQueryValueW(block.data(), L"\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
    auto* fixed = static_cast<VS_FIXEDFILEINFO*>(value);
    print("fixed.file=" + dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS));
    print("fixed.product=" + dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS));
  }
  // The four bytes are two WORDs, language then code page, printed in decimal: 0x0409 and 0x04B0
  // come out as "1033,1200".
  if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) && length >= 4) {
    auto* words = static_cast<WORD*>(value);
    print("translation=" + std::to_string(words[0]) + "," + std::to_string(words[1]));
  }
  for (const wchar_t* key : {L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName", L"LegalCopyright",
                             L"OriginalFilename", L"ProductName", L"ProductVersion"}) {
    // The table name is fixed, not built from the translation read above; a string kept only under
    // another language or code page prints no line.
    std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
    if (VerQueryValueW(block.data(), path.c_str(), &value, &length)) print(utf8(key) + "=" + utf8(static_cast<wchar_t*>(value)));
  }
}

// The first group icon at the largest size, as Explorer would take it.
void print_icon(const wchar_t* file) {
  // Mapped as data, the file runs no code and need not match this process's architecture.
  HMODULE module = LoadLibraryExW(file, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) {
    print("icon=unloadable");
    return;
  }
  for (int size : {256, 32, 16}) {
    auto icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
    // Zeroed so that the cleanup below skips both bitmaps when the icon did not load.
    ICONINFO info{};
    BITMAP bitmap{};
    if (icon != nullptr && GetIconInfo(icon, &info) && GetObjectW(info.hbmColor, sizeof bitmap, &bitmap)) {
      print("icon." + std::to_string(size) + "=" + std::to_string(bitmap.bmWidth) + "x" + std::to_string(bitmap.bmHeight));
    } else {
      print("icon." + std::to_string(size) + "=none");
    }
    // GetIconInfo makes new bitmaps that the caller owns; DestroyIcon does not free them.
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    if (icon) DestroyIcon(icon);
  }
  FreeLibrary(module);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Only a wrong argument count changes the exit status; a file without version or icon still ends
  // with 0, so callers must read the printed lines.
  if (argc != 2) return 2;
  print_version(argv[1]);
  print_icon(argv[1]);
  return 0;
}
