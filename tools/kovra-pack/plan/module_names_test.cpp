// The lexical scan of a module's top level, one source per way of binding or hiding a name.
#include "plan/module_names.h"

#include <gtest/gtest.h>

#include <string>

namespace kovra::pack {
namespace {

// Each row goes through module_binding with the same name, "main", so neighbouring rows show which
// detail decides. "def setup()" with "global main" is Bound while "def run()" with a plain "main =
// 1" is Unbound, because without the global statement the assignment stays local to the function.
// In the same way "main = cli" binds the name, but "main.x = 2" sets an attribute on an object
// that must already exist.
TEST(ModuleNames, WhatBindsANameAtTheTopLevelAndWhatDoesNot) {
  // The array takes its length from its rows, so a new case needs no count changed elsewhere.
  const struct {
    // The scanner receives this as a string_view measured up to the first NUL, so a source holding
    // a NUL byte cannot be written as a row here.
    const char* source;
    Binding binding;  // of "main"
  } cases[] = {
      {"def main():\n    pass\n", Binding::Bound},
      {"async def main(): ...\n", Binding::Bound},
      {"class main:\n    pass\n", Binding::Bound},
      {"@click.command()\n@click.argument('path')\ndef main(path):\n    pass\n", Binding::Bound},
      {"main = cli\n", Binding::Bound},
      {"run = main = cli\n", Binding::Bound},
      {"a, (b, main) = 1, (2, 3)\n", Binding::Bound},
      {"main: Callable = cli\n", Binding::Bound},
      {"x = 1; main = x\n", Binding::Bound},
      {"from .cli import main\n", Binding::Bound},
      {"from .cli import (\n    run,\n    main as main,\n)\n", Binding::Bound},
      {"from .cli import run as main\n", Binding::Bound},
      {"import main\n", Binding::Bound},
      {"import os.path as main\n", Binding::Bound},
      {"try:\n    from ._fast import main\nexcept ImportError:\n    from ._slow import main\n", Binding::Bound},
      {"if sys.platform == 'win32':\n    if True:\n        def main(): pass\nelse:\n    pass\n", Binding::Bound},
      {"with open(p) as f:\n    main = f.read\n", Binding::Bound},
      {"if x: main = 1\n", Binding::Bound},
      {"for main in range(3):\n    pass\n", Binding::Bound},
      {"if (main := make()):\n    pass\n", Binding::Bound},
      {"def setup():\n    global main\n    main = 1\n", Binding::Bound},
      // Only the text shows it: names in strings, comments, functions, classes, attributes.
      {"def mian():\n    pass\n", Binding::Unbound},
      {"# def main(): pass\n\"\"\"\ndef main():\n\"\"\"\ns = 'main = 1'\n", Binding::Unbound},
      {"def run():\n    main = 1\n    def main(): pass\n", Binding::Unbound},
      {"class App:\n    def main(self): pass\n    main2 = main\n", Binding::Unbound},
      {"app.main = run\nx[main] = 1\nmain.x = 2\nf(main=3)\n", Binding::Unbound},
      {"if main == 3:\n    pass\nassert main\nprint(main)\n", Binding::Unbound},
      {"f = lambda main=1: main\n", Binding::Unbound},
      {"def f(\n    main=1,\n):\n    pass\nx = [\n  main for main in y]\n", Binding::Unbound},
      {"s = '''\nmain = 1\n''' ; t = r\"\\\"\" \nmains = 2\nmain_ = 3\n", Binding::Unbound},
      {"import mainly, x.main\n", Binding::Unbound},
      // A module that may bind names of its own accord gets the benefit of the doubt.
      {"def __getattr__(name):\n    return 1\n", Binding::Dynamic},
      {"globals()['ma' + 'in'] = 1\n", Binding::Dynamic},
      {"def f():\n    globals().update(x)\n", Binding::Dynamic},
      {"from .cli import *\n", Binding::Dynamic},
      {"setattr(sys.modules[__name__], n, v)\n", Binding::Dynamic},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed source identifies the
  // row that failed, since rows carry no name of their own.
  for (const auto& c : cases) EXPECT_EQ(module_binding(c.source, "main"), c.binding) << c.source;
}

}  // namespace
}  // namespace kovra::pack
