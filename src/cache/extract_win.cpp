// Unpacking into this process's staging folder and publishing it by one rename on Windows.
#include <windows.h>

#include <cstddef>
#include <cstring>
#include <iterator>
#include <optional>

#include "base/scoped_handle_win.h"
#include "base/unicode.h"
#include "cache/cache_root.h"
#include "cache/extract.h"
#include "cache/file_system.h"
#include "cache/old_versions.h"
#include "cache/path.h"
#include "cache/unpack_entries.h"

// Older SDKs and mingw-w64 lack these (Windows 10 1607 and later); the values are the system's.
#ifndef FILE_RENAME_FLAG_REPLACE_IF_EXISTS
#define FILE_RENAME_FLAG_REPLACE_IF_EXISTS 0x00000001
#endif
#ifndef FILE_RENAME_FLAG_POSIX_SEMANTICS
#define FILE_RENAME_FLAG_POSIX_SEMANTICS 0x00000002
#endif

namespace kovra {
namespace {

// FileRenameInfoEx in FILE_INFO_BY_HANDLE_CLASS; named by value so that no SDK version matters.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

IoError folder_in_use() { return IoError::with_message(ErrorKind::Other, texts::kFolderInUse); }
IoError payload_corrupted() { return IoError::with_message(ErrorKind::InvalidData, texts::kPayloadCorrupted); }

// The fingerprint is compared once every record has been read: a record that is malformed or
// ends early fails first, as it always has.
Result<void> check_fingerprint(PayloadSource& payload, PayloadCursor end, const FolderExpectation& expectation) {
  if (!expectation.record || !expectation.record->fingerprint) return {};
  auto found = payload.fingerprint_through(end);
  if (!found) return fail(found.error());
  if (*found != *expectation.record->fingerprint) return fail(payload_corrupted());
  return {};
}

Result<void> fill_staging_folder(const std::u16string& staging, const LoadedPackage& package,
                                 const UnpackOptions& unpack, const FolderExpectation& expectation) {
  auto end = unpack_entries(staging, package, unpack);
  if (!end) return fail(end.error());
  // A package made without a source has no bytes beyond its header to read entries from.
  MemoryPayload nothing({});
  PayloadSource& payload = package.source ? *package.source : nothing;
  auto checked = check_fingerprint(payload, *end, expectation);
  if (!checked) return checked;
  if (expectation.record) {
    // A new version's first start then compiles only the modules that changed.
    const std::size_t separator = staging.find_last_of(u"\\/");
    const std::u16string_view root = separator == std::u16string::npos ? u"" : std::u16string_view(staging).substr(0, separator);
    take_previous_code_cache(root, staging, expectation.record->app_name);
    // The start files' sizes as unpacked, which a warm start compares.
    ApplicationRecord record = *expectation.record;
    record.start_sizes = start_file_sizes(staging, expectation);
    auto recorded = write_application_record(staging, record);
    if (!recorded) return recorded;
  }
  return write_ready_marker(staging);
}

// Ready for this start: the marker, and, for a program with settings, this build's record
// and the start files.
bool is_ready_for(std::u16string_view folder, const FolderExpectation& expectation) {
  return examine_application_folder(folder, expectation).state == FolderState::Ready;
}

// The second try after MoveFileExW's access denied (what it reports for an existing target
// folder): a rename through a handle on the staging folder itself, replacing with POSIX
// semantics. Any failure but a non-empty target reads as access denied.
Result<void> rename_by_handle(const std::u16string& from, const std::u16string& to) {
  IoError denied = IoError::from_os(ERROR_ACCESS_DENIED);
  auto source = to_system_path(from);
  auto target = to_extended_system_path(to);
  if (!source || !target) return fail(denied);
  FileHandle folder(CreateFileW(wide(source->c_str()), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr));
  if (!folder.valid()) return fail(denied);

  // The request: FILE_RENAME_INFO with its flags word in place of ReplaceIfExists, the name after it.
  std::size_t name_bytes = target->size() * sizeof(wchar_t);
  std::size_t size = offsetof(FILE_RENAME_INFO, FileName) + name_bytes + sizeof(wchar_t);
  ByteBuffer request;
  if (!request.try_reserve(size)) return fail(IoError::from_kind(ErrorKind::OutOfMemory));
  std::memset(request.data(), 0, size);
  DWORD flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  DWORD length = static_cast<DWORD>(name_bytes);
  std::memcpy(request.data(), &flags, sizeof flags);
  std::memcpy(request.data() + offsetof(FILE_RENAME_INFO, FileNameLength), &length, sizeof length);
  std::memcpy(request.data() + offsetof(FILE_RENAME_INFO, FileName), target->data(), name_bytes);
  if (SetFileInformationByHandle(folder.get(), kFileRenameInfoEx, request.data(), static_cast<DWORD>(size))) return {};
  // Wine 8 refuses this class with ERROR_INVALID_PARAMETER, which reads as access denied here.
  if (GetLastError() == ERROR_DIR_NOT_EMPTY) return fail(IoError::from_os(ERROR_DIR_NOT_EMPTY));
  return fail(denied);
}

Result<void> rename_folder(const std::u16string& from, std::u16string_view to) {
  auto source = to_system_path(from);
  if (!source) return fail(source.error());
  auto target = to_system_path(to);
  if (!target) return fail(target.error());
  if (MoveFileExW(wide(source->c_str()), wide(target->c_str()), MOVEFILE_REPLACE_EXISTING)) return {};
  IoError error = last_os_error();
  if (error.os_code() != ERROR_ACCESS_DENIED) return fail(error);
  return rename_by_handle(*source, *target);
}

// A folder of this build is there (another launcher published first): it is as good as ours,
// and ours is dropped while the finding's hold keeps that one from any remover.
Result<FolderFinding> accept_published(const std::u16string& staging, FolderFinding found) {
  (void)remove_folder_tree(staging);
  return found;
}

// Just renamed into place, held and looked at again: another launcher may have taken it out of
// use before the hold, and then it is unpacked anew. This build's own files lacking a start file
// lack it in the package, so the interpreter's start fails on it as it always did.
FolderFinding examine_own_publication(std::u16string_view application_folder, const FolderExpectation& expectation) {
  FolderFinding found = examine_application_folder(application_folder, expectation);
  if (found.state == FolderState::Incomplete) found.state = FolderState::Ready;
  return found;
}

void reach(const PublicationHooks& hooks, PublicationStep step) {
  if (hooks.reached) hooks.reached(step, hooks.context);
}

Result<void> move_folder(std::u16string_view from, std::u16string_view to) { return move_path(from, to); }

bool is_not_found(const IoError& error) {
  return error.form() == IoError::Form::Os &&
         (error.os_code() == ERROR_FILE_NOT_FOUND || error.os_code() == ERROR_PATH_NOT_FOUND);
}

enum class Way { Clear, Published };

// The record of this package beside a folder: what the sweep knows a removal cut short by.
std::u16string record_beside(const std::u16string& folder) { return folder + std::u16string(kRecordName); }

// A folder renamed aside that cannot be removed now (a reader holds one of its files) gets this
// package's record beside it, so that a later sweep finishes it once the reader has let go.
void remove_or_leave_to_sweep(const std::u16string& discarded, const FolderExpectation& expectation) {
  if (remove_folder_tree(discarded) || !expectation.record || !path_exists(discarded)) return;
  (void)write_whole_file(record_beside(discarded), encode_application_record(*expectation.record));
}

// Clears the way for the rename. The old folder is renamed to a name of this process and
// removed there: a removal by name that is still running when another launcher publishes would
// go on deleting files of the newly published folder. The marker is tested right before, and
// the folder renamed aside is looked at again, since another launcher may publish in between:
// a publication is put back (or left where it is when the way was taken again meanwhile) and
// never deleted. No removal result is looked at: a partial removal is no reason to stop.
// A folder with a marker that is not ready for this build (another build, or a start file
// gone) is taken out of use before it is renamed aside, and is never removed in place: where
// it cannot be renamed (a program running from it, on Windows) its marker goes back and the
// start ends with the in-use report.
Result<Way> clear_the_way(std::u16string_view application_folder, const std::u16string& staging,
                          const PublicationHooks& hooks, const FolderExpectation& expectation) {
  std::u16string discarded = discard_folder_path(staging);
  if (is_ready_for(application_folder, expectation)) return Way::Published;
  const bool marked = is_application_ready(application_folder);
  if (marked) {
    auto taken = take_out_of_use(application_folder);
    if (!taken) return fail(taken.error());
  }
  reach(hooks, PublicationStep::BeforeRenameAside);
  auto moved = move_folder(application_folder, discarded);
  reach(hooks, PublicationStep::AfterRenameAside);
  if (moved) {
    if (is_ready_for(discarded, expectation)) {
      (void)move_folder(discarded, application_folder);
      return Way::Published;
    }
    if (is_application_ready(discarded)) {
      // Another build published in between: it goes back, and stays.
      (void)move_folder(discarded, application_folder);
      return fail(folder_in_use());
    }
    remove_or_leave_to_sweep(discarded, expectation);
    return Way::Clear;
  }
  // Gone already: another launcher is clearing it, and whatever appears there by now is that
  // launcher's publication, so nothing is removed by name.
  if (is_not_found(moved.error())) return Way::Clear;
  if (is_ready_for(application_folder, expectation)) return Way::Published;
  if (marked) {
    (void)write_ready_marker(application_folder);
    return fail(folder_in_use());
  }
  // A file in it is held open, so no launcher can rename it away either: removed in place.
  (void)remove_folder_tree(application_folder);
  return Way::Clear;
}

bool may_be_passing(const IoError& error) {
  return error.form() == IoError::Form::Os &&
         (error.os_code() == ERROR_ACCESS_DENIED || error.os_code() == ERROR_SHARING_VIOLATION);
}

// Waits between tries of the publishing rename, about two seconds in all.
constexpr DWORD kRenameWaits[] = {50, 100, 200, 400, 600, 650};

// A virus scanner or the search indexer reading a freshly written file makes Windows refuse the
// folder's rename with access denied or a sharing violation until it lets go. Only those two
// errors, and only while nothing stands at the application folder (Wine refuses a rename onto an
// existing folder with access denied, which no waiting mends), lead to another try.
Result<void> rename_into_place(const std::u16string& staging, std::u16string_view application_folder,
                               const PublicationHooks& hooks) {
  for (std::size_t tried = 0;; ++tried) {
    if (tried > 0) Sleep(kRenameWaits[tried - 1]);
    reach(hooks, PublicationStep::BeforeRename);
    auto renamed = hooks.rename ? hooks.rename(staging, application_folder, hooks.context)
                                : rename_folder(staging, application_folder);
    if (renamed) return {};
    bool again = tried < std::size(kRenameWaits) && may_be_passing(renamed.error()) && !path_exists(application_folder);
    if (!again) return renamed;
  }
}

// The way is cleared this many times at most: each time another build published meanwhile.
constexpr int kMostClearings = 4;

// Ends holding a folder of this build: this launcher's publication or another's. A folder
// published meanwhile is looked at under a hold before anything is decided: this build's is
// accepted, another build's is cleared again (or its launcher holds it: the in-use report).
Result<FolderFinding> fill_and_publish(std::u16string_view application_folder, const std::u16string& staging,
                                       const LoadedPackage& package, const PublicationHooks& hooks,
                                       const FolderExpectation& expectation) {
  auto filled = fill_staging_folder(staging, package, hooks.unpack, expectation);
  if (!filled) return fail(filled.error());
  for (int cleared = 0;; ++cleared) {
    if (path_exists(application_folder)) {
      // Looked at before clearing the way, so that a folder another launcher has just published
      // is never emptied under its running interpreter.
      if (FolderFinding found = examine_application_folder(application_folder, expectation);
          found.state == FolderState::Ready) {
        return accept_published(staging, std::move(found));
      }
      if (cleared == kMostClearings) return fail(folder_in_use());
      reach(hooks, PublicationStep::BeforeClearing);
      auto way = clear_the_way(application_folder, staging, hooks, expectation);
      if (!way) return fail(way.error());
      if (*way == Way::Published) continue;
    }
    auto renamed = rename_into_place(staging, application_folder, hooks);
    if (renamed) return examine_own_publication(application_folder, expectation);
    // Only a publication that came meanwhile, this build's or another's, is a reason to go on.
    if (!is_application_ready(application_folder)) return fail(renamed.error());
  }
}

// One unpacking into staging and its publication: not ready when another launcher took this
// launcher's publication out of use before it could be held.
Result<FolderFinding> unpack_and_publish(std::u16string_view application_folder, const LoadedPackage& package,
                                         std::uint32_t process_id, const PublicationHooks& hooks,
                                         const FolderExpectation& expectation) {
  std::u16string staging = staging_folder_path(application_folder, process_id);
  // Owned while this launcher works, so that a later cold start can tell it from a dead one's.
  std::optional<StagingOwner> owner;
  if (expectation.record) owner.emplace(staging, *expectation.record);
  if (path_exists(staging)) {
    auto removed = remove_folder_tree(staging);
    if (!removed) return fail(removed.error());
  }
  // A leftover of an earlier clearing under this id goes first: removed between the marker test
  // and the rename aside, it would leave all that time for another launcher to publish.
  std::u16string discarded = discard_folder_path(staging);
  if (path_exists(discarded) && remove_folder_tree(discarded)) (void)remove_file(record_beside(discarded));
  auto made = create_folder_tree(staging);
  if (!made) {
    if (hooks.cache_root_refused) *hooks.cache_root_refused = true;
    return fail(made.error());
  }

  // Whatever fails from here on, the staging folder goes before the failure is reported: left
  // behind, it would hold a partial copy of the application that nothing ever removes.
  auto published = fill_and_publish(application_folder, staging, package, hooks, expectation);
  if (!published) (void)remove_folder_tree(staging);
  return published;
}

// Unpacked this many times at most in one start, each time because another launcher took the
// new publication before it was held: then the folder counts as in use.
constexpr int kMostUnpacks = 3;

}  // namespace

Result<FolderFinding> extract_and_publish(std::u16string_view application_folder, const LoadedPackage& package,
                                          std::uint32_t process_id, const PublicationHooks& hooks,
                                          const FolderExpectation& expectation) {
  for (int unpacks = 0; unpacks < kMostUnpacks; ++unpacks) {
    auto published = unpack_and_publish(application_folder, package, process_id, hooks, expectation);
    if (!published || published->state == FolderState::Ready) return published;
  }
  return fail(folder_in_use());
}

Result<FolderFinding> extract_and_publish(std::u16string_view application_folder, const LoadedPackage& package,
                                          const FolderExpectation& expectation, UnpackProgress* progress,
                                          bool* cache_root_refused) {
  PublicationHooks hooks;
  hooks.unpack.progress = progress;
  hooks.cache_root_refused = cache_root_refused;
  return extract_and_publish(application_folder, package, GetCurrentProcessId(), hooks, expectation);
}

}  // namespace kovra
