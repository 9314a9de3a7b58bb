// The portable half of the standard-error writer.
#include "report/standard_error.h"

namespace kovra {

std::size_t console_piece_length(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t cut = limit;
  // Back off continuation bytes so a character is never split between two pieces.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut > 0 ? cut : limit;
}

}  // namespace kovra
