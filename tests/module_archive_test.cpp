// The official embeddable CPython under Wine, with the pure-Python modules served from the module
// archive and, for comparison, unpacked: a package of .py modules and an extension module, data
// read next to __file__, importlib.resources, pkgutil, a namespace package over two
// distributions and the application folder, source lines in tracebacks and inspect, every
// distribution seen by importlib.metadata, pkg_resources and pip, and the compiled-code cache,
// compiled at build or at the first start, and taken over by an update.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/cpython.h"
#include "support/process.h"

namespace kovra::test {
namespace {

const char kMain[] = R"(import sys, os, importlib, importlib.resources as resources, inspect, pkgutil
here = os.path.dirname(os.path.abspath(__file__))
mode = sys.argv[1] if len(sys.argv) > 1 else ''
compiled = []
if 'count' in sys.argv:
    # Every module the archive's loader compiles, by file name.
    import _kovra_modules
    source_to_code = _kovra_modules.ArchiveLoader.source_to_code
    _kovra_modules.ArchiveLoader.source_to_code = lambda self, data, path, **options: (
        compiled.append(os.path.basename(path)) or source_to_code(self, data, path, **options))
import mixed, mixed.pure
if mode == 'fail':
    mixed.pure.fail()
if mode == 'thread':
    import threading
    thread = threading.Thread(target=mixed.pure.fail)
    thread.start()
    thread.join()
    sys.exit(0)
if mode == 'more':
    import mixed.extra
if mode == 'pip':
    import runpy
    sys.argv = ['pip', 'list', '--disable-pip-version-check', '--no-index']
    runpy.run_module('pip', run_name='__main__')
    sys.exit(0)
print('answer', mixed.answer())
print('file', mixed.pure.__file__ == os.path.join(here, 'mixed', 'pure.py'), mixed.__path__ == [os.path.join(here, 'mixed')])
with open(os.path.join(os.path.dirname(mixed.__file__), 'data.txt')) as f:
    print('next to __file__', f.read())
print('resources', resources.read_text('mixed', 'data.txt'), resources.is_resource('mixed', 'pure.py'),
      sorted(n for n in resources.contents('mixed') if n != '__pycache__'))
print('iter_modules', [m.name for m in pkgutil.iter_modules(mixed.__path__)])
import ns.a, ns.b, ns.c
print('namespace', ns.a.NAME, ns.b.NAME, ns.c.NAME, len(ns.__path__))
print('source', 'def fail' in inspect.getsource(mixed.pure))
import importlib.metadata as metadata
print('metadata', sorted(d.metadata['Name'] for d in metadata.distributions()))
try:
    import pkg_resources
    print('pkg_resources', sorted(d.project_name for d in pkg_resources.working_set))
except ImportError:
    print('pkg_resources', None)
if 'count' in sys.argv:
    print('compiled', sorted(compiled))
)";

// RECORD lists what the distribution installed; --unpacked NAME finds a distribution's files by it.
void write_distribution(const TempFolder& temp, const std::string& name, const std::string& part) {
  const std::wstring site = temp / L"site";
  const std::wstring wide(name.begin(), name.end()), wide_part(part.begin(), part.end());
  create_folders(site + L"\\ns\\" + wide_part);
  write_file(site + L"\\ns\\" + wide_part + L"\\__init__.py", "NAME = '" + part + "'\n");
  create_folders(site + L"\\" + wide + L"-1.0.dist-info");
  write_file(site + L"\\" + wide + L"-1.0.dist-info\\METADATA", "Metadata-Version: 2.1\nName: " + name + "\nVersion: 1.0\n");
  write_file(site + L"\\" + wide + L"-1.0.dist-info\\RECORD",
             "ns/" + part + "/__init__.py,,\n" + name + "-1.0.dist-info/METADATA,,\n" + name + "-1.0.dist-info/RECORD,,\n");
}

struct Application {
  std::wstring exe;
  std::wstring cache;
  std::wstring folder;  // the unpacked application folder
};

class ModuleArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    zip_ = embeddable_cpython_zip();
    if (!exists(zip_)) GTEST_SKIP() << kNoCPython;
    if (!exists(bin_path(L"_kovra_probe.pyd"))) {
      GTEST_SKIP() << "the extension module _kovra_probe.pyd was not built (it is linked against the zip's python38.dll)";
    }
    create_folders(temp_ / L"app\\mixed");
    create_folders(temp_ / L"app\\ns\\c");
    write_file(temp_ / L"app\\main.py", kMain);
    write_file(temp_ / L"app\\mixed\\__init__.py", "from ._kovra_probe import answer\n");
    write_file(temp_ / L"app\\mixed\\pure.py", "def fail():\n    raise ValueError('from the archive')\n");
    write_file(temp_ / L"app\\mixed\\extra.py", "X = 1\n");
    write_file(temp_ / L"app\\mixed\\data.txt", "veri");
    write_file(temp_ / L"app\\ns\\c\\__init__.py", "NAME = 'c'\n");
    ASSERT_TRUE(CopyFileW(bin_path(L"_kovra_probe.pyd").c_str(), (temp_ / L"app\\mixed\\_kovra_probe.pyd").c_str(), FALSE));
    write_distribution(temp_, "one", "a");
    write_distribution(temp_, "two", "b");
    pip_ = debian_wheel(L"pip");
    setuptools_ = debian_wheel(L"setuptools");
  }

  Application pack(const std::wstring& name, const std::wstring& options, const std::wstring& version = L"1.0",
                   const std::wstring& cache = L"") {
    Application app{temp_ / (name + L".exe"), temp_ / (L"cache-" + (cache.empty() ? name : cache)), L""};
    app.folder = app.cache + L"\\app-" + version;
    std::wstring wheels;
    for (const std::wstring& wheel : {pip_, setuptools_}) {
      if (!wheel.empty()) wheels += L" --wheel " + quote(wheel);
    }
    RunResult packed = run_kovra_pack(L"build --name app --version " + version + L" --entry app/main.py --python " + quote(zip_) +
                                      wheels + L" --add " + quote(temp_ / L"site") + L"=python/Lib/site-packages" +
                                      options + L" --output " + quote(app.exe) + L" " + quote(temp_ / L"app"));
    EXPECT_EQ(packed.exit_code, 0u) << packed.std_error;
    return app;
  }

  // CPython under Wine needs pipes for all three standard handles. Bytecode is written, as on a
  // user's machine.
  RunResult start(const Application& app, const std::wstring& mode = L"", bool write_bytecode = true) {
    RunOptions run;
    run.program = app.exe;
    run.command_line = quote(app.exe) + (mode.empty() ? L"" : L" " + mode);
    run.environment = {{L"KOVRA_KES", app.cache},
                       {L"PYTHONDONTWRITEBYTECODE", write_bytecode ? std::nullopt : std::optional<std::wstring>(L"1")}};
    run.std_input = Stream::Pipe;
    return run_program(run);
  }

  std::string code_cache(const Application& app) {
    return read_file(app.folder + L"\\python\\Lib\\site-packages\\_kovra_modules.cache");
  }

  TempFolder temp_;
  std::wstring zip_, pip_, setuptools_;
};

