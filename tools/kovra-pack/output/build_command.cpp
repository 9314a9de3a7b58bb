// The build command as seven steps, each of which may refuse: plan, make the bill of materials,
// prepare the launcher, store the bill in it, compress in parallel, write a temporary file and
// rename it, and write the --sbom file.
#include "output/build_command.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "output/jobs.h"
#include "output/launcher_image.h"
#include "output/progress_line.h"
#include "output/resource_step.h"
#include "output/sbom_step.h"
#include "package-writer/package_writer.h"
#include "package/fingerprint.h"
#include "package/little_endian.h"
#include "pe-image/pe_checksum.h"
#include "plan/build_plan.h"
#include "platform/file_io.h"
#include "platform/platform.h"
#include "python-inputs/distribution.h"

namespace kovra::pack {
namespace fs = std::filesystem;
namespace {

// Packs of this much content take long enough to be worth a progress line.
constexpr std::uint64_t kProgressThreshold = 16u << 20;

Outcome<std::vector<writer::PreparedEntry>> compress_all(const std::vector<PlannedEntry>& planned,
                                                         const BuildOptions& options, const Console& console) {
  std::vector<writer::PreparedEntry> prepared(planned.size());
  std::uint64_t total = 0;
  for (const PlannedEntry& entry : planned) total += entry.size;
  // Largest first, so that a big file does not start last and keep one core busy alone at the
  // end; results still land at their own index, so the order of work never shows in the output.
  std::vector<std::size_t> order(planned.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return planned[a].size > planned[b].size; });
  std::atomic<std::uint64_t> bytes_done{0};
  auto task = [&](std::size_t position) -> Outcome<void> {
    std::size_t index = order[position];
    auto content = read_content(planned[index]);
    if (!content) return std::unexpected(content.error());
    try {
      prepared[index] = writer::prepare_entry(planned[index].path, *content, options.level);
    } catch (const std::exception&) {
      return failure(shown_path(planned[index].source) + ": out of memory while compressing");
    }
    bytes_done += planned[index].size;
    return {};
  };
  std::function<void(std::size_t)> progress;
  if (console.err_is_terminal && total >= kProgressThreshold) {
    progress = [&, shown = std::size_t{0}](std::size_t done) mutable {
      if (done == shown && done != 0) return;
      shown = done;
      console.err(compress_progress(done, planned.size(), bytes_done.load(), total));
    };
  }
  unsigned jobs = options.jobs != 0 ? options.jobs : default_job_count();
  auto ran = run_jobs(planned.size(), jobs, task, progress);
  if (!ran) return std::unexpected(ran.error());
  return prepared;
}

// The temporary file in the output's own folder, so that the final rename cannot cross file
// systems; removed again unless the rename has taken it.
class TemporaryOutput {
 public:
  TemporaryOutput(fs::path path, std::FILE* file) : path_(std::move(path)), file_(file) {}
  ~TemporaryOutput() {
    if (file_ != nullptr) std::fclose(file_);
    if (!path_.empty()) {
      std::error_code ignored;
      fs::remove(path_, ignored);
    }
  }
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;

  Outcome<void> write(std::span<const std::uint8_t> bytes) {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
      return failure("cannot write " + shown_path(path_) + ": " + errno_text());
    }
    written_ += bytes.size();
    if (checksum_) checksum_->add(bytes);
    return {};
  }

  // Sums everything written from here on, which must be from the file's first byte.
  void sum_into(PeChecksum& checksum) { checksum_ = &checksum; }

  // Writes `bytes` again at `offset`, leaving the end of the file where it is.
  Outcome<void> overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0 ||
        std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size() || std::fseek(file_, 0, SEEK_END) != 0) {
      return failure("cannot write " + shown_path(path_) + ": " + errno_text());
    }
    return {};
  }

  Outcome<void> commit(const fs::path& target) {
    auto flushed = flush_to_disk(file_);
    if (!flushed) return failure("cannot write " + shown_path(path_) + ": " + flushed.error().message);
    int closed = std::fclose(std::exchange(file_, nullptr));
    if (closed != 0) return failure("cannot write " + shown_path(path_) + ": " + errno_text());
    auto renamed = replace_file(path_, target);
    if (!renamed) return failure("cannot replace " + renamed.error().message);
    path_.clear();
    return {};
  }

  std::uint64_t written() const { return written_; }

 private:
  fs::path path_;
  std::FILE* file_;
  std::uint64_t written_ = 0;
  PeChecksum* checksum_ = nullptr;
};

Outcome<std::unique_ptr<TemporaryOutput>> create_temporary(const fs::path& folder, const fs::path& output) {
  for (unsigned attempt = 0;; ++attempt) {
    fs::path name = output.filename();
    name += ".kovra-pack-" + std::to_string(process_id()) + "-" + std::to_string(attempt) + ".tmp";
    fs::path path = folder / name;
    std::error_code error;
    if (fs::exists(fs::symlink_status(path, error)) && attempt < 100) continue;
    auto file = create_new_file(path);
    if (!file) return failure("cannot create the temporary output: " + file.error().message);
    return std::make_unique<TemporaryOutput>(path, *file);
  }
}

// The launcher, then the package as the writer lays it out, summed for the CheckSum on the way.
Outcome<std::uint64_t> write_program(TemporaryOutput& out, const LauncherImage& launcher, const writer::Header& header,
                                     const std::vector<writer::PreparedEntry>& entries) {
  Outcome<void> wrote = out.write(launcher.bytes);
  if (wrote) {
    writer::write_package(launcher.bytes.size(), header, entries, [&](std::span<const std::uint8_t> piece) {
      wrote = out.write(piece);
      return wrote.has_value();
    });
  }
  if (!wrote) return std::unexpected(wrote.error());
  return out.written();
}

