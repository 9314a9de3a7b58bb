// Opening a package file: the trailer where the launcher finds it, then the payload header.
#include "launcher/package_file.h"

#include <algorithm>
#include <span>

#include "base/unicode.h"
#include "cache/inflate.h"
#include "launcher/launcher_text.h"
#include "pe-image/resource_section.h"
#include "platform/file_io.h"
#include "platform/platform.h"

namespace kovra::pack {
namespace {

// The settings resource of the launcher image in front of the package, as the launcher's own
// lookup finds it: RCDATA of that name, any language. An image whose resources cannot be read
// carries none, as a launcher built without them does.
Result<ProgramSettings> settings_of(std::span<const std::uint8_t> image) {
  auto tree = pe::read_image_resources(image);
  if (!tree) return ProgramSettings{};
  const std::u16string name = utf8_to_utf16(kSettingsResourceName);
  for (const pe::Resource& resource : *tree) {
    if (resource.type == pe::ResourceId::of(pe::kRawDataType) && resource.name.named && resource.name.text == name) {
      return parse_program_settings(std::string_view(reinterpret_cast<const char*>(resource.data.data()), resource.data.size()));
    }
  }
  return ProgramSettings{};
}

}  // namespace

Outcome<OpenedPackage> open_package(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  auto damaged = [&](const IoError& error) { return failure(shown_path(path) + ": " + launcher_error_text(error)); };
  if (bytes->size() < kTrailerSize) return damaged(IoError::from_kind(ErrorKind::InvalidData));
  const PackageEnd end = package_end_of(*bytes);
  const std::size_t trailer_end = static_cast<std::size_t>(end.trailer_end);
  std::span<const std::uint8_t, kTrailerSize> tail(bytes->data() + trailer_end - kTrailerSize, kTrailerSize);
  auto trailer = decode_trailer(tail, trailer_end);
  if (!trailer) return damaged(trailer.error());
  auto settings = settings_of(std::span<const std::uint8_t>(bytes->data(), static_cast<std::size_t>(trailer->payload_offset)));
  if (!settings) return failure(shown_path(path) + ": settings: " + launcher_error_text(settings.error()));
  auto bill = stored_bill_of_materials(std::span<const std::uint8_t>(bytes->data(), static_cast<std::size_t>(trailer->payload_offset)));
  if (!bill) return failure(shown_path(path) + ": " + bill.error().message);
  ByteBuffer payload;
  std::size_t payload_size = trailer_end - kTrailerSize - static_cast<std::size_t>(trailer->payload_offset);
  if (!payload.try_append(bytes->data() + trailer->payload_offset, payload_size)) {
    return damaged(IoError::from_kind(ErrorKind::OutOfMemory));
  }
  const std::uint64_t file_size = bytes->size();
  bytes->clear();
  bytes->shrink_to_fit();
  auto loaded = decode_payload(std::move(payload));
  if (!loaded) return damaged(loaded.error());
  OpenedPackage opened;
  opened.file_size = file_size;
  opened.payload_offset = trailer->payload_offset;
  opened.end = end;
  opened.settings = std::move(*settings);
  opened.bill_of_materials = std::move(*bill);
  opened.package = std::move(*loaded);
  return opened;
}

namespace {

bool trailer_magic_before(std::span<const std::uint8_t> file, std::uint64_t end) {
  return end >= kTrailerSize && std::equal(kTrailerMagic.begin(), kTrailerMagic.end(), file.begin() + (end - 8));
}

}  // namespace

bool carries_package(std::span<const std::uint8_t> file) {
  return trailer_magic_before(file, package_end_of(file).trailer_end);
}

bool carries_package(std::span<const std::uint8_t> file, const PeImage* image) {
  return trailer_magic_before(file, package_end_of(file, image).trailer_end);
}

Result<std::vector<std::uint8_t>> decode_entry(const PackageEntry& entry) {
  auto decoded = decode_entry_data(entry.data, entry.content_size, entry.stored_size);
  if (!decoded) return fail(decoded.error());
  return std::vector<std::uint8_t>(decoded->bytes.begin(), decoded->bytes.end());
}

Outcome<std::optional<std::string>> stored_bill_of_materials(std::span<const std::uint8_t> image) {
  auto tree = pe::read_image_resources(image);
  if (!tree) return std::nullopt;
  const std::u16string name = utf8_to_utf16(kBillOfMaterialsResourceName);
  for (const pe::Resource& resource : *tree) {
    if (resource.type != pe::ResourceId::of(pe::kRawDataType) || !resource.name.named || resource.name.text != name) continue;
    auto inflated = inflate_raw(resource.data);
    if (!inflated) return failure("its bill of materials does not decompress");
    return std::string(reinterpret_cast<const char*>(inflated->bytes().data()), inflated->bytes().size());
  }
  return std::nullopt;
}

}  // namespace kovra::pack
