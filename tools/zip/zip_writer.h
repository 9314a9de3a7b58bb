// Writing a zip archive whole in memory, as the module archive is: the same members give the
// same bytes, and no ZIP64 records are written.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kovra::zip {

struct MemberContent {
  std::string name;  // UTF-8, "/" between pieces
  std::vector<std::uint8_t> content;
};

// Whether members of these counts fit an archive without ZIP64 records: at most 65,535 of them,
// and every size and offset below 4 GiB even if nothing compressed.
bool fits_without_zip64(std::uint64_t count, std::uint64_t name_bytes, std::uint64_t content_bytes);

// The members in that order, each stored or deflated at `level`, whichever is shorter, with a
// fixed time and UTF-8 names; nothing where they do not fit without ZIP64.
std::optional<std::vector<std::uint8_t>> write_zip(std::span<const MemberContent> members, int level);

}  // namespace kovra::zip
