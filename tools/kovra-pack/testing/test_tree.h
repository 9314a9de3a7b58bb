// Test helpers for the packer's native tests: a temporary folder, files in it, and running
// kovra-pack as a function with its output captured.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kovra::pack::test {

class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path operator/(const std::string& relative) const { return root_ / relative; }
  std::string str(const std::string& relative) const { return (root_ / relative).string(); }

  // Writes the file, creating its folders.
  void write(const std::string& relative, const std::string& bytes) const;
  // A minimal stand-in for a launcher executable: "MZ" and some bytes.
  std::string fake_launcher(const std::string& relative = "launcher.exe") const;
  // A python folder holding python.exe, pythonw.exe and the python38.dll they need.
  std::string python_folder(const std::string& relative = "python-dist") const;

 private:
  std::filesystem::path root_;
};

std::string read_file(const std::filesystem::path& path);
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);
// Relative paths of everything below folder, sorted, "/" between pieces.
std::vector<std::string> list_tree(const std::filesystem::path& folder);
// Bytes that no compressor shrinks, the same on every run.
std::string incompressible(std::size_t size, std::uint32_t seed);

struct RunOutput {
  int status = 0;
  std::string out;
  std::string err;
};
RunOutput run(const std::vector<std::string>& args);

}  // namespace kovra::pack::test
