// The interpreter start: paths, the child's command line and environment, the start, the wait
// and the exit with the child's status.
#include <windows.h>

#include "base/scoped_handle_win.h"
#include "base/unicode.h"
#include "cache/file_system.h"
#include "cache/path.h"
#include "report/error_text.h"
#include "report/fatal_report.h"
#include "report/messages.h"
#include "report/sign_of_life.h"
#include "run/command_line.h"
#include "run/console_events_win.h"
#include "run/crash_capture_win.h"
#include "run/environment.h"
#include "run/run_interpreter.h"
#include "run/start_child_win.h"

namespace kovra {
namespace {

std::u16string_view launcher_command_line() {
  const wchar_t* line = GetCommandLineW();
  return line ? std::u16string_view(units(line), wcslen(line)) : std::u16string_view();
}

int system_name_compare(std::u16string_view a, std::u16string_view b) {
  // CSTR_LESS_THAN, CSTR_EQUAL and CSTR_GREATER are 1, 2 and 3.
  return CompareStringOrdinal(wide(a.data()), static_cast<int>(a.size()), wide(b.data()),
                              static_cast<int>(b.size()), TRUE) - CSTR_EQUAL;
}

struct EnvironmentStrings {
  wchar_t* block;
  ~EnvironmentStrings() { FreeEnvironmentStringsW(block); }
};

// The launcher's block is read once, merged into the child's and released.
Result<std::u16string> launcher_child_environment(std::u16string_view own_path) {
  EnvironmentStrings strings{GetEnvironmentStringsW()};
  if (strings.block == nullptr) return fail(last_os_error());
  const wchar_t* end = strings.block;
  while (*end) end += wcslen(end) + 1;
  std::u16string_view block(units(strings.block), static_cast<std::size_t>(end - strings.block));
  return child_environment(block, own_path, system_name_compare);
}

// The program name for CreateProcessW: absolute and long-path safe. Wine's CreateProcessW finds
// no program past MAX_PATH even in the extended-length form, so a long name goes over in its 8.3
// form when that fits; a file that is missing keeps its long name, and CreateProcessW reports it.
Result<std::u16string> application_name(const std::u16string& interpreter) {
  auto full = to_system_path(interpreter);
  if (!full || full->size() < MAX_PATH) return full;
  std::u16string short_form(MAX_PATH, u'\0');
  DWORD length = GetShortPathNameW(wide(full->c_str()), wide(short_form.data()), MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return full;
  short_form.resize(length);
  return short_form;
}

// Starts the child, waits for it and gives its exit status; every failure is a value.
Result<std::uint32_t> start_and_wait(const std::u16string& interpreter, const std::u16string& script,
                                     std::u16string_view own_path, CrashCapture& capture, ChildWatch* watch) {
  auto arguments = forwarded_arguments(launcher_command_line());
  auto environment = launcher_child_environment(own_path);
  if (!environment) return fail(environment.error());
  auto command_line = child_command_line(interpreter, script, arguments);
  if (!command_line) return fail(command_line.error());
  // Only the program name is made absolute; the command line keeps the path as built.
  auto application = application_name(interpreter);
  if (!application) return fail(application.error());
  sign_of_life_child_starting();
  auto child = start_child(*application, *command_line, *environment, capture.child_error());
  if (!child) return fail(child.error());
  capture.child_started();
  // Before the child runs: from its first instruction on, console events are its own.
  defer_console_events_to(child->process.get());
  auto resumed = resume_child(*child);
  if (!resumed) return fail(resumed.error());
  end_sign_of_life();
  if (watch) watch->child_started();
  auto status = wait_for_exit(std::move(*child));
  if (!status && watch) watch->child_ended(std::nullopt);
  return status;
}

}  // namespace

void run_interpreter(std::u16string_view application_folder, std::string_view entry_script,
                     std::u16string_view own_path, std::u16string_view interpreter_name,
                     std::string_view package_name, ChildWatch* watch) {
  std::u16string interpreter = path_join(path_join(application_folder, u"python"), interpreter_name);
  std::u16string script = path_join(application_folder, utf8_to_utf16(entry_script));
  CrashCapture capture;
  capture.start();
  auto status = start_and_wait(interpreter, script, own_path, capture, watch);
  if (!status) fatal_report(format_message(templates::kNotStarted, {path_text(interpreter), error_text(status.error())}));
  // The failure box first: the work beside the child may end the process once it is given the end.
  capture.report(*status, package_name);
  if (watch) watch->child_ended(*status);
  ExitProcess(*status);
}

}  // namespace kovra
