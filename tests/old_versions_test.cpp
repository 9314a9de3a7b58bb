// The cache keeps itself: other versions of an application are removed after a cold start,
// never a folder that a launcher holds, and a remover cut short at any step leaves no ready
// folder without its files. The remover's steps are driven in process through its seams; the
// launchers themselves run under Wine for the end-to-end cases, among them a warm start's check
// that writes back the package files its folder lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "cache/application_record.h"
#include "cache/cache_root.h"
#include "cache/extract.h"
#include "cache/old_versions.h"
#include "package-writer/package_writer.h"
#include "report/error_text.h"
#include "support/process.h"

namespace kovra::test {
namespace {

std::u16string u16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

const std::vector<std::string> kFiles = {".hazir", ".qeyd", "main.py", "python/python.exe"};

// A folder as a cold start of that package publishes it.
void publish(const std::wstring& folder, const std::string& name, const std::string& version, bool record = true) {
  create_folders(folder + L"\\python");
  write_file(folder + L"\\main.py", "exit=0\n");
  write_file(folder + L"\\python\\python.exe", "MZ stands in");
  if (record) write_file(folder + L"\\.qeyd", text_of(encode_application_record({std::nullopt, name, version})));
  write_file(folder + L"\\.hazir", "1");
}

FolderExpectation expectation_of(const std::string& name, const std::string& version) {
  FolderExpectation expectation;
  expectation.record = ApplicationRecord{std::nullopt, name, version};
  expectation.start_files = {u"python\\python.exe", u"main.py"};
  return expectation;
}

// Every folder that carries a marker holds all of its files.
void expect_no_marked_folder_lacks_a_file(const std::wstring& root, const std::string& when) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((root + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring folder = root + L"\\" + found.cFileName;
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !exists(folder + L"\\.hazir")) continue;
    if (exists(folder + L"\\.qeyd")) {
      EXPECT_EQ(list_files(folder), kFiles) << narrow(found.cFileName) << " " << when;
    }
  } while (FindNextFileW(find, &found));
  FindClose(find);
}

void sweep(const std::wstring& root, const std::wstring& own, const RemovalHooks& hooks = {}) {
  std::atomic<bool> stop{false};
  remove_other_versions(u16(root), u16(own), "app", stop, 4242, hooks);
}

// A new version's staging folder with the module archive and no code cache of its own takes the
// cache of a ready folder of its application; nothing else gives or takes one.
TEST(OldVersions, ANewVersionTakesThePreviousVersionsCodeCache) {
  const std::wstring archive = L"\\python\\Lib\\site-packages\\_kovra_modules.zip";
  const std::wstring cache = L"\\python\\Lib\\site-packages\\_kovra_modules.cache";
  struct Case {
    const char* what;
    const char* giver;  // the application of the folder that has a cache
    bool ready;         // the giver has its marker
    bool has_archive;   // the staging folder has the module archive
    bool has_cache;     // and a code cache of its own
    std::string expected;
  };
  const Case cases[] = {
      {"taken", "app", true, true, false, "v1's code"},
      {"another application's", "app-tools", true, true, false, ""},
      {"a folder without its marker", "app", false, true, false, ""},
      {"no archive, no cache needed", "app", true, false, false, ""},
      {"its own cache kept", "app", true, true, true, "v2's code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder temp;
    const std::wstring root = temp / L"kes";
    const std::wstring giver = root + L"\\" + std::wstring(c.giver, c.giver + std::strlen(c.giver)) + L"-1.0";
    publish(giver, c.giver, "1.0");
    create_folders(giver + L"\\python\\Lib\\site-packages");
    write_file(giver + cache, "v1's code");
    if (!c.ready) DeleteFileW((giver + L"\\.hazir").c_str());
    const std::wstring staging = root + L"\\app-2.yeni-77";
    create_folders(staging + L"\\python\\Lib\\site-packages");
    if (c.has_archive) write_file(staging + archive, "PK");
    if (c.has_cache) write_file(staging + cache, "v2's code");
    take_previous_code_cache(u16(root), u16(staging), "app");
    EXPECT_EQ(exists(staging + cache) ? read_file(staging + cache) : "", c.expected);
  }
}

TEST(OldVersions, WhatASweepRemovesAndWhatItKeeps) {
  TempFolder temp;
  const std::wstring root = temp / L"kes";
  publish(root + L"\\app-2.0", "app", "2.0");                  // its own: kept
  publish(root + L"\\app-1.0", "app", "1.0");                  // idle: removed
  publish(root + L"\\app-0.9", "app", "0.9");                  // held by its running launcher: kept
  publish(root + L"\\app-tools-1.0", "app-tools", "1.0");      // another application, prefix alike: kept
  publish(root + L"\\app-0.8", "app", "0.8", false);           // no record (an earlier Kovra's): kept
  publish(root + L"\\app-1.yeni-77", "app", "1.1");            // a launcher's staging folder: kept
  write_file(root + L"\\notes.txt", "not ours");
  write_file(root + L"\\.qeyd", text_of(encode_application_record({std::nullopt, "app", "0.1"})));  // names no folder
  FolderHold running = hold_application_folder(u16(root + L"\\app-0.9"));
  ASSERT_TRUE(running.held());
  sweep(root, root + L"\\app-2.0");
  EXPECT_FALSE(exists(root + L"\\app-1.0"));
  for (const wchar_t* kept : {L"app-2.0", L"app-0.9", L"app-tools-1.0", L"app-1.yeni-77"}) {
    EXPECT_EQ(list_files(root + L"\\" + kept), kFiles) << narrow(kept);
  }
  EXPECT_TRUE(exists(root + L"\\app-0.8\\.hazir"));
  // Nothing renamed aside is left: the whole cache is the kept folders and the stray file.
  std::vector<std::string> left;
  for (const std::string& file : list_files(root)) left.push_back(file.substr(0, file.find('/')));
  left.erase(std::unique(left.begin(), left.end()), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".qeyd", "app-0.8", "app-0.9", "app-1.yeni-77", "app-2.0", "app-tools-1.0",
                                            "notes.txt"}));
  // Once its launcher has ended, the next sweep takes it.
  running = FolderHold();
  sweep(root, root + L"\\app-2.0");
  EXPECT_FALSE(exists(root + L"\\app-0.9"));
}