TEST_F(ModuleArchive, ModulesBehaveAsUnpackedOnesInBothLayouts) {
  std::string names = "'one', 'two'";
  if (!pip_.empty()) names = "'one', 'pip', 'two'";
  if (!pip_.empty() && !setuptools_.empty()) names = "'one', 'pip', 'setuptools', 'two'";
  const std::string expected =
      "answer 42\r\n"
      "file True True\r\n"
      "next to __file__ veri\r\n"
      "resources veri True ['__init__.py', '_kovra_probe.pyd', 'data.txt', 'extra.py', 'pure.py']\r\n"
      "iter_modules ['_kovra_probe', 'extra', 'pure']\r\n"
      "namespace a b c 2\r\n"
      "source True\r\n"
      "metadata [" + names + "]\r\n" +
      (setuptools_.empty() ? "pkg_resources None\r\n" : "pkg_resources [" + names + "]\r\n");
  for (const wchar_t* layout : {L"", L" --unpacked"}) {
    SCOPED_TRACE(narrow(layout));
    Application app = pack(layout[0] ? L"unpacked" : L"archive", layout);
    RunResult ran = start(app);
    EXPECT_EQ(ran.exit_code, 0u) << ran.std_error;
    EXPECT_EQ(ran.std_output, expected) << ran.std_error;

    // The interpreter's default hook and threading's print the traceback: with the source line
    // of the module.
    for (const wchar_t* mode : {L"fail", L"thread"}) {
      ran = start(app, mode);
      EXPECT_EQ(ran.exit_code, mode[0] == L'f' ? 1u : 0u);
      EXPECT_NE(ran.std_error.find("mixed\\pure.py\", line 2, in fail\r\n    raise ValueError('from the archive')"),
                std::string::npos)
          << narrow(mode) << ran.std_error;
    }

    if (pip_.empty()) continue;
    ran = start(app, L"pip");
    EXPECT_EQ(ran.exit_code, 0u) << ran.std_error;
    for (const char* listed : {"one ", "two ", "pip "}) EXPECT_NE(ran.std_output.find(listed), std::string::npos) << ran.std_output;
  }
}

