// The lock is read with toml++ and walked in its own order: its version, requires-python and
// environments first, then each package, as an installer of the format proceeds.
#include "plan/lock_step.h"

#include <algorithm>
#include <set>
#include <system_error>

// Must come before the toml.h include. With exceptions off, toml::parse returns a result that
// read() can test and ask for its error; with them on it would return a bare table and throw, and
// those tests would not compile.
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include "platform/platform.h"
#include "python-dist/requirement.h"
#include "python-dist/version.h"
#include "python-inputs/wheel.h"
#include "text/in_quotes.h"

namespace kovra::pack {
namespace fs = std::filesystem;
namespace {

using Refusal = std::unexpected<std::string>;

// The line on which a node begins in the lock, so that a refusal can point the user at the entry
// to change.
std::string line_of(const toml::node& node) { return std::to_string(node.source().begin.line); }

// Carries one reading of the lock from its text to a WheelChoice. Each step returns either its
// value or a finished message, and the first message ends the reading. read_header has to run
// before any package is looked at, because it fills the environment that markers are evaluated in.
// The object holds references to the caller's arguments, so it must not outlive the call that made
// it.
class LockReader {
 public:
  // options.lock must be set, since it is dereferenced here without a test.
  LockReader(const BuildOptions& options, std::vector<python::WheelOffer>& offers, std::vector<fs::path>& files,
             const InterpreterVersion& interpreter, const python::MarkerEnvironment& environment,
             const std::function<std::expected<std::string, std::string>(std::size_t, std::string_view)>& hash)
      : options_(options), offers_(offers), files_(files), interpreter_(interpreter), environment_(environment),
        hash_(hash), shown_(*options.lock), folder_(path_from_utf8(*options.lock).parent_path()) {}

  // Parses the lock, lets read_header judge it as a whole, then has read_package add at most one
  // wheel per package to the choice. The chosen wheels are indices into offers_, in the order of
  // the lock's packages.
  std::expected<python::WheelChoice, std::string> read() {
    // Taken before any package is read, because find_wheel appends to offers_. Indices below this
    // count are the wheels of the --wheel folders: with 3 of them, a wheel added by its path gets
    // index 3 and is never reported as unused.
    const std::size_t folder_offers = offers_.size();
    auto bytes = read_text();
    if (!bytes) return Refusal(bytes.error());
    toml::parse_result parsed = toml::parse(*bytes, shown_);
    if (!parsed) {
      const toml::parse_error& error = parsed.error();
      return Refusal(shown_ + ":" + std::to_string(error.source().begin.line) + ": not TOML: " + std::string(error.description()));
    }
    const toml::table& root = parsed.table();
    auto header = read_header(root);
    if (!header) return Refusal(header.error());
    // Null both when the key is missing and when it is not an array. An empty array passes, and
    // gives a choice with no wheels.
    const toml::array* packages = root["packages"].as_array();
    if (packages == nullptr) return Refusal(shown_ + ": it has no [[packages]]");
    python::WheelChoice choice;
    // Normalized names of the packages taken so far, shared by all read_package calls so that a
    // second entry for the same package is noticed.
    std::set<std::string> chosen_names;
    for (const toml::node& node : *packages) {
      const toml::table* package = node.as_table();
      if (package == nullptr) return Refusal(shown_ + ":" + line_of(node) + ": a package is no table");
      auto taken = read_package(*package, chosen_names, choice);
      if (!taken) return Refusal(taken.error());
    }
    // Folder wheels that no package chose are no error, only a note: a wheelhouse may well hold
    // more than this lock needs.
    std::vector<std::string> unused;
    for (std::size_t i = 0; i < folder_offers; ++i) {
      if (std::find(choice.chosen.begin(), choice.chosen.end(), i) == choice.chosen.end()) unused.push_back(offers_[i].file);
    }
    if (!unused.empty()) {
      std::string listed;
      for (const std::string& file : unused) listed += (listed.empty() ? "" : ", ") + file;
      choice.notes.push_back(std::to_string(unused.size()) + (unused.size() == 1 ? " wheel" : " wheels") +
                             " of the --wheel folders not in the lock, left unused: " + listed);
    }
    return choice;
  }

