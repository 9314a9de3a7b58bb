// A few threads for unpacking, with the lock and the signal they share: plain system threads, so
// that the launchers carry no thread library. The body is in the platform's file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/scoped_handle_win.h"

namespace kovra {

class Lock {
 public:
  void lock();
  void unlock();

 private:
  friend class Signal;
  void* state_ = nullptr;  // the system's lock, whose idle state is all zeros
};

// Holds the lock for its own lifetime.
class Locked {
 public:
  explicit Locked(Lock& lock) : lock_(lock) { lock_.lock(); }
  ~Locked() { lock_.unlock(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  Lock& lock_;
};

// Wakes the threads waiting on it; a waiter looks at what it waits for again after each wake.
class Signal {
 public:
  void wait(Lock& lock);
  void wake_all();

 private:
  void* state_ = nullptr;
};

class WorkThreads {
 public:
  // Under Wine two to four writers already keep its one server thread busy, and with the module
  // archive a first start writes a few dozen files: more threads measured no faster.
  static constexpr std::size_t kMost = 4;
  using Body = void (*)(void* context);
  struct Start {
    Body body;
    void* context;
  };

  WorkThreads() = default;
  WorkThreads(const WorkThreads&) = delete;
  WorkThreads& operator=(const WorkThreads&) = delete;
  ~WorkThreads() { join(); }

  // Starts one more thread running body(context); false when the system refuses one or kMost run.
  bool start(Body body, void* context);
  // Waits for every thread to return and lets it go.
  void join();
  std::size_t count() const { return count_; }

 private:
  Start starts_[kMost] = {};
  KernelHandle threads_[kMost];
  std::size_t count_ = 0;
};

// The cores this process may run on.
std::uint32_t processor_count();

}  // namespace kovra
