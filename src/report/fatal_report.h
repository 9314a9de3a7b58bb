// The single exit path for a failure: one message shown, exit status 1.
#pragma once

#include <string_view>

#include "report/message_box.h"

namespace kovra {

// The box (GUI build), then "✖ {message}\n" on standard error, then exit status 1.
[[noreturn]] void fatal_report(std::string_view message);

// Shows the message in a box and returns once dismissed; a no-op in the console build.
void show_error_box(std::string_view message);

// The package's name, once it is read: a language without a caption of its own titles the box
// with the program's name (FileDescription, else ProductName, else this name). Only the view is
// kept: the text must outlive every later report, or be given again where it moves.
void report_package_name(std::string_view name);

}  // namespace kovra
