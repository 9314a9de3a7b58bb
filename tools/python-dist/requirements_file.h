// Requirements files in the form pip reads ("-r requirements.txt"): one requirement a line, with
// comments, line continuations and per-requirement hashes. What says where pip fetches from is
// ignored, with a note; what would need more than a wheelhouse (editables, URLs, constraints,
// other files) is refused, naming the line.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kovra::python {

struct RequirementLine {
  std::string text;                 // the requirement string, its options taken off
  std::vector<std::string> hashes;  // "sha256:HEX" each, the algorithm lower case
  std::size_t line = 0;             // where it begins, from 1
};

struct RequirementsFile {
  std::vector<RequirementLine> requirements;
  bool require_hashes = false;      // --require-hashes: every requirement needs a hash
  std::vector<std::string> notes;   // options ignored, one line each
};

// shown names the file in messages ("requirements.txt"); a refusal reads "requirements.txt:4: ...".
std::expected<RequirementsFile, std::string> parse_requirements_file(std::string_view text, std::string_view shown);

}  // namespace kovra::python
