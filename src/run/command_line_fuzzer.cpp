// Fuzzes the command line: arbitrary units must split without fault, and any argument list
// written as a child command line must split back into the same list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "run/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string units(size / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);

  auto split = kovra::forwarded_arguments(units);

  // The same units read as a list: 0xFFFF ends an argument; NUL units are left out, they cannot be passed.
  std::vector<std::u16string> arguments(1);
  for (char16_t unit : units) {
    if (unit == 0xFFFF) arguments.emplace_back();
    else if (unit != u'\0') arguments.back().push_back(unit);
  }
  std::u16string script = arguments.front();
  std::vector<std::u16string> forwarded(arguments.begin() + 1, arguments.end());
  auto line = kovra::child_command_line(u"C:\\app\\python\\python.exe", script, forwarded);
  if (!line) std::abort();
  auto back = kovra::forwarded_arguments(*line);
  if (back.size() != arguments.size()) std::abort();
  for (std::size_t i = 0; i < back.size(); ++i) {
    if (back[i] != arguments[i]) std::abort();
  }
  return 0;
}
