// Unpacking a package into a staging folder of this process and publishing it by one rename.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/io_error.h"
#include "cache/application_record.h"
#include "cache/inflate.h"
#include "cache/unpack_entries.h"
#include "package/package.h"

namespace kovra {

// With an expectation from the program's settings, the payload's fingerprint is compared before
// anything is published (a mismatch is InvalidData "yük zədələnib", and the staging folder is
// removed), the record is written before the marker, and a folder there that is not ready for
// this build is replaced, never one that a running launcher holds. On any failure after the
// staging folder was made, it is removed before the error is returned. The progress, when given,
// counts the entries' stored bytes as they are written.
// The finding is of the folder as published, this launcher's or another's: Ready, with the hold
// taken when the folder was looked at. A publication of this launcher's that another launcher
// took out of use before it was held is unpacked anew, at most three times in all; then the
// folder counts as in use.
// `cache_root_refused`, when given, is set when the failure was the cache root's: it could not take
// the staging folder (a file in its place, a drive that is not there, no right to write).
Result<FolderFinding> extract_and_publish(std::u16string_view application_folder, const LoadedPackage& package,
                                          const FolderExpectation& expectation = {}, UnpackProgress* progress = nullptr,
                                          bool* cache_root_refused = nullptr);

// The points of a publication where another launcher may act meanwhile.
enum class PublicationStep {
  BeforeClearing,     // the old folder was found without its marker
  BeforeRenameAside,  // marker tested again; about to rename the old folder to a discard name
  AfterRenameAside,   // that rename was tried, successful or not
  BeforeRename,       // about to try the publishing rename
};

// Seams for tests; a launcher uses none.
struct PublicationHooks {
  // Called at each step, so that a test can act there as another launcher would, without timing.
  void (*reached)(PublicationStep step, void* context) = nullptr;
  // Stands in for the publishing rename, so that a test can fail its first tries.
  Result<void> (*rename)(const std::u16string& staging, std::u16string_view application_folder, void* context) = nullptr;
  void* context = nullptr;
  // How the entries are written: the number of workers, threads that fail to start.
  UnpackOptions unpack;
  bool* cache_root_refused = nullptr;  // as extract_and_publish's
};

// The same for a given process id, whose staging folder it uses: lets a test stand in for a
// launcher that happens to run under the id of an earlier one.
Result<FolderFinding> extract_and_publish(std::u16string_view application_folder, const LoadedPackage& package,
                                          std::uint32_t process_id, const PublicationHooks& hooks = {},
                                          const FolderExpectation& expectation = {});

// The suffixes of the cache's passing folders, which the sweep of old versions knows them by: a
// launcher's staging folder (NAME.yeni-PID, the name's extension replaced), the old folder it
// renames aside beside it (NAME.yeni-PID.sil), and an old version the sweep renames aside
// (NAME-VERSION.sil-PID).
inline constexpr std::u16string_view kStagingSuffix = u".yeni-";
inline constexpr std::u16string_view kDiscardSuffix = u".sil";
inline constexpr std::u16string_view kSweptAsideSuffix = u".sil-";

std::u16string staging_folder_path(std::u16string_view application_folder, std::uint32_t process_id);

// Where a launcher with this staging folder renames an old application folder to remove it
// there.
inline std::u16string discard_folder_path(const std::u16string& staging) {
  return staging + std::u16string(kDiscardSuffix);
}

}  // namespace kovra