 private:
  std::expected<std::string, std::string> read_text() const {
    auto opened = open_file(path_from_utf8(*options_.lock), false);
    if (!opened) return Refusal("--lock " + in_quotes(shown_) + ": " + opened.error().message);
    std::string text;
    char piece[1 << 14];
    for (std::size_t got; (got = std::fread(piece, 1, sizeof piece, *opened)) > 0;) text.append(piece, got);
    std::fclose(*opened);
    return text;
  }

  // The "lock:line: " prefix of messages about one node. Messages about a key that is missing have
  // no node to point at and use shown_ alone.
  std::string at(const toml::node& node) const { return shown_ + ":" + line_of(node) + ": "; }

  // A missing key gives an empty list, so callers cannot tell it from an empty one and need not. A
  // value that is no list, or a list with one item that is not a string, is refused at the line of
  // the offending node.
  std::expected<std::vector<std::string>, std::string> names(const toml::table& table, std::string_view key) const {
    std::vector<std::string> out;
    const toml::node* node = table.get(key);
    if (node == nullptr) return out;
    const toml::array* list = node->as_array();
    if (list == nullptr) return Refusal(at(*node) + std::string(key) + " takes a list of strings");
    for (const toml::node& item : *list) {
      if (!item.is_string()) return Refusal(at(item) + std::string(key) + " takes a list of strings");
      out.push_back(*item.value<std::string>());
    }
    return out;
  }

  // Whether the specifiers hold for the packed interpreter's version.
  std::expected<bool, std::string> python_meets(const toml::node& node, std::string_view text) const {
    auto specifiers = python::parse_specifier_set(text);
    if (!specifiers) return Refusal(at(node) + "requires-python " + in_quotes(text) + ": " + specifiers.error());
    const std::string& python = python_version();
    const auto version = python::parse_version(python);
    // Every specifier has to hold: for version 3.11.4, ">=3.9,<3.12" is met and ">=3.9,<3.11" is
    // not. An empty set is met by any version.
    return std::all_of(specifiers->begin(), specifiers->end(),
                       [&](const python::Specifier& s) { return python::meets(python, version, s); });
  }

  // Prefers the full version, as a specifier such as ">=3.11.2" cannot be judged properly from
  // "3.11" alone. It reads environment_, not lock_environment_, so it does not depend on
  // read_header having got that far.
  const std::string& python_version() const {
    auto full = environment_.values.find("python_full_version");
    if (full == environment_.values.end()) full = environment_.values.find("python_version");
    return full->second;
  }

  // Evaluates in lock_environment_, so it may only be called once read_header has set the extras
  // and dependency groups. A marker that cannot be parsed or decided is a refusal, not a false:
  // otherwise a package could be dropped without a word.
  std::expected<bool, std::string> marker_holds(const toml::node& node, std::string_view text) const {
    auto marker = python::Marker::parse(text);
    if (!marker) return Refusal(at(node) + "marker " + in_quotes(text) + ": " + marker.error());
    auto holds = marker->evaluate(lock_environment_, "");
    if (!holds) return Refusal(at(node) + "marker " + in_quotes(text) + " cannot be decided: " + holds.error());
    return *holds;
  }

