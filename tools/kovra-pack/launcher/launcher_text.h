// The launcher's error values as kovra-pack reports them: in English, with the launcher's own
// Azerbaijani text after it in parentheses, so that a user who saw the launcher's message can
// match it.
#pragma once

#include <string>

#include "base/io_error.h"

namespace kovra::pack {

// "no Kovra package in this file (yük tapılmadı)" for the launcher's fixed texts; the text of
// every other value (the system's message for an OS code, an English kind text) as it is.
std::string launcher_error_text(const IoError& error);

}  // namespace kovra::pack
