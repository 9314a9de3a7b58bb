// Test support on the Windows side: starting programs with chosen handles and environment.
#include "support/process.h"

#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwctype>
#include <stdexcept>
#include <thread>

namespace kovra::test {
namespace {

// Starts programs with chosen standard handles, environment and folder, gathers what they print,
// and supplies the file, folder and text helpers the tests share. Both ways of starting go through
// launch, which opens the three streams, builds the environment block and closes the parent's
// copies of the child's handles. run_program then waits, joins the pipe readers and returns the
// output, while start_program hands the process handle to its caller, who ends with wait_exit.
// Failed starts and unopenable files are thrown as std::runtime_error.
std::wstring folder_of(const std::wstring& path) { return path.substr(0, path.find_last_of(L"\\/")); }

// Calls found(path, is_folder) for every file and folder below root, the path relative to it,
// with backslashes.
template <class Found>
void walk_tree(const std::wstring& root, Found found) {
  std::vector<std::wstring> pending{L""};
  while (!pending.empty()) {
    std::wstring rel = pending.back();
    pending.pop_back();
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((root + (rel.empty() ? L"" : L"\\" + rel) + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) continue;
    do {
      std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring child = rel.empty() ? name : rel + L"\\" + name;
      const bool is_folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      if (is_folder) pending.push_back(child);
      found(child, is_folder);
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
}

std::wstring upper(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towupper(c));
  return s;
}

// The test's own environment with the options' changes, as a sorted Unicode block.
std::wstring environment_block(const RunOptions& options) {
  std::vector<std::wstring> entries;
  wchar_t* block = GetEnvironmentStringsW();
  // Each entry ends in a NUL and an empty entry ends the block, so stepping by length plus one
  // lands on the next entry or on the end.
  for (const wchar_t* p = block; *p; p += wcslen(p) + 1) entries.emplace_back(p);
  FreeEnvironmentStringsW(block);
  for (const auto& [name, value] : options.environment) {
    // The key keeps its "=" so that changing PATH leaves PATHEXT alone. Old entries go in either
    // case, which means a variable set here never appears twice under different spellings.
    std::wstring key = upper(name) + L"=";
    std::erase_if(entries, [&](const std::wstring& e) { return upper(e.substr(0, key.size())) == key; });
    if (value) entries.push_back(name + L"=" + *value);
  }
  // The search for "=" starts at index 1 because Windows keeps per-drive folders in entries such
  // as "=C:=C:\work", whose name "=C:" itself begins with the sign.
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return upper(a.substr(0, a.find(L'=', 1))) < upper(b.substr(0, b.find(L'=', 1)));
  });
  std::wstring out;
  for (const auto& e : entries) out += e + L'\0';
  // This second NUL closes the block: "A=1" and "B=2" become A=1, NUL, B=2, NUL, NUL.
  out += L'\0';
  return out;
}

// One stream of a child. our_end is set only for a pipe and file only for Stream::File; launch
// tells by these two whether child_end is ours to close. The reader thread appends to bytes, so
// bytes may be read only after the join.
struct Capture {
  HANDLE child_end = nullptr;
  HANDLE our_end = nullptr;
  std::wstring file;
  std::thread reader;
  std::string bytes;
};

void open_capture(Stream stream, Capture& c, DWORD std_id, const std::wstring& file_path) {
  bool input = std_id == STD_INPUT_HANDLE;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  switch (stream) {
    case Stream::Inherit:
      c.child_end = GetStdHandle(std_id);
      break;
    case Stream::None:
      break;
    case Stream::File:
      c.file = file_path;
      // A missing input file is created empty, giving the child an immediate end of input, while
      // an output file starts out empty.
      c.child_end = CreateFileW(file_path.c_str(), input ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &sa, input ? OPEN_ALWAYS : CREATE_ALWAYS, 0, nullptr);
      break;
    case Stream::Pipe: {
      HANDLE read_end, write_end;
      CreatePipe(&read_end, &write_end, &sa, 0);
      c.child_end = input ? read_end : write_end;
      c.our_end = input ? write_end : read_end;
      // Both ends were created inheritable. A child holding its own copy of the write end of its
      // input pipe would never see end of input.
      SetHandleInformation(c.our_end, HANDLE_FLAG_INHERIT, 0);
      break;
    }
  }
}

// Atomic because run_together makes temporary folders from several threads at once.
std::atomic<unsigned> g_counter{0};

// The reader threads keep pointers to these captures, so a Launch must stay where it is until they
// are joined.
struct Launch {
  PROCESS_INFORMATION pi{};
  Capture out, err, in;
};

void launch(const RunOptions& options, Launch& l, const std::wstring& capture_base) {
  open_capture(options.std_output, l.out, STD_OUTPUT_HANDLE, capture_base + L".out");
  open_capture(options.std_error, l.err, STD_ERROR_HANDLE, capture_base + L".err");
  open_capture(options.std_input, l.in, STD_INPUT_HANDLE, capture_base + L".in");
  STARTUPINFOW si{};
  si.cb = sizeof si;
  // Once one stream is given, all three slots are passed on, and a stream set to None reaches the
  // child as a null handle.
  bool any = options.std_output != Stream::None || options.std_error != Stream::None ||
             options.std_input != Stream::None;
  if (any) {
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = l.in.child_end;
    si.hStdOutput = l.out.child_end;
    si.hStdError = l.err.child_end;
  }
  // CreateProcessW may write into the command line, hence a local, writable string.
  std::wstring line = options.command_line.empty() ? L"\"" + options.program + L"\"" : options.command_line;
  std::wstring env = environment_block(options);
  // DETACHED_PROCESS gives a child without any standard handle when none is passed.
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | (any ? 0 : options.new_console ? CREATE_NEW_CONSOLE : DETACHED_PROCESS);
  if (!CreateProcessW(options.program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, env.data(),
                      options.current_folder.empty() ? nullptr : options.current_folder.c_str(), &si, &l.pi)) {
    throw std::runtime_error("CreateProcessW failed: " + std::to_string(GetLastError()) + " for " +
                             narrow(options.program));
  }
  // The child has its own copies by now. While we still held a pipe's write end, the reader's
  // ReadFile would not report the end after the child exits.
  for (Capture* c : {&l.out, &l.err, &l.in}) {
    bool ours = c->our_end != nullptr || !c->file.empty();  // inherited handles stay ours
    if (ours && c->child_end) CloseHandle(c->child_end);
    c->child_end = nullptr;
    // Reading starts before anyone waits for the process: a child that prints more than the pipe
    // holds would otherwise block and never exit.
    if (c->our_end && c != &l.in) {
      c->reader = std::thread([c] {
        char buffer[65536];
        DWORD got;
        while (ReadFile(c->our_end, buffer, sizeof buffer, &got, nullptr) && got > 0) c->bytes.append(buffer, got);
      });
    }
  }
  if (l.in.our_end) CloseHandle(l.in.our_end);  // the child reads end of input at once
  l.in.our_end = nullptr;
}

}  // namespace

std::wstring bin_folder() {
  wchar_t buffer[32768];
  DWORD n = GetModuleFileNameW(nullptr, buffer, 32768);
  return folder_of(std::wstring(buffer, n));
}

std::wstring bin_path(const std::wstring& name) { return bin_folder() + L"\\" + name; }

// A name already taken, perhaps left by an earlier process with the same id, makes
// CreateDirectoryW fail and the next number is tried. GetTempPathW's result already ends in a
// backslash.
TempFolder::TempFolder() {
  wchar_t temp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  std::wstring base(temp, n);
  for (;;) {
    path_ = base + L"kovra-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(g_counter++);
    if (CreateDirectoryW(path_.c_str(), nullptr)) break;
  }
}

TempFolder::~TempFolder() { remove_tree(path_); }

RunResult run_program(const RunOptions& options) {
  // Declared before the Launch and alive until the return, so the capture files are still there
  // when read_file collects them below.
  TempFolder captures;
  Launch l;
  launch(options, l, captures / L"capture");
  RunResult result;
  if (WaitForSingleObject(l.pi.hProcess, options.timeout_ms) != WAIT_OBJECT_0) {
    result.timed_out = true;
    TerminateProcess(l.pi.hProcess, 0xDEAD);
    // TerminateProcess only starts the ending; without this wait the exit code could still read as
    // STILL_ACTIVE.
    WaitForSingleObject(l.pi.hProcess, INFINITE);
  }
  GetExitCodeProcess(l.pi.hProcess, &result.exit_code);
  CloseHandle(l.pi.hProcess);
  CloseHandle(l.pi.hThread);
  for (Capture* c : {&l.out, &l.err}) {
    // The reader finishes when the last copy of the pipe's write end is closed; only then is bytes
    // complete and our end free to close.
    if (c->reader.joinable()) c->reader.join();
    if (c->our_end) CloseHandle(c->our_end);
  }
  result.std_output = options.std_output == Stream::File ? read_file(l.out.file) : l.out.bytes;
  result.std_error = options.std_error == Stream::File ? read_file(l.err.file) : l.err.bytes;
  return result;
}

std::vector<RunResult> run_together(const RunOptions& options, int count) {
  // Sized before the threads start, so each one writes its own element without a lock and nothing
  // moves.
  std::vector<RunResult> results(static_cast<std::size_t>(count));
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      // Spins until the last thread has arrived, which lets all of them go at nearly the same
      // moment.
      while (ready.load() < count) {
      }
      try {
        results[static_cast<std::size_t>(i)] = run_program(options);
      } catch (const std::exception& e) {
        // An exception leaving a thread's function would end the whole test process, so a failed
        // start becomes a result instead.
        results[static_cast<std::size_t>(i)].exit_code = 0xDEAD;
        results[static_cast<std::size_t>(i)].std_error = e.what();
      }
    });
  }
  for (auto& t : threads) t.join();
  return results;
}

