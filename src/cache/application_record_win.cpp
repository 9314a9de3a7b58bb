// The record file on Windows: written into staging, read and held on a warm start, opened for
// deletion by a remover. Share modes carry the hold, so it needs no lock file and no mutex: a
// hold refuses to share deletion, a remover asks for it, and a reader that shares everything
// meets neither.
#include <windows.h>

#include "base/scoped_handle_win.h"
#include "cache/application_record.h"
#include "cache/cache_root.h"
#include "cache/file_system.h"
#include "cache/path.h"

namespace kovra {
namespace {

// Any record is a few dozen bytes; more than this is not one.
constexpr DWORD kLargestRecord = 4096;

IoError in_use() { return IoError::with_message(ErrorKind::Other, texts::kFolderInUse); }

FileHandle open_record_file(std::u16string_view path, DWORD access, DWORD share) {
  auto system = to_system_path(path);
  if (!system) return FileHandle();
  return FileHandle(CreateFileW(wide(system->c_str()), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// A hold reads and lets others read; a remover's open asks for deletion, which a hold refuses, and
// refuses it to another remover in turn.
constexpr DWORD kHoldAccess = GENERIC_READ, kHoldShare = FILE_SHARE_READ;
constexpr DWORD kRemoverAccess = DELETE, kRemoverShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

FileHandle open_record(std::u16string_view folder, DWORD access, DWORD share) {
  return open_record_file(path_join(folder, kRecordName), access, share);
}

// A remover's moment with the record, or a scanner's exclusive open of it, is waited for this
// many times 20 ms.
constexpr int kMomentWaits = 100;

// The hold, waiting out a sharing violation: a hold is refused only while someone else has the
// record for a moment.
FileHandle open_record_to_hold(std::u16string_view folder) {
  for (int waited = 0;; ++waited) {
    FileHandle record = open_record(folder, kHoldAccess, kHoldShare);
    if (record.valid() || GetLastError() != ERROR_SHARING_VIOLATION || waited == kMomentWaits) return record;
    Sleep(20);
  }
}

std::optional<ApplicationRecord> read_record(HANDLE file) {
  std::uint8_t bytes[kLargestRecord];
  DWORD got = 0;
  if (!ReadFile(file, bytes, sizeof bytes, &got, nullptr)) return std::nullopt;
  return decode_application_record(std::span<const std::uint8_t>(bytes, got));
}

// Each start file there, and a guarded one of the size it was unpacked with (when the record
// says, as records from before sizes do not).
bool start_files_fit(std::u16string_view folder, const FolderExpectation& expectation,
                     const std::vector<std::uint64_t>& sizes) {
  const bool sized = sizes.size() == expectation.start_files.size();
  for (std::size_t i = 0; i < expectation.start_files.size(); ++i) {
    const PathFacts facts = path_facts(path_join(folder, expectation.start_files[i]));
    if (!facts.exists) return false;
    if (sized && (expectation.sized >> i & 1) && (facts.folder || facts.size != sizes[i])) return false;
  }
  return true;
}

std::u16string marker_path(std::u16string_view folder) { return path_join(folder, kReadyMarker); }

}  // namespace

FolderFinding examine_application_folder(std::u16string_view folder, const FolderExpectation& expectation) {
  FolderFinding finding;
  // A program without settings: the marker alone, as always.
  if (!expectation.record) {
    finding.state = is_application_ready(folder) ? FolderState::Ready : FolderState::NotReady;
    return finding;
  }
  FileHandle record = open_record_to_hold(folder);
  const DWORD error = GetLastError();
  std::optional<ApplicationRecord> found;
  if (record.valid()) {
    found = read_record(record.get());
  } else if (error == ERROR_SHARING_VIOLATION) {
    return finding;  // still had by a remover: the folder is on its way out
  }
  if (!is_application_ready(folder)) return finding;
  // A record that is missing (a cleaner took it), or there but not to be read or decoded, may
  // be any build's: the folder is replaced, as another build's.
  if (!names_this_build(found, expectation)) {
    finding.state = FolderState::OtherBuild;
    return finding;
  }
  finding.state = start_files_fit(folder, expectation, found->start_sizes) ? FolderState::Ready : FolderState::Incomplete;
  finding.hold = FolderHold(std::move(record));
  return finding;
}

FolderHold hold_application_folder(std::u16string_view folder) {
  return FolderHold(open_record(folder, kHoldAccess, kHoldShare));
}

Result<void> take_out_of_use(std::u16string_view folder) {
  FileHandle alone;
  bool held_before = false;
  for (int waited = 0;; ++waited) {
    alone = open_record(folder, kRemoverAccess, kRemoverShare);
    if (alone.valid() || GetLastError() != ERROR_SHARING_VIOLATION) break;
    // Held by running launchers (a hold's open works beside them), or for a moment by another
    // remover or an exclusive reader. A hold's open that works once may have followed such a
    // moment's end: only one that works twice running, tried again at once, is a launcher's.
    const bool held = open_record(folder, kHoldAccess, kHoldShare).valid();
    if ((held && held_before) || waited == kMomentWaits) return fail(in_use());
    held_before = held;
    if (!held) Sleep(20);
  }
  auto deleted = delete_file(marker_path(folder));
  if (!deleted && deleted.error().form() == IoError::Form::Os) {
    const auto error = static_cast<DWORD>(deleted.error().os_code());
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
  }
  return deleted;
}

StagingOwner::StagingOwner(const std::u16string& staging, const ApplicationRecord& record)
    : path_(staging + std::u16string(kOwnerSuffix)) {
  auto system = to_system_path(path_);
  if (!system) return;
  FileHandle file(CreateFileW(wide(system->c_str()), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return;
  std::vector<std::uint8_t> bytes = encode_application_record(record);
  DWORD wrote = 0;
  if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr)) return;
  file_ = std::move(file);
}

StagingOwner::~StagingOwner() {
  if (!file_.valid()) return;
  file_.reset();
  (void)remove_file(path_);
}

Result<void> write_ready_marker(std::u16string_view folder) {
  static constexpr std::uint8_t kReady[] = {'1'};
  return write_whole_file(marker_path(folder), kReady);
}

Result<void> write_application_record(std::u16string_view folder, const ApplicationRecord& record) {
  std::vector<std::uint8_t> bytes = encode_application_record(record);
  return write_whole_file(path_join(folder, kRecordName), bytes);
}

std::vector<std::uint64_t> start_file_sizes(std::u16string_view folder, const FolderExpectation& expectation) {
  std::vector<std::uint64_t> sizes;
  for (const std::u16string& file : expectation.start_files) {
    const PathFacts facts = path_facts(path_join(folder, file));
    if (!facts.exists || facts.folder) return {};
    sizes.push_back(facts.size);
  }
  return sizes;
}

RecordFile read_record_file(std::u16string_view path) {
  FileHandle file = open_record_file(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (!file.valid()) return {};
  return {true, read_record(file.get())};
}

}  // namespace kovra
