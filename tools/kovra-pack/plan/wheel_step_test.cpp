// kovra-pack build choosing what to install: from a wheelhouse by the project's dependencies or
// a requirements file (tags, versions, markers, extras, hashes), from a pylock.toml lock file
// written here from the format's own example and fields, and from the real wheels of
// ../shared/wheels for the official 3.8.1 interpreter.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "sbom/sha256.h"
#include "testing/test_tree.h"
#include "testing/zip_maker.h"

namespace kovra::pack {
namespace {
namespace fs = std::filesystem;

// The Python inputs and sample wheels are zip archives made while the tests run, so each test
// checks for this interpreter first and skips with this text instead of failing.
constexpr const char* kNoPython = "/usr/bin/python3 is needed to make the zip archives";

// A temporary tree with a launcher, a one-file application and a Python archive. Tests add wheels
// with wheel(), run the command through build() and read back what was installed with packed(), so
// they judge the finished program and not the planner's internals.
struct Sample {
  test::TempTree tree;
  std::string python;
  // The DLL's name is what tells one sample interpreter from another: with python38.dll the
  // messages below speak of cp38-win_amd64, and LockSample passes python312.dll to get a 3.12 one.
  explicit Sample(const std::string& dll = "python38.dll") {
    tree.write("launcher.exe", "MZ launcher");
    tree.write("app/main.py", "import app\n");
    python = tree.str("python.zip");
    // EXPECT and not ASSERT, because gtest's fatal assertions return from the function they stand
    // in and cannot be used in a constructor.
    EXPECT_TRUE(test::make_zip(tree / "python.zip", {{"python.exe", "MZ"}, {"pythonw.exe", "MZ"}, {dll, "MZ"}}));
  }
  // A wheel in folder; its file name gives the name and version, fields follow them in METADATA.
  std::string wheel(const std::string& folder, const std::string& file, const std::string& fields = "") const {
    // For "click-8.1.3-py3-none-any.whl" the first dash is at 5 and the next at 11, so the name is
    // "click" and the version the 5 characters between them, "8.1.3". The file name must therefore
    // hold at least two dashes, and the name part none of its own.
    const std::size_t dash = file.find('-');
    const std::string name = file.substr(0, dash);
    const std::string version = file.substr(dash + 1, file.find('-', dash + 1) - dash - 1);
    const std::string info = name + "-" + version + ".dist-info/";
    fs::create_directories(tree / folder);
    // The file name is written into __init__.py so that two wheels of one name and version differ
    // in content, and so in hash. The two pygments 2.14.0 wheels depend on this when the bill of
    // materials is checked. Further METADATA fields are passed without a final newline, since one
    // is added here.
    EXPECT_TRUE(test::make_zip(tree / (folder + "/" + file),
                               {{name + "/__init__.py", "# " + file + "\n"},
                                {info + "METADATA", "Metadata-Version: 2.1\nName: " + name + "\nVersion: " + version +
                                                        "\n" + fields + "\n"},
                                {info + "WHEEL", "Wheel-Version: 1.0\n"}}));
    // The full path is returned, ready to be given to --wheel as a single file.
    return tree.str(folder + "/" + file);
  }
  // Takes a path relative to the tree, such as "wheels/click-8.1.3-py3-none-any.whl", not the full
  // path that wheel() returns.
  std::string sha256(const std::string& path) const {
    return sbom::sha256_hex(test::read_bytes(tree / path));
  }
  // Runs kovra-pack with fixed arguments for the sample and appends the test's own after them. The
  // output is out/demo.exe on each call, so a second build in the same tree works over the first
  // one's program, and a test that expects no output must know whether an earlier build left one.
  test::RunOutput build(std::vector<std::string> extra) const {
    std::vector<std::string> args = {"build", "--name", "demo", "--version", "1.0", "--entry", "app/main.py", "--python",
                                     python, "--launcher", tree.str("launcher.exe"), "--unpacked", "--output",
                                     tree.str("out/demo.exe"), tree.str("app")};
    args.insert(args.end(), extra.begin(), extra.end());
    return test::run(args);
  }
  // The .dist-info folders the program holds, in order.
  std::vector<std::string> packed() const {
    // The list command is the source here, so the result covers what a user would see in the
    // program, in the order of its entries.
    auto listed = test::run({"list", tree.str("out/demo.exe")});
    std::vector<std::string> out;
    const std::string site = "python/Lib/site-packages/";
    // Each hit of the site-packages prefix is read to the end of its line, and only METADATA files
    // count, so a distribution appears once although its WHEEL and __init__.py are listed too.
    // "click-8.1.3.dist-info/METADATA" is cut at its first slash to "click-8.1.3.dist-info".
    for (std::size_t at = listed.out.find(site); at != std::string::npos; at = listed.out.find(site, at + 1)) {
      const std::string path = listed.out.substr(at + site.size(), listed.out.find('\n', at) - at - site.size());
      if (path.ends_with(".dist-info/METADATA")) out.push_back(path.substr(0, path.find('/')));
    }
    return out;
  }
};

// Several versions and interpreters of each distribution, markers for Windows and Linux, an extra.
void fill_wheelhouse(const Sample& s) {
  // The only click below 8 in the folder, so it is what remains when a requirement such as click<8
  // rules out the newer ones.
  s.wheel("wheels", "click-7.1.2-py2.py3-none-any.whl");
  // Both markers sit on the version the tests usually choose: for a Windows interpreter colorama
  // is required and uvloop is not, whatever system the test itself runs on.
  s.wheel("wheels", "click-8.1.3-py3-none-any.whl",
          "Requires-Dist: colorama; platform_system == \"Windows\"\nRequires-Dist: uvloop; sys_platform == \"linux\"");
  // Newer than 8.1.3 but unsuitable for Python 3.8 twice over, by its cp312 tag and by
  // Requires-Python.
  s.wheel("wheels", "click-8.2.0-cp312-cp312-win_amd64.whl", "Requires-Python: >=3.10");
  // The highest click version with a tag that suits, left unused because it is a development
  // release.
  s.wheel("wheels", "click-8.3.0.dev1-py3-none-any.whl");
  s.wheel("wheels", "colorama-0.4.6-py2.py3-none-any.whl");
  // A higher version than 0.4.6 but for Linux, so taking the newest wheel without regard to its
  // tag would pick the wrong one.
  s.wheel("wheels", "colorama-0.4.7-cp38-cp38-manylinux_2_17_x86_64.whl");
  s.wheel("wheels", "uvloop-0.19.0-cp38-cp38-manylinux_2_17_x86_64.whl");
  s.wheel("wheels", "rich-13.3.1-py3-none-any.whl", "Requires-Dist: pygments>=2.13; extra == \"syntax\"");
  // Same name and version as the pure wheel below; with both suitable, the tag alone decides
  // between them.
  s.wheel("wheels", "pygments-2.14.0-cp38-abi3-win_amd64.whl");
  s.wheel("wheels", "pygments-2.14.0-py3-none-any.whl");
  // Its tag suits any Python 3, so for 3.8 it is Requires-Python that has to exclude it and leave
  // 2.14.0 as the best.
  s.wheel("wheels", "pygments-2.15.0-py3-none-any.whl", "Requires-Python: >=3.9");
}

// The two dependencies lead to four installed distributions, and the eleven wheels of the folder
// are all accounted for: four chosen, three skipped for their tags and four suitable ones left
// unused. A change to fill_wheelhouse shifts these counts and the names in both messages.
TEST(WheelStep, TheProjectsDependenciesChooseFromTheWheelhouse) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << kNoPython;
  Sample s;
  fill_wheelhouse(s);
  s.tree.write("pyproject.toml", "[project]\nname = \"demo\"\nversion = \"1.0\"\n"
                                 "dependencies = [\"click>=7\", \"rich[syntax]>=13\"]\n");
  auto built = s.build({"--config", s.tree.str("pyproject.toml"), "--strict", "--wheel", s.tree.str("wheels"), "--sbom",
                        s.tree.str("out/demo.cdx.json")});
  // ASSERT stops the test here when the build fails, since the checks below read a program and a
  // bill of materials that would not be there.
  ASSERT_EQ(built.status, 0) << built.err;
  // click 8.1.3, not the cp312 8.2.0 nor the dev release; colorama through click's Windows marker;
  // pygments through rich's extra, its abi3 wheel before the pure one of the same version.
  EXPECT_EQ(s.packed(), (std::vector<std::string>{"click-8.1.3.dist-info", "colorama-0.4.6.dist-info",
                                                  "pygments-2.14.0.dist-info", "rich-13.3.1.dist-info"}));
  auto listed = test::run({"list", s.tree.str("out/demo.exe")});
  // The package folder must have come along with the .dist-info that packed() looks at.
  EXPECT_NE(listed.out.find("pygments/__init__.py"), std::string::npos);
  // These wheels are reported apart from the unused ones below, because no requirement could have
  // made this interpreter accept them.
  EXPECT_NE(built.err.find("kovra-pack: 3 wheels skipped, for no tag suits cp38-win_amd64: click-8.2.0-cp312-cp312-"
                           "win_amd64.whl, colorama-0.4.7-cp38-cp38-manylinux_2_17_x86_64.whl, uvloop-0.19.0-cp38-cp38-"
                           "manylinux_2_17_x86_64.whl\n"),
            std::string::npos)
      << built.err;
  EXPECT_NE(built.err.find("kovra-pack: 4 wheels of " + s.tree.str("wheels") +
                           "/ left unused: click-7.1.2-py2.py3-none-any.whl, click-8.3.0.dev1-py3-none-any.whl, "
                           "pygments-2.14.0-py3-none-any.whl, pygments-2.15.0-py3-none-any.whl\n"),
            std::string::npos)
      << built.err;
  // The bill of materials gives the hash of the wheel each distribution came from.
  const std::string sbom = test::read_file(s.tree / "out/demo.cdx.json");
  EXPECT_NE(sbom.find(s.sha256("wheels/pygments-2.14.0-cp38-abi3-win_amd64.whl")), std::string::npos);
  // The pure wheel has the same name and version, so its hash must be absent to show that the
  // recorded hash belongs to the wheel really installed.
  EXPECT_EQ(sbom.find(s.sha256("wheels/pygments-2.14.0-py3-none-any.whl")), std::string::npos);
}

// A failing resolution has to name the chain of requirements that led to it, exit with 1 and leave
// no program. The middle case succeeds in the same wheelhouse, which shows that the refusals come
// from the requirements and not from the folder's contents as such.
TEST(WheelStep, WhatCannotBeChosenIsRefusedAndNothingWritten) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << kNoPython;
  Sample s;
  fill_wheelhouse(s);
  // This leaves only the Linux colorama, so choosing click 8.1.3 for Windows can no longer be
  // completed, while click 7.1.2, which requires nothing, still can.
  fs::remove(s.tree / "wheels/colorama-0.4.6-py2.py3-none-any.whl");
  // Its click<8 meets "click>=8" in the third case; in the second it agrees with the pinned 7.1.2.
  s.wheel("wheels", "legacy-1.0-py3-none-any.whl", "Requires-Dist: click<8");
  // The messages show a wheelhouse with a slash after it, whatever way it was given to --wheel.
  const std::string folder = s.tree.str("wheels") + "/";
  struct Case {
    std::string requirements;
    // An empty text marks a case that must build.
    std::string refusal;
  };
  // In the second case the last line's marker, python_version < '3', is false for 3.8, so its
  // click>=8 does not clash with click==7.1.2. Plain "rich" does not ask for the syntax extra, so
  // pygments is not installed either.
  const Case cases[] = {
      {"click>=8\n",
       "kovra-pack: " + s.tree.str("r.txt") + ":1 requires click>=8 requires colorama (platform_system == \"Windows\"): "
       "no wheel of colorama for cp38-win_amd64 in " + folder + " (colorama-0.4.7-cp38-cp38-manylinux_2_17_x86_64.whl "
       "does not suit it)\n"},
      {"click==7.1.2\nrich\nlegacy\nclick>=8 ; python_version < '3'\n", ""},
      {"legacy\nclick>=8\n",
       "kovra-pack: conflicting requirements: " + s.tree.str("r.txt") + ":2 requires click>=8 chose click 8.1.3, but " +
           s.tree.str("r.txt") + ":1 requires legacy requires click<8 excludes it\n"},
  };
  for (const Case& c : cases) {
    // The second case writes a program, and without this removal the third would find it and fail
    // its check that nothing was written.
    fs::remove(s.tree / "out/demo.exe");
    s.tree.write("r.txt", c.requirements);
    auto built = s.build({"--wheel", s.tree.str("wheels"), "--requirement", s.tree.str("r.txt")});
    if (c.refusal.empty()) {
      EXPECT_EQ(built.status, 0) << built.err;
      EXPECT_EQ(s.packed(), (std::vector<std::string>{"click-7.1.2.dist-info", "legacy-1.0.dist-info", "rich-13.3.1.dist-info"}));
      continue;
    }
    EXPECT_EQ(built.status, 1) << c.requirements;
    // The whole error output is compared, so a refusal must be the sole message: no report of
    // skipped or unused wheels may come before it.
    EXPECT_EQ(built.err, c.refusal);
    EXPECT_FALSE(fs::exists(s.tree / "out/demo.exe"));
  }
}

