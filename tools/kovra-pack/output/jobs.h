// Running one task per index on a fixed number of threads, with progress seen from the caller.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/failure.h"

namespace kovra::pack {

// The threads to use when none is asked for: one per core.
unsigned default_job_count();

// Runs task(i) for every i below count on up to jobs threads. Indices are taken in rising
// order, so the failure returned, the one of the lowest failing index, does not depend on the
// job count. Once a task fails no new index is started. progress(done) is called on the
// calling thread about ten times a second while tasks run, and once at the end.
Outcome<void> run_jobs(std::size_t count, unsigned jobs, const std::function<Outcome<void>(std::size_t)>& task,
                       const std::function<void(std::size_t)>& progress = {});

// The same where the system grants only `granted` threads: the threads it refuses are done
// without, and with none granted the calling thread runs every task. Lets a test refuse them.
Outcome<void> run_jobs_granted(std::size_t granted, std::size_t count, unsigned jobs,
                               const std::function<Outcome<void>(std::size_t)>& task,
                               const std::function<void(std::size_t)>& progress = {});

}  // namespace kovra::pack
