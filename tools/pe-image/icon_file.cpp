// Reading .ico files: the 6-byte header, 16-byte directory entries, images at file offsets.
#include "pe-image/icon_file.h"

#include <algorithm>
#include <array>

#include "pe-image/byte_reader.h"

namespace kovra::pe {
namespace {

constexpr std::size_t kHeaderSize = 6;
constexpr std::size_t kEntrySize = 16;
constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::uint32_t kBitmapInfoHeaderSize = 40;


bool is_png(std::span<const std::uint8_t> data) {
  return data.size() >= kPngSignature.size() && std::equal(kPngSignature.begin(), kPngSignature.end(), data.begin());
}

// Every bitmap in an icon starts with its BITMAPINFOHEADER (or a later, larger one).
bool is_bitmap(std::span<const std::uint8_t> data) {
  return data.size() >= kBitmapInfoHeaderSize && u32_at(data, 0) >= kBitmapInfoHeaderSize &&
         u32_at(data, 0) <= data.size();
}

void put_u16(std::vector<std::uint8_t>& out, std::uint32_t value) { append_le(out, value, 2); }

}  // namespace

std::expected<std::vector<IconImage>, std::string> read_icon_file(std::span<const std::uint8_t> file) {
  // Type 1 is an icon; 2 would be a cursor, whose entries mean something else.
  if (file.size() < kHeaderSize || u16_at(file, 0) != 0 || u16_at(file, 2) != 1) {
    return std::unexpected("is not an icon file");
  }
  const std::size_t count = u16_at(file, 4);
  if (count == 0) return std::unexpected("holds no images");
  if (file.size() < kHeaderSize + count * kEntrySize) return std::unexpected("ends inside its image directory");
  std::vector<IconImage> images;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kHeaderSize + i * kEntrySize;
    const std::uint64_t size = u32_at(file, at + 8);
    const std::uint64_t offset = u32_at(file, at + 12);
    const std::string which = "image " + std::to_string(i + 1);
    if (size == 0 || offset > file.size() || size > file.size() - offset) {
      return std::unexpected(which + " lies past the end of the file");
    }
    const auto data = file.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
    if (!is_png(data) && !is_bitmap(data)) return std::unexpected(which + " is neither PNG nor a bitmap");
    images.push_back({file[at], file[at + 1], file[at + 2], file[at + 3], static_cast<std::uint16_t>(u16_at(file, at + 4)),
                      static_cast<std::uint16_t>(u16_at(file, at + 6)), {data.begin(), data.end()}});
  }
  return images;
}

std::vector<std::uint8_t> group_icon_data(const std::vector<IconImage>& images, std::uint16_t first_id) {
  std::vector<std::uint8_t> out;
  put_u16(out, 0);
  put_u16(out, 1);
  put_u16(out, static_cast<std::uint32_t>(images.size()));
  // The .ico entry, with the image's resource id in place of its 32-bit file offset.
  for (std::size_t i = 0; i < images.size(); ++i) {
    const IconImage& image = images[i];
    out.insert(out.end(), {image.width, image.height, image.color_count, image.reserved});
    put_u16(out, image.planes);
    put_u16(out, image.bit_count);
    const auto size = static_cast<std::uint32_t>(image.data.size());
    put_u16(out, size & 0xffff);
    put_u16(out, size >> 16);
    put_u16(out, static_cast<std::uint32_t>(first_id + i));
  }
  return out;
}

}  // namespace kovra::pe
