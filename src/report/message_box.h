// The GUI build's message box: an error icon, one OK button, UTF-8 texts.
#pragma once

#include <string_view>

namespace kovra {

// Shows the box and returns once it is dismissed; a no-op in the console build. A NUL in the
// text ends what the box shows.
void show_message_box(std::string_view caption, std::string_view text);

// Tests replace the box call to see what would be shown, and when.
using MessageBoxCall = int (*)(const wchar_t* text, const wchar_t* caption, unsigned style);
void set_message_box_call(MessageBoxCall call);

}  // namespace kovra
