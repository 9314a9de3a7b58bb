// The packer on the embeddable layout of each CPython from 3.9 to 3.13, made here for every one
// that pyenv has: the standard library zip compiled by that interpreter, a stand-in pythonXY.dll
// carrying the version resource our PE writer makes, stand-in programs, and the ._pth file the
// official zip holds. The build reads that version from the DLL, rewrites the ._pth file with
// its own names, serves the modules from the archive, takes its wheels and refuses another
// version's, holds to its keywords; and the bootstrap runs under that interpreter.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "pe-image/resource_section.h"
#include "pe-image/version_info.h"
#include "python-inputs/pyenv_pythons.h"
#include "testing/test_tree.h"
#include "testing/zip_maker.h"

namespace kovra::pack {
namespace {
namespace fs = std::filesystem;
using test::TempTree;

// A PE32+ DLL of headers alone, given the version resource CPython's DLL carries: file version
// 3.minor.(micro * 1000 + 150).1013, 150 being a final release's level and serial.
std::string stand_in_dll(int minor, int micro) {
  std::vector<std::uint8_t> image(0x400, 0);
  auto put = [&](std::size_t at, std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) image[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  constexpr std::size_t kOptional = 0x40 + 24;
  put(0, 'M' | 'Z' << 8, 2);
  put(0x3c, 0x40, 4);
  put(0x40, 'P' | 'E' << 8, 4);
  put(0x44, 0x8664, 2);
  put(0x54, 240, 2);
  put(0x56, 0x2022, 2);  // a DLL, executable, large addresses
  put(kOptional, 0x20b, 2);
  put(kOptional + 32, 0x1000, 4);
  put(kOptional + 36, 0x200, 4);
  put(kOptional + 56, 0x1000, 4);
  put(kOptional + 60, 0x400, 4);
  put(kOptional + 108, 16, 4);
  const std::uint16_t build = static_cast<std::uint16_t>(micro * 1000 + 150);
  pe::VersionInfo info{
      {3, static_cast<std::uint16_t>(minor), build, 1013}, {3, static_cast<std::uint16_t>(minor), build, 1013}, {}};
  const pe::ResourceTree tree = {
      {pe::ResourceId::of(16), pe::ResourceId::of(1), 0x409, 0, pe::version_info_data(info)}};
  auto written = pe::write_image_resources(image, tree);
  EXPECT_TRUE(written) << written.error();
  return written ? std::string(written->begin(), written->end()) : std::string();
}

// The standard library's modules compiled by the interpreter, as the official zip holds them.
const char kStandardLibrary[] = R"(import os, sys, sysconfig, zipfile
skip = {'test', 'tests', 'idle_test', 'idlelib', 'tkinter', 'turtledemo', 'lib2to3', 'ensurepip', 'venv',
        '__phello__', 'pydoc_data'}
keep = lambda path: os.path.basename(path) not in skip
stdlib = sysconfig.get_paths()['stdlib']
with zipfile.PyZipFile(sys.argv[1], 'w') as archive:
    for name in sorted(os.listdir(stdlib)):
        path = os.path.join(stdlib, name)
        if keep(path) and (name.endswith('.py') or os.path.isfile(os.path.join(path, '__init__.py'))):
            archive.writepy(path, filterfunc=keep)
)";

// As the embeddable interpreter starts: sys.path is the ._pth file's lines, relative to the
// python folder, with the interpreter's own standard library replaced by the zip's (its
// extension modules, which Windows has in the DLL and beside it, kept); site runs when a line
// says so. Then the entry script runs.
const char kStart[] = R"(import sys
python = sys.argv[1] + '/python'
pth = [line.strip() for line in open(python + '/' + sys.argv[2], encoding='utf-8') if line.strip()]
dynload = [path for path in sys.path if path.endswith('lib-dynload')]
sys.path[:] = [python + '/' + line.replace('\\', '/') for line in pth if not line.startswith(('#', 'import '))] + dynload
for name in [name for name in sys.modules if name in ('site', 'linecache', 'pkgutil', 'threading')]:
    del sys.modules[name]
if 'import site' in pth:
    import site
    site.addsitedir(python + '/Lib/site-packages')
import runpy
sys.argv = [sys.argv[1] + '/app/main.py']
runpy.run_path(sys.argv[0], run_name='__main__')
)";

// What the application's script prints: a module of its own and one of the wheel from the
// archive, and the standard library from the zip.
const char kMain[] = R"(import sys, json, lib.util, own
print(lib.util.__spec__.loader.__class__.__name__, own.NAME, sys.modules['json'].__spec__.loader.__class__.__name__)
)";

std::string wheel_name(const std::string& name, const std::string& tag) { return name + "-1.0-" + tag + ".whl"; }

