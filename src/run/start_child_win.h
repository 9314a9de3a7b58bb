// Creating the interpreter's process with the launcher's standard handles, bound to the
// launcher's life by a job object, and awaiting its end.
#pragma once

#include <cstdint>
#include <string>

#include "base/io_error.h"
#include "base/scoped_handle_win.h"

namespace kovra {

// Process and primary thread of the child, and the job that ends it with the launcher; the
// launcher owns all three until the wait is over. The job is empty where none could be had.
struct ChildProcess {
  KernelHandle process;
  KernelHandle thread;
  KernelHandle job;
};

// The application name is started as it is (no search); the command line buffer may be written
// to by the system; the environment is a Unicode block. A standard error given here takes the
// place of the launcher's own. The child comes back suspended, in its job where it could be
// placed there: nothing of it has run yet.
Result<ChildProcess> start_child(const std::u16string& application, std::u16string& command_line,
                                 std::u16string& environment, NativeHandle standard_error = nullptr);

// Lets the suspended child run; one that cannot be resumed is ended.
Result<void> resume_child(ChildProcess& child);

// Waits without a time limit and gives the exit code as reported, all 32 bits; the handles are
// closed in every outcome, the process handle first.
Result<std::uint32_t> wait_for_exit(ChildProcess child);

}  // namespace kovra
