// The sign of life's thread: it waits 0.4 s for the unpack to end, and only then shows the
// build's view until it is told to stop.
#include <windows.h>

#include <string>

#include "report/scoped_handle_win.h"
#include "report/sign_of_life.h"

namespace kovra {
namespace {

constexpr DWORD kDelayMs = 400;

enum Stage { kWaiting, kShown, kCalledOff };

struct Running {
  HANDLE stop = nullptr;
  HANDLE thread = nullptr;
  std::string package_name;  // the package is let go before the child starts
  SignOfLifeView view{};
  std::atomic<int> stage{kWaiting};
};

Running g_running;

DWORD WINAPI wait_then_show(void*) {
  if (WaitForSingleObject(g_running.stop, kDelayMs) != WAIT_TIMEOUT) return 0;
  int waiting = kWaiting;
  if (!g_running.stage.compare_exchange_strong(waiting, kShown)) return 0;
  show_sign_of_life_until(g_running.stop, g_running.view);
  return 0;
}

}  // namespace

void begin_sign_of_life(std::string_view package_name, const std::atomic<std::uint64_t>& done, std::uint64_t total) {
  if (g_running.thread != nullptr) return;
  g_running.package_name = package_name;
  g_running.view = {g_running.package_name, &done, total};
  g_running.stage = kWaiting;
  g_running.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (g_running.stop == nullptr) return;  // no sign of life is no reason to stop the start
  // The program's default stack: dialogs and the visual style's hooks want room.
  g_running.thread = CreateThread(nullptr, 0, wait_then_show, nullptr, 0, nullptr);
  if (g_running.thread == nullptr) {
    CloseHandle(g_running.stop);
    g_running.stop = nullptr;
  }
}

void sign_of_life_unpacked() {
  int waiting = kWaiting;
  if (g_running.stage.compare_exchange_strong(waiting, kCalledOff)) end_sign_of_life();
}

void sign_of_life_child_starting() {
  if (!kSignOfLifeOutlastsChildStart) end_sign_of_life();
}

void end_sign_of_life() {
  if (g_running.thread == nullptr) return;
  DWORD saved = GetLastError();
  SetEvent(g_running.stop);
  WaitForSingleObject(g_running.thread, INFINITE);
  CloseHandle(g_running.thread);
  CloseHandle(g_running.stop);
  g_running.thread = nullptr;
  g_running.stop = nullptr;
  SetLastError(saved);
}

}  // namespace kovra
