// Standard error on Windows: WriteConsoleW where the console's code page would garble UTF-8,
// one raw NtWriteFile per piece everywhere else.
#include <windows.h>

#include "base/scoped_handle_win.h"
#include "report/ntdll_win.h"
#include "report/standard_error.h"

namespace kovra {
namespace {

constexpr std::int32_t kInvalidHandle = 6;  // ERROR_INVALID_HANDLE
// Counted in UTF-8 bytes and in UTF-16 units alike. No UTF-8 sequence yields more units than it
// has bytes (four bytes give two units), so a piece of this size fits the buffer below.
constexpr std::size_t kConsolePiece = 4096;

Result<std::size_t> write_console_piece(HANDLE handle, std::string_view text) {
  std::size_t bytes = console_piece_length(text, kConsolePiece);
  wchar_t units[kConsolePiece];
  // With MB_ERR_INVALID_CHARS malformed UTF-8 fails the call, so such text ends in an error and
  // not in replacement characters.
  int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(bytes), units,
                                  static_cast<int>(kConsolePiece));
  if (count == 0) return fail(last_os_error());
  DWORD written = 0;
  if (!WriteConsoleW(handle, units, static_cast<DWORD>(count), &written, nullptr)) return fail(last_os_error());
  if (written >= static_cast<DWORD>(count)) return bytes;
  // A short console write: count back how many UTF-8 bytes the written units came from.
  int used = WideCharToMultiByte(CP_UTF8, 0, units, static_cast<int>(written), nullptr, 0, nullptr, nullptr);
  return static_cast<std::size_t>(used);
}

Result<std::size_t> write_raw_piece(HANDLE handle, std::string_view text) {
  // One call takes at most 0x40000000 bytes; the loop in write_standard_error sends the rest.
  ULONG length = text.size() > 0x40000000 ? 0x40000000 : static_cast<ULONG>(text.size());
  nt::IoStatusBlock io{};
  nt::Status status = NtWriteFile(handle, nullptr, nullptr, nullptr, &io, text.data(), length, nullptr, nullptr);
  // On an asynchronous handle the write may still be running. The io block and the text must
  // outlive it, so the wait comes before the status and the byte count are read.
  if (status == nt::kStatusPending) {
    WaitForSingleObject(handle, INFINITE);
    status = io.status;
  }
  if (!nt::succeeded(status)) return fail(IoError::from_os(static_cast<std::int32_t>(RtlNtStatusToDosError(status))));
  return static_cast<std::size_t>(io.information);
}

Result<std::size_t> write_piece(std::string_view text) {
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  // A process without a standard error gets null here. Reporting it as code 6 lets
  // write_standard_error treat it like a closed handle.
  if (handle == nullptr) return fail(IoError::from_os(kInvalidHandle));
  if (handle == INVALID_HANDLE_VALUE) return fail(last_os_error());
  DWORD mode;
  // GetConsoleMode serves as a probe: it fails for files and pipes, which then get the raw bytes,
  // as does a console already set to UTF-8.
  if (GetConsoleMode(handle, &mode) && GetConsoleOutputCP() != CP_UTF8) return write_console_piece(handle, text);
  return write_raw_piece(handle, text);
}

}  // namespace

Result<void> write_standard_error(std::string_view text) {
  while (!text.empty()) {
    auto written = write_piece(text);
    if (!written) {
      const IoError& error = written.error();
      if (error.form() == IoError::Form::Os && error.os_code() == kInvalidHandle) return {};
      // Nothing was consumed, so the same text is tried again.
      if (error.kind() == ErrorKind::Interrupted) continue;
      return fail(error);
    }
    // Without this check a write that makes no progress would repeat forever.
    if (*written == 0) return fail(IoError::with_message(ErrorKind::WriteZero, texts::kWriteBuffer));
    text.remove_prefix(*written);
  }
  return {};
}

}  // namespace kovra
