// Where applications are unpacked: the cache root, the application folder and its ready marker.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/io_error.h"

namespace kovra {

inline constexpr std::u16string_view kReadyMarker = u".hazir";

// The value of an environment variable, or nothing when it is unset.
using EnvironmentLookup = std::optional<std::u16string> (*)(std::u16string_view name);

// The user's temporary-files folder as the system reports it.
using TempFolderLookup = Result<std::u16string> (*)();

// Fails only when the temporary-files folder is needed and the system cannot report it.
Result<std::u16string> resolve_cache_root();

// The same choice with the sources given: KOVRA_KES (unless it holds an unpaired surrogate),
// else LOCALAPPDATA, else HOME joined with ".cache", else the temporary-files folder.
Result<std::u16string> resolve_cache_root(EnvironmentLookup environment, TempFolderLookup temp_folder);

std::u16string application_folder_path(std::u16string_view cache_root, std::string_view app_name,
                                       std::string_view app_version);

bool is_application_ready(std::u16string_view application_folder);

}  // namespace kovra