void make_wheel(const TempTree& tree, const std::string& name, const std::string& tag,
                const std::string& requires_python) {
  const std::string info = name + "-1.0.dist-info/";
  ASSERT_TRUE(test::make_zip(tree / wheel_name(name, tag),
                             {{name + ".py", "NAME = '" + name + "'\n"},
                              {info + "METADATA", "Metadata-Version: 2.1\nName: " + name +
                                                      "\nVersion: 1.0\nRequires-Python: " + requires_python + "\n"},
                              {info + "WHEEL", "Wheel-Version: 1.0\nRoot-Is-Purelib: false\nTag: " + tag + "\n"},
                              {info + "RECORD", ""}}));
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

void check_layout(const test::PyenvPython& python) {
  const int minor = std::stoi(python.minor.substr(2));
  const int micro = std::stoi(python.full.substr(python.minor.size() + 1));
  const std::string xy = "3" + std::to_string(minor), name = "python" + xy;
  const std::string pth = name + ".zip\n.\n\n# Uncomment to run site.main() automatically\n#import site\n";
  TempTree tree;
  tree.fake_launcher();
  const std::string dll = stand_in_dll(minor, micro);
  for (const std::string folder : {"dist/", "small/"}) {
    tree.write(folder + "python.exe", "MZ console interpreter");
    tree.write(folder + "pythonw.exe", "MZ gui interpreter");
    tree.write(folder + name + ".dll", dll);
  }
  tree.write("dist/" + name + "._pth", pth);
  tree.write("standard_library.py", kStandardLibrary);
  const std::string zip = tree.str("dist/" + name + ".zip");
  ASSERT_EQ(test::run_command(tree, python.path + " -I " + tree.str("standard_library.py") + " " + zip).status, 0);
  tree.write("app/main.py", kMain);
  tree.write("app/lib/__init__.py", "");
  tree.write("app/lib/util.py", "");
  const std::string own = "cp" + xy + "-cp" + xy + "-win_amd64", older_tag = "cp3" + std::to_string(minor - 1);
  const std::string older = older_tag + "-" + older_tag + "-win_amd64";
  make_wheel(tree, "own", own, ">=" + python.full);
  make_wheel(tree, "older", older, ">=3.8");
  auto build = [&](const std::string& wheel) {
    return test::run({"build", "--name", "demo", "--version", "1.0", "--python", tree.str("dist"), "--launcher",
                      tree.str("launcher.exe"), "--output", tree.str("demo.exe"), "--entry", "app/main.py", "--wheel",
                      tree.str(wheel), tree.str("app"), "--no-compile"});
  };

  // Its own wheel taken, and the full version known to the Requires-Python check: no note that
  // it could not be checked.
  test::RunOutput built = build(wheel_name("own", own));
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(built.err,
            "kovra-pack: layout: 3 modules served from python/Lib/site-packages/_kovra_modules.zip (--unpacked keeps "
            "them as files)\n");
  ASSERT_EQ(test::run({"extract", tree.str("demo.exe"), tree.str("x")}).status, 0);
  EXPECT_EQ(test::read_file(tree / ("x/python/" + name + "._pth")),
            pth + "..\\app\nLib\\site-packages\nimport site\n");
  tree.write("start.py", kStart);
  test::Ran ran = test::run_command(tree, python.path + " -I -S " + tree.str("start.py") + " " + tree.str("x") + " " +
                                              name + "._pth");
  EXPECT_EQ(ran.out, "ArchiveLoader own zipimporter\n") << ran.err;
  EXPECT_EQ(ran.err, "");

  // Another version's wheel refused.
  built = build(wheel_name("older", older));
  EXPECT_EQ(built.status, 1);
  EXPECT_NE(built.err.find("\"" + wheel_name("older", older) + "\" is for " + older), std::string::npos) << built.err;
  EXPECT_NE(built.err.find("CPython " + python.minor + " for 64-bit Windows (" + name + ".dll)"), std::string::npos)
      << built.err;

  // The keywords are the interpreter's own: each refused in an entry point, its soft keywords
  // not (built with a python folder of the DLL and programs alone, which is quicker).
  tree.write("keywords.py",
             "import keyword\nprint(' '.join(keyword.kwlist))\nprint(' '.join(getattr(keyword, 'softkwlist', [])))\n");
  ran = test::run_command(tree, python.path + " -I " + tree.str("keywords.py"));
  const std::string hard = ran.out.substr(0, ran.out.find('\n')), soft = ran.out.substr(ran.out.find('\n') + 1);
  auto entry_point = [&](const std::string& word) {
    tree.write("pyproject.toml", "[project]\nname = \"demo\"\nversion = \"1\"\n[project.scripts]\ndemo = \"lib." + word +
                                     ":main\"\n[tool.kovra]\npython = \"small\"\nlauncher = \"launcher.exe\"\n"
                                     "output = \"demo.exe\"\ninputs = [\"app/lib\"]\n");
    return test::run({"build", "--config", tree.str("pyproject.toml")});
  };
  EXPECT_GE(words(hard).size(), 35u);
  for (const std::string& word : words(hard)) {
    built = entry_point(word);
    EXPECT_EQ(built.status, 2) << word;
    EXPECT_NE(built.err.find("\"" + word + "\" is a keyword of Python " + python.minor), std::string::npos)
        << built.err;
  }
  for (const std::string& word : words(soft)) {
    if (word == "_") continue;  // names no module
    EXPECT_NE(entry_point(word).status, 2) << word;
  }
}

TEST(EmbeddableLayout, EachVersionBuildsAsItsOfficialLayoutWould) {
  int checked = 0;
  std::string absent;
  for (const test::PyenvPython& python : test::pyenv_pythons(9)) {
    if (python.path.empty()) {
      absent += " " + python.minor;
      continue;
    }
    ++checked;
    SCOPED_TRACE(python.full);
    check_layout(python);
  }
  if (checked == 0) GTEST_SKIP() << "pyenv has none of CPython 3.9 to 3.13";
  if (!absent.empty()) std::printf("checked without CPython%s: pyenv has not got them\n", absent.c_str());
}

}  // namespace
}  // namespace kovra::pack
