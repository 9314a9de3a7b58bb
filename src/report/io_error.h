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
      case 2: case 3: case 15: case 53: case 67: return ErrorKind::NotFound;
      case 80: case 183: return ErrorKind::AlreadyExists;
      case 109: case 232: case 10058: return ErrorKind::BrokenPipe;
      case 87: case 10022: return ErrorKind::InvalidInput;
      case 8: case 14: return ErrorKind::OutOfMemory;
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

// The kind's own text, shown for the kind form only.
std::string_view kind_text(ErrorKind kind);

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

// The four fatal message templates.
namespace templates {
inline constexpr std::string_view kOwnPathMissing = "proqramın yolu tapılmadı";
inline constexpr std::string_view kPackageUnread = "tətbiq paketi oxunmadı: {}";
inline constexpr std::string_view kNotUnpacked = "tətbiq açılmadı ({}): {}";
inline constexpr std::string_view kNotStarted = "{} işə salınmadı: {}";
}  // namespace templates

}  // namespace kovra
