// The user's display language, for the "auto" setting.
#include <windows.h>

#include "report/messages.h"

namespace kovra {

std::uint16_t user_display_language() { return GetUserDefaultUILanguage(); }

}  // namespace kovra
