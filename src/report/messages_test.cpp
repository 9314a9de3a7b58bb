// The message tables against each other, the choice of a table, and the texts shown in it.
#include "report/messages.h"

#include <gtest/gtest.h>

#include <string>

#include "base/io_error.h"
#include "report/crash_message.h"
#include "report/error_text.h"

namespace kovra {
namespace {

std::size_t placeholders(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = text.find("{}"); at != std::string_view::npos; at = text.find("{}", at + 2)) ++count;
  return count;
}

// Every table says everything, with the placeholders where the Azerbaijani text has them.
TEST(Messages, EveryTableHasEveryTextWithItsPlaceholders) {
  const MessageLanguage& azerbaijani = *message_language("az");
  EXPECT_STREQ(azerbaijani.caption, "Kovra");
  for (const MessageLanguage& language : message_languages()) {
    EXPECT_FALSE(language.code.empty());
    for (std::size_t i = 0; i < kMessageCount; ++i) {
      ASSERT_NE(language.texts[i], nullptr) << language.code << " " << i;
      EXPECT_NE(std::string_view(language.texts[i]), "") << language.code << " " << i;
      EXPECT_EQ(placeholders(language.texts[i]), placeholders(azerbaijani.texts[i])) << language.code << " " << i;
    }
  }
}

TEST(Messages, AutoPicksAzerbaijaniForAnAzerbaijaniDisplayAndEnglishElsewhere) {
  const MessageLanguage* az = message_language("az");
  const MessageLanguage* en = message_language("en");
  ASSERT_TRUE(az && en);
  const struct {
    std::string_view setting;
    std::uint16_t display;
    const MessageLanguage* chosen;
  } cases[] = {
      {"auto", 0x042C, az},  // az-Latn-AZ
      {"auto", 0x082C, az},  // az-Cyrl-AZ
      {"auto", 0x0409, en},  {"auto", 0x0809, en}, {"auto", 0x0419, en},  // en-US, en-GB, ru-RU
      {"auto", 0x041F, en},  {"auto", 0, en},      {"az", 0x0409, az},   {"en", 0x042C, en},
      {"fr", 0x040C, nullptr}, {"", 0x042C, nullptr}, {"EN", 0x0409, nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(chosen_language(c.setting, c.display), c.chosen) << c.setting << " " << c.display;
}

// The texts errors carry stay Azerbaijani; what shows them puts them into the chosen language.
TEST(Messages, FixedTextsShowInTheChosenLanguageAndOthersAsTheyAre) {
  const IoError corrupted = IoError::with_message(ErrorKind::InvalidData, texts::kPayloadCorrupted);
  EXPECT_EQ(format_message(templates::kNotUnpacked, {"C:\\kes\\demo-1.0", error_text(corrupted)}),
            "tətbiq açılmadı (C:\\kes\\demo-1.0): yük zədələnib");
  use_message_language(*message_language("en"));
  EXPECT_EQ(format_message(templates::kNotUnpacked, {"C:\\kes\\demo-1.0", error_text(corrupted)}),
            "the application could not be unpacked (C:\\kes\\demo-1.0): the package does not match its fingerprint: "
            "the program was damaged after it was built");
  EXPECT_EQ(format_message(templates::kPackageUnread, {error_text(IoError::with_message(ErrorKind::InvalidData, texts::kNoPayload))}),
            "the application package could not be read: no Kovra package in this file");
  EXPECT_EQ(std::string(in_language(templates::kOwnPathMissing)), "the program's own path was not found");
  EXPECT_EQ(crash_message(3, "", false), "the application ended with an error (3)");
  // English details and every other text stay as they are.
  EXPECT_EQ(error_text(IoError::with_message(ErrorKind::WriteZero, texts::kWriteBuffer)), "failed to write whole buffer");
  EXPECT_EQ(error_text(IoError::from_kind(ErrorKind::UnexpectedEof)), "unexpected end of file");
  EXPECT_EQ(format_message("{} (os error {})", {"x", "5"}), "x (os error 5)");
  use_message_language(*message_language("az"));
  EXPECT_EQ(crash_message(3, "", false), "tətbiq xəta ilə başa çatdı (3)");
}

// An end user reads what to do after the English message; the Azerbaijani texts stay as they are.
TEST(Messages, EnglishHintsFollowTheMessageAndAzerbaijaniHasNone) {
  const auto fixed = [](std::string_view text) { return IoError::with_message(ErrorKind::InvalidData, text); };
  const std::string folder = "(C:\\kes\\demo-1.0): ";
  const struct {
    IoError error;
    std::string english;  // after "the application could not be unpacked (...): "
  } cases[] = {
      {fixed(texts::kNoPayload), "no Kovra package in this file. The program file is incomplete: download it again."},
      {fixed(texts::kPayloadDamaged), "the package is damaged. The program file is damaged: download it again."},
      {fixed(texts::kNotInflated), "the entry does not decompress. The program file is damaged: download it again."},
      {fixed(texts::kPayloadCorrupted),
       "the package does not match its fingerprint: the program was damaged after it was built. Download it again."},
      {fixed(texts::kFolderInUse), "the folder is used by a program that is still running; start again once it has closed"},
      {fixed(texts::kUnsafePath), "unsafe path"},
      {fixed(texts::kWriteBuffer), "failed to write whole buffer"},
      {IoError::from_kind(ErrorKind::UnexpectedEof), "unexpected end of file"},
  };
  for (const auto& c : cases) {
    const std::string azerbaijani = format_message(templates::kNotUnpacked, {"C:\\kes\\demo-1.0", error_text(c.error)});
    EXPECT_EQ(with_hint(azerbaijani, c.error), azerbaijani);
    use_message_language(*message_language("en"));
    EXPECT_EQ(with_hint(format_message(templates::kNotUnpacked, {"C:\\kes\\demo-1.0", error_text(c.error)}), c.error),
              "the application could not be unpacked " + folder + c.english);
    use_message_language(*message_language("az"));
  }
  EXPECT_EQ(with_cache_root_hint("tətbiq açılmadı (C:\\kes\\demo-1.0): x", "C:\\kes"), "tətbiq açılmadı (C:\\kes\\demo-1.0): x");
  use_message_language(*message_language("en"));
  EXPECT_EQ(with_cache_root_hint("m (os error 183)", "C:\\kes"),
            "m (os error 183). The cache folder is C:\\kes: set KOVRA_KES to a folder you can write to, to move it.");
  use_message_language(*message_language("az"));
}

}  // namespace
}  // namespace kovra
