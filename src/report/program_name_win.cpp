// The program's own version resource, found in its own image: no version.dll needed.
#include <windows.h>

#include "report/program_name.h"

namespace kovra {

std::string program_name(std::string_view package_name) {
  // VS_VERSION_INFO is resource 1 of type RT_VERSION, in whatever language it was written.
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16));
  HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (data) {
    std::span<const std::uint8_t> block(static_cast<const std::uint8_t*>(data), SizeofResource(nullptr, found));
    if (auto name = version_resource_name(block)) return *name;
  }
  return std::string(package_name);
}

}  // namespace kovra