StartedProcess start_program(const RunOptions& options) {
  RunOptions quiet = options;
  // Nobody reads a pipe of a process that is only started: its output goes nowhere.
  for (Stream* s : {&quiet.std_output, &quiet.std_error, &quiet.std_input})
    if (*s == Stream::Pipe || *s == Stream::File) *s = Stream::None;
  Launch l;
  // The empty base is never used as a path, since no stream is Stream::File any more.
  launch(quiet, l, L"");
  CloseHandle(l.pi.hThread);
  return {l.pi.hProcess, l.pi.dwProcessId};
}

// Call it once per process: the handle is closed even on a timeout, which returns 0xDEAD and
// leaves the process running.
DWORD wait_exit(StartedProcess& started, DWORD timeout_ms) {
  DWORD code = 0xDEAD;
  if (WaitForSingleObject(started.process, timeout_ms) == WAIT_OBJECT_0) GetExitCodeProcess(started.process, &code);
  CloseHandle(started.process);
  started.process = nullptr;
  return code;
}

std::string read_file(const std::wstring& path) {
  // Full sharing lets the file be read while another process has it open for writing, or renames
  // or deletes it.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + narrow(path));
  std::string bytes;
  char buffer[65536];
  DWORD got;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(h);
  return bytes;
}

void write_file(const std::wstring& path, const std::string& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + narrow(path));
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD wrote;
    // WriteFile counts in a DWORD, so large contents go out in pieces of at most 16 MiB: 40 MiB
    // takes writes of 16, 16 and 8.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 24));
    if (!WriteFile(h, bytes.data() + done, chunk, &wrote, nullptr)) break;
    done += wrote;
  }
  CloseHandle(h);
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void create_folders(const std::wstring& path) {
  // Starts after the drive prefix: for "C:\a\b" it creates "C:\a" at index 4 and "C:\a\b" at the
  // end. A folder that already exists just makes its call fail, which is ignored.
  for (std::size_t i = 3; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == L'\\' || path[i] == L'/') CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
  }
}

