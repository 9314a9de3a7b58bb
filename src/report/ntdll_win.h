// The few ntdll entry points the launcher calls: raw reads and writes that skip the CRT.
#pragma once

#include <windows.h>

namespace kovra::nt {

using Status = LONG;
// Positive, so succeeded() is true for it: a caller must test for pending separately.
constexpr Status kStatusPending = 0x00000103;
// The cast is needed because the top bit is set: as a LONG the value is negative, which
// succeeded() counts as failure.
constexpr Status kStatusEndOfFile = static_cast<Status>(0xC0000011);
constexpr Status kStatusPipeBroken = static_cast<Status>(0xC000014B);
inline bool succeeded(Status status) { return status >= 0; }

struct IoStatusBlock {
  // The union is as wide as a pointer, which puts information where the kernel writes it on both
  // 32-bit and 64-bit.
  union {
    Status status;
    void* pointer;
  };
  ULONG_PTR information;
};

}  // namespace kovra::nt

extern "C" {
__declspec(dllimport) kovra::nt::Status __stdcall NtWriteFile(HANDLE file, HANDLE event, void* apc_routine,
                                                              void* apc_context, kovra::nt::IoStatusBlock* io_status,
                                                              const void* buffer, ULONG length,
                                                              LARGE_INTEGER* byte_offset, ULONG* key);
__declspec(dllimport) kovra::nt::Status __stdcall NtReadFile(HANDLE file, HANDLE event, void* apc_routine,
                                                             void* apc_context, kovra::nt::IoStatusBlock* io_status,
                                                             void* buffer, ULONG length, LARGE_INTEGER* byte_offset,
                                                             ULONG* key);
// Turns a status into the Win32 numbering that IoError::from_os expects: kStatusPipeBroken becomes
// 109, hence BrokenPipe.
__declspec(dllimport) ULONG __stdcall RtlNtStatusToDosError(kovra::nt::Status status);
}