Outcome<void> write_checksum(TemporaryOutput& out, std::uint64_t offset, const PeChecksum& checksum) {
  std::uint8_t bytes[4];
  put_le(bytes, 0, checksum.value(), 4);
  return out.overwrite(offset, bytes);
}

// The edits of the launcher's image, all on the one image read: the package is appended to the
// final image, and the CheckSum is taken over the final file.
Outcome<LauncherImage> prepare_launcher(const BuildPlan& plan, const BuildOptions& options) {
  auto launcher = read_launcher(plan.launcher);
  if (!launcher) return launcher;
  auto dropped = drop_signature(*launcher);
  if (!dropped) return std::unexpected(dropped.error());
  auto resources = prepare_resources(*launcher, options, plan.resources);
  if (!resources) return std::unexpected(resources.error());
  return launcher;
}

// The payload's fingerprint, over exactly the bytes the writer puts from the payload magic
// through the last entry: the padding after it depends on the launcher's size, which the
// settings holding the fingerprint change.
Fingerprint payload_fingerprint(const writer::Header& header, const std::vector<writer::PreparedEntry>& entries) {
  FingerprintHasher hasher;
  writer::write_payload(header, entries, [&](std::span<const std::uint8_t> piece) {
    hasher.add(piece);
    return true;
  });
  return hasher.digest();
}

// The settings the launcher reads from its own image.
ProgramSettings program_settings(const BuildPlan& plan, const Fingerprint& fingerprint, const BuildOptions& options) {
  ProgramSettings settings;
  settings.present = true;
  settings.fingerprint = fingerprint;
  settings.keep_old_versions = options.keep_old_versions;
  settings.messages = options.messages;
  if (plan.interpreter) settings.interpreter_dll = plan.interpreter->version.dll;
  return settings;
}

// The last edit of the launcher's image: the settings hold the payload's fingerprint, so they
// are written once the payload is compressed.
Outcome<void> finish_launcher(LauncherImage& launcher, const BuildPlan& plan, const BuildOptions& options,
                              const writer::Header& header, const std::vector<writer::PreparedEntry>& entries,
                              const Console& console) {
  const ProgramSettings settings = program_settings(plan, payload_fingerprint(header, entries), options);
  std::vector<std::string> notes;
  auto resources = write_resources(launcher, options, settings, notes);
  if (!resources) return resources;
  for (const std::string& note : notes) console.err("kovra-pack: " + note + "\n");
  return {};
}

// Into a temporary file beside the output, renamed into place once it is whole. Summed while the
// bytes go out, so the output is never read back; stamped once all is written.
Outcome<std::uint64_t> write_output(const BuildPlan& plan, LauncherImage& launcher, const BuildOptions& options,
                                    const std::vector<writer::PreparedEntry>& entries, const Console& console) {
  const writer::Header header = writer::header_for(entries, options.name, options.version, plan.entry_script);
  auto finished = finish_launcher(launcher, plan, options, header, entries, console);
  if (!finished) return std::unexpected(finished.error());
  if (plan.make_output_folder) {
    std::error_code error;
    fs::create_directories(plan.output_folder, error);
    if (error) return failure("cannot make output folder " + shown_path(plan.output_folder) + ": " + error.message());
    console.err("kovra-pack: made the output folder " + shown_path(plan.output_folder) + "\n");
  }
  auto temporary = create_temporary(plan.output_folder, plan.output);
  if (!temporary) return std::unexpected(temporary.error());
  const std::optional<std::uint64_t> checksum_at = launcher.checksum_offset();
  PeChecksum checksum(checksum_at.value_or(0));
  if (checksum_at) (*temporary)->sum_into(checksum);
  auto written = write_program(**temporary, launcher, header, entries);
  if (!written) return written;
  if (checksum_at) {
    auto summed = write_checksum(**temporary, *checksum_at, checksum);
    if (!summed) return std::unexpected(summed.error());
  }
  auto committed = (*temporary)->commit(plan.output);
  if (!committed) return std::unexpected(committed.error());
  return written;
}

BuildSummary summary_of(const std::vector<writer::PreparedEntry>& entries, std::uint64_t output_bytes) {
  BuildSummary summary{entries.size(), 0, 0, output_bytes};
  for (const writer::PreparedEntry& entry : entries) {
    summary.content_bytes += entry.content_size;
    summary.stored_bytes += entry.stored.size();
  }
  return summary;
}

}  // namespace

// Plan (every check that needs no launcher bytes), make its bill of materials, prepare the
// launcher (read once, then edited), store the bill in it, compress, write (the settings with
// the payload's fingerprint put into the image, then the file), write the --sbom file: each step
// may refuse, and nothing is written before the sixth.
Outcome<BuildSummary> run_build(const BuildOptions& options, const Console& console) {
  auto plan = plan_build(options, console);
  if (!plan) return std::unexpected(plan.error());
  auto bill = make_bill_of_materials(*plan, options);
  if (!bill) return std::unexpected(bill.error());
  auto launcher = prepare_launcher(*plan, options);
  if (!launcher) return std::unexpected(launcher.error());
  store_bill_of_materials(*launcher, *bill);
  auto entries = compress_all(plan->entries, options, console);
  if (!entries) return std::unexpected(entries.error());
  auto written = write_output(*plan, *launcher, options, *entries, console);
  if (!written) return std::unexpected(written.error());
  if (options.sbom) {
    auto wrote_bill = write_bill_of_materials(path_from_utf8(*options.sbom), *bill);
    if (!wrote_bill) return std::unexpected(wrote_bill.error());
  }
  return summary_of(*entries, *written);
}

}  // namespace kovra::pack
