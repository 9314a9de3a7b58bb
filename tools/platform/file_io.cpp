// Whole-file reading and writing through C stdio.
#include "platform/file_io.h"

#include <cstdio>
#include <memory>
#include <new>

#include "platform/platform.h"

namespace kovra::pack {

Outcome<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path) {
  auto opened = open_file(path, false);
  if (!opened) return std::unexpected(opened.error());
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(*opened, &std::fclose);
  std::vector<std::uint8_t> bytes;
  try {
    std::error_code ignored;
    std::uintmax_t expected = std::filesystem::file_size(path, ignored);
    if (!ignored) bytes.reserve(static_cast<std::size_t>(expected));
    std::uint8_t piece[1 << 16];
    for (;;) {
      std::size_t got = std::fread(piece, 1, sizeof piece, file.get());
      bytes.insert(bytes.end(), piece, piece + got);
      if (got < sizeof piece) break;
    }
  } catch (const std::bad_alloc&) {
    return failure(shown_path(path) + ": out of memory");
  }
  if (std::ferror(file.get())) return failure(shown_path(path) + ": " + errno_text());
  return bytes;
}

Outcome<void> write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  auto opened = open_file(path, true);
  if (!opened) return std::unexpected(opened.error());
  std::FILE* file = *opened;
  bool wrote = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  std::string reason = wrote ? "" : errno_text();
  if (std::fclose(file) != 0 && wrote) {
    wrote = false;
    reason = errno_text();
  }
  if (!wrote) return failure(shown_path(path) + ": " + reason);
  return {};
}

}  // namespace kovra::pack