// The packed interpreter compiles every archived module while the program is built: its first
// start compiles none, leaves the packed code cache as it came, and prints what the same program
// built without the code prints, which compiles what it imports.
TEST_F(ModuleArchive, CodeCompiledAtBuildLeavesTheFirstStartNothingToCompile) {
  Application compiled = pack(L"compiled", L""), plain = pack(L"plain", L" --no-compile");
  RunResult with_code = start(compiled, L"count"), without = start(plain, L"count");
  ASSERT_EQ(with_code.exit_code, 0u) << with_code.std_error;
  ASSERT_EQ(without.exit_code, 0u) << without.std_error;
  const std::size_t last = without.std_output.rfind("compiled [");
  ASSERT_NE(last, std::string::npos) << without.std_output;
  EXPECT_EQ(with_code.std_output, without.std_output.substr(0, last) + "compiled []\r\n");
  EXPECT_NE(without.std_output.find("'pure.py'", last), std::string::npos) << without.std_output;

  ASSERT_EQ(run_kovra_pack(L"extract " + quote(compiled.exe) + L" " + quote(temp_ / L"packed")).exit_code, 0u);
  const std::string packed = read_file(temp_ / L"packed\\python\\Lib\\site-packages\\_kovra_modules.cache");
  EXPECT_EQ(packed.substr(0, 4), "\x55\x0d\x0d\x0a");
  EXPECT_EQ(code_cache(compiled), packed);
  // Not a module the program imports, compiled all the same.
  EXPECT_NE(packed.find("app/mixed/__pycache__/extra.cpython-38.pyc"), std::string::npos);
  ASSERT_EQ(start(compiled, L"more").exit_code, 0u);
  EXPECT_EQ(code_cache(compiled), packed);

  // With PYTHONDONTWRITEBYTECODE a first start keeps nothing.
  Application unkept = pack(L"unkept", L" --no-compile");
  ASSERT_EQ(start(unkept, L"", false).exit_code, 0u);
  EXPECT_FALSE(exists(unkept.folder + L"\\python\\Lib\\site-packages\\_kovra_modules.cache"));
}

// A new version built without compiled code takes the code cache of the version before it:
// its first start compiles only the module that changed.
TEST_F(ModuleArchive, AnUpdatesFirstStartCompilesOnlyWhatChanged) {
  Application first = pack(L"v1", L" --no-compile", L"1.0", L"update");
  ASSERT_EQ(start(first, L"count").exit_code, 0u);
  write_file(temp_ / L"app\\mixed\\pure.py", "def fail():\n    raise ValueError('from the archive, again')\n");
  Application second = pack(L"v2", L" --no-compile", L"2.0", L"update");
  RunResult ran = start(second, L"count");
  ASSERT_EQ(ran.exit_code, 0u) << ran.std_error;
  EXPECT_NE(ran.std_output.find("compiled ['pure.py']\r\n"), std::string::npos) << ran.std_output;
}

