// The zip writer against Python's zipfile, which reads what it writes, and its refusal of what
// would need ZIP64.
#include "zip/zip_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "zip/zip_reader.h"

namespace kovra::zip {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Pseudo-random bytes from a fixed seed, the same in every run, so that the expected methods below
// stay true.
std::string incompressible(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 7;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    // Takes the top byte, because the low bits of such a generator repeat after short periods.
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

// Names, methods, sizes and contents, CRCs checked; our own reader agrees.
TEST(ZipWriter, PythonsZipfileReadsWhatItWrites) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is needed to read the archive";
  const std::string random = incompressible(5000), text(4000, 'a');
  const std::vector<MemberContent> members = {
      {"python/Lib/site-packages/pkg/__init__.py", bytes_of(text)},
      {"python/Lib/site-packages/pkg/random.py", bytes_of(random)},
      {"app/\xc9\x99sas.py", {}},
  };
  const auto zip = write_zip(members, 9);
  ASSERT_TRUE(zip);
  // The process id keeps test processes running at the same time from writing to the same file.
  const fs::path file = fs::temp_directory_path() / ("kovra-zip-writer-" + std::to_string(getpid()) + ".zip");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before Python opens it.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(zip->data()), static_cast<std::streamsize>(zip->size()));
  // The script is passed to the shell in single quotes, so it must not contain any itself.
  const std::string script = "import sys, zipfile, zlib\n"
                             "z = zipfile.ZipFile(sys.argv[1])\n"
                             "assert z.testzip() is None\n"
                             "for i in z.infolist():\n"
                             "    print(i.filename, i.compress_type, i.file_size, zlib.crc32(z.read(i)) == i.CRC)\n";
  std::FILE* pipe = popen(("/usr/bin/python3 -c '" + script + "' " + file.string()).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string printed;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) printed += buffer;
  // Waits for Python to exit, so the file can be removed after it and the exit status shows
  // whether an assertion in the script failed.
  const int status = pclose(pipe);
  fs::remove(file);
  ASSERT_EQ(status, 0) << printed;
  // The 4000 equal letters come out deflated, method 8; the random bytes and the empty file do not
  // get shorter and are stored, method 0.
  EXPECT_EQ(printed,
            "python/Lib/site-packages/pkg/__init__.py 8 4000 True\n"
            "python/Lib/site-packages/pkg/random.py 0 5000 True\n"
            "app/\xc9\x99sas.py 0 0 True\n");

  auto read = read_zip_directory(*zip);
  ASSERT_TRUE(read) << read.error().message;
  // Must hold before the loop below, which uses the same index for both lists.
  ASSERT_EQ(read->size(), members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ((*read)[i].name, members[i].name);
    EXPECT_EQ(read_zip_member(*zip, (*read)[i]), members[i].content);
  }
}

TEST(ZipWriter, WhatWouldNeedZip64IsNotWritten) {
  struct Case {
    std::uint64_t count, names, content;
    bool fits;
  };
  // The second case comes to 4,980,660 + 2,621,400 + 1,073,741,824 + 22 = 1,081,343,906 bytes,
  // well below the limit. In the two edge cases the overhead is 118 bytes, so the totals are
  // 0xFFFFFFFE, which fits, and 0xFFFFFFFF, which does not.
  const Case cases[] = {
      {0, 0, 0, true},
      {0xFFFF, 0xFFFF * 20, 1u << 30, true},
      {0x10000, 0x10000, 0, false},  // more members than the end record counts
      // an archive of at most 4 GiB - 2 bytes, and of one byte more, whose end would be all ones
      {1, 10, 0xFFFFFFFFull - 119, true},
      {1, 10, 0xFFFFFFFFull - 118, false},
      {1, 0, 0xFFFFFFFFull, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fits_without_zip64(c.count, c.names, c.content), c.fits) << c.count << " " << c.names << " " << c.content;
  }
  // 65,536 empty members are few bytes in all, so only their number can be the reason for the
  // refusal.
  const std::vector<MemberContent> many(0x10000, MemberContent{"a.py", {}});
  EXPECT_FALSE(write_zip(many, 9));
}

}  // namespace
}  // namespace kovra::zip
