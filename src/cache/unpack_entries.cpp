// The entries read in package order on the calling thread and handed to worker threads, which
// repeat for each entry the steps of a sequential unpack in their order (inflate, folder, file,
// bytes), errors included: of all failures, the one of the earliest entry is kept, entries
// after it are dropped, and every worker has stopped before the result is returned.
#include "cache/unpack_entries.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "cache/entry_conflicts.h"
#include "cache/file_system.h"
#include "cache/inflate.h"
#include "cache/path.h"
#include "cache/work_threads.h"
#include "package/package_rules.h"

namespace kovra {
namespace {

// What may be read ahead of the writers: entries in flight hold their stored bytes and, once
// inflated, their file's bytes. An entry that alone would take a good share of it is written by
// the reading thread itself, piece by piece as it is read, while the workers go on.
constexpr std::uint64_t kInFlightBudget = std::uint64_t{24} << 20;
constexpr std::uint64_t kLargeEntry = std::uint64_t{8} << 20;
constexpr std::uint32_t kMostInFlight = 256;

// The parent folder of the joined entry path; entry pieces are never empty, so the last
// separator always splits off a real name.
std::u16string_view parent_folder(std::u16string_view path) {
  std::size_t cut = path.find_last_of(u"\\/");
  return cut == std::u16string_view::npos ? std::u16string_view() : path.substr(0, cut);
}

// Creates the parent folder unless the previous entry already made the same one: a folder once
// made stays, since no later entry can turn a folder into a file.
Result<void> make_parent(std::u16string_view target, std::u16string& last_parent) {
  std::u16string_view parent = parent_folder(target);
  if (parent == last_parent) return {};
  auto made = create_folder_tree(parent);
  if (made) last_parent = parent;
  return made;
}

// One entry's steps in a sequential unpack's order, errors included: inflate, folder, file,
// bytes. `folder` is the result of making its parent folder.
Result<void> inflate_and_write(PayloadSource& source, std::uint64_t at, std::uint64_t stored_size,
                               std::uint64_t content_size, const std::u16string& target, const Result<void>& folder) {
  const bool stored = content_size == stored_size;
  ByteBuffer inflated;
  if (!stored) {
    EntryData data(source, at, stored_size);
    auto decoded = inflate_raw(data, content_size);
    if (!decoded) return fail(decoded.error());
    inflated = std::move(*decoded);
  }
  if (!folder) return folder;
  if (!stored) return write_whole_file(target, inflated.bytes());
  EntryData pieces(source, at, stored_size);
  return write_whole_file(target, pieces);
}

// An entry handed to a worker, with what the reading thread already did for it.
struct Job {
  std::uint32_t index = 0;
  std::uint64_t content_size = 0;
  std::uint64_t stored_size = 0;
  std::u16string target;
  ByteBuffer stored;      // its stored bytes, as far as they could be read
  Result<void> read;      // the error that ended the reading early
  Result<void> folder;    // the error of making its parent folder
  std::uint64_t charge = 0;
};

// The stored bytes as read, then the reading's error where they ended early: a worker meets
// that error exactly where a sequential unpack would have.
class ReadSoFar final : public PayloadSource {
 public:
  explicit ReadSoFar(const Job& job) : job_(job) {}
  std::uint64_t size() const override { return job_.stored_size; }
  Result<std::span<const std::uint8_t>> bytes(std::uint64_t at, std::size_t count) override {
    if (at <= job_.stored.size() && count <= job_.stored.size() - at) return job_.stored.bytes().subspan(at, count);
    return fail(job_.read ? IoError::from_kind(ErrorKind::UnexpectedEof) : job_.read.error());
  }

 private:
  const Job& job_;
};

Result<void> write_job(const Job& job) {
  ReadSoFar source(job);
  auto written = inflate_and_write(source, 0, job.stored_size, job.content_size, job.target, job.folder);
  // A stream that ended before the bytes that could not be read: the next record would have
  // been read from there, and fails the same way.
  const bool stored = job.content_size == job.stored_size;
  return !written || stored ? written : job.read;
}

// What the reading thread and the workers share, under its lock.
struct Shared {
  Lock lock;
  Signal changed;
  std::vector<Job> queue;
  std::size_t next = 0;         // the first job no worker has taken
  std::uint32_t in_flight = 0;  // queued or being written
  std::uint64_t charged = 0;
  bool closing = false;
  std::uint32_t failed_at = std::numeric_limits<std::uint32_t>::max();
  IoError failure = IoError::from_kind(ErrorKind::Other);
  UnpackProgress* progress = nullptr;

  void record(std::uint32_t index, const IoError& error) {
    if (index >= failed_at) return;
    failed_at = index;
    failure = error;
  }
  bool failed() const { return failed_at != std::numeric_limits<std::uint32_t>::max(); }
  void add_progress(std::uint64_t bytes) {
    if (progress) progress->done.fetch_add(bytes, std::memory_order_relaxed);
  }
};

// A worker: takes the jobs in order; a job after a recorded failure is dropped unwritten.
void work(void* context) {
  Shared& shared = *static_cast<Shared*>(context);
  shared.lock.lock();
  for (;;) {
    if (shared.next == shared.queue.size()) {
      if (shared.closing) break;
      shared.changed.wait(shared.lock);
      continue;
    }
    Job job = std::move(shared.queue[shared.next++]);
    if (shared.next == shared.queue.size()) {
      shared.queue.clear();
      shared.next = 0;
    }
    Result<void> written;
    if (job.index < shared.failed_at) {
      shared.lock.unlock();
      written = write_job(job);
      job.stored = ByteBuffer();
      shared.lock.lock();
    }
    if (!written) shared.record(job.index, written.error());
    if (written) shared.add_progress(job.stored_size);
    --shared.in_flight;
    shared.charged -= job.charge;
    shared.changed.wake_all();
  }
  shared.lock.unlock();
}

class Reader {
 public:
  Reader(Shared& shared, bool pooled, const std::u16string& staging, PayloadSource& payload)
      : shared_(shared), pooled_(pooled), staging_(staging), payload_(payload) {}