TEST_F(ModuleArchive, CompiledCodeIsKeptInOneCacheFileRewrittenWhenARunCompiledMore) {
  Application app = pack(L"archive", L" --no-compile");
  ASSERT_EQ(start(app).exit_code, 0u);
  const std::string magic = "\x55\x0d\x0d\x0a";  // CPython 3.8's
  std::string first = code_cache(app);
  EXPECT_EQ(first.substr(0, 4), magic);
  EXPECT_NE(first.find("app/mixed/__pycache__/pure.cpython-38.pyc"), std::string::npos);
  EXPECT_EQ(first.find("app/mixed/__pycache__/extra.cpython-38.pyc"), std::string::npos);
  // Archived modules leave no __pycache__ of their own.
  EXPECT_FALSE(exists(app.folder + L"\\app\\mixed\\__pycache__"));

  // A run that compiled nothing new leaves the file alone; one that did rewrites it.
  ASSERT_EQ(start(app).exit_code, 0u);
  EXPECT_EQ(code_cache(app), first);
  ASSERT_EQ(start(app, L"more").exit_code, 0u);
  std::string more = code_cache(app);
  EXPECT_NE(more.find("app/mixed/__pycache__/extra.cpython-38.pyc"), std::string::npos);
  EXPECT_NE(more.find("app/mixed/__pycache__/pure.cpython-38.pyc"), std::string::npos);

  // Another interpreter's cache is ignored and written anew.
  write_file(app.folder + L"\\python\\Lib\\site-packages\\_kovra_modules.cache", "\x42\x0d\x0d\x0a" + more.substr(4));
  ASSERT_EQ(start(app).exit_code, 0u);
  EXPECT_EQ(code_cache(app).substr(0, 4), magic);
  for (const std::string& file : list_files(app.folder)) EXPECT_FALSE(file.ends_with(".tmp")) << file;
}

// The probe of tests/module-archive-probe, which the native tests run under each Linux CPython:
// here with the real Windows interpreter, its letter case and separators. It needs no extension
// module of its own.
class ModuleArchiveProbe : public ModuleArchive {
 protected:
  void SetUp() override {
    zip_ = embeddable_cpython_zip();
    if (!exists(zip_)) GTEST_SKIP() << kNoCPython;
    setuptools_ = debian_wheel(L"setuptools");
  }
};

TEST_F(ModuleArchiveProbe, AnswersAsUnpackedFilesInBothLayouts) {
  const std::wstring shared_wheels = source_path("../shared/wheels");
  std::wstring wheels, without;
  if (!setuptools_.empty()) wheels += L" --wheel " + quote(setuptools_);
  else without += L"setuptools";
  if (exists(shared_wheels + L"\\rich-13.3.1-py3-none-any.whl")) wheels += L" --wheel " + quote(shared_wheels);
  else without += std::wstring(without.empty() ? L"" : L",") + L"rich";
  for (const std::wstring layout : {L"archive", L"unpacked"}) {
    Application app{temp_ / (L"probe-" + layout + L".exe"), temp_ / (L"cache-probe-" + layout), L""};
    RunResult packed = run_kovra_pack(
        L"build --name probe --version 1.0 --entry app/main.py --python " + quote(zip_) + wheels + L" --add " +
        quote(source_path("tests/module-archive-probe/site")) + L"=python/Lib/site-packages" +
        (layout == L"unpacked" ? L" --unpacked" : L"") + L" --output " + quote(app.exe) + L" " +
        quote(source_path("tests/module-archive-probe/app")));
    ASSERT_EQ(packed.exit_code, 0u) << packed.std_error;
    RunResult ran = start(app, layout + (without.empty() ? L"" : L" without=" + without));
    EXPECT_EQ(ran.exit_code, 0u) << narrow(layout) << ran.std_error;
    EXPECT_EQ(ran.std_output, "0 probes differ\r\n") << narrow(layout) << ran.std_error;
  }
}

// Instances started together each write their cache aside and rename it over: whichever comes
// last, the file is whole, and the next run finds everything compiled in it.
TEST_F(ModuleArchive, InstancesStartedTogetherLeaveAWholeCodeCache) {
  Application app = pack(L"archive", L" --no-compile");
  RunOptions run;
  run.program = app.exe;
  run.environment = {{L"KOVRA_KES", app.cache}, {L"PYTHONDONTWRITEBYTECODE", std::nullopt}};
  run.std_input = Stream::Pipe;
  for (const RunResult& ran : run_together(run, 4)) EXPECT_EQ(ran.exit_code, 0u) << ran.std_error;
  const std::string together = code_cache(app);
  EXPECT_EQ(together.substr(0, 4), "\x55\x0d\x0d\x0a");
  ASSERT_EQ(start(app).exit_code, 0u);
  EXPECT_EQ(code_cache(app), together);
  for (const std::string& file : list_files(app.folder)) EXPECT_FALSE(file.ends_with(".tmp")) << file;
}

