// Native builds (tests, the Linux packer) have no Windows message tables.
#include "report/error_text.h"

namespace kovra {

std::string system_error_text(std::int32_t code) { return system_message_lookup_failed(code, 0); }

}  // namespace kovra
