// A damaged program never unpacks, a rebuild never runs the old build's files, a folder that
// lost a start file is unpacked anew: kovra-pack.exe and the launchers under Wine, with the
// stand-in interpreter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>

#include "cache/inflate.h"
#include "package-writer/package_writer.h"
#include "package/package.h"
#include "support/cpython.h"
#include "support/process.h"

namespace kovra::test {
namespace {

// The stand-in interpreter with a script that prints its text; compressible and stored files.
struct App {
  TempFolder temp;
  std::wstring cache = temp / L"cache";
  std::wstring folder = cache + L"\\demo-1.0";

  App() {
    create_folders(temp / L"python");
    create_folders(temp / L"app");
    for (const wchar_t* name : {L"python.exe", L"pythonw.exe"}) {
      write_file(temp / (std::wstring(L"python\\") + name), read_file(bin_path(name)));
    }
    write_file(temp / L"app\\blob.bin", std::string("\x01\x7f\xfe", 3) + "stored as it is");
  }

  // Builds demo 1.0 printing `text`; gives the program's path.
  std::wstring build(const std::string& text, const std::wstring& name = L"demo.exe", const std::wstring& options = L"") {
    write_file(temp / L"app\\main.py", "write_stdout=" + text + "\nexit=7\nsleep_ms=0\n");
    write_file(temp / L"app\\notes.txt", std::string(4000, 'n') + text);
    std::wstring exe = temp / name;
    RunResult packed = run_kovra_pack(L"build --name demo --version 1.0 --entry app/main.py --python " + quote(temp / L"python") +
                            L" --output " + quote(exe) + L" " + options + L" " + quote(temp / L"app"));
    EXPECT_EQ(packed.exit_code, 0u) << packed.std_error;
    return exe;
  }

  RunResult start(const std::wstring& exe) {
    RunOptions options;
    options.program = exe;
    options.environment = {{L"KOVRA_KES", cache}};
    return run_program(options);
  }

