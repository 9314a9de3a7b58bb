// A planned entry's bytes: a file read whole, or whatever its own source hands out.
#include "python-inputs/planned_entry.h"

#include "platform/file_io.h"

namespace kovra::pack {

Outcome<std::vector<std::uint8_t>> read_content(const PlannedEntry& entry) {
  return entry.content ? entry.content() : read_whole_file(entry.source);
}

}  // namespace kovra::pack
