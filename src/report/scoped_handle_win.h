// Move-only owners for Windows handles, one policy per kind of handle.
#pragma once

#include <windows.h>

#include <utility>

#include "report/io_error.h"

namespace kovra {

template <class Traits>
class ScopedHandle {
 public:
  using Type = typename Traits::Type;

  ScopedHandle() = default;
  explicit ScopedHandle(Type handle) : handle_(handle) {}
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() { reset(); }

  bool valid() const { return handle_ != nullptr && handle_ != Traits::invalid(); }
  Type get() const { return handle_; }
  [[nodiscard]] Type release() { return std::exchange(handle_, Traits::invalid()); }

  void reset(Type handle = Traits::invalid()) {
    if (valid()) {
      // A close between a failed call and GetLastError must not change the code.
      DWORD saved = GetLastError();
      Traits::close(handle_);
      SetLastError(saved);
    }
    handle_ = handle;
  }

 private:
  Type handle_ = Traits::invalid();
};

// CreateFileW reports failure as INVALID_HANDLE_VALUE, which is also the current-process
// pseudo-handle elsewhere: hence two kinds with their own invalid values.
struct FileHandleTraits {
  using Type = HANDLE;
  static Type invalid() { return INVALID_HANDLE_VALUE; }
  static void close(Type handle) { CloseHandle(handle); }
};

struct KernelHandleTraits {
  using Type = HANDLE;
  static Type invalid() { return nullptr; }
  static void close(Type handle) { CloseHandle(handle); }
};

struct FindHandleTraits {
  using Type = HANDLE;
  static Type invalid() { return INVALID_HANDLE_VALUE; }
  static void close(Type handle) { FindClose(handle); }
};

using FileHandle = ScopedHandle<FileHandleTraits>;
using KernelHandle = ScopedHandle<KernelHandleTraits>;
using FindHandle = ScopedHandle<FindHandleTraits>;

// The Win32 failure captured right at the failing call.
inline IoError last_os_error() { return IoError::from_os(static_cast<std::int32_t>(GetLastError())); }

inline const wchar_t* wide(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }
inline wchar_t* wide(char16_t* s) { return reinterpret_cast<wchar_t*>(s); }
inline const char16_t* units(const wchar_t* s) { return reinterpret_cast<const char16_t*>(s); }

}  // namespace kovra
