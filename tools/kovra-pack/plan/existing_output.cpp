// Comparing inputs with the output by file identity, never by spelling.
#include "plan/existing_output.h"

#include <string>
#include <system_error>

#include "launcher/package_file.h"
#include "platform/file_io.h"

namespace kovra::pack {
namespace fs = std::filesystem;

ExistingOutput::ExistingOutput(fs::path output) : path_(std::move(output)) {
  std::error_code error;
  if (!fs::is_regular_file(path_, error)) return;
  size_ = fs::file_size(path_, error);
  if (error) return;
  file_ = file_identity(path_);
  fs::path folder = path_.parent_path();
  folder_ = file_identity(folder.empty() ? fs::path(".") : folder);
}

bool ExistingOutput::is(const fs::path& path, std::optional<std::uint64_t> size) const {
  if (!file_ || (size && *size != size_)) return false;
  return file_identity(path) == file_;
}

bool ExistingOutput::is_earlier_program(const fs::path& path, std::uint64_t size) const {
  if (!is(path, size)) return false;
  // The same file under another name or in another folder (a hard link) is an input as any other.
  fs::path folder = path.parent_path();
  if (!folder_ || file_identity(folder.empty() ? fs::path(".") : folder) != folder_) return false;
  auto bytes = read_whole_file(path_);
  return bytes && carries_package(*bytes);
}

Outcome<void> ExistingOutput::check_input(const fs::path& input, std::string_view what,
                                          std::optional<std::uint64_t> size) const {
  if (!is(input, size)) return {};
  return failure("output " + shown_path(path_) + " is the same file as " + std::string(what) + " " +
                 shown_path(input) + ", which writing it would destroy");
}

}  // namespace kovra::pack
