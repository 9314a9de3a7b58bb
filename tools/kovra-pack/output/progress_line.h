// The line kovra-pack redraws on a terminal while it compresses, and sizes as its messages show them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kovra::pack {

// "\rkovra-pack: compressing 1204/3012 files, 21.5/60.2 MB", ending the line once all are done.
std::string compress_progress(std::size_t files_done, std::size_t files, std::uint64_t bytes_done, std::uint64_t bytes);

// The sizes of one message, all in the unit its largest calls for ("21.5 MB packed into 9.5 MB",
// "812 bytes packed into 403 bytes"): kB from 10,000 bytes, MB from 1,000,000, one decimal.
std::vector<std::string> shown_sizes(std::span<const std::uint64_t> sizes);

}  // namespace kovra::pack
