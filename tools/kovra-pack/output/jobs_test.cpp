// The job runner: every index once, and the same failure whatever the job count.
#include "output/jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace kovra::pack {
namespace {

// These tests drive run_jobs and run_jobs_granted with tiny tasks that count their runs or fail at
// chosen indices. Tasks may run on several threads at once, so the counters they touch are atomic.
// The last progress value is a plain variable, because progress is called on the calling thread.
// Counters are read after the runner has returned.
TEST(Jobs, EveryIndexRunsOnceForAnyJobCount) {
  for (unsigned jobs : {1u, 2u, 7u, 64u}) {
    for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{1000}}) {
      std::vector<std::atomic<int>> runs(count);
      std::size_t last_progress = 0;
      auto ran = run_jobs(
          count, jobs,
          [&](std::size_t i) -> Outcome<void> {
            runs[i].fetch_add(1);
            return {};
          },
          [&](std::size_t done) { last_progress = done; });
      ASSERT_TRUE(ran);
      for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
      // With count 0 this holds even if progress is never called; with 1000 it needs a last call
      // that reports all 1000.
      EXPECT_EQ(last_progress, count);
    }
  }
}

TEST(Jobs, TheLowestFailingIndexIsReported) {
  for (unsigned jobs : {1u, 3u, 16u}) {
    auto ran = run_jobs(500, jobs, [](std::size_t i) -> Outcome<void> {
      // 40 and 41 are neighbours, so on several threads 41 can fail first. By then 40 has been
      // started too, as indices are taken in rising order, and its failure must win.
      if (i == 40 || i == 41 || i == 300) return failure("failed at " + std::to_string(i));
      return {};
    });
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message, "failed at 40") << jobs;
  }
}

TEST(Jobs, NoNewTaskStartsAfterAFailure) {
  std::atomic<std::size_t> started{0};
  auto ran = run_jobs(100000, 4, [&](std::size_t i) -> Outcome<void> {
    started.fetch_add(1);
    if (i == 0) return failure("first");
    return {};
  });
  ASSERT_FALSE(ran);
  // The bound is loose because other threads may start some indices before the failure at 0 is
  // seen.
  EXPECT_LT(started.load(), 100000u);
}

// A host that refuses threads (memory or process limits) must neither abort nor lose work:
// the threads granted do it all, and with none granted the caller does.
TEST(Jobs, RefusedThreadsLeaveTheWorkToThoseThatRun) {
  for (std::size_t granted : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
    SCOPED_TRACE(granted);
    std::vector<std::atomic<int>> runs(2000);
    std::size_t last_progress = 0;
    // 200 jobs are asked for, far above the 0, 1 or 3 granted, so refusals occur in every round.
    auto ran = run_jobs_granted(
        granted, runs.size(), 200,
        [&](std::size_t i) -> Outcome<void> {
          runs[i].fetch_add(1);
          return {};
        },
        [&](std::size_t done) { last_progress = done; });
    ASSERT_TRUE(ran);
    for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << i;
    EXPECT_EQ(last_progress, runs.size());
    auto failed = run_jobs_granted(granted, 500, 200, [](std::size_t i) -> Outcome<void> {
      if (i == 40 || i == 300) return failure("failed at " + std::to_string(i));
      return {};
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "failed at 40");
  }
}

}  // namespace
}  // namespace kovra::pack
