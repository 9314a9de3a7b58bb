// The one error type of every launcher step: an OS code, a kind, or a kind with a fixed message.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

namespace kovra {

enum class ErrorKind : std::uint8_t {
  NotFound,
  AlreadyExists,
  BrokenPipe,
  InvalidInput,
  InvalidData,
  WriteZero,
  Interrupted,
  UnexpectedEof,
  OutOfMemory,
  Other,  // every OS code that no decision of the launcher tests
};

// The Win32 and Winsock codes that decide a kind, by their system names (winerror.h), so that
// this header needs no <windows.h>.
namespace os_code {
inline constexpr std::int32_t kFileNotFound = 2;         // ERROR_FILE_NOT_FOUND
inline constexpr std::int32_t kPathNotFound = 3;         // ERROR_PATH_NOT_FOUND
inline constexpr std::int32_t kNotEnoughMemory = 8;      // ERROR_NOT_ENOUGH_MEMORY
inline constexpr std::int32_t kOutOfMemory = 14;         // ERROR_OUTOFMEMORY
inline constexpr std::int32_t kInvalidDrive = 15;        // ERROR_INVALID_DRIVE
inline constexpr std::int32_t kBadNetPath = 53;          // ERROR_BAD_NETPATH
inline constexpr std::int32_t kBadNetName = 67;          // ERROR_BAD_NET_NAME
inline constexpr std::int32_t kFileExists = 80;          // ERROR_FILE_EXISTS
inline constexpr std::int32_t kInvalidParameter = 87;    // ERROR_INVALID_PARAMETER
inline constexpr std::int32_t kBrokenPipe = 109;         // ERROR_BROKEN_PIPE
inline constexpr std::int32_t kAlreadyExists = 183;      // ERROR_ALREADY_EXISTS
inline constexpr std::int32_t kNoData = 232;             // ERROR_NO_DATA: the pipe is being closed
inline constexpr std::int32_t kWsaInvalid = 10022;       // WSAEINVAL
inline constexpr std::int32_t kWsaShutdown = 10058;      // WSAESHUTDOWN
}  // namespace os_code

class IoError {
 public:
  enum class Form : std::uint8_t { Os, Kind, Message };

  static constexpr IoError from_os(std::int32_t code) { return IoError(Form::Os, kind_of_os_code(code), code, {}); }
  static constexpr IoError from_kind(ErrorKind kind) { return IoError(Form::Kind, kind, 0, {}); }
  // The message must outlive the value: it is always one of the system's fixed texts.
  static constexpr IoError with_message(ErrorKind kind, std::string_view message) {
    return IoError(Form::Message, kind, 0, message);
  }

  constexpr Form form() const { return form_; }
  constexpr ErrorKind kind() const { return kind_; }
  constexpr std::int32_t os_code() const { return code_; }
  constexpr std::string_view message() const { return message_; }

  static constexpr ErrorKind kind_of_os_code(std::int32_t code) {
    switch (code) {
      case os_code::kFileNotFound: case os_code::kPathNotFound: case os_code::kInvalidDrive:
      case os_code::kBadNetPath: case os_code::kBadNetName:
        return ErrorKind::NotFound;
      case os_code::kFileExists: case os_code::kAlreadyExists: return ErrorKind::AlreadyExists;
      case os_code::kBrokenPipe: case os_code::kNoData: case os_code::kWsaShutdown: return ErrorKind::BrokenPipe;
      case os_code::kInvalidParameter: case os_code::kWsaInvalid: return ErrorKind::InvalidInput;
      case os_code::kNotEnoughMemory: case os_code::kOutOfMemory: return ErrorKind::OutOfMemory;
      default: return ErrorKind::Other;
    }
  }

  friend constexpr bool operator==(const IoError&, const IoError&) = default;

 private:
  constexpr IoError(Form form, ErrorKind kind, std::int32_t code, std::string_view message)
      : form_(form), kind_(kind), code_(code), message_(message) {}

  Form form_;
  ErrorKind kind_;
  std::int32_t code_;
  std::string_view message_;
};

template <class T>
using Result = std::expected<T, IoError>;

inline std::unexpected<IoError> fail(IoError error) { return std::unexpected<IoError>(error); }

// Fixed texts that stand in the error placeholder of a fatal message.
namespace texts {
inline constexpr std::string_view kNoPayload = "yük tapılmadı";
inline constexpr std::string_view kPayloadDamaged = "yük pozulub";
inline constexpr std::string_view kUnsafePath = "təhlükəli yol";
inline constexpr std::string_view kNotInflated = "açılmadı";
inline constexpr std::string_view kFillBuffer = "failed to fill whole buffer";
inline constexpr std::string_view kWriteBuffer = "failed to write whole buffer";
inline constexpr std::string_view kNulInPath = "strings passed to WinAPI cannot contain NULs";
inline constexpr std::string_view kNulInData = "nul byte found in provided data";
inline constexpr std::string_view kPayloadCorrupted = "yük zədələnib";
inline constexpr std::string_view kFolderInUse =
    "qovluq hələ işləyən proqram tərəfindən istifadə olunur; o bağlanandan sonra yenidən başladın";
}  // namespace texts

}  // namespace kovra