// One hash in the requirements file puts the whole resolution under hash checking, including what
// comes in through another wheel's metadata. The cases cover a complete file, a dependency without
// a hash, a hash that does not match and a requirement that is not pinned with ==.
TEST(WheelStep, HashesPinEveryWheelInstalled) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << kNoPython;
  Sample s;
  fill_wheelhouse(s);
  const std::string click = s.sha256("wheels/click-8.1.3-py3-none-any.whl");
  const std::string colorama = s.sha256("wheels/colorama-0.4.6-py2.py3-none-any.whl");
  const std::string file = s.tree.str("r.txt");
  // The second element is the start of the expected error output. In the first case click carries
  // two hashes over a continued line; sha256:00 matches nothing, yet the build succeeds because
  // one matching hash is enough. The third case gives click the hash of the colorama wheel to
  // force a mismatch.
  const std::pair<std::string, std::string> cases[] = {
      {"--index-url https://pypi.example/simple\nclick==8.1.3 --hash=sha256:" + click +
           " \\\n  --hash=sha256:00\ncolorama==0.4.6 --hash=sha256:" + colorama + "\n",
       "kovra-pack: " + file + ":1: --index-url is ignored: the wheels come from the --wheel folders\n"},
      {"click==8.1.3 --hash=sha256:" + click + "\n",
       "kovra-pack: " + file + ":1 requires click==8.1.3 requires colorama (platform_system == \"Windows\"): with hashes "
       "given, every distribution installed needs a requirement pinned with == and --hash, and colorama has none\n"},
      {"click==8.1.3 --hash=sha256:" + colorama + "\ncolorama==0.4.6 --hash=sha256:" + colorama + "\n",
       "kovra-pack: wheel \"click-8.1.3-py3-none-any.whl\" has sha256:" + click +
           ", but the requirement allows only sha256:" + colorama + "\n"},
      {"click>=8 --hash=sha256:" + click + "\n",
       "kovra-pack: " + file + ":1 requires click>=8: with hashes given, every requirement must be pinned with ==VERSION\n"},
  };
  for (const auto& [requirements, err] : cases) {
    s.tree.write("r.txt", requirements);
    auto built = s.build({"--wheel", s.tree.str("wheels"), "-r", file});
    // The expected status is derived from the text: only the first case speaks of an ignored
    // option and builds, the other three are refused.
    EXPECT_EQ(built.status, err.find("ignored") != std::string::npos ? 0 : 1) << requirements;
    // Only the beginning is compared, because a build that succeeds may go on to report other
    // things, such as skipped wheels.
    EXPECT_EQ(built.err.substr(0, err.size()), err) << built.err;
  }
  // The first case is the only one that builds, so this reads its program after three refused
  // builds: they must have left the existing output as it was.
  EXPECT_EQ(s.packed(), (std::vector<std::string>{"click-8.1.3.dist-info", "colorama-0.4.6.dist-info"}));
}

