// The folder record's bytes, and which records name this build.
#include "cache/application_record.h"

#include <gtest/gtest.h>

namespace kovra {
namespace {

Fingerprint fingerprint_with(std::uint8_t first) {
  Fingerprint fingerprint;
  fingerprint.bytes[0] = first;
  return fingerprint;
}

// Written by hand from the layout: magic, flags, fingerprint, name, version.
TEST(ApplicationRecord, BytesAsTheLayoutSaysAndBack) {
  ApplicationRecord record{fingerprint_with(0xab), "demo", "1.0"};
  std::vector<std::uint8_t> bytes = encode_application_record(record);
  std::string expected = std::string("KVRQEYD1") + std::string("\x01\0\0\0", 4) + "\xab" + std::string(15, '\0') +
                         std::string("\x04\0\0\0", 4) + "demo" + std::string("\x03\0\0\0", 4) + "1.0";
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
  EXPECT_EQ(decode_application_record(bytes), record);

  ApplicationRecord plain{std::nullopt, "demo", ""};
  EXPECT_EQ(decode_application_record(encode_application_record(plain)), plain);
  // Cut anywhere, or with another magic, it is no record.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_EQ(decode_application_record(std::span(bytes.data(), cut)), std::nullopt) << cut;
  }
  bytes[7] = '2';
  EXPECT_EQ(decode_application_record(bytes), std::nullopt);
}

TEST(ApplicationRecord, WhatNamesThisBuild) {
  FolderExpectation expectation;
  expectation.record = ApplicationRecord{fingerprint_with(1), "app", "tools-1.0"};
  struct Case {
    const char* what;
    std::optional<ApplicationRecord> found;
    bool same;
  } cases[] = {
      {"no record: a cleaner took it, or published before records", std::nullopt, false},
      {"same fingerprint", ApplicationRecord{fingerprint_with(1), "app", "tools-1.0"}, true},
      {"rebuilt with the same version", ApplicationRecord{fingerprint_with(2), "app", "tools-1.0"}, false},
      {"a record without fingerprint", ApplicationRecord{std::nullopt, "app", "tools-1.0"}, false},
      {"another package of the same folder name", ApplicationRecord{fingerprint_with(1), "app-tools", "1.0"}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(names_this_build(c.found, expectation), c.same) << c.what;
  // A program without settings takes any record, or none; one without a fingerprint goes by name.
  EXPECT_TRUE(names_this_build(cases[2].found, FolderExpectation{}));
  EXPECT_TRUE(names_this_build(std::nullopt, FolderExpectation{}));
  expectation.record->fingerprint.reset();
  EXPECT_TRUE(names_this_build(cases[1].found, expectation));
  EXPECT_FALSE(names_this_build(cases[4].found, expectation));
}

// A folder whose record does not decode is known by its name alone: this application's only where
// no other application's NAME-VERSION could be spelt the same.
TEST(ApplicationRecord, WhichFolderNamesAreThisApplicationsAlone) {
  struct Case {
    std::u16string_view folder;
    bool ours;
  } cases[] = {
      {u"app-1.0", true},         {u"app-", true},           {u"app-1.0-rc1", false},  // or app-1.0 rc1
      {u"app-tools-1.0", false},  {u"app", false},           {u"apps-1.0", false},
      {u"App-1.0", false},        {u"other-1.0", false},     {u"app-1.0.sil-42", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(names_version_folder(c.folder, u"app"), c.ours) << std::string(c.folder.begin(), c.folder.end());
  }
  EXPECT_TRUE(names_version_folder(u"app-tools-1.0", u"app-tools"));
}

}  // namespace
}  // namespace kovra
