// The folder record's bytes, and which records name this build.
#include "cache/application_record.h"

#include <gtest/gtest.h>

namespace kovra {
namespace {

// The encoder is checked against bytes put together by hand as well as by a round trip, since a
// matching mistake in both directions would pass the round trip alone. A table then runs
// names_this_build over found records against one expectation. Fingerprints made here differ in
// their first byte only, which is enough to make them unequal.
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

  // With the start files' sizes after the version: a count, then each as a u64.
  ApplicationRecord sized{std::nullopt, "d", "1", {5, 0x100000002}};
  bytes = encode_application_record(sized);
  expected = std::string("KVRQEYD1") + std::string("\x02\0\0\0", 4) + std::string("\x01\0\0\0", 4) + "d" +
             std::string("\x01\0\0\0", 4) + "1" + std::string("\x02\0\0\0", 4) + std::string("\x05\0\0\0\0\0\0\0", 8) +
             std::string("\x02\0\0\0\x01\0\0\0", 8);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
  EXPECT_EQ(decode_application_record(bytes), sized);
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_EQ(decode_application_record(std::span(bytes.data(), cut)), std::nullopt) << cut;
  }
}

// The files checked by size as well as presence: the interpreter's own at the top of python/ and
// what kovra-pack generated; never the application's own, nor the rest of the standard library.
TEST(ApplicationRecord, WhichEntriesAreGuarded) {
  struct Case {
    std::string_view path;
    bool guarded;
  } cases[] = {
      {"python/python.exe", true},
      {"python/pythonw.exe", true},
      {"python/python38.dll", true},
      {"PYTHON\\Python38.DLL", true},
      {"python/_ssl.pyd", true},
      {"python/python38.zip", true},
      {"python/python38._pth", true},
      {"python/Lib/site-packages/_kovra_modules.zip", true},
      {"python/lib/site-packages/_KOVRA_modules.py", true},
      {"python/Lib/site-packages/00-kovra-modules.pth", true},
      {"mdshow-script.py", true},  // the entry script, as kovra-pack writes an entry point's
      {"python/DLLs/_ssl.pyd", false},
      {"python/Lib/os.py", false},
      {"python/LICENSE.txt", false},
      {"python/Lib/site-packages/_kovra_modules.cache", false},
      {"python/Lib/site-packages/rich/__init__.py", false},
      {"app/main.py", false},
      {"other-script.py", false},  // not the entry script
      {"app/tool.exe", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_guarded_entry(c.path, "mdshow-script.py"), c.guarded) << c.path;
  EXPECT_FALSE(is_guarded_entry("app/main.py", "app/main.py"));  // an entry script of the application's
  EXPECT_FALSE(is_guarded_entry("app/run-script.py", "app/run-script.py"));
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
