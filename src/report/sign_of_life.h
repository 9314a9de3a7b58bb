// A first start's sign of life while it unpacks. Nothing shows for the first 0.4 s, so a quick
// unpack shows nothing; then the GUI build opens a small window with the program's name, the
// line "ilk açılış: tətbiq hazırlanır…" and a progress bar, and the console build writes that
// line to standard error when it is a console (never into a file or a pipe). The line is cleared
// before the child starts, the window closed once it has started, and both before a fatal report.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "base/native_handle.h"

namespace kovra {

// Starts the wait; `done` counts up to `total` as the unpack goes on, and both outlive the sign.
void begin_sign_of_life(std::string_view package_name, const std::atomic<std::uint64_t>& done, std::uint64_t total);

// The unpack has ended: a sign not shown yet never will be.
void sign_of_life_unpacked();

// Right before the child starts: the console line goes now, the window waits for the child.
void sign_of_life_child_starting();

// Takes whatever is shown down and waits until it is gone; nothing when none was begun.
void end_sign_of_life();

// The text both builds show.
inline constexpr std::string_view kPreparingLine = "ilk a\xC3\xA7\xC4\xB1l\xC4\xB1\xC5\x9F: t\xC9\x99tbiq haz\xC4\xB1rlan\xC4\xB1r\xE2\x80\xA6";

// What each build shows, on the sign of life's own thread: shown until `stop` is signalled, then
// taken down before it returns. The GUI build's window, or the console build's line.
struct SignOfLifeView {
  std::string_view package_name;
  const std::atomic<std::uint64_t>* done;
  std::uint64_t total;
};
void show_sign_of_life_until(NativeHandle stop, const SignOfLifeView& view);
// True in the GUI build: its window stays until the child has started.
extern const bool kSignOfLifeOutlastsChildStart;

}  // namespace kovra
