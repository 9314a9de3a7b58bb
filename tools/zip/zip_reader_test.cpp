// The zip reader against archives made by other programs (Python's zipfile, Info-ZIP's zip with
// ZIP64 records), and against damaged copies of them.
#include "zip_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

namespace kovra::zip {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A missing file gives an empty vector, not an error, and the reader then refuses it as too short.
Bytes fixture(const std::string& name) {
  std::ifstream in(std::string(KOVRA_ZIP_TESTDATA) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Reads every member into a map by name, so comparisons do not depend on the order in the archive.
// A failure is reported with the reader's message, and reading goes on with the next member.
std::map<std::string, std::string> read_all(const Bytes& archive) {
  std::map<std::string, std::string> out;
  auto members = read_zip_directory(archive);
  EXPECT_TRUE(members) << (members ? "" : members.error().message);
  if (!members) return out;
  for (const ZipMember& member : *members) {
    auto content = read_zip_member(archive, member);
    EXPECT_TRUE(content) << member.name << ": " << (content ? "" : content.error().message);
    if (content) out[member.name] = std::string(content->begin(), content->end());
  }
  return out;
}

// python-zipfile.zip: zipfile of Python 3.11, one member with a ZIP64 extra in its local header,
// stored and deflated members, a folder record, a UTF-8 name and an empty deflated member.
// info-zip-zip64.zip: Info-ZIP's "zip -fz": ZIP64 extras in the central directory, a ZIP64 end
// record and locator, and an end record whose offset is all ones.
TEST(ZipReader, ReadsArchivesOfOtherWriters) {
  std::string hello;
  for (int i = 0; i < 3; ++i) hello += "hello zip64\n";
  std::string abc;
  for (int i = 0; i < 100; ++i) abc += "abc";
  // The folder record has no entry here because the reader leaves it out. The content of
  // stored.bin starts with a NUL byte, so its length, 9, is given; otherwise the string would end
  // up empty.
  EXPECT_EQ(read_all(fixture("python-zipfile.zip")),
            (std::map<std::string, std::string>{{"big/hello.txt", hello},
                                                {"stored.bin", std::string("\0\1\2stored", 9)},
                                                {"inflat.bin", abc},
                                                {"t\xC9\x99tbiq/\xC9\x99sas.py", "print(\"salam\")\n"},
                                                {"empty.txt", ""}}));
  EXPECT_EQ(read_all(fixture("info-zip-zip64.zip")),
            (std::map<std::string, std::string>{{"big/hello.txt", "hello zip64\nhello zip64\n"},
                                                {"deflated.txt", "abcabcabcabcabcabcabcabcabcabcabc"}}));
}

// Overwrites count bytes in place, lowest first: 0x10000 over 4 bytes becomes 00 00 01 00. The
// vector must already reach that far.
void put_le(Bytes& bytes, std::size_t at, std::uint64_t value, int count) {
  for (int i = 0; i < count; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Offset of the central-directory record of a member, found by its name.
std::size_t central_record(const Bytes& bytes, std::string_view name) {
  for (std::size_t at = 0; at + 46 + name.size() <= bytes.size(); ++at) {
    // A match needs both the signature and the name 46 bytes on, where the fixed part ends. Only
    // name.size() bytes are compared, so a longer name with the same beginning would match too.
    if (bytes[at] == 'P' && bytes[at + 1] == 'K' && bytes[at + 2] == 1 && bytes[at + 3] == 2 &&
        std::string_view(reinterpret_cast<const char*>(&bytes[at + 46]), name.size()) == name) {
      return at;
    }
  }
  ADD_FAILURE() << "no central record for " << name;
  return 0;
}

// Holds only for an archive without a comment, where the 22-byte end record is the last thing.
std::size_t end_record(const Bytes& bytes) { return bytes.size() - 22; }

TEST(ZipReader, RefusesDamagedArchives) {
  const Bytes good = fixture("python-zipfile.zip");
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    std::string message;
  };
  // Replaces the name in the central record only, which is where the reader takes names from. The
  // new name must be as long as the old, since the length field is not changed; each pair used
  // here has 10 characters.
  auto rename = [](std::string_view from, std::string_view to) {
    return [=](Bytes& b) { std::copy(to.begin(), to.end(), b.begin() + central_record(b, from) + 46); };
  };
  // Each case breaks one thing and has to get past the checks before the one it is meant for. The
  // forged count is written to both count fields, or it would be refused as a split archive. A
  // directory moved to offset 3 still ends before its end record, so the missing record signature
  // is what stops it. The 300 bytes claimed for empty.txt pass check_sizes because the member is
  // deflated, and fail only when the data is located.
  const Case cases[] = {
      {"not a zip", [](Bytes& b) { b.assign({'h', 'e', 'l', 'l', 'o'}); }, "not a zip archive (too short for its end record)"},
      {"text", [](Bytes& b) { b.assign(100, 'x'); }, "not a zip archive (no end record)"},
      {"cut short", [](Bytes& b) { b.pop_back(); }, "not a zip archive (no end record)"},
      {"directory moved", [](Bytes& b) { put_le(b, end_record(b) + 16, 3, 4); }, "damaged central directory"},
      {"directory past its end", [](Bytes& b) { put_le(b, end_record(b) + 12, 0x10000, 4); },
       "damaged central directory (it runs past its end record)"},
      {"count forged", [](Bytes& b) { put_le(b, end_record(b) + 8, 0xFFFF, 2), put_le(b, end_record(b) + 10, 0xFFFF, 2); },
       "damaged central directory (wrong record count)"},
      {"split", [](Bytes& b) { put_le(b, end_record(b) + 4, 1, 2); }, "archives split over disks are not read"},
      {"upward", rename("inflat.bin", "../iat.bin"), "member \"../iat.bin\" would leave its folder or names a device"},
      {"rooted", rename("inflat.bin", "/nflat.bin"), "member \"/nflat.bin\" would leave its folder or names a device"},
      {"device", rename("inflat.bin", "sub/nul.py"), "member \"sub/nul.py\" would leave its folder or names a device"},
      {"twice", rename("inflat.bin", "stored.bin"), "member \"stored.bin\" appears twice"},
      {"not UTF-8", rename("inflat.bin", "infl\xE4t.bin"), "member name \"infl\xE4t.bin\" is not UTF-8"},
      {"encrypted", [](Bytes& b) { put_le(b, central_record(b, "inflat.bin") + 8, 1, 2); }, "member \"inflat.bin\" is encrypted"},
      {"bzip2", [](Bytes& b) { put_le(b, central_record(b, "inflat.bin") + 10, 12, 2); },
       "member \"inflat.bin\" uses compression method 12 (only stored and deflated are read)"},
      {"stored sizes differ", [](Bytes& b) { put_le(b, central_record(b, "stored.bin") + 24, 10, 4); },
       "stored member \"stored.bin\" has two different sizes"},
      {"size beyond DEFLATE", [](Bytes& b) { put_le(b, central_record(b, "inflat.bin") + 24, 0xFFFFFFF0, 4); },
       "member \"inflat.bin\" claims more content than its data can hold"},
      {"ZIP64 extra missing", [](Bytes& b) { put_le(b, central_record(b, "inflat.bin") + 20, 0xFFFFFFFF, 4); },
       "missing ZIP64 extra field of \"inflat.bin\""},
      {"data past the directory", [](Bytes& b) { put_le(b, central_record(b, "empty.txt") + 20, 300, 4); },
       "data of \"empty.txt\" runs past the start of the central directory"},
      {"local header moved", [](Bytes& b) { put_le(b, central_record(b, "inflat.bin") + 42, 5, 4); },
       "damaged local header of \"inflat.bin\""},
  };
  for (const Case& c : cases) {
    // Damage is done to a fresh copy, so no case sees the changes of another.
    Bytes bytes = good;
    c.damage(bytes);
    auto members = read_zip_directory(bytes);
    // Stops the test if the archive was accepted, because error() may not be called on a result
    // that holds a value.
    ASSERT_FALSE(members) << c.what;
    EXPECT_EQ(members.error().message, c.message) << c.what;
  }
}

// Damage that only reading the member shows: the directory is sound, the content is not.
TEST(ZipReader, RefusesMembersThatDoNotReadBack) {
  const Bytes good = fixture("python-zipfile.zip");
  struct Case {
    std::string name;
    std::function<void(Bytes&, const ZipMember&)> damage;
    std::string message;
  };
  // inflat.bin holds 300 bytes, so sizes of 299 and 301 both pass the inflation limit and fail
  // only when inflating: the first leaves the stream unfinished, the second leaves one byte of
  // output unfilled. A first data byte of 0xFF announces a block of type 3, which DEFLATE
  // reserves, so zlib reports an error. Flipping a bit in stored.bin keeps its length, and only
  // the checksum shows it.
  const Case cases[] = {
      {"stored.bin", [](Bytes& b, const ZipMember& m) { b[m.data_offset + 3] ^= 1; }, "member \"stored.bin\" fails its CRC-32 check"},
      {"inflat.bin", [](Bytes& b, const ZipMember& m) { put_le(b, central_record(b, m.name) + 16, m.crc32 ^ 1, 4); },
       "member \"inflat.bin\" fails its CRC-32 check"},
      {"inflat.bin", [](Bytes& b, const ZipMember& m) { put_le(b, central_record(b, m.name) + 24, m.size - 1, 4); },
       "member \"inflat.bin\" does not decompress to its size"},
      {"inflat.bin", [](Bytes& b, const ZipMember& m) { put_le(b, central_record(b, m.name) + 24, m.size + 1, 4); },
       "member \"inflat.bin\" does not decompress to its size"},
      {"inflat.bin", [](Bytes& b, const ZipMember& m) { b[m.data_offset] = 0xFF; },
       "member \"inflat.bin\" does not decompress to its size"},
  };
  for (const Case& c : cases) {
    Bytes bytes = good;
    // The undamaged directory is read first because the damage needs the member's data offset,
    // size and checksum.
    auto before = read_zip_directory(bytes);
    ASSERT_TRUE(before);
    auto member = std::find_if(before->begin(), before->end(), [&](const ZipMember& m) { return m.name == c.name; });
    ASSERT_NE(member, before->end());
    c.damage(bytes, *member);
    // The directory is read again because some cases change the central record, and the member
    // must carry the damaged values. It has to be accepted here, or the case would not show that
    // reading the content finds the damage.
    auto after = read_zip_directory(bytes);
    ASSERT_TRUE(after) << c.message;
    auto again = std::find_if(after->begin(), after->end(), [&](const ZipMember& m) { return m.name == c.name; });
    auto content = read_zip_member(bytes, *again);
    ASSERT_FALSE(content) << c.message;
    EXPECT_EQ(content.error().message, c.message);
  }
}

}  // namespace
}  // namespace kovra::zip
