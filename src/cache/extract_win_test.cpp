// extract_and_publish in this process, where the process id can be chosen and other launchers
// act at chosen steps: leftovers of the same id and of others, folders published meanwhile,
// failed and retried renames, a root in the extended-length form.
#include "cache/extract.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <thread>
#include <utility>

#include "support/process.h"

namespace kovra {
namespace {

using test::TempFolder;

std::u16string u16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

struct Entry {
  std::string path;
  std::string content;
  bool compress = false;
  bool broken = false;  // compressed, with a first block of the reserved type
};

std::string deflated(const std::string& content) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, content.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  z.avail_in = static_cast<uInt>(content.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

void put_string(std::string& out, std::string_view text) {
  put_le(out, text.size(), 4);
  out += text;
}

// The payload written byte by byte, independent of any package writer.
LoadedPackage package_of(const std::vector<Entry>& entries) {
  std::string payload = "KVRPAK01";
  put_le(payload, entries.size(), 4);
  put_string(payload, "demo");
  put_string(payload, "1.0");
  put_string(payload, "main.py");
  for (const Entry& e : entries) {
    std::string stored = e.compress || e.broken ? deflated(e.content) : e.content;
    if (e.broken) stored[0] = '\xFF';
    put_string(payload, e.path);
    put_le(payload, e.content.size(), 8);
    put_le(payload, stored.size(), 8);
    payload += stored;
  }
  ByteBuffer buffer;
  EXPECT_TRUE(buffer.try_append(payload.data(), payload.size()));
  auto package = decode_payload(std::move(buffer));
  EXPECT_TRUE(package.has_value());
  return std::move(*package);
}

const std::vector<Entry> kEntries = {{"main.py", "exit=0\n"}, {"lib/x.py", std::string(5000, 'x'), true}};

TEST(ExtractInProcess, ALeftoverStagingFolderOfTheSameIdIsRemovedFirst) {
  TempFolder temp;
  std::wstring app = temp / L"demo-1.0";
  test::create_folders(temp / L"demo-1.yeni-4242\\old");
  test::write_file(temp / L"demo-1.yeni-4242\\old\\stale.txt", "stale");
  test::write_file(temp / L"demo-1.yeni-4242\\main.py", "stale");
  test::create_folders(temp / L"demo-1.yeni-77");
  test::write_file(temp / L"demo-1.yeni-77\\other.txt", "other");

  ASSERT_TRUE(extract_and_publish(u16(app), package_of(kEntries), 4242).has_value());
  EXPECT_EQ(test::list_files(app), (std::vector<std::string>{".hazir", "lib/x.py", "main.py"}));
  EXPECT_EQ(test::read_file(app + L"\\main.py"), "exit=0\n");
  EXPECT_EQ(test::read_file(app + L"\\lib\\x.py"), std::string(5000, 'x'));
  EXPECT_EQ(test::read_file(app + L"\\.hazir"), "1");
  EXPECT_FALSE(test::exists(temp / L"demo-1.yeni-4242"));
  EXPECT_EQ(test::read_file(temp / L"demo-1.yeni-77\\other.txt"), "other");  // another id's leftover stays
}

TEST(ExtractInProcess, AFolderPublishedMeanwhileIsKeptAndTheOwnStagingFolderDropped) {
  TempFolder temp;
  std::wstring app = temp / L"demo-1.0";
  test::create_folders(app);
  test::write_file(app + L"\\.hazir", "1");
  test::write_file(app + L"\\main.py", "theirs");
  ASSERT_TRUE(extract_and_publish(u16(app), package_of(kEntries), 4243).has_value());
  EXPECT_EQ(test::list_files(app), (std::vector<std::string>{".hazir", "main.py"}));
  EXPECT_EQ(test::read_file(app + L"\\main.py"), "theirs");
  EXPECT_FALSE(test::exists(temp / L"demo-1.yeni-4243"));
}

TEST(ExtractInProcess, AFailedRenameWithoutMarkerRemovesTheStagingFolder) {
  TempFolder temp;
  std::wstring app = temp / L"demo-1.0";
  test::create_folders(app);
  test::write_file(app + L"\\held.txt", "held");
  // The old folder itself held open without delete sharing: it can be neither renamed aside nor
  // removed, so the rename onto it fails.
  HANDLE held = CreateFileW(app.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto result = extract_and_publish(u16(app), package_of(kEntries), 4244);
  CloseHandle(held);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().form(), IoError::Form::Os);
  EXPECT_EQ(result.error().os_code(), ERROR_ACCESS_DENIED);
  // Left behind, the complete copy would never be removed by anything.
  EXPECT_FALSE(test::exists(temp / L"demo-1.yeni-4244"));
}

TEST(ExtractInProcess, AnEntryCountOfZeroPublishesTheMarkerAlone) {
  TempFolder temp;
  std::wstring app = temp / L"root\\demo-1.0";  // the cache root is created too
  ASSERT_TRUE(extract_and_publish(u16(app), package_of({}), 4245).has_value());
  EXPECT_EQ(test::list_files(app), (std::vector<std::string>{".hazir"}));
}

// Another launcher acting at chosen steps of this one's publication: it renames the unready
// folder out of the way, and publishes its own complete folder by one rename.
struct OtherLauncher {
  std::wstring app;
  std::wstring theirs;  // complete, with its marker
  std::wstring aside;
  PublicationStep clears_at;
  PublicationStep publishes_at;
  bool leftover_seen_at_clearing = false;
  std::wstring leftover;
};

void act(PublicationStep step, void* context) {
  auto& other = *static_cast<OtherLauncher*>(context);
  if (step == PublicationStep::BeforeClearing) other.leftover_seen_at_clearing = test::exists(other.leftover);
  if (step == other.clears_at && test::exists(other.app)) {
    EXPECT_TRUE(MoveFileExW(other.app.c_str(), other.aside.c_str(), 0));
  }
  if (step == other.publishes_at) {
    EXPECT_TRUE(MoveFileExW(other.theirs.c_str(), other.app.c_str(), 0));
  }
}

// A folder another launcher publishes while this one clears the way is never emptied or
// replaced, whichever step it lands in: its interpreter may already run from it. The leftover
// discard folder of this id, whose removal once held the way open for that, is gone first.
TEST(ExtractInProcess, AFolderPublishedWhileTheWayIsClearedIsKept) {
  struct Case {
    const char* what;
    PublicationStep clears_at;
    PublicationStep publishes_at;
  };
  const Case cases[] = {
      {"after the marker test", PublicationStep::BeforeClearing, PublicationStep::BeforeClearing},
      {"right before the rename aside", PublicationStep::BeforeRenameAside, PublicationStep::BeforeRenameAside},
      {"after a rename aside that found nothing", PublicationStep::BeforeRenameAside, PublicationStep::AfterRenameAside},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder temp;
    std::wstring app = temp / L"demo-1.0";
    test::create_folders(app);
    test::write_file(app + L"\\old.txt", "unready");
    std::wstring leftover = temp / L"demo-1.yeni-4250.sil";
    test::create_folders(leftover + L"\\deep");
    test::write_file(leftover + L"\\deep\\stale.txt", "stale");
    std::wstring theirs = temp / L"demo-1.yeni-99";
    test::create_folders(theirs);
    test::write_file(theirs + L"\\main.py", "theirs");
    test::write_file(theirs + L"\\.hazir", "1");

    OtherLauncher other{app, theirs, temp / L"demo-1.yeni-99.sil", c.clears_at, c.publishes_at, false, leftover};
    PublicationHooks hooks;
    hooks.reached = &act;
    hooks.context = &other;
    auto result = extract_and_publish(u16(app), package_of(kEntries), 4250, hooks);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(test::list_files(app), (std::vector<std::string>{".hazir", "main.py"}));
    EXPECT_EQ(test::read_file(app + L"\\main.py"), "theirs");
    EXPECT_FALSE(test::exists(temp / L"demo-1.yeni-4250"));
    EXPECT_FALSE(test::exists(leftover));
    EXPECT_FALSE(other.leftover_seen_at_clearing);
  }
}

// Two launchers publish one after the other while this one renames the first publication aside:
// the way is taken again, so the second stands, and the first is left where it is, undeleted.
struct TwoPublications {
  std::wstring app, unready_aside, first, second;
};

void publish_twice(PublicationStep step, void* context) {
  auto& two = *static_cast<TwoPublications*>(context);
  if (step == PublicationStep::BeforeRenameAside) {
    EXPECT_TRUE(MoveFileExW(two.app.c_str(), two.unready_aside.c_str(), 0));
    EXPECT_TRUE(MoveFileExW(two.first.c_str(), two.app.c_str(), 0));
  }
  if (step == PublicationStep::AfterRenameAside) {
    EXPECT_TRUE(MoveFileExW(two.second.c_str(), two.app.c_str(), 0));
  }
}

TEST(ExtractInProcess, APublicationRenamedAsideIsNeverDeletedWhenItCannotGoBack) {
  TempFolder temp;
  std::wstring app = temp / L"demo-1.0";
  test::create_folders(app);
  TwoPublications two{app, temp / L"unready", temp / L"first", temp / L"second"};
  for (const std::wstring& folder : {two.first, two.second}) {
    test::create_folders(folder);
    test::write_file(folder + L"\\main.py", folder == two.first ? "first" : "second");
    test::write_file(folder + L"\\.hazir", "1");
  }
  PublicationHooks hooks;
  hooks.reached = &publish_twice;
  hooks.context = &two;
  ASSERT_TRUE(extract_and_publish(u16(app), package_of(kEntries), 4254, hooks).has_value());
  EXPECT_EQ(test::read_file(app + L"\\main.py"), "second");
  EXPECT_EQ(test::list_files(temp / L"demo-1.yeni-4254.sil"), (std::vector<std::string>{".hazir", "main.py"}));
  EXPECT_EQ(test::read_file(temp / L"demo-1.yeni-4254.sil\\main.py"), "first");
  EXPECT_FALSE(test::exists(temp / L"demo-1.yeni-4254"));
}

// Stands in for the publishing rename: fails its first tries with a given error, as Windows
// does while a scanner holds a new file open, then renames.
struct FlakyRename {
  DWORD error;
  int failures;
  int tries = 0;
  std::wstring publish_on_failure;  // a complete folder another launcher publishes meanwhile
  bool leave_unready_folder = false;
};

Result<void> flaky_rename(const std::u16string& staging, std::u16string_view application_folder, void* context) {
  auto& flaky = *static_cast<FlakyRename*>(context);
  std::wstring from(staging.begin(), staging.end());
  std::wstring to(application_folder.begin(), application_folder.end());
  if (flaky.tries++ < flaky.failures) {
    if (!flaky.publish_on_failure.empty() && flaky.tries == 2) MoveFileExW(flaky.publish_on_failure.c_str(), to.c_str(), 0);
    if (flaky.leave_unready_folder) test::create_folders(to);
    return fail(IoError::from_os(static_cast<std::int32_t>(flaky.error)));
  }
  if (!MoveFileExW(from.c_str(), to.c_str(), 0)) return fail(IoError::from_os(static_cast<std::int32_t>(GetLastError())));
  return {};
}

TEST(ExtractInProcess, ThePublishingRenameIsTriedAgainOnlyWhileAScannerMayHoldAFile) {
  struct Case {
    const char* what;
    DWORD error;
    int failures;
    bool unready_folder_in_the_way;
    DWORD outcome;  // 0: published
    int tries;
  };
  const Case cases[] = {
      {"access denied three times", ERROR_ACCESS_DENIED, 3, false, 0, 4},
      {"a sharing violation twice", ERROR_SHARING_VIOLATION, 2, false, 0, 3},
      {"any other error", ERROR_INVALID_NAME, 1, false, ERROR_INVALID_NAME, 1},
      {"an unready folder in the way", ERROR_ACCESS_DENIED, 100, true, ERROR_ACCESS_DENIED, 1},
      {"access denied for good", ERROR_ACCESS_DENIED, 100, false, ERROR_ACCESS_DENIED, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder temp;
    std::wstring app = temp / L"demo-1.0";
    FlakyRename flaky{c.error, c.failures, 0, L"", c.unready_folder_in_the_way};
    PublicationHooks hooks;
    hooks.rename = &flaky_rename;
    hooks.context = &flaky;
    auto result = extract_and_publish(u16(app), package_of(kEntries), 4251, hooks);
    EXPECT_EQ(flaky.tries, c.tries);
    std::wstring staging = temp / L"demo-1.yeni-4251";
    if (c.outcome == 0) {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(test::read_file(app + L"\\main.py"), "exit=0\n");
      EXPECT_FALSE(test::exists(staging));
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().os_code(), static_cast<std::int32_t>(c.outcome));
      EXPECT_FALSE(test::exists(staging));
    }
  }
}

// While the rename is refused, another launcher may publish: its folder is taken at once.
TEST(ExtractInProcess, AFolderPublishedBetweenTriesEndsTheTries) {
  TempFolder temp;
  std::wstring app = temp / L"demo-1.0";
  std::wstring theirs = temp / L"demo-1.yeni-99";
  test::create_folders(theirs);
  test::write_file(theirs + L"\\main.py", "theirs");
  test::write_file(theirs + L"\\.hazir", "1");
  FlakyRename flaky{ERROR_ACCESS_DENIED, 100, 0, theirs, false};
  PublicationHooks hooks;
  hooks.rename = &flaky_rename;
  hooks.context = &flaky;
  ASSERT_TRUE(extract_and_publish(u16(app), package_of(kEntries), 4252, hooks).has_value());
  EXPECT_EQ(flaky.tries, 2);
  EXPECT_EQ(test::read_file(app + L"\\main.py"), "theirs");
  EXPECT_FALSE(test::exists(temp / L"demo-1.yeni-4252"));
}

struct HeldFile {
  std::wstring path;
  std::thread closer;
};

// Opens a new file of the staging folder as a scanner would, without delete sharing, and lets
// go of it a moment later.
void hold_a_new_file(PublicationStep step, void* context) {
  auto& held = *static_cast<HeldFile*>(context);
  if (step != PublicationStep::BeforeRename || held.closer.joinable()) return;
  HANDLE file = CreateFileW(held.path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  held.closer = std::thread([file] {
    Sleep(300);
    CloseHandle(file);
  });
}

TEST(ExtractInProcess, AFileHeldOpenForAMomentDoesNotStopThePublication) {
  TempFolder temp;
  std::wstring app = temp / L"demo-1.0";
  HeldFile held{temp / L"demo-1.yeni-4253\\lib\\x.py", {}};
  PublicationHooks hooks;
  hooks.reached = &hold_a_new_file;
  hooks.context = &held;
  auto result = extract_and_publish(u16(app), package_of(kEntries), 4253, hooks);
  if (held.closer.joinable()) held.closer.join();
  ASSERT_TRUE(result.has_value()) << result.error().os_code();
  EXPECT_EQ(test::list_files(app), (std::vector<std::string>{".hazir", "lib/x.py", "main.py"}));
  EXPECT_FALSE(test::exists(temp / L"demo-1.yeni-4253"));
}

// Another launcher of this build at the publishing rename: it publishes first, or it takes this
// launcher's publication out of use before this one could hold it (as a next version's sweep
// may).
struct RacingLauncher {
  bool publishes_first;
  std::wstring theirs;
  int takes = 0;  // times it takes this launcher's publication
  int renames = 0;
};

Result<void> racing_rename(const std::u16string& staging, std::u16string_view application_folder, void* context) {
  auto& racing = *static_cast<RacingLauncher*>(context);
  std::wstring from(staging.begin(), staging.end());
  std::wstring to(application_folder.begin(), application_folder.end());
  if (racing.publishes_first) {
    ++racing.renames;
    EXPECT_TRUE(MoveFileExW(racing.theirs.c_str(), to.c_str(), 0));
    return fail(IoError::from_os(ERROR_ACCESS_DENIED));  // what Wine says of a rename onto a folder
  }
  EXPECT_TRUE(MoveFileExW(from.c_str(), to.c_str(), 0));
  if (racing.renames++ < racing.takes) {
    EXPECT_TRUE(take_out_of_use(application_folder).has_value());
  }
  return {};
}

// What is published is held before it is used: another launcher's folder of this build is
// accepted under a hold that keeps removers out, and this launcher's own publication, taken out
// of use before it was held, is unpacked anew, three times at most.
TEST(ExtractInProcess, APublicationIsUsedOnlyUnderAHold) {
  FolderExpectation expectation;
  expectation.record = ApplicationRecord{std::nullopt, "demo", "1.0"};
  expectation.start_files = {u"main.py"};
  struct Case {
    const char* what;
    bool publishes_first;
    int takes;
    int renames;
    bool in_use;
  } cases[] = {
      {"another publishes first", true, 0, 1, false},
      {"another takes it once", false, 1, 2, false},
      {"another takes it every time", false, 100, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder temp;
    std::wstring app = temp / L"demo-1.0";
    RacingLauncher racing{c.publishes_first, temp / L"demo-1.yeni-99", c.takes};
    test::create_folders(racing.theirs);
    test::write_file(racing.theirs + L"\\main.py", "theirs");
    std::vector<std::uint8_t> record = encode_application_record(*expectation.record);
    test::write_file(racing.theirs + L"\\.qeyd", std::string(record.begin(), record.end()));
    test::write_file(racing.theirs + L"\\.hazir", "1");
    PublicationHooks hooks;
    hooks.rename = &racing_rename;
    hooks.context = &racing;
    auto result = extract_and_publish(u16(app), package_of(kEntries), 4255, hooks, expectation);
    EXPECT_FALSE(test::exists(temp / L"demo-1.yeni-4255"));
    EXPECT_EQ(racing.renames, c.renames);
    if (c.in_use) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), texts::kFolderInUse);
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error().os_code();
    EXPECT_EQ(result->state, FolderState::Ready);
    EXPECT_TRUE(result->hold.held());
    EXPECT_FALSE(take_out_of_use(u16(app)).has_value());
    EXPECT_EQ(test::read_file(app + L"\\main.py"), c.publishes_first ? "theirs" : "exit=0\n");
  }
}

// A cache root in the extended-length form, where "/" is no separator: the entries' own "/"
// must still make folders, as they do in the classic form.
TEST(ExtractInProcess, AnExtendedLengthFolderTakesEntryPathsWithForwardSlashes) {
  TempFolder temp;
  std::wstring app = L"\\\\?\\" + (temp / L"demo-1.0");
  const std::vector<Entry> entries = {{"main.py", "exit=0\n"}, {"lib/sub/x.py", "x"}, {"lib\\y.py", "y", true}};
  ASSERT_TRUE(extract_and_publish(u16(app), package_of(entries), 4246).has_value());
  EXPECT_EQ(test::list_files(temp / L"demo-1.0"), (std::vector<std::string>{".hazir", "lib/sub/x.py", "lib/y.py", "main.py"}));
  EXPECT_FALSE(test::exists(temp / L"demo-1.yeni-4246"));
}

// The parallel unpack against the calling thread alone: the same files, or the same error
// with nothing published, and no file written any more once the result is in.
struct Outcome {
  std::optional<IoError> error;
  std::vector<std::pair<std::string, std::string>> files;  // of the published folder
};

Outcome unpack(const std::vector<Entry>& entries, std::uint32_t workers, std::uint32_t threads_that_start = 99) {
  TempFolder temp;
  std::wstring app = temp / L"demo-1.0";
  PublicationHooks hooks;
  hooks.unpack.workers = workers;
  hooks.unpack.threads_that_start = threads_that_start;
  auto result = extract_and_publish(u16(app), package_of(entries), 4260, hooks);
  Outcome outcome;
  if (!result) {
    outcome.error = result.error();
    EXPECT_FALSE(test::exists(app));
    std::wstring staging = temp / L"demo-1.yeni-4260";
    std::vector<std::string> written = test::list_files(staging);
    Sleep(50);
    EXPECT_EQ(test::list_files(staging), written) << "a worker went on writing after the result";
    return outcome;
  }
  for (const std::string& file : test::list_files(app)) {
    outcome.files.emplace_back(file, test::read_file(app + L"\\" + test::widen(file)));
  }
  return outcome;
}

void expect_same(const Outcome& parallel, const Outcome& sequential) {
  ASSERT_EQ(parallel.error.has_value(), sequential.error.has_value());
  if (parallel.error) {
    EXPECT_EQ(*parallel.error, *sequential.error);
  }
  EXPECT_EQ(parallel.files, sequential.files);
}

// Many small entries, some compressed, some in sub-folders, with `fault` put in at `at`.
std::vector<Entry> many_with(std::size_t count, std::size_t at, const std::vector<Entry>& fault) {
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < count; ++i) {
    if (i == at) entries.insert(entries.end(), fault.begin(), fault.end());
    std::string name = "pkg" + std::to_string(i % 7) + "/m" + std::to_string(i) + ".py";
    entries.push_back({name, std::string(300 + i * 37 % 5000, static_cast<char>('a' + i % 26)), i % 3 != 0});
  }
  return entries;
}

TEST(ParallelUnpack, TheFirstFailingEntryInPackageOrderIsReportedWhereverItIs) {
  const IoError unsafe = IoError::with_message(ErrorKind::InvalidData, texts::kUnsafePath);
  const IoError not_inflated = IoError::with_message(ErrorKind::InvalidData, texts::kNotInflated);
  struct Case {
    const char* name;
    std::vector<Entry> fault;
    std::optional<IoError> expected;  // unset where the system's code is compared only
  };
  const std::vector<Case> cases = {
      {"a stream that does not inflate", {{"bad.py", std::string(4000, 'q'), false, true}}, not_inflated},
      {"an unsafe path", {{"a/../b.py", "x"}}, unsafe},
      {"a folder where a file was written", {{"clash", "file"}, {"clash/x.py", "x", true}}, std::nullopt},
      {"a file where a folder was made", {{"deep/x.py", "x"}, {"deep", "file", true}}, std::nullopt},
      {"a folder named in another case", {{"Clash", "file"}, {"clash/x.py", "x", true}}, std::nullopt},
      {"a broken stream before an unsafe path", {{"bad.py", "qq", false, true}, {"/abs", "x"}}, not_inflated},
  };
  constexpr std::size_t kCount = 240;
  for (const Case& c : cases) {
    for (std::size_t at : {std::size_t{2}, kCount / 2, kCount}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(at));
      std::vector<Entry> entries = many_with(kCount, at, c.fault);
      if (at == kCount) entries.insert(entries.end(), c.fault.begin(), c.fault.end());
      Outcome sequential = unpack(entries, 1);
      ASSERT_TRUE(sequential.error.has_value());
      if (c.expected) {
        EXPECT_EQ(*sequential.error, *c.expected);
      }
      expect_same(unpack(entries, 8), sequential);
    }
  }
}

// Paths that Windows takes for one file are written in package order: the later one wins.
TEST(ParallelUnpack, EntriesNamingOneFileAreWrittenInPackageOrder) {
  std::vector<Entry> entries = many_with(120, 60, {});
  for (const Entry& alias : std::vector<Entry>{{"Lib/Same.py", "first"},
                                               {"lib/./same.py.", "second", true},
                                               {"LIB\\SAME.PY", "third"},
                                               {"pkg1/m1.py", std::string(9000, 'z'), true},
                                               {"abcdef~1.py", "short"},
                                               {"abcdefgh_long.py", "long"}}) {
    entries.insert(entries.begin() + 40, alias);
  }
  Outcome sequential = unpack(entries, 1);
  ASSERT_FALSE(sequential.error.has_value());
  expect_same(unpack(entries, 8), sequential);
}

TEST(ParallelUnpack, WorkersThatCannotBeStartedLeaveTheWorkToThoseThatDid) {
  std::vector<Entry> entries = many_with(150, 0, {});
  Outcome sequential = unpack(entries, 1);
  ASSERT_FALSE(sequential.error.has_value());
  ASSERT_EQ(sequential.files.size(), 151u);
  for (std::uint32_t started : {0u, 1u, 3u}) {
    SCOPED_TRACE(started);
    expect_same(unpack(entries, 8, started), sequential);
  }
}

// Of 10 MiB, written by the reading thread itself while the workers go on; of 5 MiB, by a worker.
TEST(ParallelUnpack, ABigEntryBesideManySmallOnesIsWrittenWhole) {
  std::string big;
  for (std::uint32_t i = 0, state = 7; big.size() < (10u << 20); ++i) {
    state = state * 1664525u + 1013904223u;
    big += i % 3 ? std::to_string(state >> 20) : "line of text\n";
  }
  std::vector<Entry> entries = many_with(300, 150,
                                         {{"big/compressed.bin", big, true},
                                          {"big/stored.bin", big},
                                          {"big/half.bin", big.substr(0, 5u << 20), true}});
  Outcome parallel = unpack(entries, 8);
  ASSERT_FALSE(parallel.error.has_value());
  expect_same(parallel, unpack(entries, 1));
}

}  // namespace
}  // namespace kovra