void remove_tree(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // A link is removed itself and never entered, so what it points to outside the tree survives.
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // DeleteFileW refuses read-only files, so the attributes are reset first; a link to a folder
    // needs RemoveDirectoryW instead.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!DeleteFileW(path.c_str())) RemoveDirectoryW(path.c_str());
    return;
  }
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = data.cFileName;
      if (name != L"." && name != L"..") remove_tree(path + L"\\" + name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  RemoveDirectoryW(path.c_str());
}

std::vector<std::string> list_files(const std::wstring& folder) {
  std::vector<std::string> out;
  walk_tree(folder, [&](const std::wstring& child, bool is_folder) {
    if (is_folder) return;
    std::string s = narrow(child);
    std::replace(s.begin(), s.end(), '\\', '/');
    out.push_back(s);
  });
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::wstring> list_tree(const std::wstring& folder) {
  std::vector<std::wstring> out;
  walk_tree(L"\\\\?\\" + folder,
            [&](const std::wstring& child, bool is_folder) { out.push_back(is_folder ? child + L"\\" : child); });
  return out;
}

std::vector<std::wstring> files_only(const std::vector<std::wstring>& tree) {
  std::vector<std::wstring> files;
  for (const auto& p : tree) {
    if (!p.ends_with(L"\\")) files.push_back(p);
  }
  return files;
}

std::vector<std::wstring> names_matching(const std::wstring& folder, const std::wstring& pattern) {
  std::vector<std::wstring> found;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\" + pattern).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return found;
  do found.push_back(data.cFileName);
  while (FindNextFileW(find, &data));
  FindClose(find);
  return found;
}

std::string system_text(DWORD code) {
  wchar_t buffer[2048] = {};
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer, 2048,
                           nullptr);
  std::string text = narrow(std::wstring(buffer, n));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r' ||
                           text.back() == '\f')) {
    text.pop_back();
  }
  return text + " (os error " + std::to_string(code) + ")";
}

std::wstring widen(const std::string& utf8) {
  // The conversion call rejects a length of zero. For other text the first call measures and the
  // second fills; passing the length keeps embedded NULs and adds no closing one.
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring linux_path(const std::string& path) {
  std::wstring out = L"Z:" + widen(path);
  std::replace(out.begin(), out.end(), L'/', L'\\');
  return out;
}

std::wstring debian_wheel(const std::wstring& project) {
  const std::wstring folder = L"Z:\\usr\\share\\python-wheels\\";
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + project + L"-*-py3-none-any.whl").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return L"";
  FindClose(search);
  // The search gives back only the file's name, so the folder is put in front again.
  return folder + found.cFileName;
}

void end_with_children(StartedProcess& started, DWORD status) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the structure's size is filled in.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    // Matches direct children only; grandchildren are left running.
    if (entry.th32ParentProcessID != started.id) continue;
    HANDLE child = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID);
    if (child == nullptr) continue;
    TerminateProcess(child, status);
    WaitForSingleObject(child, 10000);
    CloseHandle(child);
  }
  CloseHandle(snapshot);
  // The handle stays open, so wait_exit can still collect the status and close it.
  TerminateProcess(started.process, status);
}

}  // namespace kovra::test
