// Walking the inputs and the python folder into a sorted, checked list of package entries.
#include "plan/collect.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <system_error>

#include "launcher/names.h"
#include "plan/entry_hint.h"
#include "plan/existing_output.h"
#include "plan/input_filter.h"
#include "platform/case_folding.h"
#include "platform/file_io.h"
#include "platform/platform.h"
#include "python-inputs/distribution.h"
#include "python-inputs/module_archive.h"
#include "python-inputs/package_layout.h"
#include "python-inputs/wheel.h"
#include "python-dist/requirement.h"
#include "python-dist/requirements_file.h"
#include "python-dist/wheel_choice.h"
#include "plan/dependency_step.h"
#include "plan/lock_step.h"
#include "sbom/sha256.h"
#include "sbom/sha512.h"

namespace kovra::pack {
namespace fs = std::filesystem;
namespace {

std::string system_reason(const std::error_code& error) { return error.message(); }

// How many files left out by --exclude a note names without --verbose.
constexpr std::size_t kShownLeftOut = 10;

// A package path written by the packer: forward slashes, no separator at either end.
std::string normalised_destination(std::string_view destination) {
  std::string path(destination);
  std::replace(path.begin(), path.end(), '\\', '/');
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

Outcome<std::string> relative_package_path(const fs::path& file, const fs::path& root) {
  std::string out;
  for (const fs::path& piece : file.lexically_relative(root)) {
    auto text = utf8_from_path(piece);
    if (!text) return std::unexpected(text.error());
    if (!out.empty()) out.push_back('/');
    out += *text;
  }
  return out;
}

// What every file taken from the disk is checked against, and where notes on it go.
struct Walk {
  const BuildOutputs& output;
  std::vector<std::string>& notes;
};

Outcome<void> add_file(const fs::path& source, std::string path, std::vector<PlannedEntry>& out, const Walk& walk,
                       bool in_folder) {
  std::error_code error;
  std::uint64_t size = fs::file_size(source, error);
  if (error) return failure(shown_path(source) + ": " + system_reason(error));
  // The output of an earlier build in an input folder: packing it would make every later
  // build carry all the earlier ones.
  if (in_folder) {
    if (auto note = walk.output.earlier_output_note(source, size)) {
      walk.notes.push_back(std::move(*note));
      return {};
    }
  }
  auto distinct = walk.output.check_input(source, "input", size);
  if (!distinct) return distinct;
  out.push_back(PlannedEntry{std::move(path), source, size});
  return {};
}

// A folder's files, below prefix; links to files are followed, links to folders refused so a
// link cycle cannot make the package endless. An input folder has a filter; the python folder not.
Outcome<void> add_folder(const fs::path& root, const std::string& prefix, std::vector<PlannedEntry>& out,
                         const Walk& walk, InputFilter* filter = nullptr) {
  std::error_code error;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const fs::directory_entry& item = *it;
    std::error_code status_error;
    fs::file_status status = item.status(status_error);
    bool link = item.is_symlink(status_error);
    auto name = utf8_from_path(item.path().filename());
    if (fs::is_directory(status)) {
      if (filter && name && filter->leaves_out_folder(*name)) {
        it.disable_recursion_pending();
        continue;
      }
      if (link) return failure(shown_path(item.path()) + " is a link to a folder, which is not followed; add its target");
      continue;
    }
    if (!fs::is_regular_file(status)) return failure(shown_path(item.path()) + " is neither a file nor a folder");
    if (filter && name && filter->leaves_out_file(*name)) continue;
    auto relative = relative_package_path(item.path(), root);
    if (!relative) return std::unexpected(relative.error());
    auto added = add_file(item.path(), prefix + "/" + *relative, out, walk, true);
    if (!added) return added;
  }
  if (error) return failure("cannot read folder " + shown_path(root) + ": " + system_reason(error));
  return {};
}

// The name an input gets when no destination is given: its own last name.
Outcome<std::string> own_name(const fs::path& source) {
  std::error_code error;
  fs::path absolute = fs::absolute(source, error);
  if (error) return failure(shown_path(source) + ": " + system_reason(error));
  absolute = absolute.lexically_normal();
  if (!absolute.has_filename()) absolute = absolute.parent_path();
  fs::path name = absolute.filename();
  if (name.empty() || name == "." || name == "..") {
    return failure("cannot name input " + shown_path(source) + " in the package; use --add SRC=DEST");
  }
  return utf8_from_path(name);
}

Outcome<void> add_input(const fs::path& source, const std::string& destination, std::vector<PlannedEntry>& out,
                        const Walk& walk, InputFilter& filter, const std::string& origin) {
  std::error_code error;
  fs::file_status status = fs::status(source, error);
  if (!fs::exists(status)) return failure(origin + shown_path(source) + ": no such file or folder");
  if (fs::is_directory(status)) return add_folder(source, destination, out, walk, &filter);
  if (fs::is_regular_file(status)) return add_file(source, destination, out, walk, false);
  return failure(shown_path(source) + " is neither a file nor a folder");
}

// Two entries naming one file, or a file that is also a parent folder, would make the
// launcher overwrite a file or fail half-way through unpacking.
Outcome<void> check_distinct(const std::vector<PlannedEntry>& entries) {
  std::map<std::string, const PlannedEntry*> by_key;
  for (const PlannedEntry& entry : entries) {
    auto [it, added] = by_key.emplace(windows_path_key(entry.path), &entry);
    if (!added) {
      return failure(in_quotes(it->second->path) + " (from " + shown_path(it->second->source) + ") and " +
                     in_quotes(entry.path) + " (from " + shown_path(entry.source) +
                     ") name the same file on Windows");
    }
  }
  for (const auto& [key, entry] : by_key) {
    for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
      auto parent = by_key.find(key.substr(0, slash));
      if (parent != by_key.end()) {
        return failure(in_quotes(parent->second->path) + " is a file, but " + in_quotes(entry->path) +
                       " needs a folder of that name");
      }
    }
  }
  return {};
}

// On a volume with 8.3 names, an entry named like a generated short name would open another
// entry of its folder that was given that name, and overwrite it.
Outcome<void> check_short_names(const std::vector<PlannedEntry>& entries) {
  // For each folder (by key), its names, files and sub-folders alike, each with a path showing it.
  std::map<std::string, std::map<std::string, std::pair<std::string, std::string>>> folders;
  for (const PlannedEntry& entry : entries) {
    std::string folder;
    for (std::size_t start = 0; start <= entry.path.size();) {
      std::size_t end = std::min(entry.path.find_first_of("/\\", start), entry.path.size());
      std::string name = entry.path.substr(start, end - start);
      if (name != ".") {
        std::string key = fold_case(name);
        folders[folder].try_emplace(key, name, entry.path.substr(0, end));
        folder += "/" + key;
      }
      start = end + 1;
    }
  }
  for (const auto& [folder, names] : folders) {
    for (const auto& [key, own] : names) {
      if (key.find('~') == std::string::npos) continue;
      for (const auto& [other_key, other] : names) {
        if (other_key != key && could_be_short_name_of(own.first, other.first)) {
          return failure(in_quotes(own.second) + " has the form of the short name Windows may give " +
                         in_quotes(other.second) + ", and would then overwrite it");
        }
      }
    }
  }
  return {};
}

std::string_view interpreter_name(const BuildOptions& options) {
  return options.flavour == Flavour::Gui ? "pythonw.exe" : "python.exe";
}

// Without its interpreter the package could only ever fail at its first start.
std::unexpected<Failure> no_interpreter(const BuildOptions& options) {
  return failure("python folder " + in_quotes(options.python) + " has no " + std::string(interpreter_name(options)) +
                 " (the " + (options.flavour == Flavour::Gui ? "GUI" : "console") + " launcher starts it)");
}

// The python folder: a distribution folder, or a distribution zip read directly.
Outcome<void> add_python(const BuildOptions& options, std::vector<PlannedEntry>& entries, const Walk& walk) {
  fs::path python = path_from_utf8(options.python);
  std::error_code error;
  if (!fs::exists(python, error)) {
    return failure(options.origin_of("--python", options.python) + "python folder " + shown_path(python) +
                   " does not exist");
  }
  if (fs::is_regular_file(python, error)) {
    auto distinct = walk.output.check_input(python, "--python");
    if (!distinct) return distinct;
    auto zipped = collect_distribution_zip(python);
    if (!zipped) return std::unexpected(zipped.error());
    entries = std::move(*zipped);
    return {};
  }
  if (!fs::is_directory(python, error)) {
    return failure("python folder " + shown_path(python) + " is neither a folder nor a zip archive");
  }
  // Asked before the walk, which in a folder that is no distribution (/usr) would stop at the
  // first thing there it cannot pack.
  if (!fs::is_regular_file(python / interpreter_name(options), error)) return no_interpreter(options);
  return add_folder(python, "python", entries, walk);
}

// "HEX" of the bytes for sha256, sha384 or sha512.
std::string file_hash(std::span<const std::uint8_t> bytes, std::string_view algorithm) {
  if (algorithm == "sha256") return sbom::sha256_hex(bytes);
  sbom::Sha512 hasher(algorithm == "sha384");
  hasher.add(bytes);
  return hasher.hex_digest();
}

// A --wheel value: the wheel file itself, or a folder's *.whl files in name order (what
// "pip download -d FOLDER" leaves).
Outcome<std::vector<fs::path>> wheel_files(const fs::path& given) {
  std::error_code error;
  if (!fs::is_directory(given, error)) return std::vector<fs::path>{given};
  std::vector<fs::path> files;
  fs::directory_iterator it(given, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    if (it->path().extension() == ".whl" && it->is_regular_file(error)) files.push_back(it->path());
  }
  if (error) return failure("cannot read folder " + shown_path(given) + ": " + system_reason(error));
  if (files.empty()) return failure("wheel folder " + shown_path(given) + " holds no .whl file");
  std::sort(files.begin(), files.end());
  return files;
}

// The wheels of the --wheel values, each file once: a folder's are offers to choose from, a
// file given by itself is always installed (and refused now when its tags do not suit).
struct Offers {
  std::vector<python::WheelOffer> offers;
  std::vector<fs::path> files;
  std::vector<std::string> folders;  // as given, each ending in "/"
};

Outcome<Offers> offered_wheels(const BuildOptions& options, const InterpreterVersion& version, const Walk& walk) {
  Offers out;
  // A folder or wheel given twice (or once in a folder and once by itself) is installed once,
  // rather than refused for a clash with itself.
  std::vector<std::pair<FileIdentity, std::string>> given;
  std::vector<FileIdentity> seen_files;
  for (const std::string& wheel : options.wheels) {
    const fs::path path = path_from_utf8(wheel);
    if (const std::optional<FileIdentity> id = file_identity(path)) {
      auto earlier = std::find_if(given.begin(), given.end(), [&](const auto& g) { return g.first == *id; });
      if (earlier != given.end()) {
        walk.notes.push_back("--wheel " + in_quotes(wheel) + " is given twice" +
                             (earlier->second == wheel ? "" : " (also as " + in_quotes(earlier->second) + ")") +
                             ": installed once");
        continue;
      }
      given.emplace_back(*id, wheel);
    }
    std::error_code missing;
    if (!fs::exists(path, missing)) {
      return failure(options.origin_of("--wheel", wheel) + "wheel " + shown_path(path) + " does not exist");
    }
    std::error_code error;
    const bool folder = fs::is_directory(path, error);
    if (folder) out.folders.push_back(wheel.ends_with('/') || wheel.ends_with('\\') ? wheel : wheel + "/");
    auto files = wheel_files(path);
    if (!files) return std::unexpected(files.error());
    for (const fs::path& file : *files) {
      if (const std::optional<FileIdentity> id = file_identity(file)) {
        if (std::find(seen_files.begin(), seen_files.end(), *id) != seen_files.end()) continue;
        seen_files.push_back(*id);
      }
      auto distinct = walk.output.check_input(file, "--wheel");
      if (!distinct) return std::unexpected(distinct.error());
      auto name = utf8_from_path(file.filename());
      if (!name) return std::unexpected(name.error());
      const std::optional<WheelName> parsed = parse_wheel_name(*name);
      // A name that is no wheel's, or a wheel given by itself that cannot load, is refused as before.
      if (!parsed || !folder) {
        auto suits = check_wheel_name(*name, version);
        if (!suits) return std::unexpected(suits.error());
      }
      const std::optional<std::size_t> rank = wheel_tag_rank(*name, version);
      out.offers.push_back(python::WheelOffer{*name, parsed->distribution, parsed->version,
                                              rank.value_or(python::WheelOffer::kUnsuitable), !folder});
      out.files.push_back(file);
    }
  }
  return out;
}

// The wheels read once each, for their METADATA, their hashes and their files.
class WheelReader {
 public:
  explicit WheelReader(const std::vector<fs::path>& files) : files_(files) {}

