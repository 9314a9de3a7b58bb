// The job runner: std::thread workers pulling indices from one atomic counter.
#include "jobs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kovra::pack {

// Runs indexed tasks on a limited number of threads and returns the failure with the lowest index
// among those recorded. Workers take indices until none is left or a task fails, while the calling
// thread wakes every 100 ms to report progress, then joins them. The default count is at least 1,
// as hardware_concurrency may return 0.
unsigned default_job_count() { return std::max(1u, std::thread::hardware_concurrency()); }

Outcome<void> run_jobs(std::size_t count, unsigned jobs, const std::function<Outcome<void>(std::size_t)>& task,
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
        // Tasks already running when one fails still finish and may fail too: after 7, a failure
        // of 4 replaces it.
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
    // Set before any thread starts, since a worker that ends early decrements it.
    std::lock_guard lock(mutex);
    running = thread_count;
  }
  for (std::size_t i = 0; i < thread_count; ++i) threads.emplace_back(worker);
  {
    std::unique_lock lock(mutex);
    while (!finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return running == 0; })) {
      if (progress) {
        // Unlocked so that a slow callback does not hold up workers that need the mutex.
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
