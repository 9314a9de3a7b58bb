// Native builds (tests, the Linux packer) have no display language: "auto" gives English there.
#include "report/messages.h"

namespace kovra {

std::uint16_t user_display_language() { return 0; }

}  // namespace kovra