// A staging folder (and its discard folder) whose owner is gone goes; a live owner's stays; one
// without an owner file cannot be told apart and stays too.
TEST(OldVersions, StagingFoldersOfDeadOwnersGoAndThoseOfLiveOnesStay) {
  TempFolder temp;
  const std::wstring root = temp / L"kes";
  publish(root + L"\\app-2.0", "app", "2.0");
  for (const wchar_t* staging : {L"app-1.yeni-11", L"app-1.yeni-12", L"app-1.yeni-13", L"other-1.yeni-14"}) {
    create_folders(root + L"\\" + staging + L"\\python");
    write_file(root + L"\\" + staging + L"\\python\\python.exe", "half");
    create_folders(root + L"\\" + staging + L".sil");
  }
  const std::string ours = text_of(encode_application_record({std::nullopt, "app", "1"}));
  write_file(root + L"\\app-1.yeni-11.sahib", ours);  // its launcher was killed
  write_file(root + L"\\other-1.yeni-14.sahib", text_of(encode_application_record({std::nullopt, "other", "1"})));
  {
    StagingOwner live(u16(root + L"\\app-1.yeni-12"), ApplicationRecord{std::nullopt, "app", "1"});
    sweep(root, root + L"\\app-2.0");
    EXPECT_TRUE(exists(root + L"\\app-1.yeni-12\\python\\python.exe"));
    EXPECT_TRUE(exists(root + L"\\app-1.yeni-12.sil"));
  }
  EXPECT_FALSE(exists(root + L"\\app-1.yeni-11"));
  EXPECT_FALSE(exists(root + L"\\app-1.yeni-11.sil"));
  EXPECT_FALSE(exists(root + L"\\app-1.yeni-11.sahib"));
  EXPECT_TRUE(exists(root + L"\\app-1.yeni-13\\python\\python.exe"));   // no owner file
  EXPECT_TRUE(exists(root + L"\\other-1.yeni-14\\python\\python.exe"));  // another application's
  EXPECT_FALSE(exists(root + L"\\app-1.yeni-12.sahib"));  // the owner deletes its file when it is done
}

// Taking a folder out of use waits for another remover's moment alone with its record, and
// refuses while a running launcher holds it.
TEST(OldVersions, TakingOutOfUseWaitsForAnotherRemoverButNotForALauncher) {
  TempFolder temp;
  const std::wstring folder = temp / L"app-1.0";
  publish(folder, "app", "1.0");
  HANDLE remover = CreateFileW((folder + L"\\.qeyd").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(remover, INVALID_HANDLE_VALUE);
  std::thread lets_go([remover] {
    Sleep(200);
    CloseHandle(remover);
  });
  auto taken = take_out_of_use(u16(folder));
  lets_go.join();
  EXPECT_TRUE(taken.has_value());
  EXPECT_FALSE(exists(folder + L"\\.hazir"));

  write_file(folder + L"\\.hazir", "1");
  FolderHold running = hold_application_folder(u16(folder));
  auto refused = take_out_of_use(u16(folder));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), texts::kFolderInUse);
  EXPECT_TRUE(exists(folder + L"\\.hazir"));
}

