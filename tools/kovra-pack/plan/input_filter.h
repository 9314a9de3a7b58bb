// What is left out of the package: from input folders, Python's byte-code caches and
// version-control folders, which no program needs at run time; from every input, the package
// paths an --exclude pattern matches.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "plan/collect.h"

namespace kovra::pack {

// Counts what the walk of the input folders has left out.
class InputFilter {
 public:
  // A folder met in an input folder, by its own name: __pycache__, .git, .hg and .svn go whole.
  bool leaves_out_folder(std::string_view name);
  // A file met in an input folder, by its own name: *.pyc and *.pyo go.
  bool leaves_out_file(std::string_view name);
  // One line counting what was left out; empty when nothing was.
  std::string note() const;

 private:
  std::size_t cache_folders_ = 0;
  std::size_t version_control_folders_ = 0;
  std::size_t compiled_files_ = 0;
};

// A pattern matches a package path as Python's fnmatch does: "*" any characters ("/"
// included), "?" one character, "[abc]", "[a-z]" and "[!abc]" one of a set or not. A pattern
// that matches a folder's path leaves out everything below it too.
bool glob_matches(std::string_view pattern, std::string_view path);

// Removes the entries that any pattern matches, and returns their paths, sorted; the
// patterns that matched no entry go to unmatched.
std::vector<std::string> remove_excluded(std::vector<PlannedEntry>& entries, const std::vector<std::string>& patterns,
                                         std::vector<std::string>* unmatched = nullptr);

}  // namespace kovra::pack
