// The GUI build's capture of a child's standard error and the box for its failure.
#include "run/crash_capture_win.h"

#include <windows.h>

#include "report/crash_message.h"
#include "report/message_box.h"
#include "report/program_name.h"
#include "run/output_tail.h"

namespace kovra {

constexpr std::size_t kTailBytes = 64 * 1024;
// A process the application started may hold the pipe open after the child ended: the box
// then shows what came in by this time.
constexpr DWORD kDrainMs = 2000;

struct CapturedOutput {
  SRWLOCK lock = SRWLOCK_INIT;
  OutputTail tail{kTailBytes};
  KernelHandle pipe;
};

namespace {

DWORD WINAPI drain(void* parameter) {
  auto* output = static_cast<CapturedOutput*>(parameter);
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(output->pipe.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    AcquireSRWLockExclusive(&output->lock);
    output->tail.append(std::string_view(buffer, got));
    ReleaseSRWLockExclusive(&output->lock);
  }
  return 0;
}

bool has_usable_standard_error() {
  HANDLE own = GetStdHandle(STD_ERROR_HANDLE);
  return own != nullptr && own != INVALID_HANDLE_VALUE && GetFileType(own) != FILE_TYPE_UNKNOWN;
}

bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace

CrashCapture::~CrashCapture() {
  // A reader still blocked on a pipe that something else holds keeps its output to the end of
  // the process; only a finished reader's is freed.
  if (reader_.valid() && WaitForSingleObject(reader_.get(), 0) != WAIT_OBJECT_0) return;
  delete output_;
}

void CrashCapture::start() {
  if (has_usable_standard_error()) return;
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, nullptr, 0)) return;
  KernelHandle child_end(write_end);
  auto* output = new CapturedOutput;
  output->pipe.reset(read_end);
  HANDLE reader = CreateThread(nullptr, 64 * 1024, drain, output, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (reader == nullptr) {
    delete output;
    return;
  }
  reader_.reset(reader);
  output_ = output;
  child_end_ = std::move(child_end);
}

void CrashCapture::report(std::uint32_t status, std::string_view package_name) {
  if (status == 0 || output_ == nullptr) return;
  WaitForSingleObject(reader_.get(), kDrainMs);
  AcquireSRWLockExclusive(&output_->lock);
  std::string output(output_->tail.text());
  bool cut = output_->tail.cut();
  ReleaseSRWLockExclusive(&output_->lock);
  if (is_blank(output)) return;
  show_message_box(program_name(package_name), crash_message(status, output, cut));
}

}  // namespace kovra