struct StepCase {
  RemovalStep step;
  const char* name;
};
const StepCase kSteps[] = {{RemovalStep::Found, "found"},
                           {RemovalStep::OutOfUse, "out of use"},
                           {RemovalStep::RenamedAside, "renamed aside"},
                           {RemovalStep::RecordMovedOut, "record moved out"}};
// Readers of a record are no hold: one that shares everything (a backup tool, a scanner) neither
// stops a remover nor a launcher's hold, and one that opens it alone for a moment is waited for.
TEST(OldVersions, AReaderOfTheRecordIsNoHold) {
  TempFolder temp;
  const std::wstring folder = temp / L"app-1.0";
  publish(folder, "app", "1.0");
  const std::wstring record = folder + L"\\.qeyd";
  HANDLE reader = CreateFileW(record.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  FolderFinding finding = examine_application_folder(u16(folder), expectation_of("app", "1.0"));
  EXPECT_EQ(finding.state, FolderState::Ready);
  EXPECT_TRUE(finding.hold.held());
  finding = FolderFinding();
  EXPECT_TRUE(take_out_of_use(u16(folder)).has_value());
  EXPECT_FALSE(exists(folder + L"\\.hazir"));
  CloseHandle(reader);

  write_file(folder + L"\\.hazir", "1");
  HANDLE alone = CreateFileW(record.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(alone, INVALID_HANDLE_VALUE);
  std::thread lets_go([alone] {
    Sleep(200);
    CloseHandle(alone);
  });
  finding = examine_application_folder(u16(folder), expectation_of("app", "1.0"));
  lets_go.join();
  EXPECT_EQ(finding.state, FolderState::Ready);
  EXPECT_TRUE(finding.hold.held());
}

// A record that exists but does not decode names no build: the sweep removes such a folder by its
// own name alone, where that name is this application's and could be no other's, and never
// while a launcher holds it; a removal of one cut short at any step is finished by the next.
TEST(OldVersions, AFolderWhoseRecordDoesNotDecodeGoesByItsNameAlone) {
  std::vector<const StepCase*> cut_at = {nullptr};  // not cut short
  for (const StepCase& c : kSteps) cut_at.push_back(&c);
  for (const StepCase* c : cut_at) {
    SCOPED_TRACE(c == nullptr ? "not cut short" : c->name);
    TempFolder temp;
    const std::wstring root = temp / L"kes";
    publish(root + L"\\app-2.0", "app", "2.0");
    for (const wchar_t* name : {L"app-1.0", L"app-0.9", L"app-tools-1.0", L"app-1.0-rc1", L"other-1.0"}) {
      publish(root + L"\\" + name, "app", "1.0");
      write_file(root + L"\\" + name + L"\\.qeyd", "KVRQ");  // cut by a power cut
    }
    publish(root + L"\\app-0.8", "app", "0.8");
    write_file(root + L"\\app-0.8\\.qeyd", "");  // emptied
    FolderHold running = hold_application_folder(u16(root + L"\\app-0.9"));
    ASSERT_TRUE(running.held());
    RemovalHooks killed;
    killed.context = const_cast<StepCase*>(c);
    killed.reached = [](RemovalStep step, const std::u16string&, void* raw) {
      return raw == nullptr || step != static_cast<StepCase*>(raw)->step;
    };
    sweep(root, root + L"\\app-2.0", killed);
    sweep(root, root + L"\\app-2.0");
    std::vector<std::string> left;
    for (const std::string& file : list_files(root)) left.push_back(file.substr(0, file.find('/')));
    left.erase(std::unique(left.begin(), left.end()), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"app-0.9", "app-1.0-rc1", "app-2.0", "app-tools-1.0", "other-1.0"}));
  }
}


// A cache with the application's version 2.0 (the sweeping start's own) and an idle 1.0.
struct TwoVersions {
  TempFolder temp;
  std::wstring root = temp / L"kes";
  TwoVersions() {
    publish(root + L"\\app-2.0", "app", "2.0");
    publish(root + L"\\app-1.0", "app", "1.0");
  }
  void sweep_with(const RemovalHooks& hooks = {}) { sweep(root, root + L"\\app-2.0", hooks); }
};

