// Turning an I/O error value into the text a user reads.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/io_error.h"

namespace kovra {

// "{} (os error {})" for the OS form, the kind's text, or the message alone (a fixed one in the
// program's language).
std::string error_text(const IoError& error);

// The kind's own text, shown for the kind form only.
std::string_view kind_text(ErrorKind kind);

// The system's message for an OS code, in the system's language, trailing ASCII white space cut.
std::string system_error_text(std::int32_t code);

// Fills the "{}" placeholders of a template in order; a fixed template in the program's language.
std::string format_message(std::string_view pattern, std::initializer_list<std::string_view> values);

// The portable half of system_error_text: what to make of FormatMessageW's answer.
std::string system_message_from_units(std::int32_t code, std::u16string_view units);
std::string system_message_lookup_failed(std::int32_t code, std::int32_t last_error);

}  // namespace kovra
