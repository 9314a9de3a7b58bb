// The packed interpreter's full version from its DLL's file version numbers.
#include "python-inputs/interpreter_release.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/test_tree.h"
#include "zip/zip_reader.h"

namespace kovra::pack {
namespace {

TEST(InterpreterRelease, DecodesCPythonsFileVersion) {
  const InterpreterVersion py38{3, 8, "python38.dll"}, py313{3, 13, "python313.dll"};
  EXPECT_EQ(cpython_release({3, 8, 1150, 1013}, py38), "3.8.1");  // python38.dll of 3.8.1
  EXPECT_EQ(cpython_release({3, 13, 121, 1013}, py313), "3.13.0rc1");
  EXPECT_EQ(cpython_release({3, 13, 2103, 1013}, py313), "3.13.2a3");
  EXPECT_EQ(cpython_release({3, 13, 5112, 1013}, py313), "3.13.5b2");
  EXPECT_EQ(cpython_release({3, 9, 1150, 1013}, py38), std::nullopt);  // another X.Y than the name says
  EXPECT_EQ(cpython_release({3, 8, 1, 0}, py38), std::nullopt);         // no release level
}

// The official embeddable zip beside the repository, as tests/cpython_test.cpp finds it.
TEST(InterpreterRelease, ReadsTheOfficialDll) {
  const std::filesystem::path zip = KOVRA_SOURCE_DIR "/../shared/cpython/python-3.8.1-embed-amd64.zip";
  if (!std::filesystem::exists(zip)) GTEST_SKIP() << "the official embeddable CPython is not at ../shared/cpython";
  const std::vector<std::uint8_t> archive = test::read_bytes(zip);
  auto members = zip::read_zip_directory(archive);
  ASSERT_TRUE(members);
  for (const zip::ZipMember& member : *members) {
    if (member.name != "python38.dll") continue;
    auto dll = zip::read_zip_member(archive, member);
    ASSERT_TRUE(dll);
    EXPECT_EQ(interpreter_full_version(*dll, {3, 8, "python38.dll"}), "3.8.1");
    return;
  }
  FAIL() << "no python38.dll in " << zip;
}

}  // namespace
}  // namespace kovra::pack