// KOVRA_KES may name the root with a separator at its end, or be empty for the current folder:
// the sweep finds the other versions there just the same.
TEST(OldVersions, ASweepFindsTheOtherVersionsHoweverTheRootIsWritten) {
  struct Case {
    const char* name;
    std::wstring root;  // relative to the cache folder, which is the current folder meanwhile
  };
  const std::vector<Case> cases = {{"a separator at its end", L"\\"}, {"a slash at its end", L"/"}, {"empty", L""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoVersions cache;
    wchar_t previous[MAX_PATH];
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, previous), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(cache.root.c_str()));
    const std::wstring root = c.root.empty() ? c.root : cache.root + c.root;
    sweep(root, root.empty() ? L"app-2.0" : root + L"app-2.0");
    SetCurrentDirectoryW(previous);
    EXPECT_FALSE(exists(cache.root + L"\\app-1.0"));
    EXPECT_EQ(list_files(cache.root + L"\\app-2.0"), kFiles);
  }
}

// A remover killed at any step: no marked folder ever lacks a file, and the next cold start's
// sweep finishes the removal, of an old version and of a dead launcher's staging folders alike.
TEST(OldVersions, ARemoverCutShortAtAnyStepIsFinishedByTheNext) {
  for (const StepCase& c : kSteps) {
    TwoVersions cache;
    const std::wstring& root = cache.root;
    for (const wchar_t* left : {L"\\app-1.yeni-11\\python", L"\\app-1.yeni-11.sil\\python"}) {
      create_folders(root + left);
      write_file(root + left + L"\\python.exe", "half");
    }
    write_file(root + L"\\app-1.yeni-11.sahib", text_of(encode_application_record({std::nullopt, "app", "1"})));
    struct Context {
      RemovalStep stop_at;
      std::wstring root;
      const char* name;
    } context{c.step, root, c.name};
    RemovalHooks killed;
    killed.context = &context;
    killed.reached = [](RemovalStep step, const std::u16string&, void* raw) {
      auto* ctx = static_cast<Context*>(raw);
      expect_no_marked_folder_lacks_a_file(ctx->root, ctx->name);
      return step != ctx->stop_at;
    };
    cache.sweep_with(killed);
    expect_no_marked_folder_lacks_a_file(root, c.name);
    cache.sweep_with();
    EXPECT_EQ(list_files(root), std::vector<std::string>({"app-2.0/.hazir", "app-2.0/.qeyd", "app-2.0/main.py",
                                                          "app-2.0/python/python.exe"}))
        << c.name;
  }
}

// The old version started at each step of its removal: it finds its folder ready and holds it
// (and the folder stays, complete), or finds it not ready and unpacks it anew; it never starts
// from a folder being deleted.
TEST(OldVersions, AnOldVersionStartedAtAnyStepStartsFromACompleteFolder) {
  writer::Header header{2, "app", "1.0", "main.py"};
  std::vector<writer::PreparedEntry> entries = {writer::prepare_entry("main.py", bytes_of("exit=0\n"), 9),
                                                writer::prepare_entry("python/python.exe", bytes_of("MZ stands in"), 9)};
  for (const StepCase& c : kSteps) {
    TwoVersions cache;
    const std::wstring& root = cache.root;
    struct Context {
      RemovalStep at;
      std::wstring folder;
      const std::vector<std::uint8_t>* payload;
      FolderHold hold;
      bool started = false;
    } context{c.step, root + L"\\app-1.0", nullptr, {}};
    std::vector<std::uint8_t> payload = writer::build_payload(header, entries);
    context.payload = &payload;
    RemovalHooks starter;
    starter.context = &context;
    starter.reached = [](RemovalStep step, const std::u16string&, void* raw) {
      auto* ctx = static_cast<Context*>(raw);
      if (step != ctx->at || ctx->started) return true;
      ctx->started = true;
      const FolderExpectation expectation = expectation_of("app", "1.0");
      FolderFinding finding = examine_application_folder(u16(ctx->folder), expectation);
      if (finding.state != FolderState::Ready) {
        ByteBuffer bytes;
        EXPECT_TRUE(bytes.try_append(ctx->payload->data(), ctx->payload->size()));
        auto package = decode_payload(std::move(bytes));
        auto extracted = extract_and_publish(u16(ctx->folder), *package, 5151, {}, expectation);
        EXPECT_TRUE(extracted.has_value()) << (extracted ? "" : error_text(extracted.error()));
        finding.hold = hold_application_folder(u16(ctx->folder));
      }
      EXPECT_EQ(list_files(ctx->folder), kFiles);
      ctx->hold = std::move(finding.hold);  // the application runs on while the remover goes on
      return true;
    };
    cache.sweep_with(starter);
    EXPECT_TRUE(context.started) << c.name;
    EXPECT_EQ(list_files(root + L"\\app-1.0"), kFiles) << c.name;
    expect_no_marked_folder_lacks_a_file(root, c.name);
  }
}

std::wstring quote(const std::wstring& arg) { return L"\"" + arg + L"\""; }

