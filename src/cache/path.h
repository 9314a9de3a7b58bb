// Path rules that need no Windows call: joining a name onto a path.
#pragma once

#include <string>
#include <string_view>

namespace kovra {

// One backslash between path and name unless the path is empty, ends in a separator or is a bare
// drive designator; a name that is rooted or begins with a drive designator replaces the path.
std::u16string path_join(std::u16string_view path, std::u16string_view name);

}  // namespace kovra