  // Gives where the last record ends.
  PayloadCursor read_all(const LoadedPackage& package) {
    PayloadCursor cursor = package.cursor;
    for (std::uint32_t i = 0; i < package.entry_count && !locked_failed(); ++i) {
      auto entry = read_next_entry(payload_, cursor);
      auto checked = entry ? check_entry_path(entry->path) : fail(entry.error());
      if (!checked || !hand_over(i, *entry)) {
        if (!checked) record(i, checked.error());
        break;
      }
    }
    return cursor;
  }

  // Waits until no job is in flight.
  void wait_until_idle() {
    {
      Locked locked(shared_.lock);
      while (shared_.in_flight > 0) shared_.changed.wait(shared_.lock);
    }
    conflicts_.clear();
  }

 private:
  // Writes the entry here or queues it; false once reading must stop.
  bool hand_over(std::uint32_t index, const PackageEntry& entry) {
    const bool stored = entry.content_size == entry.stored_size;
    std::uint64_t charge = entry.stored_size + (stored ? 0 : entry.content_size);
    bool alone = EntryConflicts::must_be_alone(entry.path);
    if (alone || conflicts_.conflicts(entry.path)) {
      wait_until_idle();
      if (locked_failed()) return false;
    }
    if (!pooled_ || alone || charge > kLargeEntry) {
      auto written = unpack_entry(path_join(staging_, utf8_to_utf16(entry.path)), payload_, entry, last_parent_);
      if (!written) record(index, written.error());
      if (written) add_progress(entry.stored_size);
      return written.has_value();
    }
    wait_for_room(charge);
    Job job;
    job.index = index;
    job.content_size = entry.content_size;
    job.stored_size = entry.stored_size;
    job.charge = charge;
    job.target = path_join(staging_, utf8_to_utf16(entry.path));
    job.read = read_stored(entry, job.stored);
    job.folder = make_parent(job.target, last_parent_);
    bool go_on = job.read && job.folder;
    conflicts_.add(entry.path);
    queue(std::move(job));
    return go_on;
  }

  // The stored bytes piece by piece, as a sequential unpack takes them, up to the first error.
  Result<void> read_stored(const PackageEntry& entry, ByteBuffer& into) {
    if (!into.try_reserve(static_cast<std::size_t>(entry.stored_size))) {
      return fail(IoError::from_kind(ErrorKind::OutOfMemory));
    }
    EntryData pieces(payload_, entry.data_at, entry.stored_size);
    for (;;) {
      auto piece = pieces.next_piece();
      if (!piece) return fail(piece.error());
      if (piece->empty()) return {};
      (void)into.try_append(piece->data(), piece->size());  // reserved above
    }
  }

  void wait_for_room(std::uint64_t charge) {
    Locked locked(shared_.lock);
    while (shared_.in_flight > 0 &&
           (shared_.charged + charge > kInFlightBudget || shared_.in_flight >= kMostInFlight)) {
      shared_.changed.wait(shared_.lock);
    }
  }

  void queue(Job job) {
    Locked locked(shared_.lock);
    ++shared_.in_flight;
    shared_.charged += job.charge;
    shared_.queue.push_back(std::move(job));
    shared_.changed.wake_all();
  }

  void record(std::uint32_t index, const IoError& error) {
    Locked locked(shared_.lock);
    shared_.record(index, error);
  }

  void add_progress(std::uint64_t bytes) {
    Locked locked(shared_.lock);
    shared_.add_progress(bytes);
  }

  bool locked_failed() {
    Locked locked(shared_.lock);
    return shared_.failed();
  }

  Shared& shared_;
  bool pooled_;
  const std::u16string& staging_;
  PayloadSource& payload_;
  std::u16string last_parent_;
  EntryConflicts conflicts_;
};

std::uint32_t worker_count(const UnpackOptions& options) {
  if (options.workers != 0) return std::min<std::uint32_t>(options.workers, WorkThreads::kMost);
  return std::min<std::uint32_t>(processor_count(), WorkThreads::kMost);
}

}  // namespace

Result<void> unpack_entry(const std::u16string& target, PayloadSource& payload, const PackageEntry& entry,
                          std::u16string& last_parent) {
  auto made = make_parent(target, last_parent);
  return inflate_and_write(payload, entry.data_at, entry.stored_size, entry.content_size, target, made);
}

Result<PayloadCursor> unpack_entries(const std::u16string& staging, const LoadedPackage& package,
                                     const UnpackOptions& options) {
  // A package made without a source has no bytes beyond its header to read entries from.
  MemoryPayload nothing({});
  PayloadSource& payload = package.source ? *package.source : nothing;

  Shared shared;
  shared.progress = options.progress;
  WorkThreads threads;
  std::uint32_t workers = worker_count(options);
  for (std::uint32_t i = 0; workers > 1 && i < workers && i < options.threads_that_start; ++i) {
    if (!threads.start(work, &shared)) break;  // those that started do the work
  }
  Reader reader(shared, threads.count() > 0, staging, payload);
  PayloadCursor end = reader.read_all(package);
  reader.wait_until_idle();
  {
    Locked locked(shared.lock);
    shared.closing = true;
    shared.changed.wake_all();
  }
  threads.join();
  if (shared.failed()) return fail(shared.failure);
  return end;
}

}  // namespace kovra