// A wheel given by itself is installed whatever is chosen; without requirements, a folder gives
// the best wheel of each distribution and skips those whose tags do not suit.
TEST(WheelStep, WithoutRequirementsAFolderGivesTheBestOfEach) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << kNoPython;
  Sample s;
  fill_wheelhouse(s);
  // Older than both click versions that would suit in the wheelhouse, so finding 7.0 installed
  // shows that a wheel named by its file displaces the folder's choice.
  const std::string old = s.wheel("own", "click-7.0-py3-none-any.whl");
  auto built = s.build({"--wheel", s.tree.str("wheels"), "--wheel", old});
  ASSERT_EQ(built.status, 0) << built.err;
  // Nothing asks for rich's syntax extra, yet pygments is here, because without requirements each
  // distribution of the folder counts for itself. uvloop is missing, as its single wheel is for
  // Linux.
  EXPECT_EQ(s.packed(), (std::vector<std::string>{"click-7.0.dist-info", "colorama-0.4.6.dist-info",
                                                  "pygments-2.14.0.dist-info", "rich-13.3.1.dist-info"}));
  EXPECT_NE(built.err.find("kovra-pack: 3 wheels skipped, for no tag suits cp38-win_amd64"), std::string::npos) << built.err;
}

// A lock file in the shape of the format's own example: an environments list, a package with
// attestation identities, one whose marker names a dependency group, wheels for several platforms.
struct LockSample : Sample {
  // Python 3.12 makes the cp312 numpy wheel suitable and satisfies the lock's requires-python of
  // ==3.12.
  LockSample() : Sample("python312.dll") {
    wheel("wheels", "attrs-25.1.0-py3-none-any.whl");
    wheel("wheels", "numpy-2.2.3-cp312-cp312-win_amd64.whl");
    wheel("wheels", "numpy-2.2.3-cp312-cp312-manylinux_2_17_x86_64.manylinux2014_x86_64.whl");
    // Kept outside the wheelhouse on purpose: the lock gives this wheel by path, so it must be
    // found beside the lock file and without any --wheel folder holding it.
    wheel("vendor", "cattrs-24.2.0-py3-none-any.whl");
    wheel("wheels", "pytest-8.3.4-py3-none-any.whl");
  }
  // An inline TOML table with the real hash of a wheel in the tree, so the lock stays right when
  // the contents made by wheel() change.
  std::string hash_of(const std::string& path) const { return "{sha256 = '" + sha256(path) + "'}"; }
  std::string lock(const std::string& extra_packages = "", const std::string& header = "lock-version = '1.0'\n") const {
    return header +
           "environments = [\"sys_platform == 'win32'\", \"sys_platform == 'linux'\"]\n"
           "requires-python = '==3.12'\n"
           "created-by = 'mousebender'\n"
           "dependency-groups = ['dev']\n"
           "default-groups = []\n"
           "\n"
           "[[packages]]\n"
           "name = 'attrs'\n"
           "version = '25.1.0'\n"
           "requires-python = '>=3.8'\n"
           "wheels = [\n"
           "  {name = 'attrs-25.1.0-py3-none-any.whl', upload-time = 2025-01-25T11:30:10.164985+00:00, url = "
           "'https://files.pythonhosted.org/packages/fc/30/attrs-25.1.0-py3-none-any.whl', size = " +
           std::to_string(fs::file_size(tree / "wheels/attrs-25.1.0-py3-none-any.whl")) +
           ", hashes = " + hash_of("wheels/attrs-25.1.0-py3-none-any.whl") + "},\n"
           "]\n"
           "[[packages.attestation-identities]]\n"
           "environment = 'release-pypi'\n"
           "kind = 'GitHub'\n"
           "repository = 'python-attrs/attrs'\n"
           "workflow = 'pypi-package.yml'\n"
           "\n"
           "[[packages]]\n"
           "name = 'cattrs'\n"
           "version = '24.2.0'\n"
           "requires-python = '>=3.8'\n"
           "dependencies = [\n"
           "    {name = 'attrs'},\n"
           "]\n"
           "[[packages.wheels]]\n"
           "path = 'vendor/cattrs-24.2.0-py3-none-any.whl'\n"
           "hashes = " + hash_of("vendor/cattrs-24.2.0-py3-none-any.whl") + "\n"
           "\n"
           "[[packages]]\n"
           "name = 'numpy'\n"
           "version = '2.2.3'\n"
           "requires-python = '>=3.10'\n"
           "wheels = [\n"
           "  {name = 'numpy-2.2.3-cp312-cp312-win_amd64.whl', url = 'https://files.example/numpy-2.2.3-cp312-cp312-"
           "win_amd64.whl', hashes = " + hash_of("wheels/numpy-2.2.3-cp312-cp312-win_amd64.whl") + "},\n"
           "  {name = 'numpy-2.2.3-cp312-cp312-manylinux_2_17_x86_64.manylinux2014_x86_64.whl', url = "
           "'https://files.example/numpy.whl', hashes = {sha256 = '00'}},\n"
           "]\n"
           "\n"
           "[[packages]]\n"
           "name = 'pytest'\n"
           "version = '8.3.4'\n"
           "marker = \"'dev' in dependency_groups\"\n"
           "wheels = [{name = 'pytest-8.3.4-py3-none-any.whl', url = 'https://files.example/pytest.whl', hashes = " +
           hash_of("wheels/pytest-8.3.4-py3-none-any.whl") + "}]\n"
           "\n"
           "[[packages]]\n"
           "name = 'pywin32-ctypes'\n"
           "version = '0.2.3'\n"
           "marker = \"sys_platform == 'linux'\"\n"
           "sdist = {name = 'pywin32-ctypes-0.2.3.tar.gz', url = 'https://files.example/p.tar.gz', hashes = {sha256 = '00'}}\n" +
           extra_packages;
  }
};