// Releases of one application, packed by kovra-pack.exe with the stand-in, started with the
// default cache below LOCALAPPDATA.
struct Releases {
  TempFolder temp;
  std::wstring root = temp / L"local\\Kovra\\tetbiqler";

  Releases() {
    create_folders(temp / L"python");
    create_folders(temp / L"app");
    write_file(temp / L"python\\python.exe", read_file(bin_path(L"python.exe")));
  }
  std::wstring build(const std::string& version, const std::string& script, const std::wstring& extra = L"") {
    write_file(temp / L"app\\main.py", script);
    std::wstring exe = temp / (L"app-" + widen(version) + L".exe");
    RunOptions pack;
    pack.program = bin_path(L"kovra-pack.exe");
    pack.command_line = quote(pack.program) + L" build --name app --version " + widen(version) +
                        L" --entry app/main.py --python " + quote(temp / L"python") + L" --output " + quote(exe) + L" " +
                        quote(temp / L"app") + extra;
    RunResult packed = run_program(pack);
    EXPECT_EQ(packed.exit_code, 0u) << packed.std_error;
    return exe;
  }
  RunOptions options(const std::wstring& exe) {
    RunOptions options;
    options.program = exe;
    options.environment = {{L"KOVRA_KES", std::nullopt}, {L"LOCALAPPDATA", temp / L"local"}};
    return options;
  }
  std::vector<std::string> folders() {
    std::vector<std::string> names;
    for (const std::string& file : list_files(root)) names.push_back(file.substr(0, file.find('/')));
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
  }
};

TEST(OldVersions, LaunchersKeepTheRunningVersionAndRemoveTheIdleOnes) {
  Releases releases;
  // v1 runs until the test ends its launcher: no timing decides when it stops holding its folder.
  const std::wstring v1 = releases.build("1", "exit=0\nsleep_ms=60000\n");
  RunOptions running_options = releases.options(v1);
  running_options.environment.emplace_back(L"KOVRA_TEST_RECORD", releases.temp / L"started.txt");
  StartedProcess running = start_program(running_options);
  for (int i = 0; i < 6000 && !exists(releases.temp / L"started.txt"); ++i) Sleep(10);
  ASSERT_TRUE(exists(releases.temp / L"started.txt"));
  // v2's first start, while v1 runs: v1 stays, whole.
  EXPECT_EQ(run_program(releases.options(releases.build("2", "exit=0\n"))).exit_code, 0u);
  EXPECT_EQ(releases.folders(), (std::vector<std::string>{"CACHEDIR.TAG", "app-1", "app-2"}));
  EXPECT_TRUE(read_file(releases.root + L"\\CACHEDIR.TAG").starts_with("Signature: 8a477f597d28d172789f06886806bc55\n"));
  end_with_children(running, 9);
  EXPECT_EQ(wait_exit(running), 9u);
  CloseHandle(running.process);
  // v3 keeps old versions: nothing goes. v4's first start then leaves v4 alone.
  EXPECT_EQ(run_program(releases.options(releases.build("3", "exit=0\n", L" --keep-old-versions"))).exit_code, 0u);
  EXPECT_EQ(releases.folders(), (std::vector<std::string>{"CACHEDIR.TAG", "app-1", "app-2", "app-3"}));
  // The sweep runs while the child does: a child that takes its time leaves it the whole of it.
  EXPECT_EQ(run_program(releases.options(releases.build("4", "exit=0\nsleep_ms=4000\n"))).exit_code, 0u);
  EXPECT_EQ(releases.folders(), (std::vector<std::string>{"CACHEDIR.TAG", "app-4"}));
}

// A command that ends at once, every time, still removes the version it replaced once that one
// has ended: the sweep's look at the cache root is waited for, and its work within the grace.
TEST(OldVersions, ACommandThatEndsAtOnceRemovesTheVersionItReplaced) {
  Releases releases;
  const std::wstring v1 = releases.build("1", "exit=0\nsleep_ms=60000\n");
  RunOptions running_options = releases.options(v1);
  running_options.environment.emplace_back(L"KOVRA_TEST_RECORD", releases.temp / L"started.txt");
  StartedProcess running = start_program(running_options);
  for (int i = 0; i < 6000 && !exists(releases.temp / L"started.txt"); ++i) Sleep(10);
  ASSERT_TRUE(exists(releases.temp / L"started.txt"));
  const std::wstring v2 = releases.build("2", "exit=0\n");
  EXPECT_EQ(run_program(releases.options(v2)).exit_code, 0u);
  EXPECT_EQ(releases.folders(), (std::vector<std::string>{"CACHEDIR.TAG", "app-1", "app-2"}));
  end_with_children(running, 9);
  EXPECT_EQ(wait_exit(running), 9u);
  CloseHandle(running.process);
  RunResult warm = run_program(releases.options(v2));
  EXPECT_EQ(warm.exit_code, 0u) << warm.std_error;
  EXPECT_EQ(releases.folders(), (std::vector<std::string>{"CACHEDIR.TAG", "app-2"}));
}

