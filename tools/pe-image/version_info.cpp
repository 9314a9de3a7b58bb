// Writing VS_VERSIONINFO: nested blocks of length, value length, type, key and value, each
// child starting on a 4-byte boundary; a block's length covers its children.
#include "pe-image/version_info.h"

#include <charconv>

#include "pe-image/byte_reader.h"
#include "pe-image/byte_writer.h"

namespace kovra::pe {
namespace {

constexpr std::uint32_t kFixedSignature = 0xFEEF04BD;
constexpr std::uint32_t kFixedStructVersion = 0x00010000;
constexpr std::uint32_t kFileFlagsMask = 0x3F;
constexpr std::uint32_t kOsNtWindows32 = 0x00040004;
constexpr std::uint32_t kFileTypeApp = 1;
constexpr std::uint16_t kBinary = 0;
constexpr std::uint16_t kText = 1;
constexpr std::uint32_t kTranslation = 0x0409 | (1200u << 16);  // US English, UTF-16

class BlockWriter : public ByteWriter {
 public:
  void text(std::u16string_view text) {
    for (char16_t unit : text) u16(unit);
    u16(0);
  }
  void align() { ByteWriter::align(4); }

  // Starts a block; returns where its length goes, filled by end().
  std::size_t begin(std::u16string_view key, std::uint32_t value_length, std::uint16_t type) {
    align();
    const std::size_t start = bytes_.size();
    u16(0);
    u16(value_length);
    u16(type);
    text(key);
    align();
    return start;
  }
  void end(std::size_t start) {
    const std::size_t length = bytes_.size() - start;
    put_le(bytes_, start, length, 2);
  }
};

std::uint32_t high(const VersionNumbers& v) { return std::uint32_t{v[0]} << 16 | v[1]; }
std::uint32_t low(const VersionNumbers& v) { return std::uint32_t{v[2]} << 16 | v[3]; }

void fixed_file_info(BlockWriter& out, const VersionInfo& info) {
  out.u32(kFixedSignature);
  out.u32(kFixedStructVersion);
  out.u32(high(info.file_version));
  out.u32(low(info.file_version));
  out.u32(high(info.product_version));
  out.u32(low(info.product_version));
  out.u32(kFileFlagsMask);
  out.u32(0);  // flags: not a debug, patched or pre-release build
  out.u32(kOsNtWindows32);
  out.u32(kFileTypeApp);
  out.u32(0);  // subtype
  out.u32(0);  // date: none, so that two builds give the same bytes
  out.u32(0);
}

// One block of the tree as read: its key, its value's bytes and its children's bytes.
struct Block {
  std::u16string key;
  std::span<const std::uint8_t> children;
  std::span<const std::uint8_t> to_end;  // from the value to the block's end
  std::size_t length = 0;  // to the next sibling, before alignment
};

std::size_t aligned(std::size_t at) { return (at + 3) & ~std::size_t{3}; }

// A UTF-16 text up to its NUL or the end of the bytes; `at` moves past the NUL.
std::u16string read_text(std::span<const std::uint8_t> bytes, std::size_t& at) {
  std::u16string text;
  for (; at + 2 <= bytes.size(); at += 2) {
    const auto unit = static_cast<char16_t>(u16_at(bytes, at));
    if (unit == 0) {
      at += 2;
      break;
    }
    text += unit;
  }
  return text;
}

// A text value's length counts characters and a binary one's bytes; writers disagree on which a
// string's is, so a string is read from to_end instead.
std::optional<Block> read_block(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 6) return std::nullopt;
  const std::size_t length = u16_at(bytes, 0);
  const std::size_t value_length = u16_at(bytes, 2);
  const bool text = u16_at(bytes, 4) == kText;
  if (length < 6 || length > bytes.size()) return std::nullopt;
  bytes = bytes.first(length);
  Block block;
  block.length = length;
  std::size_t at = 6;
  block.key = read_text(bytes, at);
  const std::size_t value_at = std::min(aligned(at), length);
  const std::size_t value_end = std::min(value_at + value_length * (text ? 2 : 1), length);
  block.to_end = bytes.subspan(value_at);
  const std::size_t children_at = std::min(aligned(value_end), length);
  block.children = bytes.subspan(children_at);
  return block;
}

// The blocks directly inside `bytes`, each starting on a 4-byte boundary.
std::vector<Block> child_blocks(std::span<const std::uint8_t> bytes) {
  std::vector<Block> out;
  for (std::size_t at = 0; at < bytes.size();) {
    auto block = read_block(bytes.subspan(at));
    if (!block) break;
    at = aligned(at + block->length);
    out.push_back(std::move(*block));
    if (at > bytes.size()) break;
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::u16string, std::u16string>> read_version_strings(std::span<const std::uint8_t> data) {
  std::vector<std::pair<std::u16string, std::u16string>> strings;
  auto root = read_block(data);
  if (!root) return strings;
  for (const Block& file_info : child_blocks(root->children)) {
    if (file_info.key != u"StringFileInfo") continue;
    const std::vector<Block> tables = child_blocks(file_info.children);
    if (tables.empty()) continue;
    for (const Block& string : child_blocks(tables.front().children)) {
      std::size_t at = 0;
      strings.emplace_back(string.key, read_text(string.to_end, at));
    }
    break;
  }
  return strings;
}

std::optional<VersionNumbers> parse_version_numbers(std::string_view text) {
  VersionNumbers numbers{};
  std::size_t part = 0;
  while (true) {
    if (part == numbers.size()) return std::nullopt;
    std::size_t dot = text.find('.');
    std::string_view piece = text.substr(0, dot);
    unsigned value = 0;
    auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (piece.empty() || error != std::errc() || end != piece.data() + piece.size() || value > 0xffff) {
      return std::nullopt;
    }
    numbers[part++] = static_cast<std::uint16_t>(value);
    if (dot == std::string_view::npos) return numbers;
    text.remove_prefix(dot + 1);
  }
}

std::string version_text(const VersionNumbers& numbers) {
  return std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." + std::to_string(numbers[2]) + "." +
         std::to_string(numbers[3]);
}

std::vector<std::uint8_t> version_info_data(const VersionInfo& info) {
  BlockWriter out;
  const std::size_t root = out.begin(u"VS_VERSION_INFO", 52, kBinary);
  fixed_file_info(out, info);
  const std::size_t string_file_info = out.begin(u"StringFileInfo", 0, kText);
  const std::size_t table = out.begin(u"040904B0", 0, kText);
  for (const auto& [key, value] : info.strings) {
    // A string's value length counts UTF-16 units, its terminating zero included.
    const std::size_t entry = out.begin(key, static_cast<std::uint32_t>(value.size() + 1), kText);
    out.text(value);
    out.end(entry);
  }
  out.end(table);
  out.end(string_file_info);
  const std::size_t var_file_info = out.begin(u"VarFileInfo", 0, kText);
  const std::size_t translation = out.begin(u"Translation", 4, kBinary);
  out.u32(kTranslation);
  out.end(translation);
  out.end(var_file_info);
  out.end(root);
  return out.take();
}

}  // namespace kovra::pe