// default-groups is empty, so "'dev' in dependency_groups" is false in the first build and pytest
// stays out until --lock-group names the group. The Linux package offers nothing but an sdist,
// which would be refused if its marker selected it, so the build's success also shows that
// packages left out are not examined for a usable wheel.
TEST(WheelStep, ALockInstallsWhatItsMarkersSelect) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << kNoPython;
  LockSample s;
  s.tree.write("pylock.toml", s.lock());
  auto built = s.build({"--wheel", s.tree.str("wheels"), "--lock", s.tree.str("pylock.toml"), "--strict"});
  ASSERT_EQ(built.status, 0) << built.err;
  // The Linux-only package is left out, so is the dev group's; the Windows numpy wheel is taken.
  EXPECT_EQ(s.packed(), (std::vector<std::string>{"attrs-25.1.0.dist-info", "cattrs-24.2.0.dist-info", "numpy-2.2.3.dist-info"}));
  // The two wheels here are those of the wheelhouse that the lock knows but did not select for
  // this interpreter and these groups.
  EXPECT_NE(built.err.find("left unused: numpy-2.2.3-cp312-cp312-manylinux_2_17_x86_64.manylinux2014_x86_64.whl, "
                           "pytest-8.3.4-py3-none-any.whl\n"),
            std::string::npos)
      << built.err;
  auto grouped = s.build({"--wheel", s.tree.str("wheels"), "--lock", s.tree.str("pylock.toml"), "--lock-group", "dev"});
  ASSERT_EQ(grouped.status, 0) << grouped.err;
  // The entries are in name order, which puts pytest after attrs, cattrs and numpy.
  EXPECT_EQ(s.packed().back(), "pytest-8.3.4.dist-info");
}

