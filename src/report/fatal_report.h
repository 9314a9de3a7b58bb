// The single exit path for a failure: one message shown, exit status 1.
#pragma once

#include <string_view>

namespace kovra {

// The box (GUI build), then "✖ {message}\n" on standard error, then exit status 1.
[[noreturn]] void fatal_report(std::string_view message);

// Shows the message in a box and returns once dismissed; a no-op in the console build.
void show_error_box(std::string_view message);

// Tests replace the box call to see what would be shown, and when.
using MessageBoxCall = int (*)(const wchar_t* text, const wchar_t* caption, unsigned style);
void set_message_box_call(MessageBoxCall call);

}  // namespace kovra
