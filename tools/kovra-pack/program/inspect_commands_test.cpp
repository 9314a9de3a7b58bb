// list, verify and extract on good packages and on damaged ones, with the launcher's texts.
#include "program/inspect_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/test_tree.h"
#include "testing/zip_maker.h"

namespace kovra::pack {
namespace {
namespace fs = std::filesystem;
using test::TempTree;

// Checks the inspection commands end to end, from a package's bytes to the exit status and printed
// text. raw_package assembles a package in memory, the fixture writes it into a temporary folder,
// and test::run takes the resulting path as a command argument and captures what the command
// prints. Good packages pin the output text; damaged ones go through list, verify and extract in
// one table, because the commands do not notice the same damage. The last test covers sbom, both
// for a program without a document and for wrong arguments.
struct RawEntry {
  std::string path;
  // Written as given and never compared with data, so an entry can claim a size its bytes do not
  // produce.
  std::uint64_t content_size;
  // The bytes as stored: plain content when the length equals content_size, as with "pass" and 4,
  // or a DEFLATE stream when it differs, as with 10 bytes for 23.
  std::string data;
};

// Appends the low count bytes of value, lowest first: 11 written with count 8 gives 0x0b and seven
// zero bytes. The count must stay at 8 or below, since shifting a 64-bit value by 64 or more is
// undefined.
void put_le(std::string& out, std::uint64_t value, int count) {
  for (int i = 0; i < count; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}
// The length goes first as four bytes, with no terminator after the text, so "demo" takes eight
// bytes and a path may hold a NUL.
void put_string(std::string& out, std::string_view text) {
  put_le(out, text.size(), 4);
  out += text;
}

// A package written byte by byte here, so that damage can be put exactly where wanted.
std::string raw_package(const std::vector<RawEntry>& entries, std::uint32_t count, std::string_view entry_script = "a.py") {
  std::string out = "MZ launcher";
  // Taken before the payload magic is added, so it is the position where the payload starts: 11,
  // the length of "MZ launcher".
  std::uint64_t offset = out.size();
  out += "KVRPAK01";
  // The caller's count is written instead of entries.size(), which lets a test announce more
  // entries than follow.
  put_le(out, count, 4);
  put_string(out, "demo");
  put_string(out, "1.0");
  put_string(out, entry_script);
  for (const RawEntry& e : entries) {
    put_string(out, e.path);
    put_le(out, e.content_size, 8);
    // The stored size does come from the data, so entries stay in step unless a test cuts the
    // finished bytes.
    put_le(out, e.data.size(), 8);
    out += e.data;
  }
  // The trailer is the last 16 bytes: the payload's start in eight bytes, then the eight-byte
  // magic. The damage tests below rely on that length.
  put_le(out, offset, 8);
  out += "KOVRAPAK";
  return out;
}

// "hello hello hello hello" as raw DEFLATE, made by zlib once and pinned here.
const std::string kHelloStream("\xcb\x48\xcd\xc9\xc9\x57\xc8\x40\x27\x01", 10);

// GoogleTest builds a new fixture for each test, so each one starts with an empty folder of its
// own, removed when the test ends.
class Inspect : public ::testing::Test {
 protected:
  // Returns the full path, ready to use as a command argument. Writing the same name again
  // replaces the file, which the table of damaged packages relies on.
  std::string write(const std::string& name, const std::string& bytes) {
    tree.write(name, bytes);
    return tree.str(name);
  }
  TempTree tree;
};

// Paths show with "/" whichever separator the package holds: kovra-pack stores the entry
// script with backslashes, and other writers may store entries so.
TEST_F(Inspect, ListShowsHeaderAndEntries) {
  std::string file = write("good.exe", raw_package({{"app/a.py", 4, "pass"}, {"lib\\h.txt", 23, kHelloStream}}, 2,
                                                   "app\\a.py"));
  auto result = test::run({"list", file});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "name:         demo\n"
            "version:      1.0\n"
            "entry script: app/a.py\n"
            "entries:      2\n"
            "     content       stored  form        path\n"
            "           4            4  stored      app/a.py\n"
            "          23           10  compressed  lib/h.txt\n");
}

// The module archive's modules show after it, at their paths in the application folder; extract
// gives the archive back as it is.
TEST_F(Inspect, ListShowsTheModulesOfTheModuleArchive) {
  if (!test::make_zip(tree / "modules.zip", {{"app/util.py", "def f(): pass\n"},
                                              {"python/Lib/site-packages/six.py", std::string(300, 's')}})) {
    GTEST_SKIP() << "no /usr/bin/python3 to write the archive with";
  }
  const std::string archive = test::read_file(tree / "modules.zip");
  // Equal content and stored sizes make list show the archive itself as "stored"; its modules are
  // then shown as "archived".
  std::string file = write("good.exe", raw_package({{"app/a.py", 4, "pass"},
                                                     {"python/Lib/site-packages/_kovra_modules.zip", archive.size(), archive}},
                                                    2, "app\\a.py"));
  auto result = test::run({"list", file});
  // The search string starts after the size columns, so the archive's own size need not be known
  // here.
  ASSERT_EQ(result.status, 0) << result.err;
  // The stored sizes are zlib's to choose: the content sizes and the paths are the archive's.
  const std::size_t archive_line = result.out.find("  stored      python/Lib/site-packages/_kovra_modules.zip\n");
  ASSERT_NE(archive_line, std::string::npos) << result.out;
  const std::string after = result.out.substr(archive_line);
  // first is where the line after the archive's begins, and second where the next one does.
  const std::size_t first = after.find('\n') + 1, second = after.find('\n', first) + 1;
  // The content column is 12 characters wide and the stored column 13, so the form starts at
  // offset 25. Skipping characters 12 to 24 leaves the compressed size unchecked. "def f(): pass"
  // with its newline makes the 14.
  EXPECT_EQ(after.substr(first, 12), "          14") << after;
  EXPECT_EQ(after.substr(first + 25, second - first - 25), "  archived    app/util.py\n") << after;
  EXPECT_EQ(after.substr(second, 12), "         300") << after;
  EXPECT_EQ(after.substr(second + 25), "  archived    python/Lib/site-packages/six.py\n") << after;
  auto extracted = test::run({"extract", file, tree.str("x")});
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(test::read_file(tree / "x/python/Lib/site-packages/_kovra_modules.zip"), archive);
}

TEST_F(Inspect, VerifyAndExtractAGoodPackage) {
  // The three entries cover a plain one, a compressed one with a backslash in its path, and an
  // empty one whose path starts with "./". Content adds up to 4 + 23 + 0 = 27 bytes and stored
  // data to 4 + 10 + 0 = 14.
  std::string file = write("good.exe", raw_package({{"a.py", 4, "pass"}, {"lib\\h.txt", 23, kHelloStream},
                                                     {"./e", 0, ""}}, 3));
  auto verified = test::run({"verify", file});
  ASSERT_EQ(verified.status, 0) << verified.err;
  EXPECT_EQ(verified.out, "kovra-pack: \"" + file + "\": ok, 3 entries, 27 bytes of content in 14 stored bytes\n");
  auto extracted = test::run({"extract", file, tree.str("x")});
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  // The "./" is gone and the backslash has become a folder. This check also proves that "e"
  // exists, which reading it as an empty string could not.
  EXPECT_EQ(test::list_tree(tree / "x"), (std::vector<std::string>{"a.py", "e", "lib", "lib/h.txt"}));
  EXPECT_EQ(test::read_file(tree / "x/lib/h.txt"), "hello hello hello hello");
  EXPECT_EQ(test::read_file(tree / "x/e"), "");
}

TEST_F(Inspect, DamagedPackagesGiveTheLaunchersTexts) {
  std::string good = raw_package({{"a.py", 4, "pass"}, {"lib/h.txt", 23, kHelloStream}}, 2);
  // Drops the 16-byte trailer and five of the last entry's ten data bytes. The trailer is then put
  // back unchanged, and its offset still holds because the payload's start has not moved.
  std::string cut_entries = good.substr(0, good.size() - 16 - 5);  // the last entry loses its end
  cut_entries += good.substr(good.size() - 16);
  std::string bad_payload_magic = good;
  // Index 18 is the last character of the payload magic, which follows the 11 launcher bytes.
  bad_payload_magic[11 + 7] = 'X';
  std::string bad_trailer_magic = good;
  bad_trailer_magic.back() = 'X';
  struct Case {
    std::string what;
    std::string bytes;
    std::string list_error;  // empty: list succeeds
    std::string verify_error;
  };
  // Damage to the trailer, the payload magic or the entry layout stops list and verify alike. Bad
  // streams, unsafe paths and a missing entry script leave list succeeding and show up in verify.
  // An empty stream fails here because the entry claims 5 bytes, while the empty entry of the good
  // package claims 0. The NUL path is built with an explicit length, since a plain literal would
  // end at "b".
  const Case cases[] = {
      {"shorter than a trailer", "MZ", "invalid data", "invalid data"},
      {"nothing appended", "MZ launcher without a package", "no Kovra package in this file (yük tapılmadı)",
       "no Kovra package in this file (yük tapılmadı)"},
      {"truncated file", good.substr(0, good.size() - 1), "no Kovra package in this file (yük tapılmadı)",
       "no Kovra package in this file (yük tapılmadı)"},
      {"bad trailer magic", bad_trailer_magic, "no Kovra package in this file (yük tapılmadı)",
       "no Kovra package in this file (yük tapılmadı)"},
      {"bad payload magic", bad_payload_magic, "the package is damaged (yük pozulub)", "the package is damaged (yük pozulub)"},
      {"truncated entry", cut_entries, "entry 2: unexpected end of file", "entry 2: unexpected end of file"},
      {"more entries counted than present", raw_package({{"a.py", 4, "pass"}}, 2), "entry 2: unexpected end of file",
       "entry 2: unexpected end of file"},
      {"corrupt deflate stream", raw_package({{"a.py", 4, "pass"}, {"b", 50, "\xff\xff\xff\xff"}}, 2), "",
       "entry 2 (\"b\"): the entry does not decompress (açılmadı)"},
      {"empty deflate stream", raw_package({{"a.py", 4, "pass"}, {"b", 5, ""}}, 2), "",
       "entry 2 (\"b\"): the entry does not decompress (açılmadı)"},
      {"dangerous path", raw_package({{"a.py", 4, "pass"}, {"../evil", 1, "x"}}, 2), "",
       "entry 2 (\"../evil\"): unsafe path (təhlükəli yol)"},
      {"NUL in a path", raw_package({{"a.py", 4, "pass"}, {std::string("b\0c", 3), 1, "x"}}, 2), "",
       "strings passed to WinAPI cannot contain NULs"},
      {"entry script missing", raw_package({{"b.py", 4, "pass"}}, 1), "", "entry script \"a.py\" is not in the package"},
  };
  for (const Case& c : cases) {
    std::string file = write("damaged.exe", c.bytes);
    std::string prefix = "kovra-pack: \"" + file + "\": ";
    auto listed = test::run({"list", file});
    // An empty list_error means that list must succeed, not that its error text is empty.
    if (c.list_error.empty()) {
      EXPECT_EQ(listed.status, 0) << c.what << ": " << listed.err;
    } else {
      EXPECT_EQ(listed.status, 1) << c.what;
      EXPECT_EQ(listed.err, prefix + c.list_error + "\n") << c.what;
    }
    auto verified = test::run({"verify", file});
    EXPECT_EQ(verified.status, 1) << c.what;
    EXPECT_TRUE(verified.err.starts_with(prefix)) << c.what << ": " << verified.err;
    // Searched for within the message, whereas list's error is compared whole.
    EXPECT_NE(verified.err.find(c.verify_error), std::string::npos) << c.what << ": " << verified.err;
    EXPECT_EQ(verified.out, "") << c.what;
    // extract stops at the same problem, and nothing lands outside its folder.
    fs::remove_all(tree / "x");
    auto extracted = test::run({"extract", file, tree.str("x")});
    // Matches the case by its label, so renaming that row changes what is expected. Such a package
    // still unpacks, though verify rejects it.
    bool unpackable = c.what == "entry script missing";
    EXPECT_EQ(extracted.status, unpackable ? 0 : 1) << c.what << ": " << extracted.err;
    // From the folder "x", the path "../evil" would land here, directly in the test's own folder.
    EXPECT_FALSE(fs::exists(tree / "evil")) << c.what;
  }
  EXPECT_EQ(test::run({"verify", tree.str("missing.exe")}).status, 1);
}

TEST_F(Inspect, ExtractOnlyIntoAMissingOrEmptyFolder) {
  std::string file = write("good.exe", raw_package({{"a.py", 4, "pass"}}, 1));
  tree.write("full/keep.txt", "keep");
  auto result = test::run({"extract", file, tree.str("full")});
  EXPECT_EQ(result.status, 1);
  // The message names the folder and not the package, unlike the errors about damage above.
  EXPECT_EQ(result.err, "kovra-pack: extract folder \"" + tree.str("full") + "\" must be missing or an empty folder\n");
  fs::create_directories(tree / "empty");
  EXPECT_EQ(test::run({"extract", file, tree.str("empty")}).status, 0);
  EXPECT_EQ(test::read_file(tree / "empty/a.py"), "pass");
}

// A program whose launcher has no resources carries no document; sbom says so, and takes one
// program and at most an --output.
TEST_F(Inspect, SbomNeedsAProgramThatCarriesADocument) {
  std::string file = write("plain.exe", raw_package({{"a.py", 4, "pass"}}, 1));
  // Each row pairs the arguments with the exit status and a part of the error text: 1 when the
  // program has no document, 2 when the command line itself is wrong.
  const std::pair<std::vector<std::string>, std::pair<int, std::string>> cases[] = {
      {{"sbom", file}, {1, "the program carries no bill of materials"}},
      {{"sbom", file, "--output", tree.str("bom.json")}, {1, "the program carries no bill of materials"}},
      {{"sbom"}, {2, "sbom takes one operand, not 0"}},
      {{"sbom", file, file}, {2, "sbom takes one operand, not 2"}},
      {{"sbom", file, "--level", "3"}, {2, "unknown option \"--level\""}},
      {{"sbom", file, "--output"}, {2, "option --output needs a value"}},
  };
  for (const auto& [args, expected] : cases) {
    auto result = test::run(args);
    EXPECT_EQ(result.status, expected.first) << args.size();
    EXPECT_NE(result.err.find(expected.second), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty());
  }
  // The failed run with --output must not leave an empty file behind.
  EXPECT_FALSE(fs::exists(tree / "bom.json"));
  EXPECT_TRUE(test::run({"sbom", "--help"}).out.starts_with("usage: kovra-pack sbom FILE [--output OUT]\n"));
}

}  // namespace
}  // namespace kovra::pack
