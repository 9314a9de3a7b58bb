// The packer tests' temporary folders and captured runs.
#include "testing/test_tree.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "program/kovra_pack.h"

namespace kovra::pack::test {
namespace fs = std::filesystem;

TempTree::TempTree() {
  // The process id keeps parallel test processes apart and the counter keeps trees within one
  // process apart: process 4242 gets names ending in 4242-0, then 4242-1.
  static int counter = 0;
  root_ = fs::temp_directory_path() /
          ("kovra-pack-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  // A crashed run may have left a folder behind under a process id that is now in use again.
  fs::remove_all(root_);
  fs::create_directories(root_);
}

TempTree::~TempTree() {
  std::error_code ignored;
  // The overload with an error code keeps a failed deletion from throwing out of the destructor.
  fs::remove_all(root_, ignored);
}

void TempTree::write(const std::string& relative, const std::string& bytes) const {
  fs::path path = root_ / relative;
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state, so this one check reports that too.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string TempTree::fake_launcher(const std::string& relative) const {
  write(relative, "MZ fake launcher program bytes");
  return str(relative);
}

std::string TempTree::python_folder(const std::string& relative) const {
  write(relative + "/python.exe", "MZ console interpreter");
  write(relative + "/pythonw.exe", "MZ gui interpreter");
  write(relative + "/python38.dll", "MZ interpreter library");
  // The long run of one letter gives a file of 2012 bytes that compresses well, the opposite of
  // what incompressible makes.
  write(relative + "/Lib/os.py", std::string(2000, 'o') + "\nimport sys\n");
  return str(relative);
}

// A missing file reads as an empty string, so a test that expects empty content must check
// separately that the file exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::string text = read_file(path);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::vector<std::string> list_tree(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    // Folders are listed as well as files, relative to the root and with "/" as separator.
    out.push_back(item.path().lexically_relative(folder).generic_string());
  }
  // Directory iteration has no specified order, so sorting is what lets tests compare whole lists.
  std::sort(out.begin(), out.end());
  return out;
}

// The standard fixes mt19937's sequence for a given seed, so the same size and seed give the same
// bytes on every run. Each character keeps the low eight bits of one draw.
std::string incompressible(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

RunOutput run(const std::vector<std::string>& args) {
  RunOutput result;
  // Both callbacks append to result by reference, so repeated writes add up in order. The false
  // says that the error side is not a terminal.
  Console console{[&](std::string_view text) { result.out += text; }, [&](std::string_view text) { result.err += text; },
                  false};
  result.status = run_kovra_pack(args, console);
  return result;
}

}  // namespace kovra::pack::test
