// What a published application folder records about the build it holds, and what a start
// needs of a ready folder: the record file ".qeyd" (written into staging before the ready
// marker), this build's expectation, and the hold a running launcher keeps on its folder.
// A folder without a record, or whose record does not decode, is no known build's.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/io_error.h"
#include "base/scoped_handle_win.h"
#include "package/fingerprint.h"
#include "package/package.h"
#include "package/program_settings.h"

namespace kovra {

inline constexpr std::u16string_view kRecordName = u".qeyd";
inline constexpr std::string_view kRecordMagic = "KVRQEYD1";

// The record: magic, a u32 flags word (bit 0: a fingerprint follows; bit 1: start sizes
// follow), the 16 fingerprint bytes when it does, the package name and version as package
// strings, then, with bit 1, a u32 count and that many u64 sizes.
struct ApplicationRecord {
  std::optional<Fingerprint> fingerprint;
  std::string app_name;
  std::string app_version;
  // The start files' sizes as unpacked, in the expectation's order; none in older records.
  std::vector<std::uint64_t> start_sizes = {};
  bool operator==(const ApplicationRecord&) const = default;
};

std::vector<std::uint8_t> encode_application_record(const ApplicationRecord& record);
// Nothing for bytes that are not a record.
std::optional<ApplicationRecord> decode_application_record(std::span<const std::uint8_t> bytes);

// What this start needs of a ready folder beyond its marker. Empty for a program without
// settings, for which the marker alone decides, as it always has.
struct FolderExpectation {
  std::optional<ApplicationRecord> record;  // this build's: written on publication, compared on a warm start
  std::vector<std::u16string> start_files;  // relative to the folder: the interpreter, its DLL, the entry script
  std::uint32_t sized = 0;                  // bit i: start file i is checked by its size too (is_guarded_entry)
};

// The files a program cannot run without and no application writes, checked by size as well as
// presence and replaced when they differ: the interpreter's own files at the top of python/ (its
// programs, DLLs, extension modules, standard library zip and ._pth), and what kovra-pack
// generated (the module archive, its bootstrap and .pth, an entry point's script, which is the
// entry script named NAME-script.py at the top). Letter case as Windows compares names.
bool is_guarded_entry(std::string_view entry_path, std::string_view entry_script);

// The expectation of a program with settings: its record (fingerprint, name, version) and its
// start files, the interpreter's DLL among them when the settings name it.
FolderExpectation folder_expectation(const ProgramSettings& settings, const LoadedPackage& package,
                                     std::u16string_view interpreter_name);

// A record names this build when it names this package and, where this build has a
// fingerprint, carries the same one. A folder without a record is no known build's: it is
// unpacked anew, never used or healed as this build's.
bool names_this_build(const std::optional<ApplicationRecord>& found, const FolderExpectation& expectation);

// Whether a folder's name is NAME-VERSION of this application and could be no other's: a version
// without "-" ("app-tools-1.0" may be app-tools 1.0). The sweep removes a folder whose record
// does not decode only by such a name.
bool names_version_folder(std::u16string_view folder_name, std::u16string_view app_name);

// A running launcher's hold on its folder: the record file open for reading without write or
// delete sharing. A remover asks for delete access, which only an open that refuses to share
// deletion (a hold) keeps from it; readers that share everything, as backup tools and scanners
// do, are no hold.
class FolderHold {
 public:
  FolderHold() = default;
  explicit FolderHold(FileHandle record) : record_(std::move(record)) {}
  bool held() const { return record_.valid(); }

 private:
  FileHandle record_;
};

enum class FolderState {
  NotReady,    // no marker, or being taken out of use
  Ready,       // marker, this build, start files present
  OtherBuild,  // marker, but the record names another build of the same name and version
  Incomplete,  // marker and this build, but a start file is gone
};

struct FolderFinding {
  FolderState state = FolderState::NotReady;
  FolderHold hold;  // taken for a folder with a record of this build, ready or incomplete
};

// The hold is taken before the marker is tested: a remover removes the marker only while it
// holds the record with delete access, so a marker seen under the hold stays. A record that a
// remover or an exclusive reader has for a moment is waited for, about two seconds at most;
// one still not to be had is as good as taken out of use. A record that is there but does not
// decode (emptied or cut by a power cut) is another build's.
FolderFinding examine_application_folder(std::u16string_view folder, const FolderExpectation& expectation);

// A running launcher's hold taken as it stands, without looking at the folder.
FolderHold hold_application_folder(std::u16string_view folder);

// A remover's first step: the record held with delete access, the marker removed under that
// hold. Fails with the in-use text while a launcher holds the record; another remover's moment
// with it, or an exclusive reader's, is waited for (about two seconds at most). A folder
// without a record loses its marker alone.
Result<void> take_out_of_use(std::u16string_view folder);

// The owner of a staging folder: the file STAGING.sahib beside it, holding this build's record,
// kept open without delete sharing while the launcher works. A file that can be deleted was
// left by a launcher that is gone; its record tells whose staging folder it names.
inline constexpr std::u16string_view kOwnerSuffix = u".sahib";

class StagingOwner {
 public:
  // Not owned (and nothing written) when the file cannot be made: the staging folder then
  // merely stays unattributed, as before owners were kept.
  StagingOwner(const std::u16string& staging, const ApplicationRecord& record);
  ~StagingOwner();  // closes and deletes the file
  StagingOwner(const StagingOwner&) = delete;
  StagingOwner& operator=(const StagingOwner&) = delete;

 private:
  std::u16string path_;
  FileHandle file_;
};

// The ready marker, one byte "1": written last into staging, or back where taking a folder
// out of use went no further.
Result<void> write_ready_marker(std::u16string_view folder);

Result<void> write_application_record(std::u16string_view folder, const ApplicationRecord& record);

// The sizes of the expectation's start files in a folder; none when one is missing or a folder.
std::vector<std::uint64_t> start_file_sizes(std::u16string_view folder, const FolderExpectation& expectation);

// A record file at any path (a folder's, an owner file, one beside a folder renamed aside), read
// sharing everything, so that the reading is never taken for a hold. Not present when it cannot
// be opened; present without a record when its bytes are none.
struct RecordFile {
  bool present = false;
  std::optional<ApplicationRecord> record;
};
RecordFile read_record_file(std::u16string_view path);

}  // namespace kovra