  std::string report(const std::string& detail) { return kMark + "tətbiq açılmadı (" + narrow(folder) + "): " + detail + "\n"; }
};

// Where each entry's path and data lie in a program kovra-pack wrote (not signed).
struct Located {
  std::string path;
  std::size_t path_at;
  std::size_t data_at;
  std::uint64_t content_size, stored_size;
};

std::vector<Located> locate(const std::string& program) {
  std::uint64_t offset = 0;
  for (int i = 7; i >= 0; --i) offset = (offset << 8) | static_cast<std::uint8_t>(program[program.size() - 16 + i]);
  std::span<const std::uint8_t> payload(reinterpret_cast<const std::uint8_t*>(program.data()) + offset,
                                        program.size() - 16 - offset);
  auto header = decode_header(*std::make_unique<MemoryPayload>(payload));
  std::vector<Located> found;
  PayloadCursor cursor = header->cursor;
  for (std::uint32_t i = 0; i < header->entry_count; ++i) {
    std::size_t record_at = static_cast<std::size_t>(cursor);
    auto entry = read_next_entry(payload, cursor);
    found.push_back({entry->path, static_cast<std::size_t>(offset + record_at + 4),
                     static_cast<std::size_t>(offset + entry->data_at), entry->content_size, entry->stored_size});
  }
  return found;
}

const Located& entry_named(const std::vector<Located>& entries, const std::string& path) {
  return *std::find_if(entries.begin(), entries.end(), [&](const Located& e) { return e.path == path; });
}

// A bit of a compressed stream whose flip still decompresses, to other bytes: only the
// fingerprint can tell.
std::size_t silent_flip_in(const std::string& program, const Located& entry) {
  auto stream = [&](std::size_t flipped) {
    std::vector<std::uint8_t> data(program.begin() + entry.data_at, program.begin() + entry.data_at + entry.stored_size);
    data[flipped] ^= 0x10;
    return inflate_raw(data);
  };
  for (std::size_t at = entry.stored_size / 2; at < entry.stored_size; ++at) {
    auto changed = stream(at);
    if (changed && changed->size() == entry.content_size) return entry.data_at + at;
  }
  return 0;
}

TEST(Integrity, ADamagedPayloadIsRefusedAndLeavesNothing) {
  App app;
  const std::wstring exe = app.build("one");
  const std::string program = read_file(exe);
  const auto entries = locate(program);
  struct Case {
    const char* what;
    std::size_t at;
  } cases[] = {
      {"a byte of a stored entry", entry_named(entries, "app/blob.bin").data_at + 2},
      {"a byte of a compressed entry", silent_flip_in(program, entry_named(entries, "app/notes.txt"))},
      {"a letter of a path", entry_named(entries, "app/main.py").path_at + 4},  // app/main.py -> app/nain.py
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.at, 0u) << c.what;
    std::string damaged = program;
    damaged[c.at] = c.at == cases[2].at ? 'n' : static_cast<char>(damaged[c.at] ^ 0x10);
    write_file(app.temp / L"damaged.exe", damaged);
    RunResult ran = app.start(app.temp / L"damaged.exe");
    EXPECT_EQ(ran.exit_code, 1u) << c.what;
    EXPECT_EQ(ran.std_error, app.report("yük zədələnib")) << c.what;
    EXPECT_FALSE(exists(app.folder)) << c.what;
    EXPECT_TRUE(list_files(app.cache).empty()) << c.what;  // no staging folder left
  }
  // A record that ends early fails as it always has, before any comparison.
  writer::Bytes cut(program.begin(), program.end());
  writer::set_entry_count(cut, static_cast<std::uint32_t>(entries.size() + 1));
  write_file(app.temp / L"cut.exe", text_of(cut));
  RunResult ran = app.start(app.temp / L"cut.exe");
  EXPECT_EQ(ran.exit_code, 1u);
  EXPECT_EQ(ran.std_error, app.report("unexpected end of file"));
  // The intact program runs.
  ran = app.start(exe);
  EXPECT_EQ(ran.exit_code, 7u) << ran.std_error;
  EXPECT_EQ(ran.std_output, "one");
}

// The settings are covered too: a changed byte there, one that would still parse or one that
// would not, is a damaged program, refused at a cold start and at a warm one (whose folder
// stays as the intact build left it), and by kovra-pack verify.
TEST(Integrity, AChangedByteOfTheSettingsIsRefusedAsADamagedPayload) {
  App app;
  const std::wstring exe = app.build("one", L"demo.exe", L"--keep-old-versions --messages en");
  const std::string program = read_file(exe);
  const std::size_t settings = program.find("settings-check=xxh3-128:");
  ASSERT_NE(settings, std::string::npos);
  const struct {
    const char* from;
    const char* to;
  } cases[] = {
      {"\nfingerprint=", "\nfingerprinT="},           // passed over as an unknown key, so nothing was checked
      {"messages=en\n", "messages=az\n"},             // parses, and says something else
      {"keep-old-versions=yes", "keep-old-versions#yes"},  // does not parse
      {"settings-check=xxh3-128:", "settings-check=xxh3-128:"},  // a digit of the check itself, below
  };
  for (const auto& c : cases) {
    std::string damaged = program;
    std::size_t at = damaged.find(c.from, settings);
    ASSERT_NE(at, std::string::npos) << c.from;
    damaged.replace(at, std::strlen(c.to), c.to);
    if (std::strcmp(c.from, c.to) == 0) damaged[at + std::strlen(c.to)] ^= 0x01;
    write_file(app.temp / L"damaged.exe", damaged);
    RunResult cold = app.start(app.temp / L"damaged.exe");
    EXPECT_EQ(cold.exit_code, 1u) << c.to;
    EXPECT_EQ(cold.std_error, app.report("yük zədələnib")) << c.to;
    EXPECT_FALSE(exists(app.folder)) << c.to;
    EXPECT_TRUE(list_files(app.cache).empty()) << c.to;
    RunResult checked = run_kovra_pack(L"verify " + quote(app.temp / L"damaged.exe"));
    EXPECT_EQ(checked.exit_code, 1u) << c.to;
    EXPECT_NE(checked.std_error.find("settings do not match their check value (yük zədələnib)"), std::string::npos)
        << checked.std_error;
    // Warm: the intact build's folder is there, and the damaged one does not use it.
    ASSERT_EQ(app.start(exe).exit_code, 7u);
    RunResult warm = app.start(app.temp / L"damaged.exe");
    EXPECT_EQ(warm.exit_code, 1u) << c.to;
    EXPECT_EQ(warm.std_error, app.report("yük zədələnib")) << c.to;
    EXPECT_EQ(app.start(exe).std_output, "one") << c.to;
    remove_tree(app.cache);
  }
}

// --messages en: every text of the report in English, the system's own texts as they are.
TEST(Integrity, AnEnglishProgramReportsInEnglish) {
  App app;
  const std::wstring exe = app.build("one", L"demo.exe", L"--messages en");
  RunResult listed = run_kovra_pack(L"list " + quote(exe));
  EXPECT_NE(listed.std_output.find("\nmessages:     en\n"), std::string::npos) << listed.std_output;
  std::string damaged = read_file(exe);
  damaged[entry_named(locate(damaged), "app/blob.bin").data_at + 2] ^= 0x10;
  write_file(app.temp / L"damaged.exe", damaged);
  RunResult ran = app.start(app.temp / L"damaged.exe");
  EXPECT_EQ(ran.exit_code, 1u);
  EXPECT_EQ(ran.std_error, kMark + "the application could not be unpacked (" + narrow(app.folder) +
                               "): the package does not match its fingerprint: the program was damaged after it was built. "
                               "Download it again.\n");
  // A download cut short, and a cache root that cannot take the folder: each says what to do.
  const std::string whole = read_file(exe);
  write_file(app.temp / L"cut.exe", whole.substr(0, whole.size() - 4096));
  ran = app.start(app.temp / L"cut.exe");
  EXPECT_EQ(ran.std_error, kMark + "the application package could not be read: no Kovra package in this file. The "
                                   "program file is incomplete: download it again.\n");
  remove_tree(app.cache);
  write_file(app.cache, "a file where the cache root should be");
  ran = app.start(exe);
  EXPECT_EQ(ran.exit_code, 1u);
  EXPECT_TRUE(ran.std_error.ends_with("(os error 183). The cache folder is " + narrow(app.cache) +
                                      ": set KOVRA_KES to a folder you can write to, to move it.\n"))
      << ran.std_error;
  DeleteFileW(app.cache.c_str());
  // A program without the setting, and --messages az, keep the launcher's own texts.
  for (const wchar_t* options : {L"", L"--messages az"}) {
    std::string plain = read_file(app.build("one", L"plain.exe", options));
    plain[entry_named(locate(plain), "app/blob.bin").data_at + 2] ^= 0x10;
    write_file(app.temp / L"damaged.exe", plain);
    EXPECT_EQ(app.start(app.temp / L"damaged.exe").std_error, app.report("yük zədələnib")) << narrow(options);
  }
}

// A package another writer made has no settings: damage unpacks unseen, as it always did.
TEST(Integrity, AProgramWithoutSettingsUnpacksAsBefore) {
  App app;
  writer::Header header{2, "demo", "1.0", "main.py"};
  std::vector<writer::PreparedEntry> entries = {writer::prepare_entry("main.py", bytes_of("exit=5\n"), 9),
                                                writer::prepare_entry("python/python.exe", bytes_of(read_file(bin_path(L"python.exe"))), 9)};
  writer::Bytes launcher = bytes_of(read_file(bin_path(L"launcher-console.exe")));
  writer::Bytes program = writer::build_package(launcher, header, entries);
  write_file(app.temp / L"plain.exe", text_of(program));
  RunResult ran = app.start(app.temp / L"plain.exe");
  EXPECT_EQ(ran.exit_code, 5u) << ran.std_error;
  EXPECT_EQ(list_files(app.folder), (std::vector<std::string>{".hazir", "main.py", "python/python.exe"}));
}

TEST(Integrity, ARebuildWithTheSameVersionRunsItsOwnFiles) {
  App app;
  const std::wstring one = app.build("one", L"one.exe");
  const std::wstring two = app.build("two", L"two.exe");
  EXPECT_EQ(app.start(one).std_output, "one");
  RunResult ran = app.start(two);
  EXPECT_EQ(ran.exit_code, 7u) << ran.std_error;
  EXPECT_EQ(ran.std_output, "two");
  EXPECT_EQ(app.start(two).std_output, "two");  // warm
  EXPECT_EQ(list_files(app.cache).size(), list_files(app.folder).size());  // nothing else left beside it
}

// While build one runs from the folder its launcher holds it: build two leaves it alone and says
// so; once one has ended, two starts.
TEST(Integrity, AFolderHeldByARunningBuildIsLeftAlone) {
  App app;
  const std::wstring two = app.build("two", L"two.exe");
  // Runs until the test ends its launcher: no timing decides when the old build ends.
  write_file(app.temp / L"app\\main.py", "write_stdout=one\nexit=7\nsleep_ms=60000\n");
  std::wstring one = app.temp / L"one.exe";
  ASSERT_EQ(run_kovra_pack(L"build --name demo --version 1.0 --entry app/main.py --python " + quote(app.temp / L"python") +
                 L" --output " + quote(one) + L" " + quote(app.temp / L"app")).exit_code, 0u);
  RunOptions options;
  options.program = one;
  options.environment = {{L"KOVRA_KES", app.cache}, {L"KOVRA_TEST_RECORD", app.temp / L"started.txt"}};
  options.std_output = Stream::None;
  options.std_error = Stream::None;
  StartedProcess running = start_program(options);
  // The stand-in writes its record as it starts: from then on the launcher waits, holding.
  for (int i = 0; i < 6000 && !exists(app.temp / L"started.txt"); ++i) Sleep(10);
  ASSERT_TRUE(exists(app.temp / L"started.txt"));
  RunResult refused = app.start(two);
  EXPECT_EQ(refused.exit_code, 1u);
  EXPECT_EQ(refused.std_error,
            app.report("qovluq hələ işləyən proqram tərəfindən istifadə olunur; o bağlanandan sonra yenidən başladın"));
  EXPECT_EQ(read_file(app.folder + L"\\app\\main.py"), "write_stdout=one\nexit=7\nsleep_ms=60000\n");
  // The old build ends, its launcher and its application.
  end_with_children(running, 9);
  EXPECT_EQ(wait_exit(running), 9u);
  CloseHandle(running.process);
  RunResult ran = app.start(two);
  EXPECT_EQ(ran.exit_code, 7u) << ran.std_error;
  EXPECT_EQ(ran.std_output, "two");
}

// A record damaged on the disk (a byte changed, cut or emptied by a power cut before it was
// flushed) names no build: a rebuild of the same version replaces the folder and runs its own
// files, and so does the build that published it, which puts its record back.
TEST(Integrity, AFolderWhoseRecordDoesNotDecodeIsAnotherBuilds) {
  struct Case {
    const char* what;
    std::function<std::string(std::string)> damage;
  } cases[] = {
      {"a byte of its magic changed", [](std::string record) { return record.at(3) = 'x', record; }},
      {"its name's length changed", [](std::string record) { return record.replace(28, 1, 1, '\x7f'); }},
      {"cut", [](std::string record) { return record.substr(0, record.size() / 2); }},
      {"emptied", [](std::string) { return std::string(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    App app;
    const std::wstring one = app.build("one", L"one.exe");
    const std::wstring two = app.build("two", L"two.exe");
    ASSERT_EQ(app.start(one).std_output, "one");
    const std::wstring record = app.folder + L"\\.qeyd";
    const std::string intact = read_file(record);
    write_file(record, c.damage(intact));
    RunResult ran = app.start(two);
    EXPECT_EQ(ran.exit_code, 7u) << ran.std_error;
    EXPECT_EQ(ran.std_output, "two");
    write_file(record, c.damage(read_file(record)));
    ran = app.start(one);
    EXPECT_EQ(ran.std_output, "one") << ran.std_error;
    EXPECT_EQ(read_file(record), intact);
  }
}

// Readers of the record are no running program: a backup tool's or a scanner's open, sharing
// everything, lets a rebuild replace the folder; an exclusive open for a moment is waited for,
// so that a warm start neither unpacks again nor fails. For the warm starts the record and the
// marker are read-only, as on a read-only cache root: a hold only reads.
TEST(Integrity, AReaderOfTheRecordIsNoRunningProgram) {
  constexpr DWORD kAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  struct Case {
    const char* what;
    DWORD share;
    DWORD held_ms;  // 0: until the start has ended
    bool rebuild;
  } cases[] = {
      {"a reader sharing everything, a rebuild", kAll, 0, true},
      {"a reader sharing everything, a warm start", kAll, 0, false},
      {"an exclusive reader for a moment, a warm start", 0, 300, false},
      {"an exclusive reader for a moment, a rebuild", 0, 300, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    App app;
    const std::wstring one = app.build("one", L"one.exe");
    const std::wstring two = app.build("two", L"two.exe");
    ASSERT_EQ(app.start(one).std_output, "one");
    write_file(app.folder + L"\\by-hand.txt", "gone only with a new unpack");
    for (const wchar_t* name : {L"\\.qeyd", L"\\.hazir"}) {
      if (!c.rebuild) SetFileAttributesW((app.folder + name).c_str(), FILE_ATTRIBUTE_READONLY);
    }
    HANDLE reader = CreateFileW((app.folder + L"\\.qeyd").c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    std::thread lets_go([&] {
      if (c.held_ms == 0) return;
      Sleep(c.held_ms);
      CloseHandle(reader);
    });
    RunResult ran = app.start(c.rebuild ? two : one);
    lets_go.join();
    if (c.held_ms == 0) CloseHandle(reader);
    EXPECT_EQ(ran.exit_code, 7u) << ran.std_error;
    EXPECT_EQ(ran.std_output, c.rebuild ? "two" : "one");
    EXPECT_EQ(exists(app.folder + L"\\by-hand.txt"), !c.rebuild);
  }
}

// A folder that lost its record (to a cleaner, a sync tool) is no known build's: another build of
// the same name and version unpacks anew rather than run its files or heal them with its own.
TEST(Integrity, AFolderWithoutARecordIsUnpackedAnew) {
  for (const wchar_t* also_gone : {L"", L"\\app\\notes.txt"}) {
    SCOPED_TRACE(narrow(also_gone));
    App app;
    EXPECT_EQ(app.start(app.build("one", L"one.exe")).std_output, "one");
    write_file(app.folder + L"\\by-hand.txt", "gone only with a new unpack");
    ASSERT_TRUE(DeleteFileW((app.folder + L"\\.qeyd").c_str()));
    if (*also_gone) {
      ASSERT_TRUE(DeleteFileW((app.folder + also_gone).c_str()));
    }
    RunResult ran = app.start(app.build("two", L"two.exe"));
    EXPECT_EQ(ran.exit_code, 7u) << ran.std_error;
    EXPECT_EQ(ran.std_output, "two");
    EXPECT_TRUE(read_file(app.folder + L"\\app\\notes.txt").ends_with("two"));
    EXPECT_FALSE(exists(app.folder + L"\\by-hand.txt"));
    EXPECT_TRUE(exists(app.folder + L"\\.qeyd"));
  }
}

TEST(Integrity, AFolderMissingAStartFileIsUnpackedAnew) {
  for (const wchar_t* gone : {L"python\\python.exe", L"app\\main.py"}) {
    App app;
    const std::wstring exe = app.build("one");
    EXPECT_EQ(app.start(exe).exit_code, 7u);
    write_file(app.folder + L"\\app\\extra.txt", "left by hand");
    ASSERT_TRUE(DeleteFileW((app.folder + L"\\" + gone).c_str()));
    RunResult ran = app.start(exe);
    EXPECT_EQ(ran.exit_code, 7u) << narrow(gone) << ran.std_error;
    EXPECT_EQ(ran.std_output, "one") << narrow(gone);
    EXPECT_TRUE(exists(app.folder + L"\\" + gone)) << narrow(gone);
    EXPECT_FALSE(exists(app.folder + L"\\app\\extra.txt")) << narrow(gone);  // a fresh unpack, not a patch
  }
}

}  // namespace
}  // namespace kovra::test
