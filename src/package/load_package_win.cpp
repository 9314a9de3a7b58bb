// Reading the package out of the launcher's own file: the trailer from the package's end, then
// either the header alone, the entries following from the open file as they are unpacked, or
// the whole payload in one pass into one buffer.
#include <windows.h>

#include <string>

#include "base/scoped_handle_win.h"
#include "package/package.h"
#include "package/package_end.h"
#include "package/read_ahead_payload.h"
#include "report/ntdll_win.h"

namespace kovra {
namespace {

// Each raw read asks for at most this much; the payload buffer itself is reserved whole.
constexpr std::size_t kReadPiece = std::size_t{1} << 24;

// One raw read at the file pointer. Zero bytes means the end of the data: the end of the file,
// or a broken pipe, which is read the same way.
Result<std::size_t> read_some(HANDLE file, std::uint8_t* into, std::size_t count) {
  ULONG length = static_cast<ULONG>(count < kReadPiece ? count : kReadPiece);
  nt::IoStatusBlock io{};
  nt::Status status = NtReadFile(file, nullptr, nullptr, nullptr, &io, into, length, nullptr, nullptr);
  if (status == nt::kStatusPending) {
    WaitForSingleObject(file, INFINITE);
    status = io.status;
  }
  if (status == nt::kStatusEndOfFile) return 0;
  if (!nt::succeeded(status)) {
    IoError error = IoError::from_os(static_cast<std::int32_t>(RtlNtStatusToDosError(status)));
    if (error.kind() == ErrorKind::BrokenPipe) return 0;
    return fail(error);
  }
  return static_cast<std::size_t>(io.information);
}

// Fills into[0, count) or stops at the end of the data; returns how much came in.
Result<std::size_t> read_up_to(HANDLE file, std::uint8_t* into, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    auto got = read_some(file, into + done, count - done);
    if (!got) {
      if (got.error().kind() == ErrorKind::Interrupted) continue;
      return fail(got.error());
    }
    if (*got == 0) break;
    done += *got;
  }
  return done;
}

Result<void> seek_to(HANDLE file, std::uint64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(file, to, nullptr, FILE_BEGIN)) return fail(last_os_error());
  return {};
}

// The open launcher file as the package-end rule reads it.
class HandleBytes final : public FileBytes {
 public:
  explicit HandleBytes(HANDLE file) : file_(file) {}
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> into) override {
    auto at = seek_to(file_, offset);
    if (!at) return fail(at.error());
    return read_up_to(file_, into.data(), into.size());
  }

 private:
  HANDLE file_;
};

// The launcher file, open, with its trailer read and checked.
struct LauncherFile {
  FileHandle file;
  std::uint64_t payload_offset = 0;
  std::uint64_t payload_size = 0;  // L, up to the trailer
};

Result<LauncherFile> open_launcher_file(std::u16string_view own_path) {
  // GetModuleFileNameW hands out paths beyond the classic limit, which CreateFileW opens only
  // in the extended-length form.
  std::u16string path = extended_length_path(own_path);
  LauncherFile opened;
  opened.file = FileHandle(CreateFileW(wide(path.c_str()), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       0, nullptr));
  if (!opened.file.valid()) return fail(last_os_error());

  LARGE_INTEGER end;
  if (!SetFilePointerEx(opened.file.get(), LARGE_INTEGER{}, &end, FILE_END)) return fail(last_os_error());
  if (static_cast<std::uint64_t>(end.QuadPart) < kTrailerSize) return fail(IoError::from_kind(ErrorKind::InvalidData));
  // Where the package ends: the file's end, or before a signature that ends the file.
  HandleBytes bytes(opened.file.get());
  auto found = find_package_end(bytes, static_cast<std::uint64_t>(end.QuadPart));
  if (!found) return fail(found.error());
  const std::uint64_t package_end = found->trailer_end;

  std::uint8_t trailer_bytes[kTrailerSize];
  auto got = bytes.read_at(package_end - kTrailerSize, trailer_bytes);
  if (!got) return fail(got.error());
  if (*got != kTrailerSize) return fail(IoError::with_message(ErrorKind::UnexpectedEof, texts::kFillBuffer));
  auto trailer = decode_trailer(std::span<const std::uint8_t, kTrailerSize>(trailer_bytes), package_end);
  if (!trailer) return fail(trailer.error());
  opened.payload_offset = trailer->payload_offset;
  opened.payload_size = package_end - kTrailerSize - trailer->payload_offset;
  return opened;
}

// The payload read from the open launcher file, at the file's own position where the reads
// follow each other.
class PayloadFile final : public ReadAheadPayload {
 public:
  PayloadFile(LauncherFile opened, bool fingerprinted)
      : ReadAheadPayload(opened.payload_size, fingerprinted), file_(std::move(opened.file)), offset_(opened.payload_offset) {}

 private:
  Result<std::size_t> read_at(std::uint64_t at, std::span<std::uint8_t> into) override {
    if (at != file_at_) {
      auto moved = seek_to(file_.get(), offset_ + at);
      if (!moved) return fail(moved.error());
    }
    auto got = read_up_to(file_.get(), into.data(), into.size());
    if (!got) return fail(got.error());
    file_at_ = at + *got;
    return got;
  }

  FileHandle file_;
  std::uint64_t offset_;                        // of the payload in the file
  std::uint64_t file_at_ = ~std::uint64_t{0};  // where the file pointer stands, in payload terms
};

}  // namespace

Result<LoadedPackage> open_package(std::u16string_view own_path, bool fingerprinted) {
  auto opened = open_launcher_file(own_path);
  if (!opened) return fail(opened.error());
  auto source = std::make_unique<PayloadFile>(std::move(*opened), fingerprinted);
  auto package = decode_header(*source);
  if (!package) return package;
  package->source = std::move(source);
  return package;
}

Result<LoadedPackage> load_package(std::u16string_view own_path) {
  ByteBuffer payload;
  {
    auto opened = open_launcher_file(own_path);
    if (!opened) return fail(opened.error());
    auto at_payload = seek_to(opened->file.get(), opened->payload_offset);
    if (!at_payload) return fail(at_payload.error());
    const std::uint64_t length = opened->payload_size;
    if (length > SIZE_MAX || !payload.try_reserve(static_cast<std::size_t>(length))) {
      return fail(IoError::from_kind(ErrorKind::OutOfMemory));
    }
    // A file that shrank since it was sized simply gives the shorter payload.
    auto read = read_up_to(opened->file.get(), payload.spare(), static_cast<std::size_t>(length));
    if (!read) return fail(read.error());
    payload.commit(*read);
  }  // the file closes here, before anything is decoded
  return decode_payload(std::move(payload));
}

}  // namespace kovra
