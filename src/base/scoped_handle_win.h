// Move-only owners for Windows handles, one policy per kind of handle. The closing is in
// scoped_handle_win.cpp, so that a header holding an owner needs no <windows.h>.
#pragma once

#include <cstdint>
#include <utility>

#include "base/io_error.h"
#include "base/native_handle.h"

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
    if (valid()) Traits::close(handle_);
    handle_ = handle;
  }

 private:
  Type handle_ = Traits::invalid();
};

// Each close keeps the thread's last error: a close between a failed call and GetLastError must
// not change the code.
void close_handle_keeping_error(NativeHandle handle);       // CloseHandle
void close_find_handle_keeping_error(NativeHandle handle);  // FindClose

// INVALID_HANDLE_VALUE.
inline NativeHandle invalid_handle_value() { return reinterpret_cast<NativeHandle>(static_cast<std::intptr_t>(-1)); }

// CreateFileW reports failure as INVALID_HANDLE_VALUE, which is also the current-process
// pseudo-handle elsewhere: hence two kinds with their own invalid values.
struct FileHandleTraits {
  using Type = NativeHandle;
  static Type invalid() { return invalid_handle_value(); }
  static void close(Type handle) { close_handle_keeping_error(handle); }
};

struct KernelHandleTraits {
  using Type = NativeHandle;
  static constexpr Type invalid() { return nullptr; }
  static void close(Type handle) { close_handle_keeping_error(handle); }
};

struct FindHandleTraits {
  using Type = NativeHandle;
  static Type invalid() { return invalid_handle_value(); }
  static void close(Type handle) { close_find_handle_keeping_error(handle); }
};

using FileHandle = ScopedHandle<FileHandleTraits>;
using KernelHandle = ScopedHandle<KernelHandleTraits>;
using FindHandle = ScopedHandle<FindHandleTraits>;

// The Win32 failure captured right at the failing call.
IoError last_os_error();

inline const wchar_t* wide(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }
inline wchar_t* wide(char16_t* s) { return reinterpret_cast<wchar_t*>(s); }
inline const char16_t* units(const wchar_t* s) { return reinterpret_cast<const char16_t*>(s); }

}  // namespace kovra
