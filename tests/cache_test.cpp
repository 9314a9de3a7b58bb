// The cache folder as the real launchers find it under Wine: the cache root's sources, the
// ready marker, and many launchers unpacking one application at once.
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "package-writer/package_writer.h"
#include "support/process.h"

namespace kovra::test {
namespace {

namespace w = kovra::writer;

using Environment = std::vector<std::pair<std::wstring, std::optional<std::wstring>>>;

// A console launcher with the stand-in interpreter, a script that exits with `status`, and
// a few more files, written into the given folder.
std::wstring build_launcher(const TempFolder& temp, const std::string& script, std::uint32_t extra_count = 0) {
  std::vector<w::PreparedEntry> entries;
  entries.push_back(w::prepare_entry("python/python.exe", bytes_of(read_file(bin_path(L"python.exe"))), 6));
  std::string library;
  for (int i = 0; i < 2000; ++i) library += "value_" + std::to_string(i) + " = " + std::to_string(i * i) + "\n";
  // Twenty modules, the interpreter and main.py make 22 entries; the concurrency test's file count
  // depends on this number.
  for (int i = 0; i < 20; ++i) entries.push_back(w::prepare_entry("lib/m" + std::to_string(i) + ".py", bytes_of(library), 6));
  entries.push_back(w::prepare_entry("main.py", bytes_of(script), 6));
  w::Header header = w::header_for(entries, "demo", "1.0", "main.py");
  // Only the header's count is raised, the entries stay as they are, so any value but 0 makes a
  // package that contradicts itself.
  header.entry_count += extra_count;
  w::Bytes file = w::build_package(bytes_of(read_file(bin_path(L"launcher-console.exe"))), header, entries);
  // The count keeps launchers with different headers apart in one folder. The cache folder's name,
  // demo-1.0, follows the header's name and version, not this file name.
  std::wstring path = temp / (L"demo-" + std::to_wstring(extra_count) + L".exe");
  write_file(path, text_of(file));
  return path;
}

// Takes the environment by value, because the missing sources are added to it before the run. TMP
// is not among them: a case that depends on it has to give it.
RunResult run_with(const std::wstring& launcher, Environment environment) {
  RunOptions options;
  options.program = launcher;
  // Every source is named, so the test's own environment decides nothing.
  for (const wchar_t* name : {L"KOVRA_KES", L"LOCALAPPDATA", L"HOME"}) {
    bool given = false;
    // The match is exact, so a case must spell a source's name as in the list above, or the name
    // would be added a second time.
    for (auto& [key, value] : environment) given = given || key == name;
    // No value is not the same as an empty one: an empty KOVRA_KES still counts as set, as a test
    // below shows. Appending waits until the inner loop is over, since growth would invalidate its
    // iterators.
    if (!given) environment.emplace_back(name, std::nullopt);
  }
  options.environment = std::move(environment);
  return run_program(options);
}

// The application folder is where the ready marker must turn up, so it tells which source the
// launcher took.
struct SourceCase {
  const char* what;
  Environment environment;
  std::wstring application_folder;
};

// The own root is used directly, while the other sources get Kovra\tetbiqler below them, and HOME
// a .cache before that. All cases share one temporary folder, so each must expect a folder of its
// own; otherwise a marker left by an earlier case could satisfy a later one.
TEST(CacheRoot, TheLaunchersTakeTheFirstSourceThatIsSet) {
  TempFolder temp;
  std::wstring launcher = build_launcher(temp, "exit=0\n");
  // Half of a surrogate pair: Windows accepts it in names and values, but it is not valid UTF-16,
  // so the launcher must pass on to the next source.
  const std::wstring lone_surrogate(1, wchar_t(0xD800));
  const SourceCase cases[] = {
      {"own root", {{L"KOVRA_KES", temp / L"own"}, {L"LOCALAPPDATA", temp / L"local"}}, temp / L"own\\demo-1.0"},
      {"own root with a trailing separator", {{L"KOVRA_KES", temp / L"own2\\"}}, temp / L"own2\\demo-1.0"},
      // Chosen for long paths; the entries' "/" is no separator in this form.
      {"own root in the extended-length form", {{L"KOVRA_KES", L"\\\\?\\" + (temp / L"verbatim")}},
       temp / L"verbatim\\demo-1.0"},
      {"own root not valid Unicode",
       {{L"KOVRA_KES", temp / (L"bad" + lone_surrogate)}, {L"LOCALAPPDATA", temp / L"local"}},
       temp / L"local\\Kovra\\tetbiqler\\demo-1.0"},
      {"local application data", {{L"LOCALAPPDATA", temp / L"local2"}, {L"HOME", temp / L"home"}},
       temp / L"local2\\Kovra\\tetbiqler\\demo-1.0"},
      {"home only", {{L"HOME", temp / L"home"}}, temp / L"home\\.cache\\Kovra\\tetbiqler\\demo-1.0"},
      // GetTempPathW takes TMP first.
      {"neither: the temporary-files folder", {{L"TMP", temp / L"tmp"}}, temp / L"tmp\\Kovra\\tetbiqler\\demo-1.0"},
  };
  // Only the temporary-files folder has to exist beforehand; the launcher creates the folders of
  // the other sources.
  create_folders(temp / L"tmp");
  for (const SourceCase& c : cases) {
    RunResult r = run_with(launcher, c.environment);
    EXPECT_EQ(r.std_error, "") << c.what;
    EXPECT_EQ(r.exit_code, 0u) << c.what;
    // The status would be 0 whichever folder was used; the marker shows that it was this one.
    EXPECT_EQ(read_file(c.application_folder + L"\\.hazir"), "1") << c.what;
  }
  // The refused root must not even have been created.
  EXPECT_FALSE(exists(temp / (L"bad" + lone_surrogate)));
}

TEST(CacheRoot, AnEmptyOwnRootIsTheCurrentFolder) {
  TempFolder temp;
  std::wstring launcher = build_launcher(temp, "exit=0\n");
  RunOptions options;
  options.program = launcher;
  // The launcher is run directly because run_with sets no current folder. The other sources can
  // stay unnamed, since a KOVRA_KES that is set comes before them.
  options.environment = {{L"KOVRA_KES", L""}};
  options.current_folder = temp.path();
  RunResult r = run_program(options);
  EXPECT_EQ(r.exit_code, 0u) << r.std_error;
  EXPECT_EQ(read_file(temp / L"demo-1.0\\.hazir"), "1");
}

TEST(ReadyMarker, AFolderNamedLikeTheMarkerCountsAsReady) {
  TempFolder temp;
  std::wstring app = temp / L"kes\\demo-1.0";
  // The marker is made as a folder, and the interpreter and script are put in place by hand, so
  // the launcher can start them without unpacking.
  create_folders(app + L"\\.hazir");
  create_folders(app + L"\\python");
  write_file(app + L"\\python\\python.exe", read_file(bin_path(L"python.exe")));
  write_file(app + L"\\main.py", "exit=0x1234\n");
  // One record more than the package holds: an unpacking would fail.
  std::wstring launcher = build_launcher(temp, "exit=1\n", 1);
  RunResult r = run_with(launcher, {{L"KOVRA_KES", temp / L"kes"}});
  EXPECT_EQ(r.std_error, "");
  // The prepared script gives 0x1234 and the packaged one 1, so the status tells which of them
  // ran.
  EXPECT_EQ(r.exit_code, 0x1234u);
  // No lib modules: nothing was unpacked. The marker is missing from the list because it is a
  // folder here.
  EXPECT_EQ(list_files(app), (std::vector<std::string>{"main.py", "python/python.exe"}));
}

TEST(Concurrency, LaunchersStartedTogetherOnAColdCacheAllReachTheInterpreter) {
  TempFolder temp;
  std::wstring launcher = build_launcher(temp, "exit=0x2A\n");
  const int kLaunchers = 10;
  for (int round = 0; round < 4; ++round) {
    // A new cache root for each round, so that every round starts cold.
    std::wstring cache = temp / (L"kes-" + std::to_wstring(round));
    RunOptions options;
    options.program = launcher;
    options.environment = {{L"KOVRA_KES", cache}};
    for (const RunResult& r : run_together(options, kLaunchers)) {
      EXPECT_EQ(r.exit_code, 0x2Au) << "round " << round << ": " << r.std_error;
    }

    std::vector<std::string> files = list_files(cache);
    // The 22 packaged files and the marker make 23. A wrong count ends the test, as front() and
    // back() need a list that is not empty.
    ASSERT_EQ(files.size(), 23u) << "round " << round;  // one folder: nothing from a staging folder is left
    EXPECT_EQ(files.front(), "demo-1.0/.hazir");
    EXPECT_EQ(files.back(), "demo-1.0/python/python.exe");
    EXPECT_EQ(read_file(cache + L"\\demo-1.0\\main.py"), "exit=0x2A\n");
  }
}

}  // namespace
}  // namespace kovra::test
