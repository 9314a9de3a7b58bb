// Removing the folders of an application's other versions, and what a removal killed half way
// left behind, without ever touching a folder in use: candidates are named by their records,
// taken out of use under an exclusive hold, renamed aside, then deleted.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/io_error.h"
#include "base/scoped_handle_win.h"
#include "package/fingerprint.h"

namespace kovra {

// The steps of one folder's removal, where a test may act as another launcher would, or stop
// the remover there as if it had been killed.
enum class RemovalStep {
  Found,           // a folder whose record names this package and another version
  OutOfUse,        // held alone, its marker removed, the hold let go
  RenamedAside,    // renamed to NAME-VERSION.sil-PID
  RecordMovedOut,  // its record moved beside it (NAME-VERSION.sil-PID.qeyd), so that a
                   // removal killed while deleting is still recognised by the next one
  Removed,
};

struct RemovalHooks {
  // Returns false to stop the remover at that step.
  bool (*reached)(RemovalStep step, const std::u16string& folder, void* context) = nullptr;
  void* context = nullptr;
};

// The sweep of a start that has its own folder ready: every folder of the cache root whose
// record names `app_name` is removed, except `own_folder` and folders that a running launcher
// holds, and so is a folder whose record does not decode where its name is this application's
// and no other's (see names_version_folder); so are records left beside half-removed folders, and the staging and discard folders
// of launchers of this package that are gone (their owner files can be deleted). Staging
// folders (".yeni-N") are never taken as versions. `stop` is tested between folders. Nothing is reported: a folder that cannot
// be removed stays for a later start. `under_way`, when given, is set before anything changes.
void remove_other_versions(std::u16string_view cache_root, std::u16string_view own_folder, std::string_view app_name,
                           const std::atomic<bool>& stop, std::uint32_t process_id, const RemovalHooks& hooks = {},
                           std::atomic<bool>* under_way = nullptr);

// A new version unpacked into `staging` without compiled code of its own takes the code cache
// of another ready version of `app_name` in the cache root, if there is one: its entries for
// the modules that did not change are valid as they are (a module's code is known by its
// source's CRC-32 and size), so that only the changed ones are compiled. Nothing is reported.
void take_previous_code_cache(std::u16string_view cache_root, std::u16string_view staging, std::string_view app_name);

// What a start leaves to the thread beside the child, in this order.
struct UpkeepWork {
  std::u16string cache_root;
  std::u16string own_folder;
  std::string app_name;
  // A cold start's sweep counts as under way from its start: a new version's first start is
  // when old ones are there to remove.
  bool cold = false;
  bool sweep = true;  // false for a program that keeps old versions
  // A warm start's check of its folder for missing entries, restored from the launcher file at
  // `own_path` whose payload has this fingerprint (folder_healing.h), before the sweep; empty:
  // none.
  std::u16string own_path;
  Fingerprint fingerprint;
};

// The check and the sweep on a thread of their own, so that they cost the start nothing: begun
// once the child has started, the check at once (a child that fails at its start, perhaps for
// want of a file, ends soon), the sweep after a quarter of a second's head start for the child
// (or at its end, if sooner). At the child's end the thread gets about a second more for the
// sweep (which ends after its one listing when it finds nothing to do), for a restoration
// begun, and for the check itself when the child failed; a check that has found nothing yet is
// given up after a child that did well. After that second it is left where it is: what it did
// not finish is finished by a later start.
class CacheUpkeep {
 public:
  CacheUpkeep() = default;
  CacheUpkeep(const CacheUpkeep&) = delete;
  CacheUpkeep& operator=(const CacheUpkeep&) = delete;

  UpkeepWork work;  // set before begin()

  void begin();
  // A thread still at work is not waited for beyond that: given the child's status, the process
  // ends at once with it (no exit routine runs beside the thread's half-done step).
  void end(std::optional<std::uint32_t> status);

 private:
  static unsigned long __stdcall run(void* self);

  std::atomic<bool> stop_{false};
  std::atomic<bool> stop_check_{false};  // the check's own: a child that did well gives it up
  std::atomic<bool> under_way_{false};
  std::atomic<bool> checking_{false};
  KernelHandle child_ended_;  // an event
  KernelHandle thread_;
};

// Tags a cache root of Kovra's own naming (...\Kovra\tetbiqler) for backup tools: CACHEDIR.TAG
// with the standard signature, unless it is tagged already.
void tag_cache_root(std::u16string_view cache_root);

}  // namespace kovra
