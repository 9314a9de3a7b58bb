// The resource section of a PE image: its tree read out, and a new tree written in.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "package/pe_image.h"
#include "pe-image/resource_tree.h"

namespace kovra::pe {

// The image's resources; an empty tree for an image without a resource directory.
std::expected<ResourceTree, std::string> read_image_resources(std::span<const std::uint8_t> image);

// The image with its resource section rebuilt to hold `tree`. Every byte outside the resource
// section stays as it was, save the header fields that describe the layout (section table,
// SizeOfImage, SizeOfInitializedData, the resource and relocation directories, CheckSum):
// - a tree that fits is written in the section's own place;
// - a larger one grows the section, and the sections after it move up behind it, which only
//   the base relocation section may do: nothing but its directory entry refers to it;
// - an image without resources gets a new section, before a trailing relocation section.
// Anything else (other sections after the resources, bytes after the last section, no room
// for another section header) is refused with a message.
// The CheckSum is stamped for the image as returned.
std::expected<Bytes, std::string> write_image_resources(std::span<const std::uint8_t> image, const ResourceTree& tree);

// The same two for an image whose headers `pe` holds, read once by the caller. The writer then
// leaves the CheckSum to the caller, who sums the final file.
std::expected<ResourceTree, std::string> read_image_resources(std::span<const std::uint8_t> image, const PeImage& pe);
std::expected<Bytes, std::string> write_image_resources(std::span<const std::uint8_t> image, const PeImage& pe,
                                                        const ResourceTree& tree);

}  // namespace kovra::pe