// A restoration killed while it wrote leaves its copy (and what it put aside) under its process
// id beside the file: the next restoration of that file removes those of processes that are
// gone, and leaves a running one's.
TEST(Healing, ARestorationsLeftoversGoWithTheirProcess) {
  Releases releases;
  write_file(releases.temp / L"app\\stored.bin", "stored-Q7x");
  const std::wstring exe = releases.build("1", "exit=3\n");
  ASSERT_EQ(run_program(releases.options(exe)).exit_code, 3u);
  const std::wstring app = releases.root + L"\\app-1\\app";
  const std::wstring gone = app + L"\\stored.yeni-4000000000", aside = gone + L".sil";
  const std::wstring running = app + L"\\stored.yeni-" + std::to_wstring(GetCurrentProcessId());
  for (const std::wstring& left : {gone, aside, running}) write_file(left, "half");
  ASSERT_TRUE(DeleteFileW((app + L"\\stored.bin").c_str()));
  EXPECT_EQ(run_program(releases.options(exe)).exit_code, 3u);
  EXPECT_EQ(read_file(app + L"\\stored.bin"), "stored-Q7x");
  EXPECT_FALSE(exists(gone));
  EXPECT_FALSE(exists(aside));
  EXPECT_TRUE(exists(running));
}

// A rebuild while a reader holds a file of the old folder cannot delete the folder it renamed
// aside: a later start's sweep does, once the reader has let go. (Wine removes a folder whose
// last file was deleted while a reader shared its deletion when that reader lets go; Windows
// does not.)
TEST(OldVersions, AReplacedFolderHeldByAReaderGoesLater) {
  for (DWORD share : {DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE}}) {
    SCOPED_TRACE(share & FILE_SHARE_DELETE ? "a reader sharing everything" : "a reader sharing no deletion");
    Releases releases;
    ASSERT_EQ(run_program(releases.options(releases.build("1", "exit=3\n"))).exit_code, 3u);
    HANDLE reader = CreateFileW((releases.root + L"\\app-1\\app\\main.py").c_str(), GENERIC_READ, share, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    const std::wstring rebuilt = releases.build("1", "exit=4\n");
    RunResult ran = run_program(releases.options(rebuilt));
    EXPECT_EQ(ran.exit_code, 4u) << ran.std_error;
    CloseHandle(reader);
    ran = run_program(releases.options(rebuilt));
    EXPECT_EQ(ran.exit_code, 4u) << ran.std_error;
    EXPECT_EQ(releases.folders(), (std::vector<std::string>{"CACHEDIR.TAG", "app-1"}));
  }
}

// Every file and folder below `folder` (and the folder) read-only, as attrib +r /s /d leaves
// them; or the ready marker alone.
void make_read_only(const std::wstring& folder, bool everything) {
  if (!everything) {
    SetFileAttributesW((folder + L"\\.hazir").c_str(), FILE_ATTRIBUTE_READONLY);
    return;
  }
  for (const std::string& file : list_files(folder)) {
    std::wstring path = folder + L"\\" + widen(file);
    std::replace(path.begin(), path.end(), L'/', L'\\');
    for (;;) {
      SetFileAttributesW(path.c_str(), GetFileAttributesW(path.c_str()) | FILE_ATTRIBUTE_READONLY);
      if (path.size() <= folder.size()) break;
      path.resize(path.find_last_of(L'\\'));
    }
  }
}

// A read-only marker, or a folder made read-only throughout, is no obstacle to a rebuild, to the
// unpacking anew of a folder that lost a start file, nor to the next version's sweep.
TEST(OldVersions, AReadOnlyFolderIsReplacedAndRemovedAsAnyOther) {
  for (bool everything : {false, true}) {
    SCOPED_TRACE(everything ? "every file and folder read-only" : "the marker read-only");
    Releases releases;
    const std::wstring folder = releases.root + L"\\app-1";
    ASSERT_EQ(run_program(releases.options(releases.build("1", "exit=3\n"))).exit_code, 3u);
    make_read_only(folder, everything);
    RunResult rebuilt = run_program(releases.options(releases.build("1", "exit=4\n")));
    EXPECT_EQ(rebuilt.exit_code, 4u) << rebuilt.std_error;
    make_read_only(folder, everything);
    SetFileAttributesW((folder + L"\\python\\python.exe").c_str(), FILE_ATTRIBUTE_NORMAL);
    ASSERT_TRUE(DeleteFileW((folder + L"\\python\\python.exe").c_str()));
    RunResult healed = run_program(releases.options(releases.temp / L"app-1.exe"));
    EXPECT_EQ(healed.exit_code, 4u) << healed.std_error;
    make_read_only(folder, everything);
    RunResult next = run_program(releases.options(releases.build("2", "exit=0\n")));
    EXPECT_EQ(next.exit_code, 0u) << next.std_error;
    EXPECT_EQ(releases.folders(), (std::vector<std::string>{"CACHEDIR.TAG", "app-2"}));
  }
}

