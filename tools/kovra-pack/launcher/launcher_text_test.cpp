// The packer relays the launcher's refusals in the words of the launcher's English table.
#include "launcher/launcher_text.h"

#include <gtest/gtest.h>

namespace kovra::pack {
namespace {

TEST(LauncherText, RelaysTheRefusalsInEnglishWithTheLaunchersOwnText) {
  struct Case {
    IoError error;
    std::string text;
  };
  const Case cases[] = {
      {IoError::with_message(ErrorKind::InvalidData, "yük tapılmadı"), "no Kovra package in this file (yük tapılmadı)"},
      {IoError::with_message(ErrorKind::InvalidData, "yük pozulub"), "the package is damaged (yük pozulub)"},
      {IoError::with_message(ErrorKind::InvalidData, "təhlükəli yol"), "unsafe path (təhlükəli yol)"},
      {IoError::with_message(ErrorKind::InvalidData, "açılmadı"), "the entry does not decompress (açılmadı)"},
      // Texts the packer does not relay, and the other forms, stay as the launcher gives them.
      {IoError::with_message(ErrorKind::InvalidData, "yük zədələnib"), "yük zədələnib"},
      {IoError::from_kind(ErrorKind::NotFound), "entity not found"},
  };
  for (const Case& c : cases) EXPECT_EQ(launcher_error_text(c.error), c.text);
}

}  // namespace
}  // namespace kovra::pack
