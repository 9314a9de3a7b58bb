// The settings resource of the running launcher's own image: already mapped, so reading it
// touches no file.
#include <windows.h>

#include "package/program_settings.h"

namespace kovra {

Result<ProgramSettings> read_own_settings() {
  HRSRC found = FindResourceW(nullptr, L"KOVRA", MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (found == nullptr) return ProgramSettings{};
  HGLOBAL loaded = LoadResource(nullptr, found);
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (bytes == nullptr) return fail(IoError::from_kind(ErrorKind::InvalidData));
  return parse_program_settings(std::string_view(static_cast<const char*>(bytes), SizeofResource(nullptr, found)));
}

}  // namespace kovra