// Each changed lock must be refused with the file, the line and the package at fault. Sources that
// would need a build (sdist, vcs, directory, archive) are named by kind, and a wheel known only by
// url is not downloaded.
TEST(WheelStep, ALockIsRefusedWhereItCannotBeInstalledAsWritten) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << kNoPython;
  LockSample s;
  const std::string lock = s.tree.str("pylock.toml");
  const std::string attrs = s.sha256("wheels/attrs-25.1.0-py3-none-any.whl");
  std::string mismatched = s.lock();
  mismatched.replace(mismatched.find(attrs), attrs.size(), std::string(64, 'a'));
  struct Case {
    std::string text;
    std::string refusal;
  };
  // Packages added after the sample's own begin on this line.
  const std::string base = s.lock();
  // Gives ":N" for a line of the appended text, where 0 is its [[packages]] line. The sample's
  // lock ends with a newline after its 51st line, so added(0) is ":52", and added(2), the wheels
  // line of a package with a header and a name before it, is ":54". Counting the newlines keeps
  // this right when the sample's text grows.
  const auto added = [&](long below) {
    std::string line(1, ':');
    line += std::to_string(std::count(base.begin(), base.end(), '\n') + 1 + below);
    return line;
  };
  // The last case locks attrs a second time: neither entry has a marker to keep them apart, so
  // both apply to the same interpreter, and the message points to the second.
  const Case cases[] = {
      {mismatched, ":13: package \"attrs\": wheel \"" + s.tree.str("wheels/attrs-25.1.0-py3-none-any.whl") + "\" has sha256:" +
                       attrs + ", but the lock says sha256:" + std::string(64, 'a')},
      {s.lock("", "lock-version = '2.0'\n"), ":1: lock-version \"2.0\" is not 1.x, the version this kovra-pack reads"},
      {s.lock("[[packages]]\nname = 'six'\nversion = '1.17.0'\nsdist = {name = 'six-1.17.0.tar.gz', path = 'six.tar.gz', "
              "hashes = {sha256 = '00'}}\n"),
       added(0) + ": package \"six\" is locked as sdist, which kovra-pack does not build: put its wheel in a wheelhouse and lock that"},
      {s.lock("[[packages]]\nname = 'six'\n[packages.vcs]\ntype = 'git'\nurl = 'https://example.org/six.git'\n"
              "commit-id = 'abc'\n"),
       added(0) + ": package \"six\" is locked as vcs, which kovra-pack does not build: put its wheel in a wheelhouse and lock that"},
      {s.lock("[[packages]]\nname = 'six'\ndirectory = {path = 'six'}\n"),
       added(0) + ": package \"six\" is locked as directory, which kovra-pack does not build: put its wheel in a wheelhouse and lock that"},
      {s.lock("[[packages]]\nname = 'six'\narchive = {url = 'https://example.org/six.zip', hashes = {sha256 = '00'}}\n"),
       added(0) + ": package \"six\" is locked as archive, which kovra-pack does not build: put its wheel in a wheelhouse and lock that"},
      {s.lock("[[packages]]\nname = 'six'\nwheels = [{url = 'https://example.org/six-1.17.0-py2.py3-none-any.whl', "
              "hashes = {sha256 = '00'}}]\n"),
       added(2) + ": package \"six\": its wheel \"six-1.17.0-py2.py3-none-any.whl\" is known only by its url, and is in no --wheel "
       "folder: put the wheel in a wheelhouse"},
      {s.lock("[[packages]]\nname = 'attrs'\nwheels = [{name = 'attrs-25.1.0-py3-none-any.whl', hashes = {sha256 = '00'}}]\n"),
       added(0) + ": package \"attrs\" is locked twice for the packed interpreter"},
  };
  for (const Case& c : cases) {
    s.tree.write("pylock.toml", c.text);
    auto built = s.build({"--wheel", s.tree.str("wheels"), "--lock", lock});
    EXPECT_EQ(built.status, 1);
    // The full output is compared, with nothing before or after the one refusal.
    EXPECT_EQ(built.err, "kovra-pack: " + lock + c.refusal + "\n");
    // No removal is needed between the cases, unlike in the wheelhouse test, because none of these
    // locks builds and so no program can be left over.
    EXPECT_FALSE(fs::exists(s.tree / "out/demo.exe"));
  }
  // For a 3.8 interpreter the lock's requires-python holds no more.
  Sample old;
  old.tree.write("pylock.toml", s.lock());
  auto built = old.build({"--lock", old.tree.str("pylock.toml")});
  EXPECT_EQ(built.status, 1);
  EXPECT_EQ(built.err, "kovra-pack: " + old.tree.str("pylock.toml") +
                           ":3: the lock requires Python ==3.12, but the packed interpreter is 3.8\n");
  auto beside = old.build({"--lock", old.tree.str("pylock.toml"), "--requirement", old.tree.str("r.txt")});
  // A lock and a requirements file together give status 2, where the refusals above, about the
  // content of a lock, give 1.
  EXPECT_EQ(beside.status, 2);
}

