// Test helper: zip archives written by Python's own zipfile (/usr/bin/python3), so that the
// packer's tests read archives that no code of ours wrote.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kovra::pack::test {

struct ZipFileMember {
  std::string name;  // as stored, UTF-8; zipfile keeps it as given ("../x" included)
  std::string content;
};

// Writes the archive with deflated members; false when /usr/bin/python3 is missing or fails.
bool make_zip(const std::filesystem::path& path, const std::vector<ZipFileMember>& members);

}  // namespace kovra::pack::test
