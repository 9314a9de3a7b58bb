// The zip reader: end record, ZIP64 end record, central directory, local headers, members.
#include "zip/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <string_view>

#include "base/unicode.h"
#include "package/little_endian.h"
#include "package/package_rules.h"
#include "text/in_quotes.h"
#include "zip/zip_format.h"

namespace kovra::zip {
namespace {

using namespace format;
// DEFLATE cannot expand data more than about 1032-fold; a larger claim is damage or a trap, and
// refusing it keeps a forged size from asking for memory the archive could never fill.
constexpr std::uint64_t kMostInflation = 1032;

// Returns only the error half of a result, so one helper serves functions whose ZipResult holds
// different types; the conversion happens at each return.
std::unexpected<ZipError> refuse(std::string message) { return std::unexpected<ZipError>(ZipError{std::move(message)}); }

// Bounds-checked little-endian reads over the archive.
using Bytes = LittleEndianBytes;

// Filled whole from either the ordinary end record or the ZIP64 one, not from a mix of both. Once
// read_directory_place returns it, offset + size is at most end, so later code can add the two
// without wrapping.
struct Directory {
  std::uint64_t count = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t end = 0;  // where the end records start: the directory must stop before them
};

// The end record is the last thing in the archive, followed only by its comment.
ZipResult<std::uint64_t> find_end_record(const Bytes& bytes) {
  if (bytes.size() < end::kLength) return refuse("not a zip archive (too short for its end record)");
  const std::uint64_t last = bytes.size() - end::kLength;
  // The subtraction is made only when it cannot wrap; a shorter archive is searched down to its
  // first byte.
  std::uint64_t lowest = last > kMostCommentLength ? last - kMostCommentLength : 0;
  // The decrement sits in the condition, so the body sees every place from last down to lowest,
  // both included, and a lowest of 0 ends the loop before a wrapped index could be used.
  for (std::uint64_t at = last + 1; at-- > lowest;) {
    // The signature alone could turn up inside other data, so the comment length found there must
    // also fit in the bytes that remain.
    if (bytes.u32(at) == kEndSignature && at + end::kLength + bytes.u16(at + end::kCommentLength) <= bytes.size()) {
      return at;
    }
  }
  return refuse("not a zip archive (no end record)");
}

// The caller has already matched the locator's signature. The locator gives the place of the ZIP64
// end record, and that record supplies every field of the Directory.
ZipResult<Directory> read_zip64_end(const Bytes& bytes, std::uint64_t locator) {
  if (bytes.u32(locator + zip64_locator::kEndDisk) != 0 || bytes.u32(locator + zip64_locator::kDisks) > 1) {
    return refuse("archives split over disks are not read");
  }
  std::uint64_t at = bytes.u64(locator + zip64_locator::kEndOffset);
  // The place is a 64-bit number from the archive, so its bounds are tested before the signature
  // is read there. The record must also start no later than the locator that points to it.
  if (at > locator || !bytes.has(at, zip64_end::kLength) || bytes.u32(at) != kZip64EndSignature) {
    return refuse("damaged ZIP64 end record");
  }
  // With a single disk, the count of records on this disk equals the total count; a difference
  // means that part of the directory lies elsewhere.
  if (bytes.u32(at + zip64_end::kDisk) != 0 || bytes.u32(at + zip64_end::kDirectoryDisk) != 0 ||
      bytes.u64(at + zip64_end::kDiskCount) != bytes.u64(at + zip64_end::kCount)) {
    return refuse("archives split over disks are not read");
  }
  return Directory{bytes.u64(at + zip64_end::kCount), bytes.u64(at + zip64_end::kDirectoryOffset),
                   bytes.u64(at + zip64_end::kDirectorySize), at};
}

ZipResult<Directory> read_directory_place(const Bytes& bytes) {
  auto found_end = find_end_record(bytes);
  if (!found_end) return std::unexpected(found_end.error());
  Directory directory;
  const std::uint64_t at = *found_end;
  // The locator, if there is one, ends exactly where the end record starts. Its presence alone
  // selects ZIP64, whatever the ordinary fields hold, and the length test keeps the subtraction
  // from wrapping.
  bool zip64 = at >= zip64_locator::kLength && bytes.u32(at - zip64_locator::kLength) == kZip64LocatorSignature;
  if (zip64) {
    auto found = read_zip64_end(bytes, at - zip64_locator::kLength);
    if (!found) return found;
    directory = *found;
  } else {
    if (bytes.u16(at + end::kDisk) != 0 || bytes.u16(at + end::kDirectoryDisk) != 0 ||
        bytes.u16(at + end::kDiskCount) != bytes.u16(at + end::kCount)) {
      return refuse("archives split over disks are not read");
    }
    directory = Directory{bytes.u16(at + end::kCount), bytes.u32(at + end::kDirectoryOffset),
                          bytes.u32(at + end::kDirectorySize), at};
  }
  // Compares by subtraction because ZIP64 values can be near 2^64, where offset + size would wrap
  // to a small number and pass. The first test keeps end - offset from wrapping in turn.
  if (directory.offset > directory.end || directory.size > directory.end - directory.offset) {
    return refuse("damaged central directory (it runs past its end record)");
  }
  return directory;
}

// The ZIP64 extra field holds, in this order, each of the three values whose ordinary field is
// all ones.
ZipResult<void> apply_zip64_extra(const Bytes& bytes, std::uint64_t extra, std::uint64_t length, ZipMember& member,
                                  std::uint64_t& local_offset) {
  // The three needs are noted before anything is read, because take overwrites the very values
  // they are judged by.
  bool need_size = member.size == kZip64Marker32, need_compressed = member.compressed_size == kZip64Marker32;
  bool need_offset = local_offset == kZip64Marker32;
  for (std::uint64_t at = extra; at + extra_field::kLength <= extra + length;) {
    std::uint16_t id = bytes.u16(at + extra_field::kId), field = bytes.u16(at + extra_field::kDataLength);
    // Each field's stated length must stay within the extra area, or the step to the next field
    // would land in the comment or in another record.
    if (at + extra_field::kLength + field > extra + length) return refuse("damaged extra field of " + in_quotes(member.name));
    if (id == kZip64ExtraId) {
      std::uint64_t value = at + extra_field::kLength, stop = at + extra_field::kLength + field;
      // A value that is not needed takes up no room in the field. If only the offset is all ones,
      // it is therefore read from the first 8 bytes, not from bytes 16 to 23.
      auto take = [&](bool needed, std::uint64_t& target) {
        if (!needed) return true;
        if (value + 8 > stop) return false;
        target = bytes.u64(value);
        value += 8;
        return true;
      };
      if (!take(need_size, member.size) || !take(need_compressed, member.compressed_size) ||
          !take(need_offset, local_offset)) {
        return refuse("damaged ZIP64 extra field of " + in_quotes(member.name));
      }
      return {};
    }
    at += extra_field::kLength + field;
  }
  // Reached only when no ZIP64 field was found; an all-ones value would then be taken as a real
  // size or offset.
  if (need_size || need_compressed || need_offset) return refuse("missing ZIP64 extra field of " + in_quotes(member.name));
  return {};
}

ZipResult<void> check_name(std::string_view name, bool utf8_flag) {
  // Plain char may be signed, and a byte such as 0xC9 would then be negative and count as below
  // 0x80; the cast prevents that.
  bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Without the UTF-8 flag a name is in code page 437; only its ASCII part means the same in both.
  if (!ascii && (!utf8_flag || !is_valid_utf8(name))) return refuse("member name " + in_quotes(name) + " is not UTF-8");
  std::string_view path = name;
  // A folder record ends in a slash, which is taken off so that "pkg/" is judged as the path
  // "pkg".
  if (path.ends_with('/')) path.remove_suffix(1);
  if (!check_entry_path(path)) return refuse("member " + in_quotes(name) + " would leave its folder or names a device");
  return {};
}

// Where the data starts: after the local header, whose own name and extra lengths may differ
// from the central directory's.
ZipResult<void> locate_data(const Bytes& bytes, const Directory& directory, std::uint64_t local, ZipMember& member) {
  // The order matters: the whole fixed header must be inside the archive before its signature is
  // read, as a ZIP64 offset can be any 64-bit number.
  if (!bytes.has(local, local::kLength) || local > directory.offset || bytes.u32(local) != kLocalSignature) {
    return refuse("damaged local header of " + in_quotes(member.name));
  }
  member.data_offset = local + local::kLength + bytes.u16(local + local::kNameLength) + bytes.u16(local + local::kExtraLength);
  // The lengths in the local header can push the data start past the directory, so that is tested
  // first; only then can the remaining room be computed without wrapping.
  if (member.data_offset > directory.offset || member.compressed_size > directory.offset - member.data_offset) {
    return refuse("data of " + in_quotes(member.name) + " runs past the start of the central directory");
  }
  return {};
}

ZipResult<void> check_sizes(const ZipMember& member) {
  if (member.method == kStored && member.size != member.compressed_size) {
    return refuse("stored member " + in_quotes(member.name) + " has two different sizes");
  }
  // Dividing the size avoids multiplying a 64-bit number that could overflow. The rounding is
  // lenient: 10 compressed bytes allow up to 11,351 bytes of content, and 11,352 is refused.
  if (member.method == kDeflated && member.size / kMostInflation > member.compressed_size) {
    return refuse("member " + in_quotes(member.name) + " claims more content than its data can hold");
  }
  return {};
}

// One central-directory record at *at; moves *at past it. Folder records give no member.
ZipResult<std::optional<ZipMember>> read_record(const Bytes& bytes, const Directory& directory, std::uint64_t& at) {
  std::uint64_t stop = directory.offset + directory.size;
  // The fixed part must fit before the three lengths inside it are read; the second test then
  // covers the name, extra and comment they announce.
  if (at + central::kLength > stop || bytes.u32(at) != kCentralSignature) return refuse("damaged central directory");
  std::uint64_t name_length = bytes.u16(at + central::kNameLength);
  std::uint64_t extra_length = bytes.u16(at + central::kExtraLength);
  std::uint64_t comment = bytes.u16(at + central::kCommentLength);
  if (at + central::kLength + name_length + extra_length + comment > stop) return refuse("damaged central directory");
  std::uint16_t flags = bytes.u16(at + central::kFlags);
  ZipMember member;
  member.name = std::string(bytes.text(at + central::kLength, name_length));
  member.method = bytes.u16(at + central::kMethod);
  member.crc32 = bytes.u32(at + central::kCrc32);
  member.compressed_size = bytes.u32(at + central::kCompressedSize);
  member.size = bytes.u32(at + central::kSize);
  std::uint64_t local = bytes.u32(at + central::kLocalOffset);
  std::uint64_t extra = at + central::kLength + name_length;
  // From here on at points to the next record, so everything taken from this one by way of at has
  // to be read above.
  at = extra + extra_length + comment;

  auto named = check_name(member.name, (flags & kUtf8Name) != 0);
  if (!named) return std::unexpected(named.error());
  if (flags & (kEncrypted | kStrongEncryption)) return refuse("member " + in_quotes(member.name) + " is encrypted");
  if (member.method != kStored && member.method != kDeflated) {
    return refuse("member " + in_quotes(member.name) + " uses compression method " + std::to_string(member.method) +
                  " (only stored and deflated are read)");
  }
  // Must come before the size and location checks, which would otherwise judge the all-ones
  // markers instead of the real values.
  auto sized = apply_zip64_extra(bytes, extra, extra_length, member, local);
  if (!sized) return std::unexpected(sized.error());
  // A folder has passed the name, encryption, method and extra field checks by now; its sizes and
  // local header are not looked at.
  if (member.name.ends_with('/')) return std::optional<ZipMember>();
  if (auto checked = check_sizes(member); !checked) return std::unexpected(checked.error());
  auto located = locate_data(bytes, directory, local, member);
  if (!located) return std::unexpected(located.error());
  return std::optional<ZipMember>(std::move(member));
}

// zlib counts in 32-bit units: long inputs go through in pieces.
constexpr std::uint64_t kPiece = 1u << 30;

std::uint32_t crc_of(std::span<const std::uint8_t> bytes) {
  // Called with Z_NULL, crc32 gives its starting value, 0, which is also the result for empty
  // content. Feeding the running value back in makes the pieces add up to one checksum.
  uLong crc = crc32(0, Z_NULL, 0);
  for (std::size_t done = 0; done < bytes.size();) {
    auto piece = static_cast<uInt>(std::min<std::uint64_t>(bytes.size() - done, kPiece));
    crc = crc32(crc, bytes.data() + done, piece);
    done += piece;
  }
  return static_cast<std::uint32_t>(crc);
}

// Exactly out.size() bytes from one raw DEFLATE stream that ends there.
bool inflate_exactly(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
  z_stream stream{};
  // Negative window bits tell zlib to expect raw DEFLATE without a zlib header or trailer, which
  // is how zip stores it.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
  std::uint8_t nowhere = 0;  // zlib wants an output pointer even for an empty member
  std::uint64_t in_left = in.size(), out_left = out.size();
  stream.next_in = const_cast<Bytef*>(in.data());
  stream.next_out = out.empty() ? &nowhere : out.data();
  int status = Z_OK;
  while (status == Z_OK) {
    // zlib moves next_in and next_out itself, so only the counts are refilled. Content of 2.5 GiB
    // gets output room of 1, 1 and 0.5 GiB in turn.
    if (stream.avail_in == 0) {
      stream.avail_in = static_cast<uInt>(std::min(in_left, kPiece));
      in_left -= stream.avail_in;
    }
    if (stream.avail_out == 0) {
      stream.avail_out = static_cast<uInt>(std::min(out_left, kPiece));
      out_left -= stream.avail_out;
    }
    // Z_BUF_ERROR ends the loop too: the input ran out, or the stream goes on past the size.
    status = inflate(&stream, Z_NO_FLUSH);
  }
  // A stream that ends early leaves room in the output; one that is too long or cut off never
  // reaches Z_STREAM_END. Both give false.
  bool whole = status == Z_STREAM_END && stream.avail_out == 0 && out_left == 0;
  inflateEnd(&stream);
  return whole;
}

}  // namespace

ZipResult<std::vector<ZipMember>> read_zip_directory(std::span<const std::uint8_t> archive) {
  Bytes bytes(archive);
  auto directory = read_directory_place(bytes);
  if (!directory) return std::unexpected(directory.error());
  // Every record takes at least its fixed part: a larger count is a forged one.
  if (directory->count > directory->size / central::kLength) return refuse("damaged central directory (wrong record count)");
  std::vector<ZipMember> members;
  std::set<std::string_view> seen;
  std::uint64_t at = directory->offset;
  for (std::uint64_t i = 0; i < directory->count; ++i) {
    // There are three outcomes: an error ends the read, an empty optional is a folder and is
    // skipped, and a value is a member. The call also moves at to the next record.
    auto member = read_record(bytes, *directory, at);
    if (!member) return std::unexpected(member.error());
    if (*member) members.push_back(std::move(**member));
  }
  // Runs only once the vector is complete: seen holds views into the names, and a later push_back
  // could reallocate and leave them dangling.
  for (const ZipMember& member : members) {
    if (!seen.insert(member.name).second) return refuse("member " + in_quotes(member.name) + " appears twice");
  }
  return members;
}

ZipResult<std::vector<std::uint8_t>> read_zip_member(std::span<const std::uint8_t> archive, const ZipMember& member) {
  Bytes bytes(archive);
  // The member is a plain struct and may be passed with another archive, so its range is tested
  // again here. The second test matters where size_t is narrower than 64 bits.
  if (!bytes.has(member.data_offset, member.compressed_size) || member.size > std::numeric_limits<std::size_t>::max()) {
    return refuse("data of " + in_quotes(member.name) + " runs past the end of the archive");
  }
  auto data = archive.subspan(static_cast<std::size_t>(member.data_offset), static_cast<std::size_t>(member.compressed_size));
  std::vector<std::uint8_t> content;
  if (member.method == kStored) {
    content.assign(data.begin(), data.end());
  } else {
    // The buffer is allocated before inflating, so its size rests on the recorded one; check_sizes
    // has already bounded that for members from read_zip_directory.
    content.resize(static_cast<std::size_t>(member.size));
    if (!inflate_exactly(data, content)) return refuse("member " + in_quotes(member.name) + " does not decompress to its size");
  }
  if (crc_of(content) != member.crc32) return refuse("member " + in_quotes(member.name) + " fails its CRC-32 check");
  return content;
}

}  // namespace kovra::zip
