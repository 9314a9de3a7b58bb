// The console build: its child writes to the console or wherever standard error goes.
#include "run/crash_capture_win.h"

namespace kovra {

CrashCapture::~CrashCapture() {}
void CrashCapture::start() {}
void CrashCapture::report(std::uint32_t, std::string_view) {}

}  // namespace kovra
