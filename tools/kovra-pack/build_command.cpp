// The build command: check everything, compress in parallel, write a temporary file, rename it.
#include "build_command.h"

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

#include "cache/cache_root.h"
#include "collect.h"
#include "dependency_step.h"
#include "distribution.h"
#include "existing_output.h"
#include "file_io.h"
#include "jobs.h"
#include "launcher_text.h"
#include "names.h"
#include "package_file.h"
#include "package-writer/package_writer.h"
#include "package/fingerprint.h"
#include "package/package_end.h"
#include "package/pe_image.h"
#include "pe-image/certificate_table.h"
#include "pe-image/pe_checksum.h"
#include "platform.h"
#include "progress_line.h"
#include "resource_step.h"

namespace kovra::pack {
namespace fs = std::filesystem;
namespace {

// Packs of this much content take long enough to be worth a progress line.
constexpr std::uint64_t kProgressThreshold = 16u << 20;

Outcome<void> check_header_strings(const BuildOptions& options) {
  auto name = check_folder_name_part("--name", options.name, false);
  if (!name) return name;
  auto version = check_folder_name_part("--version", options.version, true);
  if (!version) return version;
  auto version_end = check_folder_name_end("--version", options.version);
  if (!version_end) return version_end;
  auto launcher_view = check_application_name(options.name, options.version);
  if (!launcher_view) {
    return usage_error("name and version are refused by the launcher: " + launcher_error_text(launcher_view.error()));
  }
  return {};
}

// A launcher is a Windows program without a package of its own: packing onto a packed file
// would bury the first package unseen inside the second.
Outcome<writer::Bytes> read_launcher(const fs::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return failure("launcher " + bytes.error().message);
  if (bytes->size() < 2 || (*bytes)[0] != 'M' || (*bytes)[1] != 'Z') {
    return failure("launcher " + shown_path(path) + " is not a Windows program");
  }
  // Where the launcher itself would look, so that a signed packed program is caught too.
  if (carries_package(*bytes)) return failure("launcher " + shown_path(path) + " already carries a package");
  return bytes;
}

// The inputs read besides the package's files; those are checked while they are collected.
Outcome<void> check_template_inputs(const BuildOptions& options, const fs::path& launcher) {
  const ExistingOutput output(path_from_utf8(options.output));
  auto distinct = output.check_input(launcher, "--launcher");
  if (distinct && options.resources.icon) distinct = output.check_input(path_from_utf8(*options.resources.icon), "--icon");
  if (distinct && options.resources.manifest) {
    distinct = output.check_input(path_from_utf8(*options.resources.manifest), "--manifest");
  }
  return distinct;
}

// The template as it is copied: a signed launcher's signature covers the launcher alone, so its
// certificate table goes; the program is signed again, if at all, once it is built.
Outcome<void> prepare_template(writer::Bytes& launcher, const fs::path& path) {
  auto dropped = drop_certificate_table(launcher);
  if (!dropped) return failure("launcher " + shown_path(path) + ": " + dropped.error());
  return {};
}

// The CheckSum field of the launcher's optional header, if it is a PE image at all.
std::optional<std::uint64_t> checksum_offset(const writer::Bytes& launcher) {
  auto image = read_pe_image(header_region(launcher));
  if (!image) return std::nullopt;
  return image->checksum_offset;
}

Outcome<fs::path> output_folder(const fs::path& output) {
  std::error_code error;
  if (fs::is_directory(output, error)) return failure("output " + shown_path(output) + " is a folder");
  fs::path folder = output.parent_path();
  if (folder.empty()) folder = ".";
  if (!fs::is_directory(folder, error)) return failure("output folder " + shown_path(folder) + " does not exist");
  if (!output.has_filename()) return failure("output " + shown_path(output) + " names no file");
  return folder;
}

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

// An entry record up to its data: path and the two sizes.
writer::Bytes record_head(const writer::PreparedEntry& entry) {
  writer::ByteWriter head;
  head.string(entry.path).u64(entry.content_size).u64(entry.stored.size());
  return std::move(head).take();
}

// The payload's fingerprint, over exactly the bytes write_package puts from the payload magic
// through the last entry: the padding after it depends on the launcher's size, which the
// settings holding the fingerprint change.
Fingerprint payload_fingerprint(const writer::Header& header, const std::vector<writer::PreparedEntry>& entries) {
  FingerprintHasher hasher;
  hasher.add(writer::ByteWriter().header(header).bytes());
  for (const writer::PreparedEntry& entry : entries) {
    hasher.add(record_head(entry));
    hasher.add(entry.stored);
  }
  return hasher.digest();
}

// The settings the launcher reads from its own image.
Outcome<ProgramSettings> program_settings(const std::vector<PlannedEntry>& planned, const Fingerprint& fingerprint,
                                          const BuildOptions& options) {
  ProgramSettings settings;
  settings.present = true;
  settings.fingerprint = fingerprint;
  settings.keep_old_versions = options.keep_old_versions;
  auto interpreter = interpreter_version(planned);
  if (!interpreter) return std::unexpected(interpreter.error());
  if (*interpreter) settings.interpreter_dll = (*interpreter)->dll;
  return settings;
}

Outcome<std::uint64_t> write_package(TemporaryOutput& out, const writer::Bytes& launcher, const writer::Header& header,
                                     const std::vector<writer::PreparedEntry>& entries) {
  const std::uint64_t payload_offset = launcher.size();
  auto wrote = out.write(launcher);
  if (wrote) wrote = out.write(writer::ByteWriter().header(header).bytes());
  for (const writer::PreparedEntry& entry : entries) {
    if (!wrote) break;
    wrote = out.write(record_head(entry));
    if (wrote) wrote = out.write(entry.stored);
  }
  // Zeros after the last entry, which readers never look at, make the file's length a multiple
  // of 8: a signer then appends its table without padding of its own.
  const std::uint64_t unpadded = out.written() + writer::kTrailerSize;
  const std::vector<std::uint8_t> padding(static_cast<std::size_t>((8 - unpadded % 8) % 8), 0);
  if (wrote) wrote = out.write(padding);
  if (wrote) wrote = out.write(writer::encode_trailer(payload_offset));
  if (!wrote) return std::unexpected(wrote.error());
  return out.written();
}

Outcome<void> write_checksum(TemporaryOutput& out, std::uint64_t offset, const PeChecksum& checksum) {
  const std::uint32_t value = checksum.value();
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return out.overwrite(offset, bytes);
}

}  // namespace

Outcome<fs::path> default_launcher(Flavour flavour) {
  auto own = own_executable_path();
  if (!own) return std::unexpected(own.error());
  return own->parent_path() / (flavour == Flavour::Gui ? "launcher-gui.exe" : "launcher-console.exe");
}

Outcome<BuildSummary> run_build(const BuildOptions& options, const Console& console) {
  auto header_ok = check_header_strings(options);
  if (!header_ok) return std::unexpected(header_ok.error());
  std::vector<std::string> notes;
  auto planned = collect_entries(options, &notes);
  if (!planned) return std::unexpected(planned.error());
  for (const std::string& note : notes) console.err("kovra-pack: " + note + "\n");
  auto startable = check_startable(*planned, options);
  if (!startable) return std::unexpected(startable.error());
  auto dependencies = check_packed_dependencies(*planned, options, console);
  if (!dependencies) return std::unexpected(dependencies.error());
  if (planned->size() > std::numeric_limits<std::uint32_t>::max()) return failure("too many files for one package");

  fs::path launcher_path;
  if (options.launcher) {
    launcher_path = path_from_utf8(*options.launcher);
  } else {
    auto found = default_launcher(options.flavour);
    if (!found) return std::unexpected(found.error());
    launcher_path = *found;
  }
  auto distinct = check_template_inputs(options, launcher_path);
  if (!distinct) return std::unexpected(distinct.error());
  auto launcher = read_launcher(launcher_path);
  if (!launcher) return std::unexpected(launcher.error());
  // The template as it is copied. Edits of the launcher's image belong right after this: the
  // package is appended to the final image, and the CheckSum is taken over the final file.
  auto prepared_template = prepare_template(*launcher, launcher_path);
  if (!prepared_template) return std::unexpected(prepared_template.error());
  fs::path output = path_from_utf8(options.output);
  auto folder = output_folder(output);
  if (!folder) return std::unexpected(folder.error());

  auto prepared = compress_all(*planned, options, console);
  if (!prepared) return std::unexpected(prepared.error());
  // The launcher joins the script onto a Windows path: backslashes make the interpreter's
  // sys.argv[0] and __file__ look as Windows writes paths.
  std::string entry_script = options.entry;
  std::replace(entry_script.begin(), entry_script.end(), '/', '\\');
  writer::Header header = writer::header_for(*prepared, options.name, options.version, entry_script);
  // The settings hold the payload's fingerprint, so the resources are written once it is known.
  auto settings = program_settings(*planned, payload_fingerprint(header, *prepared), options);
  if (!settings) return std::unexpected(settings.error());
  std::vector<std::string> resource_notes;
  auto resources = write_resources(*launcher, options, launcher_path, *settings, resource_notes);
  if (!resources) return std::unexpected(resources.error());
  for (const std::string& note : resource_notes) console.err("kovra-pack: " + note + "\n");

  auto temporary = create_temporary(*folder, output);
  if (!temporary) return std::unexpected(temporary.error());
  // Summed while the bytes go out, so the output is never read back; stamped once all is written.
  const std::optional<std::uint64_t> checksum_at = checksum_offset(*launcher);
  PeChecksum checksum(checksum_at.value_or(0));
  if (checksum_at) (*temporary)->sum_into(checksum);
  auto written = write_package(**temporary, *launcher, header, *prepared);
  if (!written) return std::unexpected(written.error());
  if (checksum_at) {
    auto summed = write_checksum(**temporary, *checksum_at, checksum);
    if (!summed) return std::unexpected(summed.error());
  }
  auto committed = (*temporary)->commit(output);
  if (!committed) return std::unexpected(committed.error());

  BuildSummary summary{prepared->size(), 0, 0, *written};
  for (const writer::PreparedEntry& entry : *prepared) {
    summary.content_bytes += entry.content_size;
    summary.stored_bytes += entry.stored.size();
  }
  return summary;
}

}  // namespace kovra::pack
