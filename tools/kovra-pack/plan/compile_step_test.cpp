// The build's compile step: the code cache a real CPython 3.8 writes, read back by that Python
// itself, the same bytes from build to build, and the interpreters that are no candidates.
#include "plan/compile_step.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "testing/test_tree.h"

namespace kovra::pack {
namespace {
namespace fs = std::filesystem;
using test::TempTree;

// A Python 3.8 folder whose standard library has a compiled file of 3.8's magic number, an
// application package with a module that does not compile, and a distribution's module.
struct CompileSample {
  TempTree tree;
  CompileSample() {
    tree.fake_launcher();
    tree.python_folder();
    tree.write("python-dist/Lib/__pycache__/os.cpython-38.pyc", std::string("\x55\x0d\x0d\x0a", 4) + std::string(12, '\0'));
    tree.write("python-dist/Lib/site-packages/one.py", "def f(x):\n    return x in {'a', 'b', 'c'}\n");
    tree.write("app/main.py", "import lib\n");
    tree.write("app/lib/__init__.py", "VALUE = 1\n");
    tree.write("app/lib/bad.py", "def (:\n");
  }
  test::RunOutput build(const std::string& output, std::vector<std::string> extra) {
    std::vector<std::string> args = {"build", "--name", "demo", "--version", "1.0", "--entry", "app/main.py", "--python",
                                     tree.str("python-dist"), "--launcher", tree.str("launcher.exe"), "--output",
                                     tree.str(output), tree.str("app")};
    args.insert(args.end(), extra.begin(), extra.end());
    return test::run(args);
  }
  // A stand-in interpreter: a shell script that prints its lines and ends with that status.
  std::string fake_python(const std::string& relative, const std::string& lines, int status) {
    tree.write(relative, "#!/bin/sh\nprintf '" + lines + "'\nexit " + std::to_string(status) + "\n");
    fs::permissions(tree / relative, fs::perms::owner_all);
    return tree.str(relative);
  }
};

std::string pyenv_python(const char* version) {
  const char* home = std::getenv("HOME");
  fs::path python = fs::path(home ? home : "/root") / ".pyenv/versions" / version / "bin/python";
  std::error_code error;
  return fs::exists(python, error) ? python.string() : std::string();
}

std::string run_python(const std::string& python, const fs::path& script) {
  std::FILE* pipe = popen((python + " " + script.string() + " 2>&1").c_str(), "r");
  std::string printed;
  char buffer[256];
  while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe)) printed += buffer;
  if (pipe != nullptr) pclose(pipe);
  return printed;
}

// Python 3.8 reads the cache back on its own: every module that compiles has its code under the
// name an import looks for, its header the member's CRC-32 and size (what the bootstrap gives as
// the source's time and size); the directory's stamp is the archive's size and last bytes, and
// the archive's comment the check value of the rest.
TEST(CompileStep, ARealPythonCompilesEveryArchivedModuleIntoTheCache) {
  const std::string python = pyenv_python("3.8.18");
  if (python.empty()) GTEST_SKIP() << "pyenv's Python 3.8.18 is not installed";
  CompileSample sample;
  auto built = sample.build("demo.exe", {"--compile-with", python});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_NE(built.err.find("kovra-pack: compiled code: 2 modules compiled by Python 3.8.18, magic 550d0d0a (\"" + python +
                           "\") into python/Lib/site-packages/_kovra_modules.cache"),
            std::string::npos)
      << built.err;
  EXPECT_NE(built.err.find("kovra-pack: compiled code: left to the run, which compiles it on import as Python does: "
                           "app/lib/bad.py: SyntaxError: invalid syntax (bad.py, line 1)\n"),
            std::string::npos)
      << built.err;
  ASSERT_EQ(test::run({"extract", sample.tree.str("demo.exe"), sample.tree.str("x")}).status, 0);
  sample.tree.write("read.py", R"(import marshal, os, zipfile, zlib, types
site = os.path.join(os.path.dirname(__file__), 'x/python/Lib/site-packages/')
data = open(site + '_kovra_modules.zip', 'rb').read()
cache = open(site + '_kovra_modules.cache', 'rb').read()
assert cache[:4] == b'\x55\x0d\x0d\x0a'
size = int.from_bytes(cache[4:8], 'little')
directory, index = marshal.loads(cache[8:8 + size])
code = {key: cache[8 + size + at:8 + size + at + n] for key, (at, n) in index.items()}
print('whole', 8 + size + sum(n for at, n in index.values()) == len(cache))
print('stamp', directory[0] == (len(data), data[-64:]))
archive = zipfile.ZipFile(site + '_kovra_modules.zip')
print('comment', archive.comment == b'kovra %08x' % zlib.crc32(data[:-36]))
for info in archive.infolist():
    folder, _, leaf = info.filename.rpartition('/')
    compiled = code.get((folder + '/__pycache__/' + leaf[:-3] + '.cpython-38.pyc').lower())
    if compiled is None:
        print(info.filename, 'left')
        continue
    header = (int.from_bytes(compiled[4:8], 'little'), int.from_bytes(compiled[8:12], 'little'),
              int.from_bytes(compiled[12:16], 'little'))
    print(info.filename, header == (0, info.CRC, info.file_size), type(marshal.loads(compiled[16:])) is types.CodeType)
print('entries', len(code))
)");
  EXPECT_EQ(run_python(python, sample.tree / "read.py"),
            "whole True\nstamp True\ncomment True\napp/lib/__init__.py True True\napp/lib/bad.py left\n"
            "python/Lib/site-packages/one.py True True\nentries 2\n");

  // The same inputs and interpreter: the same bytes (a set's order is the hash seed's).
  ASSERT_EQ(sample.build("again.exe", {"--compile-with", python}).status, 0);
  EXPECT_EQ(test::read_bytes(sample.tree / "again.exe"), test::read_bytes(sample.tree / "demo.exe"));
}