// The real wheels for the official 3.8.1 interpreter, beside a click and a colorama that do not
// suit it: click's Windows marker takes the pure colorama.
TEST(WheelStep, TheSharedWheelsForTheOfficialInterpreter) {
  // KOVRA_SOURCE_DIR has to be defined as a string literal, since it is joined to the text after
  // it at compile time.
  const fs::path shared = KOVRA_SOURCE_DIR "/../shared";
  const fs::path zip = shared / "cpython/python-3.8.1-embed-amd64.zip";
  // The interpreter archive and wheels lie outside the source tree, so a checkout without them
  // skips this test. The python3 check below is still needed, because two more wheels are made
  // here.
  if (!fs::exists(zip) || !fs::is_directory(shared / "wheels")) GTEST_SKIP() << "../shared with its CPython and wheels is not there";
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << kNoPython;
  Sample s;
  s.python = zip.string();
  // The wheels are copied so that the two unsuitable ones can be added without touching the shared
  // folder.
  fs::create_directories(s.tree / "wheels");
  for (const auto& item : fs::directory_iterator(shared / "wheels")) {
    if (item.path().extension() == ".whl") fs::copy_file(item.path(), s.tree / "wheels" / item.path().filename());
  }
  // Both added wheels carry cp312 tags and higher versions than the ones expected below, so a
  // choice by version alone would take them.
  s.wheel("wheels", "click-8.2.1-cp312-cp312-win_amd64.whl");
  s.wheel("wheels", "colorama-0.4.7-cp312-cp312-manylinux_2_17_x86_64.whl");
  s.tree.write("pyproject.toml", "[project]\nname = \"mdshow\"\nversion = \"1.4.0\"\ndependencies = [\"click>=8\", \"rich>=13\"]\n");
  auto built = s.build({"--config", s.tree.str("pyproject.toml"), "--strict", "--wheel", s.tree.str("wheels")});
  ASSERT_EQ(built.status, 0) << built.err;
  // Two dependencies give seven distributions; the other five come from the Requires-Dist lines of
  // the real wheels. Pygments stands first because the order compares bytes, where a capital
  // letter sorts before the lower-case ones, and the folder keeps the spelling used in the wheel.
  EXPECT_EQ(s.packed(), (std::vector<std::string>{"Pygments-2.14.0.dist-info", "click-8.1.3.dist-info",
                                                  "colorama-0.4.6.dist-info", "markdown_it_py-2.1.0.dist-info",
                                                  "mdurl-0.1.2.dist-info", "rich-13.3.1.dist-info",
                                                  "typing_extensions-4.4.0.dist-info"}));
}

}  // namespace
}  // namespace kovra::pack
