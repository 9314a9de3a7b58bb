// The job runner: std::thread workers pulling indices from one atomic counter.
#include "output/jobs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace kovra::pack {

namespace {

// A system short of memory or of processes refuses a thread by throwing; a joinable thread
// destroyed while that unwinds would end the program, so the refusal is a value here.
bool start_worker(std::vector<std::thread>& threads, const std::function<void()>& worker, std::size_t granted) {
  if (threads.size() >= granted) return false;
  try {
    threads.emplace_back(worker);
    return true;
  } catch (const std::system_error&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

unsigned default_job_count() { return std::max(1u, std::thread::hardware_concurrency()); }

Outcome<void> run_jobs(std::size_t count, unsigned jobs, const std::function<Outcome<void>(std::size_t)>& task,
                       const std::function<void(std::size_t)>& progress) {
  return run_jobs_granted(std::numeric_limits<std::size_t>::max(), count, jobs, task, progress);
}

Outcome<void> run_jobs_granted(std::size_t granted, std::size_t count, unsigned jobs,
                               const std::function<Outcome<void>(std::size_t)>& task,
                               const std::function<void(std::size_t)>& progress) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable finished;
  std::size_t running = 0;
  std::optional<std::pair<std::size_t, Failure>> first_failure;

  auto worker = [&] {
    for (;;) {
      if (stop.load()) break;
      std::size_t index = next.fetch_add(1);
      if (index >= count) break;
      Outcome<void> outcome = task(index);
      if (!outcome) {
        std::lock_guard lock(mutex);
        if (!first_failure || index < first_failure->first) first_failure.emplace(index, outcome.error());
        stop.store(true);
      }
      done.fetch_add(1);
    }
    std::lock_guard lock(mutex);
    --running;
    finished.notify_all();
  };

  std::size_t thread_count = std::min<std::size_t>(std::max(1u, jobs), std::max<std::size_t>(count, 1));
  std::vector<std::thread> threads;
  threads.reserve(thread_count);
  {
    std::lock_guard lock(mutex);
    running = thread_count;
  }
  std::function<void()> body = worker;
  while (threads.size() < thread_count && start_worker(threads, body, granted)) {
  }
  {
    // The threads that run share the work; with none at all, this thread does it alone. Those
    // started may have finished already, so the ones missing are taken off, not a count set.
    std::lock_guard lock(mutex);
    running -= thread_count - std::max<std::size_t>(threads.size(), 1);
  }
  if (threads.empty()) worker();
  {
    std::unique_lock lock(mutex);
    while (!finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return running == 0; })) {
      if (progress) {
        lock.unlock();
        progress(done.load());
        lock.lock();
      }
    }
  }
  for (std::thread& thread : threads) thread.join();
  if (progress) progress(done.load());
  if (first_failure) return std::unexpected(first_failure->second);
  return {};
}

}  // namespace kovra::pack
