// The console build shows no box and imports nothing from user32.
#include "report/fatal_report.h"

namespace kovra {

void show_message_box(std::string_view, std::string_view) {}
void show_error_box(std::string_view) {}
void report_package_name(std::string_view) {}
void set_message_box_call(MessageBoxCall) {}

}  // namespace kovra