  Outcome<std::shared_ptr<const ZipInput>> opened(std::size_t index) {
    if (!opened_.contains(index)) {
      auto zip = open_zip_input(files_[index], "wheel");
      if (!zip) return std::unexpected(zip.error());
      opened_[index] = std::move(*zip);
    }
    return opened_[index];
  }

  std::expected<python::DistributionMetadata, std::string> metadata(std::size_t index) {
    auto zip = opened(index);
    if (!zip) return std::unexpected(zip.error().message);
    auto metadata = read_wheel_metadata(**zip);
    if (!metadata) return std::unexpected(metadata.error().message);
    return std::move(*metadata);
  }

  std::expected<std::string, std::string> hash(std::size_t index, std::string_view algorithm) {
    auto zip = opened(index);
    if (!zip) return std::unexpected(zip.error().message);
    return std::string(algorithm) + ":" + file_hash((*zip)->bytes, algorithm);
  }

 private:
  const std::vector<fs::path>& files_;
  std::map<std::size_t, std::shared_ptr<const ZipInput>> opened_;
};

// The roots a build chooses from: the project's dependencies, then each requirements file's lines.
struct Roots {
  std::vector<python::ChoiceRoot> roots;
  bool require_hashes = false;
  std::vector<python::Requirer> requirers;  // the requirements files, for the dependency check
};

Outcome<Roots> named_roots(const BuildOptions& options, const Walk& walk) {
  Roots out;
  for (const std::string& requirement : options.project_requirements) out.roots.push_back({options.name, requirement});
  for (const std::string& file : options.requirement_files) {
    auto bytes = read_whole_file(path_from_utf8(file));
    if (!bytes) return failure("--requirement " + in_quotes(file) + ": " + bytes.error().message);
    auto parsed = python::parse_requirements_file(std::string(bytes->begin(), bytes->end()), file);
    if (!parsed) return failure(parsed.error());
    walk.notes.insert(walk.notes.end(), parsed->notes.begin(), parsed->notes.end());
    out.require_hashes = out.require_hashes || parsed->require_hashes;
    python::Requirer requirer{file, {}};
    for (const python::RequirementLine& line : parsed->requirements) {
      out.roots.push_back({file + ":" + std::to_string(line.line), line.text, line.hashes});
      requirer.requirements.push_back(line.text);
    }
    out.requirers.push_back(std::move(requirer));
  }
  return out;
}

Outcome<void> add_wheels(const BuildOptions& options, std::vector<PlannedEntry>& entries, const Walk& walk,
                         WheelsInstalled& installed, const std::optional<PackedInterpreter>& interpreter) {
  // The files that say what to install are inputs too: no output may overwrite them.
  if (options.lock) {
    auto distinct = walk.output.check_input(path_from_utf8(*options.lock), "--lock");
    if (!distinct) return distinct;
  }
  for (const std::string& file : options.requirement_files) {
    auto distinct = walk.output.check_input(path_from_utf8(file), "--requirement");
    if (!distinct) return distinct;
  }
  auto roots = named_roots(options, walk);
  if (!roots) return std::unexpected(roots.error());
  installed.requirers = std::move(roots->requirers);
  if (options.wheels.empty() && !options.lock) return {};
  if (!interpreter) {
    return failure("wheels need the interpreter's version, but python folder " + in_quotes(options.python) +
                   " holds no pythonXY.dll");
  }
  const InterpreterVersion& version = interpreter->version;
  auto offers = offered_wheels(options, version, walk);
  if (!offers) return std::unexpected(offers.error());
  WheelReader reader(offers->files);
  const std::function<std::expected<std::string, std::string>(std::size_t, std::string_view)> hash =
      [&](std::size_t i, std::string_view algorithm) { return reader.hash(i, algorithm); };
  const auto environment = python::windows_cpython_environment(version.major, version.minor, interpreter->full_version);
  std::expected<python::WheelChoice, std::string> choice;
  if (options.lock) {
    const std::size_t in_folders = offers->files.size();
    choice = choose_from_lock(options, offers->offers, offers->files, version, environment, hash);
    for (std::size_t i = in_folders; choice && i < offers->files.size(); ++i) {
      auto distinct = walk.output.check_input(offers->files[i], "--wheel");
      if (!distinct) return distinct;
    }
  }
  python::WheelHouse house{offers->offers, "", interpreter_tag(version),
                           [&](std::size_t i) { return reader.metadata(i); }, hash};
  for (const std::string& folder : offers->folders) house.where += (house.where.empty() ? "" : ", ") + folder;
  if (options.lock) {
  } else if (!roots->roots.empty() && !offers->folders.empty()) {
    // The project's own distribution, where its wheel is there, is wanted as well.
    const std::string own = python::normalized_name(options.name);
    if (std::any_of(house.offers.begin(), house.offers.end(),
                    [&](const python::WheelOffer& o) { return python::normalized_name(o.name) == own; })) {
      roots->roots.push_back({options.name, options.name, {}, true});
    }
    choice = python::choose_wheels(roots->roots, house, environment, roots->require_hashes);
  } else {
    choice = python::choose_best_of_each(house, environment);
  }
  if (!choice) return failure(choice.error());
  walk.notes.insert(walk.notes.end(), choice->notes.begin(), choice->notes.end());
  for (std::size_t index : choice->chosen) {
    auto zip = reader.opened(index);
    if (!zip) return std::unexpected(zip.error());
    auto wheel = collect_wheel(*zip, version, walk.notes);
    if (!wheel) return std::unexpected(wheel.error());
    auto metadata = reader.metadata(index);
    if (!metadata) return failure(metadata.error());
    installed.wheels.push_back(InstalledWheel{offers->files[index], sbom::sha256_hex((*zip)->bytes), std::move(*metadata)});
    entries.insert(entries.end(), std::make_move_iterator(wheel->begin()), std::make_move_iterator(wheel->end()));
  }
  return {};
}

}  // namespace

