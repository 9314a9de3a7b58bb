// The build's compile step: find an interpreter whose compiled code the packed one takes, let it
// compile the archive's modules through the bootstrap, and pack the code cache it writes.
#include "plan/compile_step.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "platform/case_folding.h"
#include "platform/file_io.h"
#include "platform/platform.h"
#include "python-inputs/distribution.h"
#include "python-inputs/module_archive.h"
#include "zip/zip_reader.h"

namespace kovra::pack {
namespace fs = std::filesystem;
namespace {

// The compile script's statuses besides 0.
constexpr int kOtherInterpreter = 3;
constexpr int kRefused = 4;

std::string hex_of(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
  return text;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The last line a failed run wrote, for the note: a traceback's last line names the error.
std::string last_line(std::string_view output) {
  std::vector<std::string_view> lines = lines_of(output);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines.empty() ? std::string("no output") : std::string(lines.back().substr(0, 200));
}

// What a program that did not run said first ("pyenv: python3.8: command not found").
std::string first_line(std::string_view output) {
  for (std::string_view line : lines_of(output)) {
    if (!line.empty()) return std::string(line.substr(0, 200));
  }
  return "no output";
}

// The temporary folder, removed with everything in it whatever happens.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(fs::path path) : path_(std::move(path)) {}
  ~TemporaryFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

Outcome<void> write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return failure("cannot create " + shown_path(path.parent_path()) + ": " + error.message());
  return write_whole_file(path, bytes);
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct Candidate {
  fs::path program;
  std::string shown;  // how the note names it
  bool packed = false;
};

#ifdef _WIN32
// The packed python.exe: run where it is when it is a file of the input folder, else with the
// python folder's top-level files written out (not its ._pth files, which would keep
// PYTHONHASHSEED from it).
Outcome<std::optional<Candidate>> packed_interpreter(const std::vector<PlannedEntry>& entries, const fs::path& temp) {
  auto executable = std::find_if(entries.begin(), entries.end(),
                                 [](const PlannedEntry& e) { return fold_case(e.path) == "PYTHON/PYTHON.EXE"; });
  if (executable == entries.end()) return std::nullopt;
  if (!executable->content) return Candidate{executable->source, "the packed python.exe", true};
  for (const PlannedEntry& entry : entries) {
    std::string folded = fold_case(entry.path);
    if (!folded.starts_with("PYTHON/") || folded.find('/', 7) != std::string::npos || folded.ends_with("._PTH")) continue;
    auto content = read_content(entry);
    if (!content) return std::unexpected(content.error());
    auto wrote = write_file(temp / "interpreter" / path_from_utf8(entry.path.substr(7)), *content);
    if (!wrote) return std::unexpected(wrote.error());
  }
  return Candidate{temp / "interpreter" / path_from_utf8(executable->path.substr(7)), "the packed python.exe", true};
}
#endif

Outcome<std::vector<Candidate>> candidates(const std::vector<PlannedEntry>& entries, const BuildOptions& options,
                                           int minor, const fs::path& temp) {
  std::vector<Candidate> found;
  if (options.compile_with) {
    fs::path program = path_from_utf8(*options.compile_with);
    if (!program.has_parent_path()) {
      std::vector<fs::path> on_path = find_on_path(*options.compile_with);
      if (!on_path.empty()) program = on_path.front();
    }
    found.push_back(Candidate{program, shown_path(program)});
    return found;
  }
#ifdef _WIN32
  (void)minor;
  auto packed = packed_interpreter(entries, temp);
  if (!packed) return std::unexpected(packed.error());
  if (*packed) found.push_back(**packed);
#else
  (void)entries;
  (void)temp;
  for (fs::path& program : find_on_path("python3." + std::to_string(minor))) {
    std::string shown = shown_path(program);
    found.push_back(Candidate{std::move(program), std::move(shown)});
  }
#endif
  return found;
}

struct Compiled {
  std::vector<std::uint8_t> cache;
  std::string interpreter;  // as reported_interpreter says it
  std::size_t count = 0;
  std::vector<std::string> failed;  // "NAME: ERROR"
};

// One candidate's run: the cache, or why it is none.
Outcome<Compiled> run_candidate(const Candidate& candidate, const CompileTarget& target, const fs::path& script,
                                const fs::path& bootstrap, const fs::path& cache) {
  std::vector<EnvironmentChange> environment{{"PYTHONHASHSEED", "0"},
                                             {"PYTHONOPTIMIZE", std::nullopt},
                                             {"PYTHONDONTWRITEBYTECODE", std::nullopt},
                                             {"PYTHONPYCACHEPREFIX", std::nullopt},
                                             {"PYTHONINSPECT", std::nullopt}};
  if (candidate.packed) {
    environment.push_back({"PYTHONHOME", std::nullopt});
    environment.push_back({"PYTHONPATH", std::nullopt});
  }
  auto script_text = utf8_from_path(script);
  if (!script_text) return std::unexpected(script_text.error());
  auto bootstrap_text = utf8_from_path(bootstrap);
  if (!bootstrap_text) return std::unexpected(bootstrap_text.error());
  const std::string args[] = {"-B", "-S", *script_text, target.wanted(), *bootstrap_text};
  auto run = run_program(candidate.program, args, environment);
  if (!run) return std::unexpected(run.error());
  auto reported = reported_interpreter(run->output);
  if (!reported) return failure("did not run (" + first_line(run->output) + ")");
  if (run->status == kOtherInterpreter) {
    return failure("is " + *reported + ", not " +
                   (target.magic ? "of the packed standard library's magic " + *target.magic
                                 : "a final release of Python 3." + std::to_string(target.minor)));
  }
  if (run->status == kRefused) return failure("is " + *reported + ": " + last_line(run->output));
  Compiled compiled{{}, *reported, 0, {}};
  bool finished = false;
  for (std::string_view line : lines_of(run->output)) {
    if (line.starts_with("failed ")) compiled.failed.emplace_back(line.substr(7));
    if (line.starts_with("compiled ")) {
      finished = true;
      compiled.count = static_cast<std::size_t>(std::strtoull(std::string(line.substr(9)).c_str(), nullptr, 10));
    }
  }
  if (run->status != 0 || !finished) {
    return failure("is " + *reported + " but ended with status " + std::to_string(run->status) + " (" +
                   last_line(run->output) + ")");
  }
  auto bytes = read_whole_file(cache);
  if (!bytes) return failure("is " + *reported + " but wrote no code cache (" + bytes.error().message + ")");
  compiled.cache = std::move(*bytes);
  return compiled;
}

}  // namespace

std::string CompileTarget::wanted() const {
  return magic ? "magic " + *magic : "version 3." + std::to_string(minor);
}

Outcome<std::optional<std::string>> packed_magic(const std::vector<PlannedEntry>& entries) {
  for (const PlannedEntry& entry : entries) {
    std::string folded = fold_case(entry.path);
    bool library_zip = folded.starts_with("PYTHON/PYTHON") && folded.ends_with(".ZIP") && folded.find('/', 7) == std::string::npos;
    bool library_file = folded.starts_with("PYTHON/LIB/") && !folded.starts_with("PYTHON/LIB/SITE-PACKAGES/") &&
                        folded.ends_with(".PYC");
    if (!library_zip && !library_file) continue;
    auto content = read_content(entry);
    if (!content) return std::unexpected(content.error());
    if (library_file) {
      if (content->size() >= 16) return hex_of(std::span(*content).first(4));
      continue;
    }
    auto members = zip::read_zip_directory(*content);
    if (!members) continue;  // not the standard library's zip after all
    for (const zip::ZipMember& member : *members) {
      if (!member.name.ends_with(".pyc")) continue;
      auto code = zip::read_zip_member(*content, member);
      if (code && code->size() >= 16) return hex_of(std::span(*code).first(4));
    }
  }
  return std::nullopt;
}

std::optional<std::string> reported_interpreter(std::string_view output) {
  for (std::string_view line : lines_of(output)) {
    if (!line.starts_with("interpreter ")) continue;
    std::string_view rest = line.substr(12);
    std::size_t space = rest.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::string_view magic = rest.substr(0, space), version = rest.substr(space + 1);
    std::string_view level = version.substr(std::min(version.find(' '), version.size()));
    version = version.substr(0, version.size() - level.size());
    std::string shown = "Python " + std::string(version);
    if (!level.empty() && level != " final") shown += " (" + std::string(level.substr(1)) + ")";
    return shown + ", magic " + std::string(magic);
  }
  return std::nullopt;
}

Outcome<void> compile_archived_modules(std::vector<PlannedEntry>& entries, const BuildOptions& options,
                                       std::vector<std::string>& notes) {
  if (options.no_compile) return {};
  auto archive = std::find_if(entries.begin(), entries.end(),
                              [](const PlannedEntry& e) { return e.path == kModuleArchivePath; });
  if (archive == entries.end()) return {};
  auto version = interpreter_version(entries);
  if (!version) return std::unexpected(version.error());
  if (!*version) return {};
  auto magic = packed_magic(entries);
  if (!magic) return std::unexpected(magic.error());
  const CompileTarget target{(*version)->minor, *magic};

  // The archive is made once: for the interpreter now, and for the package from these bytes.
  auto archive_bytes = read_content(*archive);
  if (!archive_bytes) return std::unexpected(archive_bytes.error());
  auto shared_archive = std::make_shared<const std::vector<std::uint8_t>>(std::move(*archive_bytes));
  archive->content = [shared_archive]() -> Outcome<std::vector<std::uint8_t>> { return *shared_archive; };

  auto made = make_temporary_folder();
  if (!made) return std::unexpected(made.error());
  const TemporaryFolder temp(*made);
  // The archive's files where an unpacked program has them.
  const fs::path script = temp.path() / "compile.py", bootstrap = temp.path() / kModuleBootstrapPath;
  auto wrote = write_file(temp.path() / kModuleArchivePath, *shared_archive);
  if (wrote) wrote = write_file(bootstrap, bytes_of(module_bootstrap_source()));
  if (wrote) wrote = write_file(script, bytes_of(module_compile_source()));
  if (!wrote) return std::unexpected(wrote.error());

  auto found = candidates(entries, options, target.minor, temp.path());
  if (!found) return std::unexpected(found.error());
  std::string refused;
  for (const Candidate& candidate : *found) {
    auto compiled = run_candidate(candidate, target, script, bootstrap, temp.path() / kCodeCachePath);
    if (!compiled) {
      if (options.compile_with) return usage_error("option --compile-with: " + candidate.shown + " " + compiled.error().message);
      refused += "; " + candidate.shown + " " + compiled.error().message;
      continue;
    }
    auto cache = std::make_shared<const std::vector<std::uint8_t>>(std::move(compiled->cache));
    PlannedEntry entry{kCodeCachePath, fs::path(kCodeCachePath), cache->size(),
                       [cache]() -> Outcome<std::vector<std::uint8_t>> { return *cache; }};
    entries.insert(std::lower_bound(entries.begin(), entries.end(), entry.path,
                                    [](const PlannedEntry& e, const std::string& path) { return e.path < path; }),
                   std::move(entry));
    notes.push_back("compiled code: " + std::to_string(compiled->count) +
                    (compiled->count == 1 ? " module" : " modules") + " compiled by " + compiled->interpreter + " (" +
                    candidate.shown + ") into " + kCodeCachePath + " (--no-compile leaves it to the first start)");
    for (const std::string& failed : compiled->failed) {
      notes.push_back("compiled code: left to the run, which compiles it on import as Python does: " + failed);
    }
    return {};
  }
  notes.push_back("compiled code: none: the first start compiles the modules it imports; no interpreter of Python 3." +
                  std::to_string(target.minor) + " to compile with (" +
#ifdef _WIN32
                  std::string("the packed python.exe") +
#else
                  "python3." + std::to_string(target.minor) + " on PATH" +
#endif
                  ", or --compile-with PYTHON)" + refused);
  return {};
}

}  // namespace kovra::pack
