// The system's messages for OS codes, looked up for real on Windows.
#include <windows.h>

#include <gtest/gtest.h>

#include "base/unicode.h"
#include "report/error_text.h"

namespace kovra {
namespace {

// What FormatMessageW says for the code, looked up independently, or its error.
std::pair<std::string, DWORD> format_message_w(DWORD flags, HMODULE source, DWORD code) {
  wchar_t buffer[2048];
  DWORD n = FormatMessageW(flags, source, code, 0, buffer, 2048, nullptr);
  DWORD error = GetLastError();
  return {n ? path_text(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), n)) : "", n ? 0 : error};
}

TEST(SystemErrorText, TheSystemsSentenceTrimmedThenTheCode) {
  for (std::int32_t code : {2, 5}) {
    auto [sentence, error] = format_message_w(0x1200, nullptr, code);
    ASSERT_EQ(error, 0u);
    while (!sentence.empty() && std::string_view(" \t\n\f\r").find(sentence.back()) != std::string_view::npos)
      sentence.pop_back();
    ASSERT_FALSE(sentence.empty());
    EXPECT_EQ(error_text(IoError::from_os(code)), sentence + " (os error " + std::to_string(code) + ")");
  }
}

TEST(SystemErrorText, NtStatusBitLooksInNtdllAndQuotesTheClearedCode) {
  const std::int32_t status = static_cast<std::int32_t>(0xC0000034);  // object name not found
  const std::int32_t code = status | 0x10000000;
  auto [sentence, error] = format_message_w(0x1A00, GetModuleHandleW(L"NTDLL.DLL"), status);
  std::string expected =
      error ? "OS Error " + std::to_string(status) + " (FormatMessageW() returned error " + std::to_string(error) + ")"
            : system_message_from_units(status, utf8_to_utf16(sentence));
  // The number after "os error" is the code as given, bit and all.
  EXPECT_EQ(error_text(IoError::from_os(code)), expected + " (os error " + std::to_string(code) + ")");
}

TEST(SystemErrorText, ACodeWithoutMessageStandsTwice) {
  const std::int32_t code = 0x0ABCDEF1;
  auto [sentence, error] = format_message_w(0x1200, nullptr, code);
  ASSERT_NE(error, 0u);
  EXPECT_EQ(error_text(IoError::from_os(code)), "OS Error 180150001 (FormatMessageW() returned error " +
                                                    std::to_string(error) + ") (os error 180150001)");
}

}  // namespace
}  // namespace kovra