Outcome<std::vector<fs::path>> wheel_files_of(const std::string& given) { return wheel_files(path_from_utf8(given)); }

Outcome<std::vector<PlannedEntry>> collect_files(const BuildOptions& options, std::vector<std::string>* notes,
                                                 WheelsInstalled* installed, std::optional<PackedInterpreter>* interpreter) {
  std::vector<PlannedEntry> entries;
  std::vector<std::string> ignored;
  WheelsInstalled unused;
  const BuildOutputs output(options);
  const Walk walk{output, notes ? *notes : ignored};
  auto added = add_python(options, entries, walk);
  if (!added) return std::unexpected(added.error());
  auto packed = packed_interpreter(entries);
  if (!packed) return std::unexpected(packed.error());
  if (interpreter) *interpreter = *packed;
  added = add_wheels(options, entries, walk, installed ? *installed : unused, *packed);
  if (!added) return std::unexpected(added.error());
  InputFilter filter;
  for (const Input& input : options.inputs) {
    fs::path source = path_from_utf8(input.source);
    std::string destination;
    if (input.destination) {
      destination = normalised_destination(*input.destination);
      auto checked = check_package_path(destination);
      if (!checked) return usage_error("option --add: " + checked.error().message);
    } else {
      auto name = own_name(source);
      if (!name) return std::unexpected(name.error());
      destination = *name;
    }
    added = add_input(source, destination, entries, walk, filter,
                      input.destination ? std::string() : options.origin_of("", input.source));
    if (!added) return std::unexpected(added.error());
  }
  for (const GeneratedFile& file : options.generated) {
    auto content = std::make_shared<const std::vector<std::uint8_t>>(file.content.begin(), file.content.end());
    entries.push_back(PlannedEntry{file.path, path_from_utf8(file.path), content->size(),
                                   [content]() -> Outcome<std::vector<std::uint8_t>> { return *content; }});
  }
  if (notes && !filter.note().empty()) notes->push_back(filter.note());
  std::vector<std::string> unmatched;
  const std::vector<std::string> removed = remove_excluded(entries, options.excludes, &unmatched);
  const std::size_t excluded = removed.size();
  if (notes && !options.excludes.empty()) {
    std::string note;
    if (excluded != 0) {
      note = "left out " + std::to_string(excluded) + (excluded == 1 ? " file" : " files") + " matching --exclude: ";
      // Named, so that a pattern that takes more than was meant shows it.
      const std::size_t shown = options.verbose ? excluded : std::min<std::size_t>(excluded, kShownLeftOut);
      for (std::size_t i = 0; i < shown; ++i) note += (i != 0 ? ", " : "") + in_quotes(removed[i]);
      if (shown < excluded) note += " and " + std::to_string(excluded - shown) + " more (--verbose names them all)";
    }
    // A pattern that matches nothing is most often a misspelt path.
    for (std::size_t i = 0; i < unmatched.size(); ++i) {
      note += (i != 0 ? ", " : excluded != 0 ? "; --exclude " : "--exclude ") + in_quotes(unmatched[i]);
    }
    if (!unmatched.empty()) note += " matched nothing";
    notes->push_back(std::move(note));
  }
  for (const PlannedEntry& entry : entries) {
    auto checked = check_package_path(entry.path);
    if (!checked) {
      checked.error().message += " (from " + shown_path(entry.source) + ")";
      return std::unexpected(checked.error());
    }
  }
  // Plain byte order of the UTF-8 paths: the same on every platform and in every locale.
  std::sort(entries.begin(), entries.end(), [](const PlannedEntry& a, const PlannedEntry& b) { return a.path < b.path; });
  auto distinct = check_distinct(entries);
  if (!distinct) return std::unexpected(distinct.error());
  auto short_names = check_short_names(entries);
  if (!short_names) return std::unexpected(short_names.error());
  return entries;
}

