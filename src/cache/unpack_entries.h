// Phase 4's writing of every entry into the staging folder: the package is read once, in order,
// on the calling thread, and the entries are inflated and written by a few worker threads.
// Whatever fails, the result is the one of writing the entries one after the other: the first
// failing entry in package order, with its error.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>

#include "base/io_error.h"
#include "package/package.h"

namespace kovra {

// How far an unpack has come, for a sign of life: the stored bytes of the entries written so
// far, which reach the payload's size at the end.
struct UnpackProgress {
  std::atomic<std::uint64_t> done{0};
};

struct UnpackOptions {
  // The threads that inflate and write: 0 means one per core, at most 8; 1 (or one core, or no
  // thread that starts) means the calling thread does all the work, entry after entry.
  std::uint32_t workers = 0;
  // A test's stand-in for a system that refuses threads: only this many start.
  std::uint32_t threads_that_start = std::numeric_limits<std::uint32_t>::max();
  UnpackProgress* progress = nullptr;
};

// One entry's file written at `target` on the calling thread, its stored bytes read from the
// payload as they are needed. `last_parent` is the parent folder the call before made, which is
// not made again.
Result<void> unpack_entry(const std::u16string& target, PayloadSource& payload, const PackageEntry& entry,
                          std::u16string& last_parent);

// Every entry written below the staging folder, which exists; gives where the last record ends,
// for the fingerprint's check. The ready marker is the caller's to write.
Result<PayloadCursor> unpack_entries(const std::u16string& staging, const LoadedPackage& package,
                                     const UnpackOptions& options);

}  // namespace kovra
