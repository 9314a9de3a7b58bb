// The Windows handle type, declared here so that a header can hold a handle without
// <windows.h>; scoped_handle_win.cpp checks that it is the system's HANDLE.
#pragma once

namespace kovra {

using NativeHandle = void*;

}  // namespace kovra
