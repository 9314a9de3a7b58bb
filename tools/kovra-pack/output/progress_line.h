// The line kovra-pack redraws on a terminal while it compresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kovra::pack {

// "\rkovra-pack: compressing 1204/3012 files, 21.5/60.2 MB", ending the line once all are done.
std::string compress_progress(std::size_t files_done, std::size_t files, std::uint64_t bytes_done, std::uint64_t bytes);

}  // namespace kovra::pack