// A sweep that outlasts the child's end plus its grace (24 folders of 300 files take Wine longer)
// leaves the child's status whole, and what it left renamed aside is finished by the next sweep.
TEST(OldVersions, ASweepCutShortByTheExitKeepsTheStatusAndIsFinishedLater) {
  Releases releases;
  for (int version = 0; version < 24; ++version) {
    const std::wstring folder = releases.root + L"\\app-0." + std::to_wstring(version);
    publish(folder, "app", "0." + std::to_string(version));
    for (int file = 0; file < 300; ++file) write_file(folder + L"\\f" + std::to_wstring(file) + L".txt", "x");
  }
  RunResult quick = run_program(releases.options(releases.build("1", "exit=0x8000ABCD\n")));
  EXPECT_EQ(quick.exit_code, 0x8000ABCDu) << quick.std_error;
  EXPECT_EQ(quick.std_error, "");
  // The next cold start's sweep, run here to its end, finishes whatever was left.
  sweep(releases.root, releases.root + L"\\app-1");
  EXPECT_EQ(releases.folders(), (std::vector<std::string>{"CACHEDIR.TAG", "app-1"}));
}

// A warm start sweeps too, once its child has run a while: what a first start of v2 had to leave
// (v1 was running), and what launchers cut short left behind (a launcher killed while it unpacked
// a staging folder of its own; a sweep ended by its launcher's exit, with the record beside the
// folder it had renamed aside), are gone after the next warm start.
TEST(OldVersions, AWarmStartRemovesWhatEarlierStartsHadToLeave) {
  Releases releases;
  const std::wstring v1 = releases.build("1", "exit=0\nsleep_ms=60000\n");
  RunOptions running_options = releases.options(v1);
  running_options.environment.emplace_back(L"KOVRA_TEST_RECORD", releases.temp / L"started.txt");
  StartedProcess running = start_program(running_options);
  for (int i = 0; i < 6000 && !exists(releases.temp / L"started.txt"); ++i) Sleep(10);
  ASSERT_TRUE(exists(releases.temp / L"started.txt"));
  const std::wstring v2 = releases.build("2", "exit=0\nsleep_ms=1500\n");
  EXPECT_EQ(run_program(releases.options(v2)).exit_code, 0u);
  end_with_children(running, 9);
  EXPECT_EQ(wait_exit(running), 9u);
  CloseHandle(running.process);
  const std::wstring& root = releases.root;
  const std::string ours = text_of(encode_application_record({std::nullopt, "app", "0.5"}));
  for (const wchar_t* left : {L"\\app-0.5.yeni-11\\python", L"\\app-0.5.yeni-11.sil\\python", L"\\app-0.4.sil-12\\python"}) {
    create_folders(root + left);
    write_file(root + left + L"\\python.exe", "half");
  }
  write_file(root + L"\\app-0.5.yeni-11.sahib", ours);
  write_file(root + L"\\app-0.4.sil-12.qeyd", text_of(encode_application_record({std::nullopt, "app", "0.4"})));
  std::vector<std::string> left = releases.folders();
  std::sort(left.begin(), left.end());
  ASSERT_EQ(left, (std::vector<std::string>{"CACHEDIR.TAG", "app-0.4.sil-12", "app-0.4.sil-12.qeyd", "app-0.5.yeni-11",
                                                          "app-0.5.yeni-11.sahib", "app-0.5.yeni-11.sil", "app-1", "app-2"}));
  RunResult warm = run_program(releases.options(v2));
  EXPECT_EQ(warm.exit_code, 0u) << warm.std_error;
  EXPECT_EQ(releases.folders(), (std::vector<std::string>{"CACHEDIR.TAG", "app-2"}));
}