// A module of the application named as the bootstrap, in a folder that sys.path holds before
// site-packages (the entry script's, the python folder), would be imported by
// 00-kovra-modules.pth in its place, and no archived module would import; a package of that
// name could never be imported as the application's. The first such entry, if any, looked for
// before the archive takes the modules.
const PlannedEntry* bootstrap_shadow(const std::vector<PlannedEntry>& entries, std::string_view entry_script) {
  std::string script = fold_case(entry_script);
  std::replace(script.begin(), script.end(), '\\', '/');
  const std::string entry_folder = script.substr(0, script.rfind('/') + 1);
  for (const PlannedEntry& entry : entries) {
    std::string path = fold_case(entry.path);
    std::replace(path.begin(), path.end(), '\\', '/');
    for (const std::string& folder : {entry_folder, std::string("PYTHON/")}) {
      if (!path.starts_with(folder)) continue;
      const std::string_view name = std::string_view(path).substr(folder.size());
      if (name == "_KOVRA_MODULES.PY" || name == "_KOVRA_MODULES.PYW" || name == "_KOVRA_MODULES.PYC" ||
          (name.starts_with("_KOVRA_MODULES.") && name.ends_with(".PYD")) || name.starts_with("_KOVRA_MODULES/__INIT__.")) {
        return &entry;
      }
    }
  }
  return nullptr;
}

