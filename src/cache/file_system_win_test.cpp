// The file-system helpers against the real Windows calls: long paths, links, files in the way.
#include "cache/file_system.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "support/process.h"

namespace kovra {
namespace {

using test::TempFolder;

// Copies unit by unit: wchar_t is 16 bits wide on Windows, so surrogate pairs come through
// unchanged.
std::u16string u16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }
std::wstring w(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

// Gives a view, not a copy, without a terminating NUL; the text must outlive the call that uses
// it.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A folder path well past 260 units below the given one.
std::wstring deep_below(const std::wstring& base) {
  // Each piece adds 33 or more units, and the loop stops at the first length of 400 or more: from
  // a base of 40 units, ten pieces give 370 and the eleventh, ending in "10", gives 404. Numbering
  // from 0 fixes the first folder's name, which the LongPaths test relies on.
  std::wstring path = base;
  for (int i = 0; path.size() < 400; ++i) path += L"\\folder-with-a-rather-long-name-" + std::to_wstring(i);
  return path;
}

const IoError kNul = IoError::with_message(ErrorKind::InvalidInput, "strings passed to WinAPI cannot contain NULs");

TEST(ToSystemPath, RefusesNul) {
  // The explicit length 6 keeps the NUL and the "b" after it; without it the string would end at
  // the NUL and be the valid path "C:\a".
  EXPECT_EQ(to_system_path(std::u16string(u"C:\\a\0b", 6)), fail(kNul));
  EXPECT_EQ(to_extended_system_path(std::u16string(u"a\0", 2)), fail(kNul));
}

TEST(ToSystemPath, MakesPathsAbsoluteAndLongOnesExtended) {
  TempFolder temp;
  std::u16string base = u16(temp.path());
  // "." is dropped and "b\.." cancels out, which leaves a\c.
  EXPECT_EQ(to_system_path(base + u"\\a\\.\\b\\..\\c"), base + u"\\a\\c");
  EXPECT_EQ(to_system_path(base + u"/a/b"), base + u"\\a\\b");

  wchar_t current[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, current);
  std::u16string here = u16(current);
  // A drive root is reported with its separator ("C:\"), other folders without one.
  if (here.back() != u'\\') here += u'\\';
  EXPECT_EQ(to_system_path(u"relative.txt"), here + u"relative.txt");

  std::u16string deep = u16(deep_below(temp.path()));
  EXPECT_EQ(to_system_path(deep + u"\\.\\x"), u"\\\\?\\" + deep + u"\\x");  // "." resolved before the prefix
  EXPECT_EQ(to_extended_system_path(base + u"\\a"), u"\\\\?\\" + base + u"\\a");
  // 15 units of server and share plus 300 make 315, past the limit. The two leading backslashes
  // give way to the UNC form of the prefix.
  std::u16string network = u"\\\\server\\share\\" + std::u16string(300, u'n');
  EXPECT_EQ(to_system_path(network), u"\\\\?\\UNC\\server\\share\\" + std::u16string(300, u'n'));
  // The system does not resolve "." behind this prefix, so a path that already has it must keep
  // its pieces.
  EXPECT_EQ(to_system_path(u"\\\\?\\C:\\as\\it\\.\\stands"), u"\\\\?\\C:\\as\\it\\.\\stands");
  // In that form "/" is an ordinary character to the system, so it is turned into "\\" here.
  EXPECT_EQ(to_system_path(u"\\\\?\\C:\\kes\\app/lib/x.py"), u"\\\\?\\C:\\kes\\app\\lib\\x.py");
  EXPECT_EQ(to_extended_system_path(u"\\\\?\\C:\\kes/a"), u"\\\\?\\C:\\kes\\a");
}

// Wine's GetFullPathNameW makes "..." into "..": the full path must not be resolved again.
TEST(ToSystemPath, APieceOfDotsNeverReachesTheParent) {
  TempFolder temp;
  test::create_folders(temp / L"stage");
  std::u16string stage = u16(temp / L"stage");
  (void)write_whole_file(stage + u"\\...\\escaped", bytes_of("x"));
  (void)create_folder_tree(stage + u"\\...\\escaped-folder\\x");
  // The results of both calls above are dropped, since a system may accept or refuse such a name.
  // What counts is that nothing landed in the parent of "stage".
  EXPECT_FALSE(test::exists(temp / L"escaped"));
  EXPECT_FALSE(test::exists(temp / L"escaped-folder"));
  auto system = to_system_path(stage + u"\\...\\x");
  ASSERT_TRUE(system.has_value());
  // A ".." left in the result is harmless only behind the prefix, where the system no longer
  // resolves it.
  if (system->find(u"\\..\\") != std::u16string::npos) {
    EXPECT_TRUE(system->starts_with(u"\\\\?\\"));
  }
}

TEST(PathExists, ReportsFilesAndFoldersAndNothingElse) {
  TempFolder temp;
  test::write_file(temp / L"file", "x");
  EXPECT_TRUE(path_exists(u16(temp / L"file")));
  EXPECT_TRUE(path_exists(u16(temp.path())));
  EXPECT_FALSE(path_exists(u16(temp / L"missing")));
  EXPECT_FALSE(path_exists(u16(temp / L"file\\below-a-file")));
  // Cut at the NUL, this would name the existing temp folder and give true; the refusal has to
  // come out as false.
  EXPECT_FALSE(path_exists(u16(temp.path()) + std::u16string(u"\0", 1)));
}

TEST(CreateFolderTree, MakesEveryAncestorAndAcceptsAnExistingFolder) {
  TempFolder temp;
  // The mixed separators are deliberate: "/" has to split folders just as "\" does.
  std::u16string nested = u16(temp / L"a\\b/c\\d");
  ASSERT_TRUE(create_folder_tree(nested).has_value());
  EXPECT_TRUE(GetFileAttributesW((temp / L"a\\b\\c\\d").c_str()) & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(create_folder_tree(nested).has_value());
  EXPECT_TRUE(create_folder_tree(nested + u"\\").has_value());
}

TEST(CreateFolderTree, AFileInTheWayIsAnError) {
  TempFolder temp;
  test::write_file(temp / L"lib", "x");
  // An existing folder counts as success, but a file of that name must not: the caller would go on
  // without a folder.
  EXPECT_EQ(create_folder_tree(u16(temp / L"lib")), fail(IoError::from_os(ERROR_ALREADY_EXISTS)));
  auto below = create_folder_tree(u16(temp / L"lib\\sub"));
  ASSERT_FALSE(below.has_value());
  // Only the form is checked, so the test does not depend on which system code is reported for a
  // file used as a parent.
  EXPECT_EQ(below.error().form(), IoError::Form::Os);
  EXPECT_EQ(test::read_file(temp / L"lib"), "x");
  EXPECT_EQ(create_folder_tree(u16(temp / L"x") + std::u16string(u"\0", 1)), fail(kNul));
}

TEST(LongPaths, EveryHelperWorksPastTheClassicLimit) {
  TempFolder temp;
  std::u16string deep = u16(deep_below(temp.path()));
  ASSERT_TRUE(create_folder_tree(deep + u"\\inner").has_value());
  ASSERT_TRUE(write_whole_file(deep + u"\\inner\\file.txt", bytes_of("long")).has_value());
  EXPECT_TRUE(path_exists(deep + u"\\inner\\file.txt"));
  // The prefix is written by hand here, so the check does not rest on the conversion under test.
  EXPECT_EQ(test::read_file(L"\\\\?\\" + w(deep) + L"\\inner\\file.txt"), "long");
  // This is the first piece deep_below adds. Its own path may be short, but the removal has to
  // build paths past the limit as it descends.
  std::u16string top = u16(temp / L"folder-with-a-rather-long-name-0");
  ASSERT_TRUE(remove_folder_tree(top).has_value());
  EXPECT_FALSE(path_exists(top));
}

TEST(RemoveFolderTree, DeletesEverythingInside) {
  TempFolder temp;
  test::create_folders(temp / L"tree\\a\\b");
  test::write_file(temp / L"tree\\a\\b\\f1", "1");
  test::write_file(temp / L"tree\\f2", "2");
  test::write_file(temp / L"tree\\a\\read-only", "3");
  // DeleteFileW refuses a read-only file, so the removal has to cope with the attribute to empty
  // the tree.
  SetFileAttributesW((temp / L"tree\\a\\read-only").c_str(), FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(remove_folder_tree(u16(temp / L"tree")).has_value());
  EXPECT_FALSE(test::exists(temp / L"tree"));
}

TEST(RemoveFolderTree, APlainFileIsNotAFolder) {
  TempFolder temp;
  test::write_file(temp / L"file", "keep");
  EXPECT_EQ(remove_folder_tree(u16(temp / L"file")), fail(IoError::from_os(ERROR_DIRECTORY)));
  EXPECT_EQ(test::read_file(temp / L"file"), "keep");
  // A missing folder is reported as NotFound rather than taken as already removed.
  auto missing = remove_folder_tree(u16(temp / L"missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
}

TEST(RemoveFolderTree, LinksGoWithoutTheirTargets) {
  TempFolder temp;
  // The target lies outside "tree", so a removal that followed the link would destroy "precious".
  test::create_folders(temp / L"target");
  test::write_file(temp / L"target\\precious", "p");
  test::create_folders(temp / L"tree");
  // Wine 8 reports success but leaves no link behind: nothing to show there.
  if (!CreateSymbolicLinkW((temp / L"tree\\link").c_str(), (temp / L"target").c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
      !test::exists(temp / L"tree\\link")) {
    GTEST_SKIP() << "no symbolic links here";
  }
  ASSERT_TRUE(remove_folder_tree(u16(temp / L"tree")).has_value());
  EXPECT_FALSE(test::exists(temp / L"tree"));
  EXPECT_EQ(test::read_file(temp / L"target\\precious"), "p");

  // A link at the path itself is deleted as a link.
  ASSERT_TRUE(CreateSymbolicLinkW((temp / L"link").c_str(), (temp / L"target").c_str(),
                                  SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE));
  ASSERT_TRUE(remove_folder_tree(u16(temp / L"link")).has_value());
  EXPECT_FALSE(test::exists(temp / L"link"));
  EXPECT_EQ(test::read_file(temp / L"target\\precious"), "p");
}

TEST(WriteWholeFile, CreatesOrCutsAndWritesEveryByte) {
  TempFolder temp;
  std::u16string file = u16(temp / L"f");
  // 3,145,745 bytes: the odd 17 leave a partial last block, so a writer that loses its tail is
  // caught.
  std::string big(3 * 1024 * 1024 + 17, 'b');
  ASSERT_TRUE(write_whole_file(file, bytes_of(big)).has_value());
  EXPECT_EQ(test::read_file(temp / L"f"), big);
  // Without cutting the file first, 3,145,740 old bytes would still follow "short".
  ASSERT_TRUE(write_whole_file(file, bytes_of("short")).has_value());
  EXPECT_EQ(test::read_file(temp / L"f"), "short");
  ASSERT_TRUE(write_whole_file(file, {}).has_value());
  EXPECT_EQ(test::read_file(temp / L"f"), "");
  // A folder cannot be opened as a file.
  test::create_folders(temp / L"folder");
  auto onto_folder = write_whole_file(u16(temp / L"folder"), bytes_of("x"));
  ASSERT_FALSE(onto_folder.has_value());
  EXPECT_EQ(onto_folder.error().form(), IoError::Form::Os);
  // Cut at the NUL, the path would name the existing file "f" and overwrite it.
  EXPECT_EQ(write_whole_file(file + std::u16string(u"\0x", 2), bytes_of("x")), fail(kNul));
}

}  // namespace
}  // namespace kovra