// A ready folder that lost package files gets them back by the next start: a lost file, and a
// whole lost folder, while the files that exist stay as the application left them. A package
// damaged since its first start writes nothing back.
TEST(Healing, AWarmStartWritesBackTheEntriesTheFolderLost) {
  Releases releases;
  create_folders(releases.temp / L"app\\data\\deep");
  write_file(releases.temp / L"app\\data\\deep\\table.txt", std::string(5000, 't'));
  write_file(releases.temp / L"app\\notes.txt", "shipped notes\n");
  write_file(releases.temp / L"app\\stored.bin", "stored-Q7x");
  const std::wstring exe = releases.build("1", "exit=3\n");
  EXPECT_EQ(run_program(releases.options(exe)).exit_code, 3u);
  const std::wstring folder = releases.root + L"\\app-1\\app";
  const std::vector<std::string> whole = list_files(folder);
  write_file(folder + L"\\notes.txt", "rewritten by the application\n");
  remove_tree(folder + L"\\data");
  ASSERT_TRUE(DeleteFileW((folder + L"\\stored.bin").c_str()));
  RunResult first = run_program(releases.options(exe));
  EXPECT_EQ(first.exit_code, 3u) << first.std_error;
  EXPECT_EQ(list_files(folder), whole);
  EXPECT_EQ(read_file(folder + L"\\data\\deep\\table.txt"), std::string(5000, 't'));
  EXPECT_EQ(read_file(folder + L"\\stored.bin"), "stored-Q7x");
  EXPECT_EQ(read_file(folder + L"\\notes.txt"), "rewritten by the application\n");

  // One byte of the payload changed after the first start (the settings still match the folder):
  // the check finds the lost file, the fingerprint refuses the package, nothing is written.
  std::string bytes = read_file(exe);
  const std::size_t at = bytes.find("stored-Q7x");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'S';
  const std::wstring damaged = releases.temp / L"damaged.exe";
  write_file(damaged, bytes);
  ASSERT_TRUE(DeleteFileW((folder + L"\\stored.bin").c_str()));
  RunResult refused = run_program(releases.options(damaged));
  EXPECT_EQ(refused.exit_code, 3u) << refused.std_error;
  std::vector<std::string> lost = whole;
  lost.erase(std::find(lost.begin(), lost.end(), "stored.bin"));
  EXPECT_EQ(list_files(folder), lost);
}

// The interpreter's own files and what kovra-pack generated are replaced when their size is
// wrong or a folder stands in their place: the start files before the interpreter starts, the
// rest beside it. Other files keep whatever they hold.
TEST(Healing, AChangedFileOfTheInterpreterIsReplacedAndTheApplicationsAreNot) {
  struct Case {
    const wchar_t* path;  // below the application folder
    bool folder;          // a folder in its place, else the file cut short
    bool replaced;
  } cases[] = {
      {L"python\\python38.dll", false, true},  // a start file
      {L"python\\python.exe", true, true},     // a start file
      {L"python\\python38.zip", false, true},
      {L"python\\python38.zip", true, true},
      {L"python\\_speed.pyd", false, true},
      {L"python\\Lib\\os.py", false, false},
      {L"app\\notes.txt", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.path) + (c.folder ? " as a folder" : " cut"));
    Releases releases;
    create_folders(releases.temp / L"python\\Lib");
    write_file(releases.temp / L"python\\python38.dll", std::string(3000, 'd'));
    write_file(releases.temp / L"python\\python38.zip", std::string(2000, 'z'));
    write_file(releases.temp / L"python\\_speed.pyd", std::string(1000, 'p'));
    write_file(releases.temp / L"python\\Lib\\os.py", std::string(500, 'o'));
    write_file(releases.temp / L"app\\notes.txt", "shipped notes\n");
    const std::wstring exe = releases.build("1", "exit=3\n");
    ASSERT_EQ(run_program(releases.options(exe)).exit_code, 3u);
    const std::wstring file = releases.root + L"\\app-1\\" + c.path;
    const std::string shipped = read_file(file);
    if (c.folder) {
      ASSERT_TRUE(DeleteFileW(file.c_str()));
      create_folders(file);
      write_file(file + L"\\inside.txt", "in the way");
    } else {
      write_file(file, shipped.substr(0, shipped.size() / 2));
    }
    RunResult ran = run_program(releases.options(exe));
    EXPECT_EQ(ran.exit_code, 3u) << ran.std_error;
    if (c.replaced) {
      EXPECT_EQ(read_file(file), shipped);
    } else {
      EXPECT_EQ(read_file(file), shipped.substr(0, shipped.size() / 2));
    }
    // Nothing left beside it: the damaged copy went once the restored one was in.
    EXPECT_EQ(list_files(releases.root + L"\\app-1\\python"),
              (std::vector<std::string>{"Lib/os.py", "_speed.pyd", "python.exe", "python38.dll", "python38.zip"}));
  }
}

}  // namespace
}  // namespace kovra::test
