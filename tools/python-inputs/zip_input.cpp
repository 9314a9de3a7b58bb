// Opening zip inputs and making entries of their members.
#include "python-inputs/zip_input.h"

#include "platform/file_io.h"
#include "platform/platform.h"

namespace kovra::pack {

// Reads an archive and its directory once and shares them, read-only, among the entries made of
// its members, so that an entry can decompress its bytes long after the archive was opened.
Outcome<std::shared_ptr<const ZipInput>> open_zip_input(const std::filesystem::path& path, std::string_view what) {
  auto bytes = read_whole_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  auto members = zip::read_zip_directory(*bytes);
  if (!members) return failure(std::string(what) + " " + shown_path(path) + ": " + members.error().message);
  return std::make_shared<const ZipInput>(ZipInput{path, std::move(*bytes), std::move(*members)});
}

PlannedEntry zip_member_entry(const std::shared_ptr<const ZipInput>& archive, const zip::ZipMember& member,
                              std::string package_path) {
  PlannedEntry entry{std::move(package_path), archive->path / path_from_utf8(member.name), member.size, {}};
  // The shared pointer is captured by value and keeps the archive's bytes alive; the member is
  // copied too, so the caller's reference may end before the content is read.
  entry.content = [archive, member]() -> Outcome<std::vector<std::uint8_t>> {
    auto content = zip::read_zip_member(archive->bytes, member);
    if (!content) return failure(shown_path(archive->path) + ": " + content.error().message);
    return std::move(*content);
  };
  return entry;
}

}  // namespace kovra::pack
