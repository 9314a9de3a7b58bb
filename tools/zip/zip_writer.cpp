// The zip writer: a local header and data per member, then the central directory and its end.
#include "zip/zip_writer.h"

#include <zlib.h>

#include "package-writer/package_writer.h"
#include "package/little_endian.h"
#include "zip/zip_format.h"

namespace kovra::zip {
namespace {

using namespace format;

constexpr std::uint16_t kDosDate = (1 << 5) | 1;  // 1980-01-01, the earliest a zip can say

// A record of `length` bytes that begins with its signature; its fields are put at their places.
std::vector<std::uint8_t> record(std::size_t length, std::uint32_t signature) {
  // Fields that are not put afterwards stay zero. The writer relies on this for the time of day,
  // the extra and comment lengths and the disk numbers.
  std::vector<std::uint8_t> bytes(length, 0);
  put_le(bytes, 0, signature, kSignatureLength);
  return bytes;
}

void put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value) { put_le(bytes, at, value, 2); }
void put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value) { put_le(bytes, at, value, 4); }

void append(std::vector<std::uint8_t>& to, std::span<const std::uint8_t> bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }
void append(std::vector<std::uint8_t>& to, const std::string& text) { to.insert(to.end(), text.begin(), text.end()); }

}  // namespace

bool fits_without_zip64(std::uint64_t count, std::uint64_t name_bytes, std::uint64_t content_bytes) {
  // Tested first, which also bounds count before it is multiplied below.
  if (count > kMostClassicCount) return false;
  // Stored data is never longer than the content, and the end record is the last byte's place.
  const std::uint64_t most = count * (local::kLength + central::kLength) + 2 * name_bytes + content_bytes + end::kLength;
  // Each name counts twice, for its local header and its central record. One member with a 10-byte
  // name costs 30 + 46 + 20 + 22 = 118 bytes besides its content. The separate test on
  // content_bytes catches a value so large that the sum would wrap to a small one.
  return content_bytes < kMostClassicOffset && most < kMostClassicOffset;
}

std::optional<std::vector<std::uint8_t>> write_zip(std::span<const MemberContent> members, int level) {
  std::uint64_t name_bytes = 0, content_bytes = 0;
  for (const MemberContent& member : members) {
    name_bytes += member.name.size();
    content_bytes += member.content.size();
  }
  // Done before anything is compressed. It also keeps each content size and offset within 32 bits,
  // so the narrowing casts and put32 calls below lose nothing.
  if (!fits_without_zip64(members.size(), name_bytes, content_bytes)) return std::nullopt;
  // Local headers and data go to out while the central records gather in directory, so one pass
  // over the members builds both.
  std::vector<std::uint8_t> out, directory;
  for (const MemberContent& member : members) {
    const std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, member.content.data(), static_cast<uInt>(member.content.size())));
    std::vector<std::uint8_t> deflated = writer::deflate_raw(member.content, level);
    // A tie is stored, and so is empty content, since no deflated size is below 0.
    const bool stored = deflated.size() >= member.content.size();
    const std::vector<std::uint8_t>& data = stored ? member.content : deflated;

    // The variable does not hide the namespace of the same name: before ::, only namespaces, types
    // and templates are looked up. The same holds for central below.
    std::vector<std::uint8_t> local = record(local::kLength, kLocalSignature);
    put16(local, local::kVersionNeeded, kVersion20);
    put16(local, local::kFlags, kUtf8Name);
    put16(local, local::kMethod, stored ? kStored : kDeflated);
    put16(local, local::kDate, kDosDate);
    put32(local, local::kCrc32, crc);
    put32(local, local::kCompressedSize, data.size());
    put32(local, local::kSize, member.content.size());
    put16(local, local::kNameLength, member.name.size());

    std::vector<std::uint8_t> central = record(central::kLength, kCentralSignature);
    put16(central, central::kVersionMadeBy, kVersion20);
    put16(central, central::kVersionNeeded, kVersion20);
    put16(central, central::kFlags, kUtf8Name);
    put16(central, central::kMethod, stored ? kStored : kDeflated);
    put16(central, central::kDate, kDosDate);
    put32(central, central::kCrc32, crc);
    put32(central, central::kCompressedSize, data.size());
    put32(central, central::kSize, member.content.size());
    put16(central, central::kNameLength, member.name.size());
    // The size of out is this member's offset only until its local header is appended, so this
    // line must stay above the appends.
    put32(central, central::kLocalOffset, out.size());

    append(out, local);
    append(out, member.name);
    append(out, data);
    append(directory, central);
    append(directory, member.name);
  }
  std::vector<std::uint8_t> end_record = record(end::kLength, kEndSignature);
  put16(end_record, end::kDiskCount, members.size());
  put16(end_record, end::kCount, members.size());
  put32(end_record, end::kDirectorySize, directory.size());
  // Read before the directory is appended, when out still ends where the directory will start.
  put32(end_record, end::kDirectoryOffset, out.size());
  append(out, directory);
  append(out, end_record);
  return out;
}

}  // namespace kovra::zip
