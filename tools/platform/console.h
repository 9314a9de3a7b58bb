// Where a command's lines go: the real standard streams, or a capture in tests.
#pragma once

#include <functional>
#include <string_view>

namespace kovra::pack {

struct Console {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
  bool err_is_terminal = false;  // progress is shown only on a terminal
};

}  // namespace kovra::pack
