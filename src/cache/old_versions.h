// Removing the folders of an application's other versions, and what a removal killed half way
// left behind, without ever touching a folder in use: candidates are named by their records,
// taken out of use under an exclusive hold, renamed aside, then deleted.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "report/io_error.h"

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

// The sweep of a cold start that has its own folder ready: every folder of the cache root whose
// record names `app_name` is removed, except `own_folder` and folders that a running launcher
// holds, and so is a folder whose record does not decode where its name is this application's
// and no other's (see version_in_folder_name); so are records left beside half-removed folders, and the staging and discard folders
// of launchers of this package that are gone (their owner files can be deleted). Staging
// folders (".yeni-N") are never taken as versions. `stop` is tested between folders. Nothing is reported: a folder that cannot
// be removed stays for a later start.
void remove_other_versions(std::u16string_view cache_root, std::u16string_view own_folder, std::string_view app_name,
                           const std::atomic<bool>& stop, std::uint32_t process_id, const RemovalHooks& hooks = {});

// The sweep on a thread of its own, so that it costs the start nothing: begun once the child
// has started, and after a quarter of a second's head start for the child (or at its end, if
// sooner); when the child has ended it gets about a second more and is then left where it is:
// what it did not finish stays renamed aside for a later cold start.
class OldVersionSweep {
 public:
  OldVersionSweep(std::u16string cache_root, std::u16string own_folder, std::string app_name)
      : cache_root_(std::move(cache_root)), own_folder_(std::move(own_folder)), app_name_(std::move(app_name)) {}
  ~OldVersionSweep();
  OldVersionSweep(const OldVersionSweep&) = delete;
  OldVersionSweep& operator=(const OldVersionSweep&) = delete;

  void begin();
  // After the grace, a sweep still at work is not waited for: given the child's status, the
  // process ends at once with it (no exit routine runs beside the sweep's half-done step).
  void end(std::optional<std::uint32_t> status);

 private:
  static unsigned long __stdcall run(void* self);

  std::u16string cache_root_;
  std::u16string own_folder_;
  std::string app_name_;
  std::atomic<bool> stop_{false};
  void* thread_ = nullptr;
  void* child_ended_ = nullptr;  // an event
};

// Tags a cache root of Kovra's own naming (...\Kovra\tetbiqler) for backup tools: CACHEDIR.TAG
// with the standard signature, unless it is tagged already.
void tag_cache_root(std::u16string_view cache_root);

}  // namespace kovra