template <std::size_t N>
std::string bytes_of(const char (&text)[N]) {
  return std::string(text, N - 1);
}

// A code cache of the right magic whose contents have another shape is ignored and written anew.
// After the magic: the head's length (4 bytes, little-endian), then the head, what CPython 3.8's
// marshal.dumps gives for each value, then the code the head places.
TEST_F(ModuleArchive, ACodeCacheOfAnotherShapeIsWrittenAnew) {
  Application app = pack(L"archive", L"");
  ASSERT_EQ(start(app).exit_code, 0u);
  const std::string magic = code_cache(app).substr(0, 4);
  const std::wstring file = app.folder + L"\\python\\Lib\\site-packages\\_kovra_modules.cache";
  struct Case {
    const char* what;
    std::string dumped;
  } cases[] = {
      {"(5, {})", bytes_of("\x09\x00\x00\x00\xa9\x02\xe9\x05\x00\x00\x00{0")},
      {"(None, 5)", bytes_of("\x08\x00\x00\x00\xa9\x02N\xe9\x05\x00\x00\x00")},
      {"((1, 2), {})", bytes_of("\x10\x00\x00\x00\xa9\x02\xa9\x02\xe9\x01\x00\x00\x00\xe9\x02\x00\x00\x00{0")},
      {"(None, {'app/mixed/__pycache__/pure.cpython-38.pyc': 5})",
       bytes_of("\x35\x00\x00\x00\xa9\x02N{\xfa)app/mixed/__pycache__/pure.cpython-38.pyc\xe9\x05\x00\x00\x00" "0")},
      {"(None, {}) with a head longer than the file", bytes_of("\x00\x01\x00\x00\xa9\x02N{0")},
      {"(None, {'app/mixed/__pycache__/pure.cpython-38.pyc': (0, 100)}) and 3 bytes of code",
       bytes_of("\x3c\x00\x00\x00\xa9\x02N{\xfa)app/mixed/__pycache__/pure.cpython-38.pyc\xa9\x02\xe9\x00\x00\x00"
                "\x00\xe9" "d\x00\x00\x00" "0abc")},
      {"the magic alone", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(file, magic + c.dumped);
    RunResult ran = start(app);
    EXPECT_EQ(ran.exit_code, 0u) << ran.std_error;
    EXPECT_NE(ran.std_output.find("answer 42"), std::string::npos) << ran.std_output;
    const std::string rewritten = code_cache(app);
    EXPECT_EQ(rewritten.substr(0, 4), magic);
    EXPECT_NE(rewritten.find("app/mixed/__pycache__/pure.cpython-38.pyc"), std::string::npos);
    ASSERT_EQ(start(app).exit_code, 0u);
    EXPECT_EQ(code_cache(app), rewritten);  // whole: the next run compiled nothing
  }
}

// A cache written aside by an instance that ended before it renamed it (multiprocessing.Pool's
// with block ends its workers while they save) is removed by a later run; a running one's stays.
TEST_F(ModuleArchive, ACodeCacheLeftAsideByAnEndedProcessIsRemoved) {
  Application app = pack(L"archive", L"");
  ASSERT_EQ(start(app).exit_code, 0u);
  const std::wstring site = app.folder + L"\\python\\Lib\\site-packages\\_kovra_modules.cache.";
  const std::wstring gone = site + L"4000000000.tmp", running = site + std::to_wstring(GetCurrentProcessId()) + L".tmp";
  for (const std::wstring& left : {gone, running}) write_file(left, "half a cache");
  ASSERT_EQ(start(app).exit_code, 0u);
  EXPECT_FALSE(exists(gone));
  EXPECT_TRUE(exists(running));
}

}  // namespace
}  // namespace kovra::test
