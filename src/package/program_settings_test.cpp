// The fingerprint against xxhsum's own digests, and the settings text both ways.
#include "package/program_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace kovra {
namespace {

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Pinned from Debian's xxhsum -H2, which prints XXH3-128 in the canonical byte order.
TEST(Fingerprint, MatchesXxhsum) {
  std::string pattern;
  for (int i = 0; i < 40; ++i) {
    for (int b = 0; b < 256; ++b) pattern.push_back(static_cast<char>(b));
  }
  const std::pair<std::string, std::string> cases[] = {{"", "99aa06d3014798d86001c324468d497f"},
                                                       {"abc", "06b05ab6733a618578af5f94892f3950"},
                                                       {pattern, "1cb22534d0d96975c03d2231ab9348f3"}};
  for (const auto& [input, digest] : cases) {
    EXPECT_EQ(fingerprint_text(fingerprint_of(bytes_of(input))), digest) << input.size();
    // Fed in uneven pieces, the digest is the same.
    FingerprintHasher hasher;
    for (std::size_t at = 0, step = 1; at < input.size(); at += step, step = step * 3 + 1) {
      hasher.add(bytes_of(input).subspan(at, std::min(step, input.size() - at)));
    }
    EXPECT_EQ(fingerprint_text(hasher.digest()), digest) << input.size();
    EXPECT_EQ(parse_fingerprint(digest), fingerprint_of(bytes_of(input)));
  }
}

TEST(ProgramSettings, RoundTripAndRefusals) {
  ProgramSettings settings;
  settings.present = true;
  settings.fingerprint = parse_fingerprint("06b05ab6733a618578af5f94892f3950");
  settings.interpreter_dll = "python38.dll";
  const std::string text = program_settings_text(settings);
  EXPECT_EQ(text, "fingerprint=xxh3-128:06b05ab6733a618578af5f94892f3950\ninterpreter-dll=python38.dll\n");
  auto parsed = parse_program_settings(text);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->fingerprint, settings.fingerprint);
  EXPECT_EQ(parsed->interpreter_dll, "python38.dll");
  EXPECT_FALSE(parsed->keep_old_versions);
  // Keys a launcher does not know yet are passed over; empty settings are settings.
  auto later = parse_program_settings("keep-old-versions=yes\ncolour=blue\n");
  ASSERT_TRUE(later.has_value());
  EXPECT_TRUE(later->present && later->keep_old_versions && !later->fingerprint);

  for (const char* bad : {"fingerprint=sha256:06b05ab6733a618578af5f94892f3950\n", "fingerprint=xxh3-128:06b0\n",
                          "interpreter-dll=..\\python38.dll\n", "interpreter-dll=\n", "no equals sign\n",
                          "interpreter-dll=python38.dll", "keep-old-versions=maybe\n", "interpreter-dll=\xff.dll\n"}) {
    EXPECT_EQ(parse_program_settings(bad), fail(IoError::from_kind(ErrorKind::InvalidData))) << bad;
  }
}

// The check value covers every byte after its line: any byte changed there, or in the check
// itself, makes the settings damaged, whether or not the change would still parse. Only a
// change of the check's key leaves a line that is passed over (or text that is not UTF-8),
// with the others intact.
TEST(ProgramSettings, ACheckedTextFindsEveryChangedByte) {
  ProgramSettings settings;
  settings.present = true;
  settings.fingerprint = parse_fingerprint("06b05ab6733a618578af5f94892f3950");
  settings.interpreter_dll = "python38.dll";
  settings.messages = "en";
  const std::string text = checked_program_settings_text(settings);
  ASSERT_TRUE(text.starts_with("settings-check=xxh3-128:"));
  auto parsed = parse_program_settings(text);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(parsed->checked && !parsed->damaged);
  EXPECT_EQ(std::make_tuple(parsed->fingerprint, parsed->interpreter_dll, parsed->messages),
            std::make_tuple(settings.fingerprint, settings.interpreter_dll, settings.messages));
  for (std::size_t at = 0; at < text.size(); ++at) {
    for (char flip : {'\x01', '\x10', '\x80'}) {
      std::string changed = text;
      changed[at] = static_cast<char>(changed[at] ^ flip);
      auto found = parse_program_settings(changed);
      if (at < kSettingsCheckKey.size()) {
        if (found) {
          EXPECT_EQ(found->interpreter_dll, "python38.dll") << at;  // else refused as not UTF-8
        }
      } else {
        ASSERT_TRUE(found.has_value() && found->damaged) << at << " " << int(flip);
      }
    }
  }
  // The language is one a table has, or auto.
  EXPECT_EQ(parse_program_settings("messages=auto\n")->messages, "auto");
  EXPECT_EQ(parse_program_settings("messages=fr\n"), fail(IoError::from_kind(ErrorKind::InvalidData)));
}

}  // namespace
}  // namespace kovra
