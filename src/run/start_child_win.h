// Creating the interpreter's process with the launcher's standard handles, and awaiting its end.
#pragma once

#include <cstdint>
#include <string>

#include "report/io_error.h"
#include "report/scoped_handle_win.h"

namespace kovra {

// Process and primary thread of the child; the launcher owns both until the wait is over.
struct ChildProcess {
  KernelHandle process;
  KernelHandle thread;
};

// The application name is started as it is (no search); the command line buffer may be written
// to by the system; the environment is a Unicode block.
Result<ChildProcess> start_child(const std::u16string& application, std::u16string& command_line,
                                 std::u16string& environment);

// Waits without a time limit and gives the exit code as reported, all 32 bits; both handles are
// closed in every outcome, the process handle first.
Result<std::uint32_t> wait_for_exit(ChildProcess child);

}  // namespace kovra