TEST(CompileStep, InterpretersThatAreNoCandidates) {
  CompileSample sample;
  const std::string shim = sample.fake_python("shim/python3.8", "pyenv: python3.8: command not found\\n", 127);
  const std::string other = sample.fake_python("other/python3.8", "interpreter 610d0d0a 3.9.18 final\\n", 3);
  // Named with --compile-with, it refuses the build and says what it is.
  const std::pair<std::string, std::string> named[] = {
      {shim, "did not run (pyenv: python3.8: command not found)"},
      {other, "is Python 3.9.18, magic 610d0d0a, not of the packed standard library's magic 550d0d0a"},
  };
  for (const auto& [python, reason] : named) {
    auto built = sample.build("demo.exe", {"--compile-with", python});
    EXPECT_EQ(built.status, 2);
    EXPECT_EQ(built.err.substr(built.err.find("kovra-pack: option")),
              "kovra-pack: option --compile-with: \"" + python + "\" " + reason + "\n");
  }

  // Found on PATH, they are passed over with a note, and the first start compiles.
  const char* saved = std::getenv("PATH");
  const std::string path = saved ? saved : "";
  setenv("PATH", (sample.tree.str("shim") + ":" + sample.tree.str("other")).c_str(), 1);
  auto built = sample.build("demo.exe", {});
  auto quiet = sample.build("quiet.exe", {"--no-compile"});
  setenv("PATH", path.c_str(), 1);
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_NE(built.err.find("kovra-pack: compiled code: none: the first start compiles the modules it imports; no "
                           "interpreter of Python 3.8 to compile with (python3.8 on PATH, or --compile-with PYTHON); \"" +
                           shim + "\" did not run (pyenv: python3.8: command not found); \"" + other +
                           "\" is Python 3.9.18, magic 610d0d0a, not of the packed standard library's magic 550d0d0a\n"),
            std::string::npos)
      << built.err;
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err.find("compiled code"), std::string::npos) << quiet.err;
  for (const char* program : {"demo.exe", "quiet.exe"}) {
    auto listed = test::run({"list", sample.tree.str(program)});
    EXPECT_EQ(listed.out.find("_kovra_modules.cache"), std::string::npos) << program;
  }
}

TEST(CompileStep, TheInterpretersLineAsTheNoteSaysIt) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"interpreter 550d0d0a 3.8.18 final\ncompiled 3\n", "Python 3.8.18, magic 550d0d0a"},
      {"noise\r\ninterpreter 6f0d0d0a 3.13.0 candidate\r\n", "Python 3.13.0 (candidate), magic 6f0d0d0a"},
      {"pyenv: python3.8: command not found\n", std::nullopt},
      {"interpreter\n", std::nullopt},
  };
  for (const auto& [output, shown] : cases) EXPECT_EQ(reported_interpreter(output), shown) << output;
}

}  // namespace
}  // namespace kovra::pack
