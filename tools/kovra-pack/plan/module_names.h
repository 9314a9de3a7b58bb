// Whether a Python module's source binds a name at its top level, read lexically: no interpreter
// runs, so what the build can say of an entry point's function is what the text shows.
#pragma once

#include <string_view>

namespace kovra::pack {

enum class Binding {
  Bound,    // a def, class, assignment, import or global statement names it at module level
  Unbound,  // nothing does
  Dynamic,  // the module may bind names no scan sees: a module-level __getattr__, globals(),
            // sys.modules[__name__], "from x import *"
};

// Module level includes the bodies of module-level if, elif, else, try, except, finally, with,
// for and while blocks, at any depth; the bodies of def and class are not. Strings and comments
// are skipped, bracketed and backslash-continued lines joined.
Binding module_binding(std::string_view source, std::string_view name);

}  // namespace kovra::pack
