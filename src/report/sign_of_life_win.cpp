// The sign of life's thread: it waits 0.4 s for the unpack to end, and only then shows the
// build's view until it is told to stop.
#include <windows.h>

#include <string>

#include "base/scoped_handle_win.h"
#include "report/sign_of_life.h"

namespace kovra {
namespace {

constexpr DWORD kDelayMs = 400;

enum Stage { kWaiting, kShown, kCalledOff };

struct Running {
  KernelHandle stop;  // an event
  KernelHandle thread;
  std::string package_name;  // the package is let go before the child starts
  SignOfLifeView view{};
  std::atomic<int> stage{kWaiting};
};

Running g_running;

DWORD WINAPI wait_then_show(void*) {
  if (WaitForSingleObject(g_running.stop.get(), kDelayMs) != WAIT_TIMEOUT) return 0;
  int waiting = kWaiting;
  if (!g_running.stage.compare_exchange_strong(waiting, kShown)) return 0;
  show_sign_of_life_until(g_running.stop.get(), g_running.view);
  return 0;
}

}  // namespace

void begin_sign_of_life(std::string_view package_name, const std::atomic<std::uint64_t>& done, std::uint64_t total) {
  if (g_running.thread.valid()) return;
  g_running.package_name = package_name;
  g_running.view = {g_running.package_name, &done, total};
  g_running.stage = kWaiting;
  g_running.stop = KernelHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!g_running.stop.valid()) return;  // no sign of life is no reason to stop the start
  // The program's default stack: dialogs and the visual style's hooks want room.
  g_running.thread = KernelHandle(CreateThread(nullptr, 0, wait_then_show, nullptr, 0, nullptr));
  if (!g_running.thread.valid()) g_running.stop.reset();
}

void sign_of_life_unpacked() {
  int waiting = kWaiting;
  if (g_running.stage.compare_exchange_strong(waiting, kCalledOff)) end_sign_of_life();
}

void sign_of_life_child_starting() {
  if (!kSignOfLifeOutlastsChildStart) end_sign_of_life();
}

void end_sign_of_life() {
  if (!g_running.thread.valid()) return;
  DWORD saved = GetLastError();
  SetEvent(g_running.stop.get());
  WaitForSingleObject(g_running.thread.get(), INFINITE);
  g_running.thread.reset();
  g_running.stop.reset();
  SetLastError(saved);
}

}  // namespace kovra
