// .ico files: the images and their directory entries, the group icon made from them, and the
// files refused.
#include "pe-image/icon_file.h"

#include <gtest/gtest.h>

#include <string>

namespace kovra::pe {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the low count bytes of value, lowest first: 40 in 4 bytes becomes 28 00 00 00 in hex.
void le(Bytes& out, std::uint64_t value, int count) {
  for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// 8 signature bytes and 17 more make 25, the size the group test expects and one less than the
// size that runs past the end below.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR-and-the-rest";
// Needs a size of at least 4. The explicit length in the replacement keeps its zero bytes, which a
// plain C string would lose.
std::string bitmap(std::size_t size) {
  std::string out(size, 'b');
  out.replace(0, 4, std::string("\x28\0\0\0", 4));  // BITMAPINFOHEADER's own size, 40
  return out;
}

// offset and size can be set to false values. They are 64-bit and signed so that any 32-bit field
// value fits beside the -1 default.
struct Entry {
  std::uint8_t width, height;
  std::uint16_t bit_count;
  std::string data;
  std::int64_t offset = -1;  // -1: where it is written
  std::int64_t size = -1;    // -1: its data's size
};

Bytes icon_file(const std::vector<Entry>& entries, std::uint16_t type = 1) {
  Bytes out;
  le(out, 0, 2);
  le(out, type, 2);
  le(out, entries.size(), 2);
  // The first image follows the directory: at 22 for one entry, at 38 for two.
  std::size_t at = 6 + 16 * entries.size();
  for (const Entry& e : entries) {
    out.insert(out.end(), {e.width, e.height, 0, 0});
    le(out, 1, 2);
    le(out, e.bit_count, 2);
    le(out, e.size >= 0 ? e.size : static_cast<std::int64_t>(e.data.size()), 4);
    le(out, e.offset >= 0 ? e.offset : static_cast<std::int64_t>(at), 4);
    // Advances by the real data size even when the entry states another, so one false size does
    // not move the images after it.
    at += e.data.size();
  }
  for (const Entry& e : entries) out.insert(out.end(), e.data.begin(), e.data.end());
  return out;
}

TEST(IconFile, ReadsPngAndBitmapImagesAndMakesTheirGroup) {
  auto images = read_icon_file(icon_file({{0, 0, 32, kPng}, {16, 16, 8, bitmap(48)}}));
  ASSERT_TRUE(images) << images.error();
  ASSERT_EQ(images->size(), 2u);
  EXPECT_EQ((*images)[0].width, 0);  // 256
  EXPECT_EQ(std::string((*images)[0].data.begin(), (*images)[0].data.end()), kPng);
  EXPECT_EQ((*images)[1].bit_count, 8);
  EXPECT_EQ((*images)[1].data.size(), 48u);
  // The first id is 5, so the entries end in 5 and 6 where the file had its offsets. The sizes are
  // 25 and 48.
  const Bytes group = {0, 0, 1, 0, 2, 0,
                       0, 0, 0, 0, 1, 0, 32, 0, 25, 0, 0, 0, 5, 0,
                       16, 16, 0, 0, 1, 0, 8, 0, 48, 0, 0, 0, 6, 0};
  EXPECT_EQ(group_icon_data(*images, 5), group);
}

// The wrapping case adds up to 0x10 in 32 bits, which would seem to lie inside the file; the
// reader must compare without that sum. The GIF text is longer than 40 bytes, so its length alone
// cannot be why it is refused. The oversized bitmap header claims 255 bytes in an image of 44.
TEST(IconFile, RefusesWhatIsNoIcon) {
  const std::string png = kPng;
  struct Case {
    const char* what;
    Bytes file;
    std::string message;
  } cases[] = {
      {"too short", {0, 0, 1, 0}, "is not an icon file"},
      {"a cursor", icon_file({{16, 16, 32, png}}, 2), "is not an icon file"},
      {"a PNG file", Bytes(png.begin(), png.end()), "is not an icon file"},
      {"no images", icon_file({}), "holds no images"},
      {"directory cut short", [] { Bytes f = icon_file({{16, 16, 32, bitmap(40)}}); f.resize(12); return f; }(),
       "ends inside its image directory"},
      {"offset past the end", icon_file({{16, 16, 32, png, 5000}}), "image 1 lies past the end of the file"},
      {"size past the end", icon_file({{16, 16, 32, png, -1, 26}}), "image 1 lies past the end of the file"},
      {"offset and size wrap", icon_file({{16, 16, 32, png, 0xFFFFFFF0, 0x20}}), "image 1 lies past the end of the file"},
      {"empty image", icon_file({{16, 16, 32, png}, {16, 16, 32, png, -1, 0}}), "image 2 lies past the end of the file"},
      {"a GIF inside", icon_file({{16, 16, 32, "GIF89a and more bytes than forty, to be sure of it."}}),
       "image 1 is neither PNG nor a bitmap"},
      {"bitmap header larger than the image", icon_file({{16, 16, 32, std::string("\xFF\0\0\0", 4) + bitmap(40)}}),
       "image 1 is neither PNG nor a bitmap"},
  };
  for (const Case& c : cases) {
    auto images = read_icon_file(c.file);
    // Stops the test on an accepted file, because error() may only be called when there is no
    // value.
    ASSERT_FALSE(images) << c.what;
    EXPECT_EQ(images.error(), c.message) << c.what;
  }
}

}  // namespace
}  // namespace kovra::pe
