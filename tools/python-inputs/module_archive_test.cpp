// The module archive: which files go into it, and the layouts a build chooses with and without
// --unpacked and --keep-pth.
#include "python-inputs/module_archive.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "python-inputs/pyenv_pythons.h"
#include "testing/test_tree.h"
#include "zip/zip_format.h"
#include "zip/zip_reader.h"

namespace kovra::pack {
namespace {
namespace fs = std::filesystem;
using test::TempTree;

TEST(ModuleArchive, OnlyModulesImportWouldFindGoIn) {
  const std::pair<std::string_view, bool> cases[] = {
      {"python/Lib/site-packages/pip/__init__.py", true},
      {"python/lib/SITE-PACKAGES/six.py", true},
      {"app/lib/util.py", true},
      {"app/main.py", false},  // the entry script, which the interpreter is given by path
      {"python/Lib/site-packages/pip/_vendor/certifi/cacert.pem", false},
      {"python/Lib/site-packages/native.pyd", false},
      {"python/Lib/site-packages/demo-1.0.dist-info/x.py", false},
      {"python/Lib/site-packages/pip/__pip-runner__.py", false},
      {"python/Lib/site-packages/2to3/x.py", false},
      {"python/Lib/site-packages/t\xc9\x99tbiq.py", false},
      {"python/Lib/site-packages/_kovra_modules.py", false},
      {"python/Lib/os.py", false},          // the standard library is the interpreter's
      {"vendor/lib/b.py", false},           // not below the entry script's folder
  };
  for (const auto& [path, archived] : cases) EXPECT_EQ(is_archived_module(path, "app/main.py"), archived) << path;
  EXPECT_TRUE(is_archived_module("vendor/lib/b.py", "main.py"));
  // The script as the command line may name it.
  EXPECT_FALSE(is_archived_module("app/main.py", "App\\Main.py"));
  EXPECT_TRUE(is_archived_module("app/lib/util.py", "app\\main.py"));
  EXPECT_FALSE(is_archived_module("python/x.py", "main.py"));
}

// A python folder with Python 3.8's DLL, two distributions in site-packages, an application
// with a package and a data file.
struct LayoutSample {
  TempTree tree;
  LayoutSample() {
    tree.fake_launcher();
    tree.python_folder();
    tree.write("python-dist/python38.dll", "MZ dll");
    tree.write("python-dist/python38._pth", "python38.zip\n.\n#import site\n");
    tree.write("python-dist/Lib/site-packages/one/__init__.py", "");
    tree.write("python-dist/Lib/site-packages/one/data.txt", "");
    tree.write("python-dist/Lib/site-packages/one-1.0.dist-info/METADATA", "Name: one\nVersion: 1.0\n");
    tree.write("python-dist/Lib/site-packages/one-1.0.dist-info/RECORD",
               "one/__init__.py,,\n\"one/data.txt\",,\none-1.0.dist-info/RECORD,,\n");
    tree.write("python-dist/Lib/site-packages/two.py", "");
    tree.write("app/main.py", "");
    tree.write("app/lib/__init__.py", "");
    tree.write("app/data/x.txt", "");
  }
  // The package's files and the archive's members, after a build with those options.
  struct Built {
    test::RunOutput run;
    std::vector<std::string> files = {}, archived = {};
    std::string pth = {};
  };
  Built build(std::vector<std::string> extra) {
    std::vector<std::string> args = {"build", "--name", "demo", "--version", "1.0", "--entry", "app/main.py", "--python",
                                     tree.str("python-dist"), "--launcher", tree.str("launcher.exe"), "--output",
                                     tree.str("demo.exe"), tree.str("app"), "--no-compile"};
    args.insert(args.end(), extra.begin(), extra.end());
    Built built{test::run(args)};
    if (built.run.status != 0) return built;
    fs::remove_all(tree / "x");
    EXPECT_EQ(test::run({"extract", tree.str("demo.exe"), tree.str("x")}).status, 0);
    for (const std::string& file : test::list_tree(tree / "x")) {
      if (!fs::is_directory(tree / "x" / file)) built.files.push_back(file);
    }
    built.pth = test::read_file(tree / "x/python/python38._pth");
    const std::vector<std::uint8_t> zip = test::read_bytes(tree / "x" / kModuleArchivePath);
    if (auto members = zip::read_zip_directory(zip)) {
      for (const zip::ZipMember& member : *members) built.archived.push_back(member.name);
    }
    return built;
  }
};

TEST(ModuleArchive, TheBuildSaysWhichLayoutItChose) {
  LayoutSample sample;
  const std::vector<std::string> real = {"app/data/x.txt", "app/main.py", "python/Lib/os.py",
                                         "python/Lib/site-packages/00-kovra-modules.pth",
                                         "python/Lib/site-packages/_kovra_modules.py",
                                         "python/Lib/site-packages/_kovra_modules.zip", "python/Lib/site-packages/one-1.0.dist-info/METADATA",
                                         "python/Lib/site-packages/one-1.0.dist-info/RECORD",
                                         "python/Lib/site-packages/one/data.txt", "python/python.exe",
                                         "python/python38._pth", "python/python38.dll", "python/pythonw.exe"};
  auto built = sample.build({});
  ASSERT_EQ(built.run.status, 0) << built.run.err;
  EXPECT_EQ(built.run.err,
            "kovra-pack: layout: 3 modules served from python/Lib/site-packages/_kovra_modules.zip (--unpacked keeps "
            "them as files)\n");
  EXPECT_EQ(built.files, real);
  EXPECT_EQ(built.archived, (std::vector<std::string>{"app/lib/__init__.py", "python/Lib/site-packages/one/__init__.py",
                                                      "python/Lib/site-packages/two.py"}));
  // The bootstrap runs through site, which the ._pth file must import.
  EXPECT_EQ(built.pth, "python38.zip\n.\n#import site\n..\\app\nLib\\site-packages\nimport site\n");

  // A distribution by its RECORD, a top-level package or module by its name; "=NAME" and a
  // name that is no file here alike.
  built = sample.build({"--unpacked", "One", "--unpacked=lib"});
  ASSERT_EQ(built.run.status, 0) << built.run.err;
  EXPECT_EQ(built.archived, (std::vector<std::string>{"python/Lib/site-packages/two.py"}));
  built = sample.build({"--unpacked", "nothing"});
  EXPECT_EQ(built.run.status, 2);
  EXPECT_EQ(built.run.err,
            "kovra-pack: option --unpacked: no packed distribution or top-level package is named \"nothing\"\n");

  // Every file unpacked: asked for, or because the ._pth file kept unchanged does not import site.
  for (const std::vector<std::string>& options : {std::vector<std::string>{"--unpacked"}, {"--keep-pth"}}) {
    built = sample.build(options);
    ASSERT_EQ(built.run.status, 0) << built.run.err;
    EXPECT_TRUE(built.archived.empty()) << options[0];
    EXPECT_NE(std::find(built.files.begin(), built.files.end(), "python/Lib/site-packages/two.py"), built.files.end());
    EXPECT_EQ(std::find(built.files.begin(), built.files.end(), "python/Lib/site-packages/_kovra_modules.py"), built.files.end());
  }
  EXPECT_EQ(built.run.err,
            "kovra-pack: layout: every file unpacked: the ._pth file packed unchanged does not import site, which serves "
            "the module archive\n");
  sample.tree.write("python-dist/python38._pth", "python38.zip\n.\nimport site\n");
  built = sample.build({"--keep-pth"});
  EXPECT_EQ(built.archived.size(), 3u) << built.run.err;
}

// An input folder of the name --unpacked would take is an input; in a project file the list
// and true are the two forms.
TEST(ModuleArchive, UnpackedInAProjectFileAndBeforeAnInput) {
  LayoutSample sample;
  auto build = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"build", "--name", "demo", "--version", "1.0", "--entry", "app/main.py", "--python",
                                     sample.tree.str("python-dist"), "--launcher", sample.tree.str("launcher.exe"),
                                     "--output", sample.tree.str("demo.exe")};
    args.insert(args.end(), extra.begin(), extra.end());
    return test::run(args);
  };
  test::RunOutput run = build({"--unpacked", sample.tree.str("app")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  for (const auto& [setting, archived] : {std::pair<std::string, bool>{"unpacked = true", false},
                                          {"unpacked = [\"one\", \"two\", \"lib\"]", false},
                                          {"unpacked = [\"one\"]", true}}) {
    sample.tree.write("pyproject.toml", "[tool.kovra]\n" + setting + "\n");
    run = build({"--config", sample.tree.str("pyproject.toml"), sample.tree.str("app")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("modules served from") != std::string::npos, archived) << setting << run.err;
  }
}

// A module of the application beside the entry script (or in the python folder) named as the
// bootstrap would be imported in its place: refused, naming it; one deeper down is no module of
// that name.
TEST(ModuleArchive, AnApplicationModuleNamedAsTheBootstrapIsRefused) {
  struct Case {
    std::string file;
    bool refused;
  } cases[] = {
      {"app/_kovra_modules.py", true},          {"app/_KOVRA_Modules.pyw", true},
      {"app/_kovra_modules/__init__.py", true}, {"app/_kovra_modules.cp38-win_amd64.pyd", true},
      {"app/lib/_kovra_modules.py", false},     {"app/_kovra_modules.txt", false},
  };
  for (const Case& c : cases) {
    LayoutSample sample;
    sample.tree.write(c.file, "");
    auto built = sample.build({});
    EXPECT_EQ(built.run.status, c.refused ? 1 : 0) << c.file << ": " << built.run.err;
    if (c.refused) {
      EXPECT_NE(built.run.err.find(in_quotes(c.file) + " (from "), std::string::npos) << built.run.err;
      EXPECT_NE(built.run.err.find("would be imported in place of _kovra_modules"), std::string::npos) << built.run.err;
    }
  }
  // Every file unpacked, there is no bootstrap to shadow.
  LayoutSample sample;
  sample.tree.write("app/_kovra_modules.py", "");
  EXPECT_EQ(sample.build({"--unpacked"}).run.status, 0);
}

// Starts the folder's python/Lib/site-packages as the embeddable interpreter does: its ._pth
// puts the application's folder and site-packages on sys.path, and site runs the .pth files
// there, 00-kovra-modules.pth first; then the script given runs as __main__.
const char kStart[] = R"(import sys, site, runpy
folder = sys.argv[1]
app, site_packages = folder + '/app', folder + '/python/Lib/site-packages'
sys.path += [app, site_packages]
site.addsitedir(site_packages)
sys.argv = sys.argv[2:]
runpy.run_path(sys.argv[0], run_name='__main__')
)";

std::string python_command(const std::string& python, const TempTree& tree, const std::string& folder,
                           const std::string& script_and_args) {
  return python + " -I -S " + tree.str("start.py") + " " + tree.str(folder) + " " + script_and_args;
}

// The probe application of tests/module-archive-probe built in one layout and unpacked as the
// launcher would, with Debian's setuptools wheel and the shared wheels (rich and what it needs)
// where they are there.
struct ProbeBuild {
  TempTree tree;
  std::string without;
  ProbeBuild() {
    tree.fake_launcher();
    tree.python_folder();
    tree.write("start.py", kStart);
  }
  std::vector<std::string> wheels() {
    std::vector<std::string> found, missing;
    auto add = [&](const fs::path& folder, const std::string& start, const std::string& what) {
      std::error_code error;
      std::size_t before = found.size();
      for (const auto& item : fs::directory_iterator(folder, error)) {
        const std::string name = item.path().filename().string();
        if (name.starts_with(start) && name.ends_with(".whl")) found.push_back(item.path().string());
      }
      if (found.size() == before) missing.push_back(what);
    };
    add("/usr/share/python-wheels", "setuptools-", "setuptools");
    add(fs::path(KOVRA_SOURCE_DIR) / "../shared/wheels", "", "rich");
    without.clear();
    for (const std::string& name : missing) without += (without.empty() ? "" : ",") + name;
    std::sort(found.begin(), found.end());
    return found;
  }
  // Builds and unpacks into FOLDER.
  void build(const std::string& folder, std::vector<std::string> options) {
    const std::string probe = std::string(KOVRA_SOURCE_DIR) + "/tests/module-archive-probe";
    std::vector<std::string> args = {"build", "--name", "probe", "--version", "1.0", "--entry", "app/main.py",
                                     "--python", tree.str("python-dist"), "--launcher", tree.str("launcher.exe"),
                                     "--add", probe + "/site=python/Lib/site-packages",
                                     "--output", tree.str(folder + ".exe"), probe + "/app"};
    args.insert(args.end(), options.begin(), options.end());
    test::RunOutput built = test::run(args);
    ASSERT_EQ(built.status, 0) << built.err;
    ASSERT_EQ(test::run({"extract", tree.str(folder + ".exe"), tree.str(folder)}).status, 0);
  }
};

// Every probe answers in both layouts as unpacked files do, or as the README says the archive
// answers instead, under each Python present.
TEST(ModuleArchive, ModulesAnswerAsUnpackedFilesOnEveryPython) {
  ProbeBuild probe;
  std::vector<std::string> options;
  for (const std::string& wheel : probe.wheels()) options.insert(options.end(), {"--wheel", wheel});
  probe.build("archive", options);
  options.push_back("--unpacked");
  probe.build("unpacked", options);
  const std::string arguments = probe.without.empty() ? "" : " without=" + probe.without;
  std::string absent;
  int probed = 0;
  for (const test::PyenvPython& python : test::pyenv_pythons(8)) {
    if (python.path.empty()) {
      absent += " " + python.minor;
      continue;
    }
    ++probed;
    const std::string& version = python.full;
    for (const char* layout : {"archive", "unpacked"}) {
      test::Ran ran = test::run_command(probe.tree, python_command(python.path, probe.tree, layout, probe.tree.str(layout) +
                                                       "/app/main.py " + layout + arguments));
      EXPECT_EQ(ran.status, 0) << version << " " << layout << ran.err;
      EXPECT_EQ(ran.out, "0 probes differ\n") << version << " " << layout;
      EXPECT_EQ(ran.err, "") << version << " " << layout;
    }
  }
  if (!probe.without.empty()) std::printf("probed without %s: its wheels are not there\n", probe.without.c_str());
  if (probed == 0) GTEST_SKIP() << "pyenv has none of CPython 3.8 to 3.13";
  if (!absent.empty()) std::printf("probed without CPython%s: pyenv has not got them\n", absent.c_str());
}

// A damaged archive: one line naming it and the fix, and the modules outside it still import;
// a damaged member fails its own import with that line. An archive another writer made (with
// an extra field and a comment) reads as ours.
TEST(ModuleArchive, ADamagedArchiveSaysSoInOneLine) {
  ProbeBuild probe;
  probe.build("folder", {"--unpacked", "two"});
  probe.tree.write("try.py",
                   "import ns.b\nprint(ns.b.NAME)\ntry:\n    import mypkg.mod\n    print(mypkg.mod.fail.__name__)\n"
                   "except ImportError as error:\n    print(type(error).__name__)\nexcept OSError as error:\n"
                   "    print(error)\n");
  const std::string archive = probe.tree.str("folder/python/Lib/site-packages/_kovra_modules.zip");
  const std::string original = test::read_file(archive);
  const std::string fix = ": start the program again; if this repeats, delete " + probe.tree.str("folder") + "\n";
  // Python's zipfile writes the same members anew, or flips a byte of one.
  auto rewrite = [&](const std::string& change) {
    const std::string script = probe.tree.str("rewrite.py");
    probe.tree.write("rewrite.py", "import sys, zipfile\npath = sys.argv[1]\n" + change);
    ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " " + archive).c_str()), 0);
  };
  const std::string other_writer =
      "old = zipfile.ZipFile(path)\nmembers = [(i, old.read(i)) for i in old.infolist()]\nold.close()\n"
      "with zipfile.ZipFile(path, 'w') as new:\n    new.comment = b'another writer'\n"
      "    for n, (info, data) in enumerate(members):\n        info.extra = b'\\x99\\x99\\x02\\x00ab'\n"
      "        info.compress_type = zipfile.ZIP_DEFLATED if n % 2 else zipfile.ZIP_STORED\n"
      "        new.writestr(info, data)\n";
  const std::string flip =
      "z = zipfile.ZipFile(path)\ni = z.getinfo('app/mypkg/mod.py')\nz.close()\n"
      "data = bytearray(open(path, 'rb').read())\ndata[i.header_offset + " + std::to_string(zip::format::local::kLength) +
      " + len(i.filename) + 3] ^= 0xFF\n"
      "open(path, 'wb').write(data)\n";
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string err, out;
  };
  const std::string start = "_kovra_modules: " + archive;
  const Case cases[] = {
      {"whole", [] {}, "", "b\nfail\n"},
      {"cut short", [&] { fs::resize_file(archive, original.size() - 10); }, start + " is cut short or is no zip archive" + fix,
       "b\nModuleNotFoundError\n"},
      {"cut to its start", [&] { fs::resize_file(archive, 12); }, start + " is cut short or is no zip archive" + fix,
       "b\nModuleNotFoundError\n"},
      {"zeroed", [&] { probe.tree.write("folder/python/Lib/site-packages/_kovra_modules.zip", std::string(original.size(), '\0')); },
       start + " is cut short or is no zip archive" + fix, "b\nModuleNotFoundError\n"},
      {"its directory cut", [&] {
         std::string cut = original;
         // 30 bytes of the last directory record, before the end record and its comment
         cut.erase(cut.rfind("PK\x05\x06") - 30, 30);
         probe.tree.write("folder/python/Lib/site-packages/_kovra_modules.zip", cut);
       }, start + " is cut short" + fix, "b\nModuleNotFoundError\n"},
      {"missing", [&] { fs::remove(archive); }, start + " is missing" + fix, "b\nModuleNotFoundError\n"},
      {"a member damaged", [&] { rewrite(flip); }, "", "b\n" + start + " has a damaged member app/mypkg/mod.py" + fix},
      {"written by zipfile", [&] { rewrite(other_writer); }, "", "b\nfail\n"},
  };
  for (const Case& each : cases) {
    probe.tree.write("folder/python/Lib/site-packages/_kovra_modules.zip", original);
    fs::remove(probe.tree / "folder/python/Lib/site-packages/_kovra_modules.cache");
    each.damage();
    test::Ran ran = test::run_command(probe.tree, python_command("/usr/bin/python3", probe.tree, "folder", probe.tree.str("try.py")));
    EXPECT_EQ(ran.status, 0) << each.name << ran.err;
    EXPECT_EQ(ran.err, each.err) << each.name;
    EXPECT_EQ(ran.out, each.out) << each.name;
  }
}

}  // namespace
}  // namespace kovra::pack
