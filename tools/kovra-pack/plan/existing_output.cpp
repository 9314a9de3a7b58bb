// Comparing inputs with the outputs by file identity, never by spelling.
#include "plan/existing_output.h"

#include <string>
#include <system_error>

#include "launcher/package_file.h"
#include "platform/file_io.h"

namespace kovra::pack {
namespace fs = std::filesystem;
namespace {

// A bill of materials kovra-pack wrote: a JSON object whose first member says CycloneDX.
bool is_bill_of_materials(const std::vector<std::uint8_t>& bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::size_t open = text.find_first_not_of(" \t\r\n");
  if (open == std::string_view::npos || text[open] != '{') return false;
  const std::size_t key = text.find_first_not_of(" \t\r\n", open + 1);
  // The format must be named within 64 bytes of the first key, so a file that mentions CycloneDX
  // only further on is not taken for a bill of materials. Near the end of the text substr gives
  // just what is left.
  return key != std::string_view::npos && text.substr(key).starts_with("\"bomFormat\"") &&
         text.substr(key, 64).find("\"CycloneDX\"") != std::string_view::npos;
}

}  // namespace

ExistingOutput::ExistingOutput(fs::path output, OutputKind kind) : path_(std::move(output)), kind_(kind) {
  std::error_code error;
  // On this return file_ stays empty, and is() then answers false for every path. A missing output
  // is thus no error.
  if (!fs::is_regular_file(path_, error)) return;
  size_ = fs::file_size(path_, error);
  if (error) return;
  file_ = file_identity(path_);
  // A bare name such as out.exe has an empty parent path, which stands for the current folder.
  fs::path folder = path_.parent_path();
  folder_ = file_identity(folder.empty() ? fs::path(".") : folder);
}

bool ExistingOutput::is(const fs::path& path, std::optional<std::uint64_t> size) const {
  // One file cannot have two sizes, so a differing size settles the matter without asking for the
  // identity.
  if (!file_ || (size && *size != size_)) return false;
  return file_identity(path) == file_;
}

bool ExistingOutput::is_earlier_output(const fs::path& path, std::uint64_t size) const {
  if (!is(path, size)) return false;
  // The same file under another name or in another folder (a hard link) is an input as any other.
  fs::path folder = path.parent_path();
  if (!folder_ || file_identity(folder.empty() ? fs::path(".") : folder) != folder_) return false;
  // Read only once the identity and the folder agree, so walking a large input folder does not
  // read each file whole. A file that cannot be read does not count as an earlier output.
  auto bytes = read_whole_file(path_);
  if (!bytes) return false;
  return kind_ == OutputKind::Program ? carries_package(*bytes) : is_bill_of_materials(*bytes);
}

Outcome<void> ExistingOutput::check_input(const fs::path& input, std::string_view what,
                                          std::optional<std::uint64_t> size) const {
  // An empty Outcome is success: the input is some other file, or no output stands there yet.
  if (!is(input, size)) return {};
  return failure(std::string(kind_ == OutputKind::Program ? "output " : "--sbom ") + shown_path(path_) +
                 " is the same file as " + std::string(what) + " " + shown_path(input) + ", which writing it would destroy");
}

// The kind is left to its default, Program.
BuildOutputs::BuildOutputs(const BuildOptions& options) : program_(path_from_utf8(options.output)) {
  if (options.sbom) sbom_.emplace(path_from_utf8(*options.sbom), OutputKind::BillOfMaterials);
}

std::optional<std::string> BuildOutputs::earlier_output_note(const fs::path& path, std::uint64_t size) const {
  if (program_.is_earlier_output(path, size)) {
    return "left out " + shown_path(path) + ": it is this build's output, from an earlier build";
  }
  if (sbom_ && sbom_->is_earlier_output(path, size)) {
    return "left out " + shown_path(path) + ": it is this build's bill of materials, from an earlier build";
  }
  return std::nullopt;
}

Outcome<void> BuildOutputs::check_input(const fs::path& input, std::string_view what,
                                        std::optional<std::uint64_t> size) const {
  auto distinct = program_.check_input(input, what, size);
  // The bill of materials is checked only when the program's check passed, so the first refusal is
  // the one returned.
  if (distinct && sbom_) distinct = sbom_->check_input(input, what, size);
  return distinct;
}

}  // namespace kovra::pack