  // Settles whether the lock can serve this interpreter at all, and fills lock_environment_ on the
  // way. That has to happen before the environments are tested below, since their markers go
  // through marker_holds too.
  std::expected<void, std::string> read_header(const toml::table& root) {
    const toml::node* version = root.get("lock-version");
    if (version == nullptr || !version->is_string()) return Refusal(shown_ + ": it gives no lock-version");
    const std::string text = *version->value<std::string>();
    // The dot matters: "1.0" and "1" pass, while "10.0" is refused along with "2.0".
    if (!text.starts_with("1.") && text != "1") {
      return Refusal(at(*version) + "lock-version " + in_quotes(text) + " is not 1.x, the version this kovra-pack reads");
    }
    // The set variables, as an installer sets them: no extras, the default groups or those asked for.
    auto groups = names(root, "dependency-groups");
    if (!groups) return Refusal(groups.error());
    auto defaults = names(root, "default-groups");
    if (!defaults) return Refusal(defaults.error());
    // A group asked for but not declared is refused rather than ignored, since a misspelt name
    // would otherwise quietly leave its packages out. Both sides are normalized, so the spelling
    // need not match exactly.
    for (const std::string& asked : options_.lock_groups) {
      const bool known = std::any_of(groups->begin(), groups->end(), [&](const std::string& g) {
        return python::normalized_name(g) == python::normalized_name(asked);
      });
      if (!known) return Refusal("--lock-group " + in_quotes(asked) + " is not among the dependency-groups of " + shown_);
    }
    lock_environment_ = environment_;
    lock_environment_.sets["extras"] = {};
    // Groups asked for replace the defaults and do not add to them: with default-groups ["dev"]
    // and --lock-group test, only test is set.
    lock_environment_.sets["dependency_groups"] = options_.lock_groups.empty() ? *defaults : options_.lock_groups;
    if (const toml::node* requires_python = root.get("requires-python")) {
      if (!requires_python->is_string()) return Refusal(at(*requires_python) + "requires-python takes a string");
      auto met = python_meets(*requires_python, *requires_python->value<std::string>());
      if (!met) return Refusal(met.error());
      if (!*met) {
        return Refusal(at(*requires_python) + "the lock requires Python " + *requires_python->value<std::string>() +
                       ", but the packed interpreter is " + python_version());
      }
    }
    auto environments = names(root, "environments");
    if (!environments) return Refusal(environments.error());
    // A lock without environments, or with an empty list, makes no restriction here. When the list
    // has entries, the key is known to exist, so root.get("environments") can be dereferenced
    // below.
    if (!environments->empty()) {
      bool any = false;
      for (const std::string& marker : *environments) {
        auto holds = marker_holds(*root.get("environments"), marker);
        if (!holds) return Refusal(holds.error());
        // One matching environment is enough, but the loop goes on through the rest, so a
        // malformed marker later in the list is still refused.
        any = any || *holds;
      }
      if (!any) {
        return Refusal(at(*root.get("environments")) + "none of the lock's environments is the packed interpreter's, " +
                       interpreter_tag(interpreter_));
      }
    }
    return {};
  }

