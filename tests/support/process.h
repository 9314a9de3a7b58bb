// Test support on the Windows side: starting the real programs, temporary folders, files.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kovra::test {

// The folder that holds the test programs, the launchers and the stand-in interpreter.
std::wstring bin_folder();
std::wstring bin_path(const std::wstring& name);

// A fresh folder below the temporary-files folder, removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::wstring& path() const { return path_; }
  std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

 private:
  std::wstring path_;
};

enum class Stream { Inherit, File, Pipe, None };

struct RunOptions {
  std::wstring program;                 // application name handed to CreateProcessW
  std::wstring command_line;            // the whole line, program token included; empty: "\"program\""
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> environment;  // set, or unset with nullopt
  std::wstring current_folder;          // empty: the test's own
  bool new_console = false;             // a console of its own where no stream is given
  Stream std_output = Stream::Pipe;
  Stream std_error = Stream::Pipe;
  Stream std_input = Stream::None;
  DWORD timeout_ms = 120000;
};

struct RunResult {
  DWORD exit_code = 0;
  bool timed_out = false;
  std::string std_output;
  std::string std_error;
};

RunResult run_program(const RunOptions& options);

// Runs `count` launchers released together, so that their starts overlap as much as the system
// lets them; gives their results once all
// have ended. A start the test could not make gives status 0xDEAD and the reason as its error.
std::vector<RunResult> run_together(const RunOptions& options, int count);

// Starts without waiting: for tests that race or kill launchers.
struct StartedProcess {
  HANDLE process = nullptr;
  DWORD id = 0;
};
StartedProcess start_program(const RunOptions& options);
DWORD wait_exit(StartedProcess& started, DWORD timeout_ms = 120000);
// Ends the process's children, then the process itself with `status`, as a user ending a
// launcher and its application would.
void end_with_children(StartedProcess& started, DWORD status);

std::string read_file(const std::wstring& path);
void write_file(const std::wstring& path, const std::string& bytes);
bool exists(const std::wstring& path);
void remove_tree(const std::wstring& path);
void create_folders(const std::wstring& path);
// Relative paths of all files below a folder, with forward slashes, sorted.
std::vector<std::string> list_files(const std::wstring& folder);
// Every file and folder below a folder (a full path, read in the extended-length form), relative,
// with backslashes; folders end in a backslash.
std::vector<std::wstring> list_tree(const std::wstring& folder);
std::vector<std::wstring> files_only(const std::vector<std::wstring>& tree);
// Names directly inside a folder that match a pattern such as "*yeni-*".
std::vector<std::wstring> names_matching(const std::wstring& folder, const std::wstring& pattern);

// The system's sentence for a code, as the launcher shows it: FormatMessageW, trailing white
// space cut, then " (os error N)".
std::string system_text(DWORD code);

// Every fatal line on standard error starts with these bytes: "✖ ".
inline const std::string kMark = "\xE2\x9C\x96 ";

inline std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }
inline std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }
inline std::vector<std::uint8_t> read_bytes(const std::wstring& path) { return bytes_of(read_file(path)); }
inline void write_bytes(const std::wstring& path, const std::vector<std::uint8_t>& bytes) { write_file(path, text_of(bytes)); }

std::wstring widen(const std::string& utf8);
// Wine shows the Linux root as drive Z:.
std::wstring linux_path(const std::string& path);
// Debian's python3-pip-whl or python3-setuptools-whl: its one wheel, by name; empty when missing.
std::wstring debian_wheel(const std::wstring& project);
std::string narrow(const std::wstring& wide);

}  // namespace kovra::test
