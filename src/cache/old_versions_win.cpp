// The sweep of other versions on Windows: the cache root listed once, each candidate named by
// its record, taken out of use, renamed aside with its record moved beside it, then deleted;
// and the thread beside the child that runs it after a start's check of its folder.
#include <windows.h>

#include <optional>
#include <vector>

#include "base/scoped_handle_win.h"
#include "base/unicode.h"
#include "cache/application_record.h"
#include "cache/cache_root.h"
#include "cache/extract.h"
#include "cache/file_system.h"
#include "cache/folder_healing.h"
#include "cache/old_versions.h"
#include "cache/path.h"
#include "package/package_layout.h"

namespace kovra {
namespace {

struct Listed {
  std::u16string name;
  bool folder;
};

std::vector<Listed> list_cache_root(std::u16string_view cache_root) {
  std::vector<Listed> listed;
  // An empty root is the current folder, which the system resolves only by a name; a root
  // written with a separator at its end keeps it, and a doubled one names nothing.
  auto root = to_extended_system_path(cache_root.empty() ? u"." : cache_root);
  if (!root) return listed;
  WIN32_FIND_DATAW found;
  std::u16string pattern = path_join(*root, u"*");
  FindHandle find(FindFirstFileExW(wide(pattern.c_str()), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
  if (!find.valid()) return listed;
  do {
    std::u16string_view name = units(found.cFileName);
    if (name == u"." || name == u"..") continue;
    bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    listed.push_back({std::u16string(name), folder});
  } while (FindNextFileW(find.get(), &found));
  return listed;
}

// NAME.yeni-123 and NAME.yeni-123.sil belong to a launcher at work (or to one that died there).
bool is_staging_name(std::u16string_view name) {
  std::size_t at = name.rfind(kStagingSuffix);
  if (at == std::u16string_view::npos) return false;
  std::u16string_view rest = name.substr(at + kStagingSuffix.size());
  if (rest.ends_with(kDiscardSuffix)) rest.remove_suffix(kDiscardSuffix.size());
  if (rest.empty()) return false;
  for (char16_t c : rest) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

// The record of a folder renamed aside, moved (or written) beside it so the next sweep knows it.
std::u16string record_beside(const std::u16string& aside) { return aside + std::u16string(kRecordName); }

bool reach(const RemovalHooks& hooks, RemovalStep step, const std::u16string& folder) {
  return hooks.reached == nullptr || hooks.reached(step, folder, hooks.context);
}

// Deletes a folder renamed aside, its record (moved beside it) last.
void delete_aside(const std::u16string& aside, const std::u16string& record) {
  if (path_exists(aside) && !remove_folder_tree(aside)) return;
  (void)remove_file(record);
}

// `rewritten`, for a folder whose record does not decode: a record of this package written over it
// once the folder is out of use, so that the next sweep knows what a removal cut short left.
void remove_folder(const std::u16string& folder, const std::u16string& aside, const RemovalHooks& hooks,
                   const ApplicationRecord* rewritten) {
  if (!reach(hooks, RemovalStep::Found, folder)) return;
  if (!take_out_of_use(folder)) return;  // held: its application runs
  if (rewritten) (void)write_application_record(folder, *rewritten);
  if (!reach(hooks, RemovalStep::OutOfUse, folder)) return;
  if (auto moved = move_path(folder, aside); !moved) {
    // Windows refuses to rename a folder with a running program inside: it stays, ready again.
    // A folder gone meanwhile was taken by a launcher clearing the way for a new unpack.
    if (path_exists(folder)) (void)write_ready_marker(folder);
    return;
  }
  // Between the hold's release and the rename, a launcher may have found the folder not ready,
  // cleared it away and published anew at its name: a marker says so, and that folder goes back.
  if (is_application_ready(aside)) {
    (void)move_path(aside, folder);
    return;
  }
  if (!reach(hooks, RemovalStep::RenamedAside, aside)) return;
  const std::u16string record = record_beside(aside);
  if (!move_path(path_join(aside, kRecordName), record)) return;
  if (!reach(hooks, RemovalStep::RecordMovedOut, aside)) return;
  delete_aside(aside, record);
  reach(hooks, RemovalStep::Removed, aside);
}

// A dead owner's staging folder and its discard folder go; a live owner's file cannot be
// deleted, so its folders stay. The folders are renamed aside, and put back if an owner of the
// same id has come meanwhile; each gets the owner's record beside it before any is deleted, so
// that a removal cut short (the owner file is gone by then) is finished by the next sweep.
void remove_dead_owners_folders(const std::u16string& owner_file, const ApplicationRecord& record,
                                const std::u16string& aside_suffix, const RemovalHooks& hooks) {
  if (!remove_file(owner_file)) return;  // alive (its launcher shares no deletion), or not ours to judge
  const std::u16string staging = owner_file.substr(0, owner_file.size() - kOwnerSuffix.size());
  const std::vector<std::uint8_t> beside = encode_application_record(record);
  std::vector<std::u16string> asides;
  for (const std::u16string& folder : {staging, discard_folder_path(staging)}) {
    if (!path_exists(folder)) continue;
    const std::u16string aside = folder + aside_suffix;
    if (!move_path(folder, aside)) continue;
    if (path_exists(owner_file)) {
      (void)move_path(aside, folder);
      break;
    }
    (void)write_whole_file(record_beside(aside), beside);
    asides.push_back(aside);
  }
  for (const std::u16string& aside : asides) {
    if (!reach(hooks, RemovalStep::RecordMovedOut, aside)) return;
    delete_aside(aside, record_beside(aside));
  }
}

}  // namespace

void remove_other_versions(std::u16string_view cache_root, std::u16string_view own_folder, std::string_view app_name,
                           const std::atomic<bool>& stop, std::uint32_t process_id, const RemovalHooks& hooks,
                           std::atomic<bool>* under_way) {
  std::atomic<bool> unwatched{false};
  std::atomic<bool>& working = under_way ? *under_way : unwatched;
  std::u16string own_name(own_folder.substr(own_folder.find_last_of(u"\\/") + 1));
  const std::u16string suffix = std::u16string(kSweptAsideSuffix) + utf8_to_utf16(std::to_string(process_id));
  const std::u16string name16 = utf8_to_utf16(app_name);
  const ApplicationRecord ours{std::nullopt, std::string(app_name), {}};
  for (const Listed& entry : list_cache_root(cache_root)) {
    if (stop.load()) return;
    const std::u16string path = path_join(cache_root, entry.name);
    if (!entry.folder) {
      // NAME.sahib or NAME.qeyd with a NAME before it: a bare ".qeyd" would name the root itself.
      const bool owner = entry.name.ends_with(kOwnerSuffix) && entry.name.size() > kOwnerSuffix.size();
      const bool beside = entry.name.ends_with(kRecordName) && entry.name.size() > kRecordName.size();
      if (!owner && !beside) continue;
      auto record = read_record_file(path).record;
      if (!record || record->app_name != app_name) continue;
      working.store(true);
      if (owner) {
        remove_dead_owners_folders(path, *record, suffix, hooks);
      } else {
        // A record beside a folder whose removal was cut short: that folder is finished now.
        delete_aside(path.substr(0, path.size() - kRecordName.size()), path);
      }
      continue;
    }
    if (entry.name == own_name || is_staging_name(entry.name)) continue;
    RecordFile found = read_record_file(path_join(path, kRecordName));
    if (found.record ? found.record->app_name != app_name : !found.present) continue;
    // A record that does not decode says nothing of whose folder it is: only the folder's own
    // name can make it this application's.
    if (!found.record && !names_version_folder(entry.name, name16)) continue;
    working.store(true);
    remove_folder(path, path + suffix, hooks, found.record ? nullptr : &ours);
  }
}

void take_previous_code_cache(std::u16string_view cache_root, std::u16string_view staging, std::string_view app_name) {
  // Package paths keep "/": the file system layer turns them into Windows separators.
  const std::u16string archive = utf8_to_utf16(package_layout::kModuleArchivePath);
  const std::u16string code_cache = utf8_to_utf16(package_layout::kCodeCachePath);
  const std::u16string target = path_join(staging, code_cache);
  if (!path_exists(path_join(staging, archive)) || path_exists(target)) return;
  auto to = to_system_path(target);
  if (!to) return;
  for (const Listed& entry : list_cache_root(cache_root)) {
    if (!entry.folder || is_staging_name(entry.name)) continue;
    const std::u16string folder = path_join(cache_root, entry.name);
    if (!path_exists(path_join(folder, kReadyMarker))) continue;
    auto record = read_record_file(path_join(folder, kRecordName)).record;
    if (!record || record->app_name != app_name) continue;
    auto from = to_system_path(path_join(folder, code_cache));
    // The bootstrap replaces its cache by a rename: a copy has the old file or the new one.
    if (from && CopyFileW(wide(from->c_str()), wide(to->c_str()), TRUE)) return;
  }
}

// The child's own start goes first: the sweep waits this long, or until the child has ended.
constexpr DWORD kHeadStart = 250;
// The child's end leaves work under way this long before the launcher exits.
constexpr DWORD kSweepGrace = 1000;

unsigned long __stdcall CacheUpkeep::run(void* self) {
  auto* upkeep = static_cast<CacheUpkeep*>(self);
  const UpkeepWork& work = upkeep->work;
  if (upkeep->checking_.load()) {
    if (lacks_entries(work.own_path, work.own_folder, upkeep->stop_check_)) {
      upkeep->under_way_.store(true);
      (void)restore_missing_entries(work.own_path, work.own_folder, work.fingerprint, GetCurrentProcessId(),
                                    upkeep->stop_check_);
      upkeep->under_way_.store(false);
    }
    upkeep->checking_.store(false);
  }
  WaitForSingleObject(upkeep->child_ended_.get(), kHeadStart);
  if (work.sweep) {
    remove_other_versions(work.cache_root, work.own_folder, work.app_name, upkeep->stop_, GetCurrentProcessId(), {},
                          &upkeep->under_way_);
  }
  return 0;
}

void CacheUpkeep::begin() {
  under_way_.store(work.cold);
  checking_.store(!work.own_path.empty());
  child_ended_ = KernelHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!child_ended_.valid()) return;
  thread_ = KernelHandle(CreateThread(nullptr, 0, &CacheUpkeep::run, this, 0, nullptr));
}

void CacheUpkeep::end(std::optional<std::uint32_t> status) {
  if (!thread_.valid()) return;
  SetEvent(child_ended_.get());
  // A failed child may have failed for want of the file the check is about to find; after a
  // child that did well, a check not yet restoring anything is given up, to begin again at the
  // next start.
  const bool failed = !status || *status != 0;
  if (!failed && !under_way_.load()) stop_check_.store(true);
  // The sweep, begun or not, gets its look at the cache root: one listing when there is nothing
  // to do, the work itself within the grace when there is. A command that always ends before
  // the sweep's head start still removes the versions it replaced.
  const bool wait = under_way_.load() || (failed && checking_.load()) || work.sweep;
  if (WaitForSingleObject(thread_.get(), wait ? kSweepGrace : 0) != WAIT_TIMEOUT) return;
  stop_.store(true);
  stop_check_.store(true);
  // ExitProcess would run the runtime's exit code while the thread may hold one of its locks.
  if (status) TerminateProcess(GetCurrentProcess(), *status);
}

void tag_cache_root(std::u16string_view cache_root) {
  // Only a root of Kovra's own naming: KOVRA_KES may name a folder that holds other things too
  // (an empty value names the current folder), which a tag would hide from backups.
  if (!cache_root.ends_with(u"\\Kovra\\tetbiqler")) return;
  const std::u16string tag = path_join(cache_root, u"CACHEDIR.TAG");
  if (path_exists(tag)) return;
  static constexpr char kTag[] =
      "Signature: 8a477f597d28d172789f06886806bc55\n"
      "# This file is a cache directory tag created by Kovra: the application folders beside it\n"
      "# are unpacked again when they are missing, so backups may leave them out.\n";
  (void)write_whole_file(tag, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(kTag), sizeof kTag - 1));
}

}  // namespace kovra