Outcome<void> lay_out_entries(std::vector<PlannedEntry>& entries, const BuildOptions& options,
                              std::vector<std::string>* notes, const std::optional<PackedInterpreter>& interpreter) {
  if (interpreter && interpreter->version.major == 3 && check_package_path(options.entry)) {
    std::optional<std::string> shadow;
    if (const PlannedEntry* found = bootstrap_shadow(entries, options.entry)) {
      shadow = in_quotes(found->path) + " (from " + shown_path(found->source) + ")";
    }
    auto layout = archive_modules(entries, options.entry,
                                  ModuleLayout{options.unpacked, options.unpacked_names, options.keep_pth, options.level,
                                               interpreter->version.minor});
    if (!layout) return std::unexpected(layout.error());
    if (notes && !layout->empty()) notes->push_back(*layout);
    // The archive's own files are named by us: one of the application's must not be one of them,
    // nor take the bootstrap's place on sys.path.
    auto distinct = check_distinct(entries);
    if (!distinct) return std::unexpected(distinct.error());
    const bool served = std::any_of(entries.begin(), entries.end(),
                                    [](const PlannedEntry& e) { return e.path == kModuleBootstrapPath; });
    if (shadow && served) {
      return failure(*shadow + " would be imported in place of _kovra_modules, which serves the module archive: rename it");
    }
  }
  // An unsafe entry script is reported by check_startable; its folder is no line for sys.path.
  if (!options.keep_pth && check_package_path(options.entry)) {
    auto extended = extend_pth_files(entries, options.entry);
    if (!extended) return std::unexpected(extended.error());
  }
  return {};
}

Outcome<std::vector<PlannedEntry>> collect_entries(const BuildOptions& options, std::vector<std::string>* notes) {
  std::optional<PackedInterpreter> interpreter;
  auto entries = collect_files(options, notes, nullptr, &interpreter);
  if (!entries) return entries;
  auto laid_out = lay_out_entries(*entries, options, notes, interpreter);
  if (!laid_out) return std::unexpected(laid_out.error());
  return entries;
}

Outcome<void> check_startable(const std::vector<PlannedEntry>& entries, const BuildOptions& options) {
  auto has = [&](std::string_view path) {
    std::string key = windows_path_key(path);
    return std::any_of(entries.begin(), entries.end(), [&](const PlannedEntry& e) { return windows_path_key(e.path) == key; });
  };
  if (!has(std::string(layout::kPython) + std::string(interpreter_name(options)))) return no_interpreter(options);
  auto entry = check_package_path(options.entry);
  if (!entry) return usage_error("entry script: " + entry.error().message);
  if (!has(options.entry)) {
    return failure("entry script " + in_quotes(options.entry) + " is not in the package" +
                   entry_suggestion(entries, options.entry));
  }
  return {};
}

}  // namespace kovra::pack
