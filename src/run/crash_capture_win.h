// What a GUI application that fails shows when the launcher has no standard error of its own
// (started from the desktop): the child gets a pipe as its standard error, a thread of the
// launcher's own drains it continuously into the last 64 KiB, so the child never blocks on a
// full pipe, and a non-zero status shows the end of it in a box. The GUI build links
// crash_capture_win.cpp; the console build no_crash_capture.cpp, which captures nothing.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/scoped_handle_win.h"

namespace kovra {

struct CapturedOutput;  // the tail and its lock, shared with the reader thread

class CrashCapture {
 public:
  CrashCapture() = default;
  CrashCapture(const CrashCapture&) = delete;
  CrashCapture& operator=(const CrashCapture&) = delete;
  ~CrashCapture();

  // Only where the launcher has no usable standard error; a pipe or a thread that cannot be
  // had leaves the child without one, as before.
  void start();
  // The child's standard error in place of the launcher's own; null: the launcher's own.
  NativeHandle child_error() const { return child_end_.get(); }
  // The child holds its own copy now: the pipe ends when the child and what it started do.
  void child_started() { child_end_.reset(); }
  // After the child ended: the box with the program's name, the status and the last lines of
  // what came through, for a non-zero status with something written. Returns once dismissed.
  void report(std::uint32_t status, std::string_view package_name);

 private:
  KernelHandle child_end_;
  KernelHandle reader_;
  CapturedOutput* output_ = nullptr;
};

}  // namespace kovra
