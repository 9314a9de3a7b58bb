// The unpacking threads on Windows: CreateThread, a slim reader/writer lock and a condition
// variable, all from kernel32.
#include <windows.h>

#include <utility>

#include "cache/work_threads.h"

namespace kovra {
namespace {

static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*));

PSRWLOCK lock_of(void*& state) { return reinterpret_cast<PSRWLOCK>(&state); }
PCONDITION_VARIABLE signal_of(void*& state) { return reinterpret_cast<PCONDITION_VARIABLE>(&state); }

DWORD WINAPI run_start(void* parameter) {
  const WorkThreads::Start* start = static_cast<const WorkThreads::Start*>(parameter);
  start->body(start->context);
  return 0;
}

}  // namespace

void Lock::lock() { AcquireSRWLockExclusive(lock_of(state_)); }
void Lock::unlock() { ReleaseSRWLockExclusive(lock_of(state_)); }

void Signal::wait(Lock& lock) { SleepConditionVariableSRW(signal_of(state_), lock_of(lock.state_), INFINITE, 0); }
void Signal::wake_all() { WakeAllConditionVariable(signal_of(state_)); }

bool WorkThreads::start(Body body, void* context) {
  if (count_ == kMost) return false;
  starts_[count_] = {body, context};
  // The program's default stack: the system's file calls, and whatever a virus scanner hooks
  // into them, run on it.
  KernelHandle thread(CreateThread(nullptr, 0, run_start, &starts_[count_], 0, nullptr));
  if (!thread.valid()) return false;
  threads_[count_++] = std::move(thread);
  return true;
}

void WorkThreads::join() {
  // One after another: each wait ends when its thread has, so the last ends when all have.
  for (std::size_t i = 0; i < count_; ++i) {
    WaitForSingleObject(threads_[i].get(), INFINITE);
    threads_[i].reset();
  }
  count_ = 0;
}

std::uint32_t processor_count() {
  DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return count == 0 ? 1 : count;
}

}  // namespace kovra
