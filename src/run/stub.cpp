// STUB: replaced by the interpreter start.
#include "run/run_interpreter.h"
#include "report/fatal_report.h"
namespace kovra {
void run_interpreter(std::u16string_view, std::string_view, std::u16string_view, std::u16string_view) { fatal_report("stub"); }
}  // namespace kovra
