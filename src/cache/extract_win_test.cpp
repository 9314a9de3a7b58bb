// extract_and_publish in this process, where the process id can be chosen and other launchers
// act at chosen steps: leftovers of the same id and of others, folders published meanwhile,
// failed and retried renames, a root in the extended-length form.
#include "cache/extract.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <thread>

#include "support/process.h"

namespace kovra {
namespace {

using test::TempFolder;

std::u16string u16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

struct Entry {
  std::string path;
  std::string content;
  bool compress = false;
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
    std::string stored = e.compress ? deflated(e.content) : e.content;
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

}  // namespace
}  // namespace kovra
