/*
 * Pins the exact texts that failures turn into: IoError values by their form, system messages
 * after trimming, and templates after filling. It also pins which kind each tested Windows code
 * gets. Texts are compared byte for byte, so changing one character of a shown text breaks a test
 * here.
 */
#include "report/error_text.h"

#include <gtest/gtest.h>

namespace kovra {
namespace {

TEST(ErrorText, KindAndMessageForms) {
  EXPECT_EQ(error_text(IoError::from_kind(ErrorKind::InvalidData)), "invalid data");
  EXPECT_EQ(error_text(IoError::from_kind(ErrorKind::UnexpectedEof)), "unexpected end of file");
  EXPECT_EQ(error_text(IoError::from_kind(ErrorKind::OutOfMemory)), "out of memory");
  // The message form shows the message alone, never its kind.
  EXPECT_EQ(error_text(IoError::with_message(ErrorKind::InvalidData, texts::kUnsafePath)), "təhlükəli yol");
  EXPECT_EQ(error_text(IoError::with_message(ErrorKind::UnexpectedEof, texts::kFillBuffer)),
            "failed to fill whole buffer");
}

// Codes 5, 0 and -1 match no case in kind_of_os_code and fall to its default, Other.
TEST(ErrorText, OsCodesMapToKinds) {
  struct Case {
    std::int32_t code;
    ErrorKind kind;
  } cases[] = {{2, ErrorKind::NotFound},       {3, ErrorKind::NotFound},       {15, ErrorKind::NotFound},
               {53, ErrorKind::NotFound},      {67, ErrorKind::NotFound},      {80, ErrorKind::AlreadyExists},
               {183, ErrorKind::AlreadyExists}, {109, ErrorKind::BrokenPipe},  {232, ErrorKind::BrokenPipe},
               {10058, ErrorKind::BrokenPipe}, {87, ErrorKind::InvalidInput},  {10022, ErrorKind::InvalidInput},
               {8, ErrorKind::OutOfMemory},    {14, ErrorKind::OutOfMemory},   {5, ErrorKind::Other},
               {0, ErrorKind::Other},          {-1, ErrorKind::Other}};
  // Every row shares this line, so the streamed code tells which one failed.
  for (const auto& c : cases) EXPECT_EQ(IoError::from_os(c.code).kind(), c.kind) << c.code;
}

TEST(SystemMessage, TrimsTrailingAsciiWhiteSpaceOnly) {
  EXPECT_EQ(system_message_from_units(2, u"Not found.\r\n"), "Not found.");
  EXPECT_EQ(system_message_from_units(2, u"x \t\n\f\r"), "x");
  EXPECT_EQ(system_message_from_units(2, u"x\v"), "x\v");               // vertical tab stays
  EXPECT_EQ(system_message_from_units(2, u"x\u00A0"), "x\xC2\xA0");     // so does non-ASCII space
  EXPECT_EQ(system_message_from_units(2, u" lead"), " lead");
  std::u16string broken = u"a";
  broken.push_back(char16_t(0xDC01));
  // The fallback text drops the readable "a" too and keeps the code's sign.
  EXPECT_EQ(system_message_from_units(-5, broken), "OS Error -5 (FormatMessageW() returned invalid UTF-16)");
  EXPECT_EQ(system_message_lookup_failed(1234567, 317), "OS Error 1234567 (FormatMessageW() returned error 317)");
}

TEST(FormatMessage, FillsPlaceholdersInOrder) {
  EXPECT_EQ(format_message("tətbiq açılmadı ({}): {}", {"C:\\a", "x"}), "tətbiq açılmadı (C:\\a): x");
  // The braces inside the value must come out as text, not be taken for a second placeholder.
  EXPECT_EQ(format_message("{}", {std::string_view("a{}b")}), "a{}b");  // values are not re-read
}

}  // namespace
}  // namespace kovra
