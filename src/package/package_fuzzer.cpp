// Fuzzes the payload decoder: any bytes as a payload, the header decoded and every entry walked,
// once from memory and once through the read-ahead buffer a launcher reads its file with; the
// two walks must agree record for record, byte for byte and error for error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "package/package.h"
#include "package/read_ahead_payload.h"

namespace {

class FuzzedFile final : public kovra::ReadAheadPayload {
 public:
  explicit FuzzedFile(std::span<const std::uint8_t> bytes) : ReadAheadPayload(bytes.size()), bytes_(bytes) {}

 private:
  kovra::Result<std::size_t> read_at(std::uint64_t at, std::span<std::uint8_t> into) override {
    if (at > bytes_.size() || into.size() > bytes_.size() - at) std::abort();  // never past the payload
    std::memcpy(into.data(), bytes_.data() + at, into.size());
    return into.size();
  }

  std::span<const std::uint8_t> bytes_;
};

void require(bool condition) {
  if (!condition) std::abort();
}

// The entry's data through the read-ahead buffer, in small pieces, against the view in memory.
void compare_data(kovra::PayloadSource& file, const kovra::PackageEntry& entry) {
  kovra::EntryData pieces(file, entry.data_at, entry.stored_size, 7);
  std::size_t done = 0;
  for (;;) {
    auto piece = pieces.next_piece();
    require(piece.has_value());
    if (piece->empty()) break;
    require(done + piece->size() <= entry.data.size());
    require(std::memcmp(piece->data(), entry.data.data() + done, piece->size()) == 0);
    done += piece->size();
  }
  require(done == entry.data.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kovra::ByteBuffer payload;
  if (!payload.try_append(data, size)) return 0;
  FuzzedFile file(std::span<const std::uint8_t>(data, size));
  auto package = kovra::decode_payload(std::move(payload));
  auto from_file = kovra::decode_header(file);
  require(package.has_value() == from_file.has_value());
  if (!package) {
    require(package.error() == from_file.error());
    return 0;
  }
  require(package->app_name == from_file->app_name && package->entry_script == from_file->entry_script);
  std::span<const std::uint8_t> bytes = package->payload.bytes();
  kovra::PayloadCursor cursor = package->cursor;
  kovra::PayloadCursor file_cursor = from_file->cursor;
  for (std::uint32_t i = 0; i < package->entry_count; ++i) {
    auto entry = kovra::read_next_entry(bytes, cursor);
    auto file_entry = kovra::read_next_entry(file, file_cursor);
    require(entry.has_value() == file_entry.has_value());
    if (!entry) {
      require(entry.error() == file_entry.error());
      break;
    }
    require(entry->path == file_entry->path && entry->stored_size == file_entry->stored_size &&
            entry->data_at == file_entry->data_at && cursor == file_cursor);
    // The data must lie wholly inside the buffer: touch its first and last byte.
    if (!entry->data.empty()) {
      volatile std::uint8_t edge = entry->data.front();
      edge = entry->data.back();
      (void)edge;
    }
    compare_data(file, *entry);
    if (cursor > bytes.size()) std::abort();
  }
  return 0;
}