  // Passes over a package whose marker does not hold; for any other it picks the best suited
  // wheel, locates it, checks it and only then adds it to the choice. Success therefore does not
  // mean that something was chosen.
  std::expected<void, std::string> read_package(const toml::table& package, std::set<std::string>& chosen_names,
                                                python::WheelChoice& choice) {
    const toml::node* name_node = package.get("name");
    if (name_node == nullptr || !name_node->is_string()) return Refusal(at(package) + "a package has no name");
    const std::string name = *name_node->value<std::string>();
    const std::string shown = "package " + in_quotes(name);
    // Comes before the version and duplicate checks so that an entry meant for another interpreter
    // can neither fail nor count. A lock may hold two entries of one name, marked python_version <
    // "3.12" and >= "3.12", and just one of them gets past this point.
    if (const toml::node* marker = package.get("marker")) {
      if (!marker->is_string()) return Refusal(at(*marker) + shown + ": marker takes a string");
      auto holds = marker_holds(*marker, *marker->value<std::string>());
      if (!holds) return Refusal(holds.error());
      if (!*holds) return {};
    }
    if (const toml::node* requires_python = package.get("requires-python")) {
      auto met = python_meets(*requires_python, requires_python->value<std::string>().value_or(""));
      if (!met) return Refusal(met.error());
      if (!*met) {
        return Refusal(at(*requires_python) + shown + " requires Python " +
                       requires_python->value<std::string>().value_or("") + ", but the packed interpreter is " +
                       python_version());
      }
    }
    // insert reports false when the name is already there. Names are compared normalized, so two
    // spellings of one package count as the same.
    if (!chosen_names.insert(python::normalized_name(name)).second) {
      return Refusal(at(package) + shown + " is locked twice for the packed interpreter");
    }
    const toml::array* wheels = package["wheels"].as_array();
    if (wheels == nullptr || wheels->empty()) {
      // Looked at only when there are no wheels: a package locked with both an sdist and wheels is
      // taken from its wheels. The sources serve to give a more helpful message.
      for (std::string_view source : {"sdist", "vcs", "directory", "archive"}) {
        if (package.contains(source)) {
          return Refusal(at(package) + shown + " is locked as " + std::string(source) +
                         ", which kovra-pack does not build: put its wheel in a wheelhouse and lock that");
        }
      }
      return Refusal(at(package) + shown + " has no wheels");
    }
    // The wheel whose tags suit best.
    const toml::table* best = nullptr;
    std::string best_name;
    std::size_t best_rank = 0;
    for (const toml::node& node : *wheels) {
      const toml::table* wheel = node.as_table();
      if (wheel == nullptr) return Refusal(at(node) + shown + ": a wheel is no table");
      // The file name comes from name, else from the last segment of path, else from that of url:
      // "wheels/foo-1.0-py3-none-any.whl" gives "foo-1.0-py3-none-any.whl". A value without a
      // slash is taken whole.
      std::string file = wheel->get("name") ? (*wheel)["name"].value<std::string>().value_or("") : "";
      for (std::string_view key : {"path", "url"}) {
        if (!file.empty()) break;
        const std::string where = (*wheel)[key].value<std::string>().value_or("");
        file = where.substr(where.find_last_of('/') == std::string::npos ? 0 : where.find_last_of('/') + 1);
      }
      const std::optional<std::size_t> rank = wheel_tag_rank(file, interpreter_);
      // A wheel without a rank does not suit the interpreter. A lower rank is better, and the
      // strict comparison keeps the earlier of two equals: ranks 7, 2, 2 choose the second wheel.
      if (rank && (best == nullptr || *rank < best_rank)) {
        best = wheel;
        best_name = file;
        best_rank = *rank;
      }
    }
    if (best == nullptr) {
      return Refusal(at(package) + shown + ": none of its wheels suits " + interpreter_tag(interpreter_));
    }
    auto offer = find_wheel(*best, best_name, best_rank, shown);
    if (!offer) return Refusal(offer.error());
    // Only the chosen wheel is checked, so the lock's wheels for other platforms need not be at
    // hand.
    auto checked = check_wheel(*best, *offer, shown);
    if (!checked) return Refusal(checked.error());
    choice.chosen.push_back(*offer);
    return {};
  }

  // At its path (relative to the lock), else by its name in a --wheel folder.
  std::expected<std::size_t, std::string> find_wheel(const toml::table& wheel, const std::string& file, std::size_t rank,
                                                     const std::string& shown) {
    if (const std::optional<std::string> path = wheel["path"].value<std::string>()) {
      const fs::path at_path = folder_ / path_from_utf8(*path);
      std::error_code error;
      // A path that is missing or cannot be examined is no failure yet: the error code keeps it
      // from throwing, and the search by name follows.
      if (fs::is_regular_file(at_path, error)) {
        const std::optional<WheelName> parsed = parse_wheel_name(file);
        if (!parsed) return Refusal(at(wheel) + shown + ": " + in_quotes(file) + " is no wheel's name");
        // offers_ and files_ run in parallel, one index naming the same wheel in both, so the two
        // are appended together. The name is parsed first, so that a bad one leaves both
        // untouched.
        offers_.push_back(python::WheelOffer{file, parsed->distribution, parsed->version, rank, false});
        files_.push_back(at_path);
        return offers_.size() - 1;
      }
    }
    // The name must match exactly, and the first offer that has it wins. Nothing is downloaded: a
    // wheel the lock knows only by its url has to be found here.
    for (std::size_t i = 0; i < offers_.size(); ++i) {
      if (offers_[i].file == file) return i;
    }
    if (wheel.contains("path")) {
      return Refusal(at(wheel) + shown + ": its wheel " + in_quotes(file) + " is neither at its path " +
                     in_quotes(wheel["path"].value<std::string>().value_or("")) + " nor in a --wheel folder");
    }
    return Refusal(at(wheel) + shown + ": its wheel " + in_quotes(file) +
                   " is known only by its url, and is in no --wheel folder: put the wheel in a wheelhouse");
  }

