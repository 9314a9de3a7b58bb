// The Linux CPython versions that pyenv has, for the tests that run the packed bootstrap under
// each of them, and a command's output captured.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/test_tree.h"

namespace kovra::pack::test {

struct PyenvPython {
  std::string minor;  // "3.12"
  std::string full;   // "3.12.1"; empty with the path when pyenv has none of that minor version
  std::string path;   // its bin/python
};

// CPython 3.FIRST to 3.13, the newest release of each minor version that pyenv has.
inline std::vector<PyenvPython> pyenv_pythons(int first) {
  namespace fs = std::filesystem;
  std::string root;
  if (const char* set = std::getenv("PYENV_ROOT"))
    root = set;
  else if (const char* home = std::getenv("HOME"))
    root = std::string(home) + "/.pyenv";
  std::vector<PyenvPython> found;
  for (int minor = first; minor <= 13; ++minor) {
    PyenvPython python{"3." + std::to_string(minor), "", ""};
    int best = -1;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(root + "/versions", error)) {
      const std::string name = item.path().filename().string();
      const std::string patch = name.substr(std::min(name.size(), python.minor.size() + 1));
      if (!name.starts_with(python.minor + ".") || patch.empty() ||
          patch.find_first_not_of("0123456789") != std::string::npos || !fs::exists(item.path() / "bin/python")) {
        continue;
      }
      if (std::stoi(patch) > best)
        best = std::stoi(patch), python.full = name, python.path = (item.path() / "bin/python").string();
    }
    found.push_back(python);
  }
  return found;
}

// A command's standard output and error, apart.
struct Ran {
  int status = -1;
  std::string out, err;
};
inline Ran run_command(const TempTree& tree, const std::string& command) {
  Ran ran;
  std::FILE* pipe = popen((command + " 2>" + tree.str("stderr.txt")).c_str(), "r");
  if (pipe == nullptr) return ran;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) ran.out.append(buffer, got);
  ran.status = pclose(pipe);
  ran.err = read_file(tree / "stderr.txt");
  return ran;
}

}  // namespace kovra::pack::test
