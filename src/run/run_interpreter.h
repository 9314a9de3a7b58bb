// Starting the packaged interpreter, waiting for it and exiting with its status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kovra {

// Work that runs beside the wait: begun once the child has started, and given its end (with its
// exit status, or nothing when the wait failed) before the launcher exits.
class ChildWatch {
 public:
  virtual void child_started() = 0;
  virtual void child_ended(std::optional<std::uint32_t> status) = 0;

 protected:
  ~ChildWatch() = default;
};

// Never returns: ends the process with the child's status, or through the fatal report. The
// package's name is the program's name in a failure box where it has no version information.
[[noreturn]] void run_interpreter(std::u16string_view application_folder, std::string_view entry_script,
                                  std::u16string_view own_path, std::u16string_view interpreter_name,
                                  std::string_view package_name, ChildWatch* watch = nullptr);

}  // namespace kovra
