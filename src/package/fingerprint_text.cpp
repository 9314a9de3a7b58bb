// The fingerprint's hex text, in a file of its own: a launcher links every function of a file
// it uses, and it only ever parses the text.
#include "package/fingerprint.h"

namespace kovra {

std::string fingerprint_text(const Fingerprint& fingerprint) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : fingerprint.bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

}  // namespace kovra
