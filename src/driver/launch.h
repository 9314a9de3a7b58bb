// The launch sequence shared by both programs: six phases, one fatal exit path.
#pragma once

#include <string_view>

namespace kovra {

// What tells the two builds apart at run time; the box is chosen at link time.
struct LauncherBuild {
  std::u16string_view interpreter_name;  // u"python.exe" or u"pythonw.exe"
};

[[noreturn]] void launch(const LauncherBuild& build);

}  // namespace kovra
