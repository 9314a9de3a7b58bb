// The zip format's fixed parts, by name: the records' signatures and lengths, and where each
// field stands in them. Every field is little-endian. The reader, the writer and the module
// archive's bootstrap (which is given these values as it is packed) name them from here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kovra::zip::format {

inline constexpr std::uint32_t kLocalSignature = 0x04034b50;         // "PK\3\4"
inline constexpr std::uint32_t kCentralSignature = 0x02014b50;       // "PK\1\2"
inline constexpr std::uint32_t kEndSignature = 0x06054b50;           // "PK\5\6"
inline constexpr std::uint32_t kZip64EndSignature = 0x06064b50;      // "PK\6\6"
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;  // "PK\6\7"
inline constexpr std::size_t kSignatureLength = 4;

inline constexpr std::uint16_t kStored = 0;
inline constexpr std::uint16_t kDeflated = 8;
inline constexpr std::uint16_t kVersion20 = 20;  // "version needed": 2.0, stored and deflated

// General purpose flags.
inline constexpr std::uint16_t kEncrypted = 0x0001;
inline constexpr std::uint16_t kStrongEncryption = 0x0040;
inline constexpr std::uint16_t kUtf8Name = 0x0800;

// The extra field that holds 64-bit sizes and offsets, and the all-ones value that sends a
// reader there.
inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
inline constexpr std::uint32_t kZip64Marker32 = 0xFFFFFFFF;
// What an archive without ZIP64 records can hold: a member count, and sizes and offsets.
inline constexpr std::uint64_t kMostClassicCount = 0xFFFF;
inline constexpr std::uint64_t kMostClassicOffset = 0xFFFFFFFF;
// The end record's comment is at most this long, so the record is found that near the end.
inline constexpr std::uint64_t kMostCommentLength = 0xFFFF;

// Each member's own header before its data; its name and extra field follow it.
namespace local {
inline constexpr std::size_t kLength = 30;
inline constexpr std::size_t kVersionNeeded = 4;
inline constexpr std::size_t kFlags = 6;
inline constexpr std::size_t kMethod = 8;
inline constexpr std::size_t kTime = 10;
inline constexpr std::size_t kDate = 12;
inline constexpr std::size_t kCrc32 = 14;
inline constexpr std::size_t kCompressedSize = 18;
inline constexpr std::size_t kSize = 22;
inline constexpr std::size_t kNameLength = 26;
inline constexpr std::size_t kExtraLength = 28;
}  // namespace local

// A central directory record; its name, extra field and comment follow it.
namespace central {
inline constexpr std::size_t kLength = 46;
inline constexpr std::size_t kVersionMadeBy = 4;
inline constexpr std::size_t kVersionNeeded = 6;
inline constexpr std::size_t kFlags = 8;
inline constexpr std::size_t kMethod = 10;
inline constexpr std::size_t kTime = 12;
inline constexpr std::size_t kDate = 14;
inline constexpr std::size_t kCrc32 = 16;
inline constexpr std::size_t kCompressedSize = 20;
inline constexpr std::size_t kSize = 24;
inline constexpr std::size_t kNameLength = 28;
inline constexpr std::size_t kExtraLength = 30;
inline constexpr std::size_t kCommentLength = 32;
inline constexpr std::size_t kDiskStart = 34;
inline constexpr std::size_t kInternalAttributes = 36;
inline constexpr std::size_t kExternalAttributes = 38;
inline constexpr std::size_t kLocalOffset = 42;
}  // namespace central

// The end of central directory record, followed only by its comment.
namespace end {
inline constexpr std::size_t kLength = 22;
inline constexpr std::size_t kDisk = 4;
inline constexpr std::size_t kDirectoryDisk = 6;
inline constexpr std::size_t kDiskCount = 8;
inline constexpr std::size_t kCount = 10;
inline constexpr std::size_t kDirectorySize = 12;
inline constexpr std::size_t kDirectoryOffset = 16;
inline constexpr std::size_t kCommentLength = 20;
}  // namespace end

// The ZIP64 end record's locator, right before the end record.
namespace zip64_locator {
inline constexpr std::size_t kLength = 20;
inline constexpr std::size_t kEndDisk = 4;
inline constexpr std::size_t kEndOffset = 8;
inline constexpr std::size_t kDisks = 16;
}  // namespace zip64_locator

// The ZIP64 end of central directory record.
namespace zip64_end {
inline constexpr std::size_t kLength = 56;
inline constexpr std::size_t kDisk = 16;
inline constexpr std::size_t kDirectoryDisk = 20;
inline constexpr std::size_t kDiskCount = 24;
inline constexpr std::size_t kCount = 32;
inline constexpr std::size_t kDirectorySize = 40;
inline constexpr std::size_t kDirectoryOffset = 48;
}  // namespace zip64_end

// An extra field's header: its id and the length of what follows.
namespace extra_field {
inline constexpr std::size_t kLength = 4;
inline constexpr std::size_t kId = 0;
inline constexpr std::size_t kDataLength = 2;
}  // namespace extra_field

}  // namespace kovra::zip::format
