// What the stand-in interpreter (bin/python.exe, bin/pythonw.exe) was given, read back by the tests.
//
// The stand-in takes the first argument after its program name as its script path and, when that
// file exists, reads it as lines of key=value (UTF-8; a trailing CR is dropped; unknown keys and
// lines without "=" are ignored):
//
//   exit=N            exit status, decimal or 0x hexadecimal, any 32-bit value (default 0)
//   sleep_ms=N        sleep this long before exiting
//   write_stdout=TEXT write TEXT (no line end added) to standard output; several lines append
//   write_stderr=TEXT the same for standard error
//   write_stderr_line=TEXT  the same, with CR LF after it
//   repeat_stderr=N   write the standard error text N times over (default 1)
//   ctrl_exit=N       then handle every console event (Ctrl+C, Ctrl+Break, close): wait 300 ms,
//                     exit with N
//   start=SCRIPT      then start this same program on SCRIPT, inheriting nothing, without waiting
//   write_pid=FILE    then write this process's id in decimal to FILE (under a temporary name,
//                     then moved over it)
//
// When the environment variable KOVRA_TEST_RECORD names a file, the stand-in writes its record
// there first (under a temporary name, then moved over the file, so a record is never half
// written). Record lines: command_line=, environment= (the whole block, both closing NULs
// included) and current_folder=, each as UTF-16 units in 4-digit lower-case hex, so unpaired
// surrogates survive; script_read=0|1; stdin=, stdout=, stderr= as "P T": P is 1 when
// GetStdHandle gave a handle, T the GetFileType of it (0 when absent).
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kovra::test {

struct StandardHandle {
  bool present = false;
  DWORD file_type = 0;  // FILE_TYPE_DISK, FILE_TYPE_CHAR, FILE_TYPE_PIPE, or 0 when absent
};

struct StandInRecord {
  bool found = false;                   // the record file existed and was read
  std::wstring command_line;            // exactly as GetCommandLineW gave it
  std::vector<std::wstring> arguments;  // after the program name: the script path first
  std::wstring environment;             // the whole block, closing NULs included
  std::vector<std::pair<std::wstring, std::wstring>> variables;  // in block order, names as written
  std::wstring current_folder;
  bool script_read = false;
  StandardHandle std_input, std_output, std_error;

  // Every variable whose name matches ignoring ASCII letter case, in block order.
  std::vector<std::pair<std::wstring, std::wstring>> find(std::wstring_view name) const;
  // The value of the one variable of that exact name.
  std::optional<std::wstring> value(std::wstring_view name) const;
};

// A missing file gives a record with found false; a damaged one throws std::runtime_error.
StandInRecord read_stand_in_record(const std::wstring& path);

}  // namespace kovra::test
