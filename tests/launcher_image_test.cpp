// The two launchers as files: their subsystem and the DLLs they import, read from the PE headers,
// and the manifest each carries, read as Windows reads it.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "support/process.h"

namespace kovra::test {
namespace {

// A set drops order and duplicates, so the tests compare which DLLs an executable names, however
// its import table is arranged.
struct Image {
  WORD subsystem = 0;
  std::set<std::string> imports;  // lower case
};

// Copies the bytes out instead of casting a pointer, because header offsets in a file need not
// suit the alignment of T. T must be trivially copyable. A read past the end throws, which
// GoogleTest reports as a failure of the running test.
template <class T>
T at(const std::string& file, std::size_t offset) {
  if (offset + sizeof(T) > file.size()) throw std::runtime_error("PE header out of range");
  T value;
  std::memcpy(&value, file.data() + offset, sizeof value);
  return value;
}

// Works on the raw file, not a loaded module, so addresses in the headers (RVAs) must be turned
// into file offsets before use. The signature, magic and machine checks only record failures;
// reading goes on after them.
Image read_image(const std::wstring& path) {
  std::string file = read_file(path);
  auto dos = at<IMAGE_DOS_HEADER>(file, 0);
  auto nt = at<IMAGE_NT_HEADERS64>(file, dos.e_lfanew);
  EXPECT_EQ(nt.Signature, IMAGE_NT_SIGNATURE);
  EXPECT_EQ(nt.OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
  EXPECT_EQ(nt.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  // The section table starts right after the optional header, whose length is taken from the file
  // header because it is not fixed by the format.
  std::size_t sections = dos.e_lfanew + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) + nt.FileHeader.SizeOfOptionalHeader;
  // Finds the section that covers the RVA and shifts it by that section's place in the file: with
  // VirtualAddress 0x3000 and PointerToRawData 0x1A00, RVA 0x3010 becomes 0x1A10.
  auto file_offset = [&](DWORD rva) -> std::size_t {
    for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
      auto s = at<IMAGE_SECTION_HEADER>(file, sections + i * sizeof(IMAGE_SECTION_HEADER));
      if (rva >= s.VirtualAddress && rva < s.VirtualAddress + std::max(s.Misc.VirtualSize, s.SizeOfRawData))
        return rva - s.VirtualAddress + s.PointerToRawData;
    }
    throw std::runtime_error("RVA outside every section");
  };
  Image image;
  image.subsystem = nt.OptionalHeader.Subsystem;
  DWORD imports = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
  // The table carries no count; a descriptor with a zero Name ends it. Without that end the walk
  // would stop only when at() throws.
  for (std::size_t d = file_offset(imports);; d += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    auto descriptor = at<IMAGE_IMPORT_DESCRIPTOR>(file, d);
    if (descriptor.Name == 0) break;
    std::string name = file.c_str() + file_offset(descriptor.Name);
    // Windows ignores case in DLL names and import tables spell them variously: KERNEL32.dll is
    // stored as kernel32.dll, the form the expected sets use.
    std::transform(name.begin(), name.end(), name.begin(), [](char c) { return char(std::tolower(c)); });
    image.imports.insert(name);
  }
  // Delay-loaded DLLs would hide from the table above: there must be none.
  EXPECT_EQ(nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT].VirtualAddress, 0u);
  return image;
}

TEST(LauncherImage, ConsoleBuildImportsOnlySystemDlls) {
  Image image = read_image(bin_path(L"launcher-console.exe"));
  EXPECT_EQ(image.subsystem, IMAGE_SUBSYSTEM_WINDOWS_CUI);
  // Equality works both ways: an added DLL fails the test, and so does one that is no longer
  // imported.
  EXPECT_EQ(image.imports, (std::set<std::string>{"kernel32.dll", "msvcrt.dll", "ntdll.dll"}));
}

TEST(LauncherImage, GuiBuildAddsUser32ForTheBox) {
  Image image = read_image(bin_path(L"launcher-gui.exe"));
  EXPECT_EQ(image.subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
  EXPECT_EQ(image.imports, (std::set<std::string>{"kernel32.dll", "msvcrt.dll", "ntdll.dll", "user32.dll"}));
}

// The launchers stay small: none of the C++ runtime that only exceptions need (its unwinder,
// the verbose terminate handler with its demangler, winpthreads) is linked in.
TEST(LauncherImage, BothBuildsStayWithinTheirSizeAndCarryNoExceptionRuntime) {
  for (const wchar_t* name : {L"launcher-console.exe", L"launcher-gui.exe"}) {
    std::string file = read_file(bin_path(name));
    // The limit is 163,840 bytes for the whole file, resources included.
    EXPECT_LE(file.size(), 160u * 1024) << narrow(name);
    for (const char* text : {"terminate called after throwing", "pure virtual method called", "pthread"}) {
      EXPECT_EQ(file.find(text), std::string::npos) << narrow(name) << ": " << text;
    }
  }
}

// The manifest resource (RT_MANIFEST 1) of a program, found through the loader's own calls.
std::string manifest_of(const std::wstring& path) {
  // Mapped as data, the launcher's code does not run and its imports are not resolved; only its
  // resources are reachable.
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) return {};
  std::string text;
  if (HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
    if (HGLOBAL loaded = LoadResource(module, found)) {
      // The resource has no terminating NUL, so its length comes from SizeofResource. The text is
      // copied here because the pointer is into the mapping that FreeLibrary ends.
      text.assign(static_cast<const char*>(LockResource(loaded)), SizeofResource(module, found));
    }
  }
  FreeLibrary(module);
  return text;
}

// A plain substring search, not XML parsing: the manifest must keep the exact spacing, quotes and
// attribute order of the texts looked for.
bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(LauncherImage, BothBuildsDeclareLevelSystemsAndLongPaths) {
  const std::string supported[] = {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
                                   "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"};
  for (const wchar_t* name : {L"launcher-console.exe", L"launcher-gui.exe"}) {
    std::string manifest = manifest_of(bin_path(name));
    ASSERT_FALSE(manifest.empty()) << narrow(name);
    EXPECT_TRUE(holds(manifest, "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>")) << manifest;
    for (const std::string& id : supported) EXPECT_TRUE(holds(manifest, "<supportedOS Id=\"" + id + "\"/>")) << id;
    // Starting at the bracket that closes the opening tag leaves that tag's attributes, such as a
    // namespace, out of the comparison.
    EXPECT_TRUE(holds(manifest, ">true</longPathAware>"));
    const bool gui = std::wstring(name) == L"launcher-gui.exe";
    // Comparing with gui checks both directions: the windowed launcher must carry these three
    // settings and the console one must lack them.
    EXPECT_EQ(holds(manifest, ">PerMonitorV2</dpiAwareness>"), gui);
    EXPECT_EQ(holds(manifest, ">true/pm</dpiAware>"), gui);
    EXPECT_EQ(holds(manifest, "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), gui);
  }
}

}  // namespace
}  // namespace kovra::test