  // Compares the file with what the lock records: first the size, if one is given, which needs no
  // reading of the contents, then the hashes.
  std::expected<void, std::string> check_wheel(const toml::table& wheel, std::size_t offer, const std::string& shown) {
    const std::string& file = offers_[offer].file;
    if (const std::optional<std::int64_t> size = wheel["size"].value<std::int64_t>()) {
      std::error_code error;
      const std::uintmax_t actual = fs::file_size(files_[offer], error);
      if (!error && actual != static_cast<std::uintmax_t>(*size)) {
        return Refusal(at(wheel) + shown + ": wheel " + in_quotes(file) + " is " + std::to_string(actual) +
                       " bytes, but the lock says " + std::to_string(*size));
      }
    }
    const toml::table* hashes = wheel["hashes"].as_table();
    if (hashes == nullptr || hashes->empty()) return Refusal(at(wheel) + shown + ": wheel " + in_quotes(file) + " has no hashes");
    // Tells a table whose hashes were all skipped from one where a hash was compared. With md5 and
    // sha256 the md5 is passed over and sha256 decides; with md5 alone the wheel is refused.
    bool checked = false;
    for (const auto& [key, value] : *hashes) {
      const std::string algorithm(key.str());
      if (algorithm != "sha256" && algorithm != "sha384" && algorithm != "sha512") continue;
      std::string wanted = value.value<std::string>().value_or("");
      // Hex digits in the lock may be in either case, while the comparison below is of plain text,
      // so they are lowered first.
      std::transform(wanted.begin(), wanted.end(), wanted.begin(), [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
      auto got = hash_(offer, algorithm);
      if (!got) return Refusal(got.error());
      // hash_ answers with the algorithm in front, so the lock's digest gets the same prefix
      // before comparing. Each supported hash listed has to match, not just one of them.
      if (*got != algorithm + ":" + wanted) {
        return Refusal(at(wheel) + shown + ": wheel " + shown_path(files_[offer]) + " has " + *got + ", but the lock says " +
                       algorithm + ":" + wanted);
      }
      checked = true;
    }
    if (!checked) {
      return Refusal(at(wheel) + shown + ": wheel " + in_quotes(file) + " has no hash of sha256, sha384 or sha512");
    }
    return {};
  }

  const BuildOptions& options_;
  std::vector<python::WheelOffer>& offers_;
  // The file of each offer, at the same index as in offers_.
  std::vector<fs::path>& files_;
  const InterpreterVersion& interpreter_;
  const python::MarkerEnvironment& environment_;
  // A copy of environment_ with the lock's set variables added, empty until read_header fills it.
  // The caller's environment stays unchanged.
  python::MarkerEnvironment lock_environment_;
  const std::function<std::expected<std::string, std::string>(std::size_t, std::string_view)>& hash_;
  // The lock's path as the user gave it, for messages.
  std::string shown_;
  // The folder that wheel paths in the lock are relative to. For a lock given as "pylock.toml" it
  // is empty, and those paths then start from the working directory.
  fs::path folder_;
};

}  // namespace

// offers and files must match index by index on entry. They may have grown even when a refusal is
// returned, since wheels found by path are added package by package.
std::expected<python::WheelChoice, std::string> choose_from_lock(
    const BuildOptions& options, std::vector<python::WheelOffer>& offers, std::vector<fs::path>& files,
    const InterpreterVersion& interpreter, const python::MarkerEnvironment& environment,
    const std::function<std::expected<std::string, std::string>(std::size_t, std::string_view)>& hash) {
  return LockReader(options, offers, files, interpreter, environment, hash).read();
}

}  // namespace kovra::pack
