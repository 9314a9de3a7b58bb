// A ready folder that lost files of its package gets them back. The package's entry records are
// walked without inflating anything to find an entry missing from the folder, or a guarded one
// (is_guarded_entry: the interpreter's own files, what kovra-pack generated) of the wrong size or
// with a folder in its place; then, once the payload's fingerprint has matched, those entries
// alone are unpacked again, each beside its path under a name of this process and renamed into
// place, a damaged one renamed aside first. Any other file that exists is never touched: it is
// the application's business (it may rewrite a file it shipped).
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "package/fingerprint.h"

namespace kovra {

// True when the folder lacks the path of any entry, or holds a damaged guarded one; `stop` ends
// the walk early. A package that
// cannot be read counts as whole: the start went ahead without its entries, and only a cold
// start has anything to report about them.
bool lacks_entries(std::u16string_view own_path, std::u16string_view folder, const std::atomic<bool>& stop);

// Every entry whose path the folder lacks, or whose guarded file is damaged, written back: the payload is first read whole and its
// fingerprint compared (nothing is written when they differ), then each missing entry is
// unpacked to its path's staging name for `process_id` and renamed to its path, which replaces
// nothing that has come back meanwhile. False when the fingerprint differs or any step failed;
// `stop` ends it between entries.
bool restore_missing_entries(std::u16string_view own_path, std::u16string_view folder, const Fingerprint& fingerprint,
                             std::uint32_t process_id, const std::atomic<bool>& stop);

}  // namespace kovra
