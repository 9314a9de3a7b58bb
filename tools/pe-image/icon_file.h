// A Windows .ico file read into its images, and the group icon resource that lists them.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace kovra::pe {

// One image with its directory entry as the .ico file gives it (0 as width or height is 256).
struct IconImage {
  std::uint8_t width = 0;
  std::uint8_t height = 0;
  std::uint8_t color_count = 0;
  std::uint8_t reserved = 0;
  std::uint16_t planes = 0;
  std::uint16_t bit_count = 0;
  std::vector<std::uint8_t> data;  // a PNG file or a bitmap without its file header
};

// The images in file order. Refused, with a message: a file that is not an icon, one without
// images, an image that lies past the end of the file or is neither PNG nor bitmap.
std::expected<std::vector<IconImage>, std::string> read_icon_file(std::span<const std::uint8_t> file);

// The RT_GROUP_ICON data for the images stored as RT_ICON first_id, first_id + 1, ...
std::vector<std::uint8_t> group_icon_data(const std::vector<IconImage>& images, std::uint16_t first_id);

}  // namespace kovra::pe
