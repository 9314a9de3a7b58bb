// The launch sequence shared by both programs, one fatal exit path: the program's settings
// (read_own_settings) and their language, the launcher's own path, the application made ready
// (open_package; check_application_name and resolve_cache_root; examine_application_folder,
// or extract_and_publish), and the interpreter run beside the cache's upkeep (run_interpreter).
#pragma once

#include <string_view>

namespace kovra {

// What tells the two builds apart at run time; the box is chosen at link time.
struct LauncherBuild {
  std::u16string_view interpreter_name;  // u"python.exe" or u"pythonw.exe"
};

[[noreturn]] void launch(const LauncherBuild& build);

}  // namespace kovra
