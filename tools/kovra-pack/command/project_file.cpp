// Reading pyproject.toml with toml++ (header-only, maintained, in Debian): values become the
// texts the command line would give, so that one path checks and stores both.
#include "command/project_file.h"

// Has to stand before the include, because toml++ reads it while its header is compiled. Without
// exceptions, toml::parse returns a result that holds either the table or the error, and read()
// tests it.
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <system_error>

#include "command/entry_point.h"
#include "platform/file_io.h"
#include "platform/platform.h"

namespace kovra::pack {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kInputsKey = "inputs";  // the application files and folders, in order
constexpr std::string_view kScriptKey = "script";  // which entry point is the entry

// The keys of [project] that its standard defines: any other key near one kovra-pack reads is
// most likely a typo of it.
constexpr std::string_view kProjectKeys[] = {
    "name",    "version",  "description", "readme",      "requires-python", "license",     "license-files",
    "authors", "maintainers", "keywords", "classifiers", "urls",            "dependencies", "optional-dependencies",
    "scripts", "gui-scripts", "entry-points", "dynamic", "import-names",   "import-namespaces"};

// Changes only A to Z and does not depend on the locale. The bytes of non-ASCII UTF-8 characters
// pass through untouched.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A table's header as the file writes it: "[tool.kovr]".
std::string bracketed(std::string_view parent, std::string_view key) {
  // Parentheses matter here: with braces, the 1 and the '[' would be taken as a list of two
  // characters. The parent brings its own dot, so "tool." and "kovr" give "[tool.kovr]", and an
  // empty parent gives a top-level header.
  std::string header(1, '[');
  header.append(parent).append(key).push_back(']');
  return header;
}

// A different name within a typo or two of the wanted one (one for a short name), letter case aside.
bool near_miss_of(std::string_view key, std::string_view wanted) {
  // Compared before lowering the case, so "Name" still counts as a near miss of "name", at
  // distance 0. Only the key is lowered, so the wanted name has to be in lower case already.
  if (key == wanted) return false;
  return edit_distance(lower_ascii(key), wanted) <= (wanted.size() <= 4 ? 1u : 2u);
}

// Reads one project file into a list of settings. Each stage appends to settings_, and later
// stages look there for what earlier ones found, so the order inside read() matters. An object
// serves for one read, since the list is moved out at the end.
class ProjectFile {
 public:
  ProjectFile(fs::path file, const std::set<std::string_view>& given)
      : file_(std::move(file)),
        folder_(file_.parent_path()),
        shown_(utf8_from_path(file_).value_or(shown_path(file_))),
        given_(given) {}

  Outcome<std::vector<ProjectSetting>> read() {
    auto bytes = read_whole_file(file_);
    if (!bytes) return std::unexpected(bytes.error());
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    toml::parse_result parsed = toml::parse(text, shown_);
    if (!parsed) {
      const toml::parse_error& error = parsed.error();
      return usage_error(shown_ + ":" + std::to_string(error.source().begin.line) + ": not TOML: " +
                         std::string(error.description()));
    }
    const toml::table& root = parsed.table();
    auto tables = check_tables(root);
    if (!tables) return std::unexpected(tables.error());
    // Comes before the stages that can refuse a value. It reports no error itself and only adds
    // entries to settings_.
    note_near_misses(root);
    auto project = read_project(root);
    if (!project) return std::unexpected(project.error());
    // Indexing a missing table yields an empty view and as_table() then gives null, so a file
    // without [tool.kovra] is accepted and simply skips this stage.
    if (const toml::table* tool = root["tool"]["kovra"].as_table()) {
      auto kovra = read_tool_table(*tool);
      if (!kovra) return std::unexpected(kovra.error());
    }
    // Can be decided only after both tables are read, because version in [tool.kovra] is stored as
    // --version too. The command line counts through given_.
    if (version_dynamic_ && !given_.contains("--version") && !has_setting("--version")) {
      return refuse(root["project"]["dynamic"].node(), "dynamic",
                    "the version is dynamic: give --version, or version in [tool.kovra]");
    }
    // Last, because it depends on what the tool table left behind: the script key, an entry
    // setting and any inputs.
    auto entry = read_entry_point(root);
    if (!entry) return std::unexpected(entry.error());
    // A member is not moved implicitly on return, so the move is spelled out to avoid copying the
    // list. It leaves settings_ unusable for a second read.
    return std::move(settings_);
  }

 private:
  std::unexpected<Failure> refuse(const toml::node* node, std::string_view key, std::string_view what) const {
    const std::size_t line = node != nullptr ? node->source().begin.line : 0;
    return usage_error(shown_ + ":" + std::to_string(line) + ": key " + in_quotes(key) + ": " + std::string(what));
  }

  std::string line_of(const toml::node& node) const { return shown_ + ":" + std::to_string(node.source().begin.line); }

  // With an empty option name the entry has a null option, which is how a misspelled table is
  // recorded, as no single option belongs to it. The text reads like "pyproject.toml:3 has
  // `[tool.kovr]`".
  void near_miss(const toml::node& node, std::string_view option, std::string shown) {
    ProjectSetting setting{option.empty() ? nullptr : find_build_option(option), ""};
    setting.near_miss = line_of(node) + " has `" + shown + "`";
    settings_.push_back(std::move(setting));
  }

  // Keys and tables a typo away from those read: kept to be named beside the error they cause.
  void note_near_misses(const toml::table& root) {
    // In the order a project file usually has them: [project] first.
    if (const toml::table* project = root["project"].as_table()) {
      for (const auto& [key, node] : *project) {
        // The standard's own keys are correct as written, so they are never taken for typos of the
        // four names below.
        if (std::find(std::begin(kProjectKeys), std::end(kProjectKeys), key.str()) != std::end(kProjectKeys)) continue;
        for (std::string_view wanted : {"name", "version"}) {
          if (near_miss_of(key.str(), wanted)) near_miss(node, "--" + std::string(wanted), std::string(key.str()));
        }
        for (std::string_view wanted : {"scripts", "gui-scripts"}) {
          if (near_miss_of(key.str(), wanted)) {
            // A table is shown by its header, such as "[project.script]", and any other value by
            // its bare key, so the text matches what stands in the file.
            near_miss(node, "--entry", node.is_table() ? bracketed("project.", key.str()) : std::string(key.str()));
          }
        }
      }
    }
    for (const auto& [key, node] : root) {
      for (std::string_view wanted : {"project", "tool"}) {
        // Reported only while the correctly spelled table is absent. With [project] present, a
        // top-level table called "projects" is taken as deliberate.
        if (near_miss_of(key.str(), wanted) && !root.contains(wanted)) near_miss(node, "", bracketed("", key.str()));
      }
    }
    if (const toml::table* tool = root["tool"].as_table()) {
      for (const auto& [key, node] : *tool) {
        if (near_miss_of(key.str(), "kovra")) near_miss(node, "", bracketed("tool.", key.str()));
      }
    }
  }

  bool has_setting(std::string_view name) const {
    // Inputs and requirements are stored with a null option, so the pointer is tested before its
    // name is read.
    for (const ProjectSetting& setting : settings_) {
      if (setting.option != nullptr && setting.option->name == name) return true;
    }
    return false;
  }

  // The tables kovra-pack reads, where the file gives them, must be tables: one of another type
  // would otherwise be passed over, and a misleading refusal follow.
  Outcome<void> check_tables(const toml::table& root) const {
    struct Table { const toml::node* node; std::string_view key; };
    const Table tables[] = {{root.get("tool"), "tool"},
                            {root["tool"]["kovra"].node(), "tool.kovra"},
                            {root.get("project"), "project"},
                            {root["project"]["scripts"].node(), "project.scripts"},
                            {root["project"]["gui-scripts"].node(), "project.gui-scripts"}};
    // Parents stand before their children in the list. If project is a string, its own row reports
    // it, while the rows for its script tables find no node and pass.
    for (const Table& table : tables) {
      if (table.node != nullptr && !table.node->is_table()) return refuse(table.node, table.key, "takes a table");
    }
    return {};
  }

  // [project]: the name, the version unless it is dynamic, and requires-python.
  Outcome<void> read_project(const toml::table& root) {
    const toml::table* project = root["project"].as_table();
    if (project == nullptr) return {};
    // Every item of dynamic must be a string, but only "version" has an effect. The flag is
    // accumulated, so its position in the list does not matter.
    if (const toml::node* node = project->get("dynamic")) {
      const toml::array* dynamic = node->as_array();
      if (dynamic == nullptr) return refuse(node, "dynamic", "takes a list of strings");
      for (const toml::node& item : *dynamic) {
        if (!item.is_string()) return refuse(&item, "dynamic", "takes a list of strings");
        version_dynamic_ = version_dynamic_ || item.value<std::string>() == "version";
      }
    }
    for (std::string_view key : {"name", "version"}) {
      const toml::node* node = project->get(key);
      if (node == nullptr) continue;
      if (!node->is_string()) return refuse(node, key, "takes a string");
      // Goes through the same check as the command line's value, and a refusal names the key's
      // line in the project file.
      auto set = add(find_build_option("--" + std::string(key)), node, key, *node->value<std::string>());
      if (!set) return set;
    }
    if (const toml::node* node = project->get("requires-python")) {
      if (!node->is_string()) return refuse(node, "requires-python", "takes a string");
      // No build option corresponds to requires-python, so the option is null and the flag set on
      // the next line identifies the setting.
      ProjectSetting setting{nullptr, *node->value<std::string>()};
      setting.requires_python = true;
      settings_.push_back(std::move(setting));
    }
    return read_dependencies(*project);
  }

  // [project] dependencies: requirement strings, checked against what is packed as the wheels'
  // own requirements are.
  Outcome<void> read_dependencies(const toml::table& project) {
    const toml::node* node = project.get("dependencies");
    if (node == nullptr) return {};
    const toml::array* list = node->as_array();
    if (list == nullptr) return refuse(node, "dependencies", "takes a list of strings");
    for (const toml::node& item : *list) {
      if (!item.is_string()) return refuse(&item, "dependencies", "takes a list of strings");
      // The members are filled by position, so this line depends on their order in ProjectSetting.
      // A null option with a value alone is how use_entry_point() stores an input; the final true
      // sets a requirement apart from that.
      settings_.push_back(ProjectSetting{nullptr, *item.value<std::string>(), "", true});
    }
    return {};
  }

  // toml++ keeps a table sorted by key, so settings arrive in key order rather than file order.
  // With two bad keys, the one reported is the first by name, not by line.
  Outcome<void> read_tool_table(const toml::table& tool) {
    for (const auto& [key, node] : tool) {
      auto read = read_key(key.str(), node);
      if (!read) return read;
    }
    return {};
  }

  // Handles the two keys that are no options first, then chooses by the option's kind which TOML
  // type is acceptable. Unlike [project], where unknown keys are passed over, an unknown key here
  // is an error.
  Outcome<void> read_key(std::string_view key, const toml::node& node) {
    if (key == kInputsKey) return read_list(nullptr, key, node);
    if (key == kScriptKey) {
      if (!node.is_string()) return refuse(&node, key, "takes a string");
      // Only remembered here, because resolving the name needs the entry points of [project]. The
      // node is kept so that a later refusal can name the line.
      script_ = {*node.value<std::string>(), &node};
      return {};
    }
    const BuildOption* option = option_for(key);
    // An option that exists but may not be set from a project file gets the same refusal as an
    // unknown key.
    if (option == nullptr || !option->in_project_file) {
      return refuse(&node, key, "is not an option of kovra-pack build" + nearest_key(key));
    }
    if (option->kind == ValueKind::Texts) return read_list(option, key, node);
    // An array is read as names, while a boolean falls through to the flag branch below. A single
    // string is refused here, although read_list() would accept one for other keys.
    if (option->kind == ValueKind::FlagOrNames && !node.is_boolean()) {
      if (!node.is_array()) return refuse(&node, key, "takes true, false or a list of names");
      return read_list(option, key, node);
    }
    if (option->kind == ValueKind::Flag || option->kind == ValueKind::FlagOrNames) {
      if (!node.is_boolean()) return refuse(&node, key, "takes true or false");
      // false stores nothing, exactly as if the key were absent. true is stored as the option with
      // an empty value, since a flag takes none.
      if (!*node.value<bool>()) return {};
      return add(option, &node, key, "");
    }
    if (option->kind == ValueKind::Number) {
      if (!node.is_integer()) return refuse(&node, key, "takes a whole number");
      // Only the type is checked here. The range is left to the option's own check in add(): level
      // = 10 becomes the text "10" and is refused there, while 9.0 is a float and already failed
      // above.
      return add(option, &node, key, std::to_string(*node.value<std::int64_t>()));
    }
    if (!node.is_string()) return refuse(&node, key, "takes a string");
    return add(option, &node, key, *node.value<std::string>());
  }

  // " (did you mean \"version\"?)" for a key a typo away from one the table reads.
  static std::string nearest_key(std::string_view key) {
    std::vector<std::string> keys = {std::string(kInputsKey), std::string(kScriptKey)};
    for (const BuildOption& option : build_option_table()) {
      if (!option.in_project_file) continue;
      keys.emplace_back(project_key(option));
      // read_key() accepts the plural of a repeatable option as well, so the plural is offered as
      // a suggestion too.
      if (option.kind == ValueKind::Texts) keys.push_back(keys.back() + "s");
    }
    // The first name close enough wins, in the order inputs, script, then the option table. It
    // need not be the closest one.
    for (const std::string& known : keys) {
      if (near_miss_of(key, known)) return " (did you mean " + in_quotes(known) + "?)";
    }
    return "";
  }

  // A repeatable option's key, or its plural.
  static const BuildOption* option_for(std::string_view key) {
    for (const BuildOption& option : build_option_table()) {
      const std::string_view name = project_key(option);
      // The length test admits exactly one extra character, which must be 's'. For a repeatable
      // option with the key "exclude", "excludes" matches and "excludess" does not.
      if (key == name || (option.kind == ValueKind::Texts && key.size() == name.size() + 1 && key.starts_with(name) &&
                          key.back() == 's')) {
        return &option;
      }
    }
    return nullptr;
  }

  // One string, or a list of strings.
  Outcome<void> read_list(const BuildOption* option, std::string_view key, const toml::node& node) {
    // A single string acts like a list of one. A null option stands for the inputs key. An empty
    // list adds nothing and is no error.
    if (node.is_string()) return add(option, &node, key, *node.value<std::string>());
    const toml::array* items = node.as_array();
    if (items == nullptr) return refuse(&node, key, "takes a string or a list of strings");
    for (const toml::node& item : *items) {
      if (!item.is_string()) return refuse(&item, key, "takes a string or a list of strings");
      // The item's node is passed rather than the list's, so in a list spread over several lines a
      // message names the line of the offending item.
      auto added = add(option, &item, key, *item.value<std::string>());
      if (!added) return added;
    }
    return {};
  }

  // The value checked as its option checks it, paths made relative to the current folder.
  Outcome<void> add(const BuildOption* option, const toml::node* node, std::string_view key, std::string value) {
    // Inputs have no option but are paths too, so they are resolved as well. This precedes the
    // check, so what is checked is the value that gets stored.
    if (option == nullptr || option->names_path) value = from_folder(option, value);
    if (option != nullptr) {
      // The options filled here are thrown away. Applying the value serves only to find out
      // whether it is acceptable; the setting itself is returned to the caller.
      BuildOptions scratch;
      auto checked = apply_build_option(*option, scratch, value);
      if (!checked) return refuse(node, key, checked.error().message);
    }
    ProjectSetting setting{option, std::move(value)};
    if (node != nullptr) setting.origin = line_of(*node) + ": key " + in_quotes(key);
    settings_.push_back(std::move(setting));
    return {};
  }

  // Rewrites a path written relative to the project file so that it holds from the current folder.
  // If the project file was named without a folder, both are the same and the text stays as it is.
  std::string from_folder(const BuildOption* option, const std::string& value) const {
    if (folder_.empty()) return value;
    std::string path = value;
    std::string rest;
    if (option != nullptr && option->name == "--add") {
      // Only the source half is a path on disk; the destination lies inside the package. With the
      // project in "proj", "data=assets" has "data" joined to "proj" and "=assets" put back
      // unchanged. The split is at the last '=', as on the command line.
      const std::size_t equals = value.rfind('=');
      // Returned untouched so that the option's own check refuses it and quotes the value as the
      // file has it.
      if (equals == std::string::npos) return value;
      path = value.substr(0, equals);
      rest = value.substr(equals);
    }
    const fs::path given = path_from_utf8(path);
    // Joining an empty path would turn it into the project folder itself, so an empty value is
    // kept and left to later checks.
    if (given.is_absolute() || path.empty()) return value;
    auto joined = utf8_from_path(folder_ / given);
    return joined ? *joined + rest : value;
  }

  // [project.scripts] and [project.gui-scripts], for the entry.
  Outcome<void> read_entry_point(const toml::table& root) {
    std::vector<std::pair<EntryPoint, const toml::node*>> points;
    // Console scripts are collected before GUI ones. If both tables hold the same name, the search
    // for script below therefore finds the console one.
    for (const auto& [table_name, gui] : {std::pair{"scripts", false}, std::pair{"gui-scripts", true}}) {
      const toml::table* table = root["project"][table_name].as_table();
      if (table == nullptr) continue;
      for (const auto& [key, node] : *table) {
        const std::optional<std::string> reference = node.value<std::string>();
        auto point = reference ? parse_entry_point(key.str(), *reference, gui) : std::nullopt;
        // Every entry point is checked, even one that is not used or when --entry is given. A
        // value that is no string ends up here as well, because reference is then empty.
        if (!point) return refuse(&node, key.str(), "is not an entry point of the form \"package.module:function\"");
        points.emplace_back(std::move(*point), &node);
      }
    }
    std::string names;
    for (const auto& [point, node] : points) names += (names.empty() ? "" : ", ") + in_quotes(point.name);
    if (!script_.first.empty()) {
      for (const auto& [point, node] : points) {
        // A named script is settled here, before the test for --entry further down is reached.
        if (point.name == script_.first) return use_entry_point(point);
      }
      return refuse(script_.second, kScriptKey,
                    "names no entry point of [project.scripts] or [project.gui-scripts]" +
                        (names.empty() ? std::string(" (there are none)") : " (there: " + names + ")"));
    }
    if (has_setting("--entry") || given_.contains("--entry") || points.empty()) return {};
    // A single entry point needs no script key. With two or more there is no basis for a choice,
    // so the refusal lists them all and points to the line of the first.
    if (points.size() == 1) return use_entry_point(points[0].first);
    return refuse(points[0].second, points[0].first.name,
                  "which entry point is the entry, of " + names + "? Give script = \"NAME\" in [tool.kovra], or --entry");
  }

  // Turns the chosen entry point into ordinary settings: a generated script with its package path,
  // --entry naming that same path, and --gui for a GUI script. The two paths must agree, or the
  // entry would name a file that the package lacks.
  Outcome<void> use_entry_point(const EntryPoint& point) {
    ProjectSetting script{nullptr, entry_script_text(point), point.script_path()};
    script.entry_point = point;
    settings_.push_back(std::move(script));
    settings_.push_back(ProjectSetting{find_build_option("--entry"), point.script_path()});
    if (point.gui) settings_.push_back(ProjectSetting{find_build_option("--gui"), ""});
    // The project's own code, from its source folder, unless inputs say otherwise (or a wheel of
    // it brings it).
    const bool has_inputs =
        std::any_of(settings_.begin(), settings_.end(), [](const ProjectSetting& s) { return s.is_input(); });
    if (has_inputs) return {};
    // For the top-level name "app" the order is src/app, app, src/app.py, app.py, and the first
    // that exists is taken. If none exists, no input is added and no error is raised here.
    for (const fs::path& relative : {fs::path("src") / point.top_level(), fs::path(point.top_level()),
                                    fs::path("src") / (point.top_level() + ".py"), fs::path(point.top_level() + ".py")}) {
      // The overload with an error code does not throw. A path that cannot be examined is treated
      // as absent and the next one is tried.
      std::error_code ignored;
      if (!fs::exists(folder_ / relative, ignored)) continue;
      auto source = utf8_from_path(folder_.empty() ? relative : folder_ / relative);
      if (source) settings_.push_back(ProjectSetting{nullptr, *source});
      break;
    }
    return {};
  }

  // Must stay declared ahead of folder_ and shown_. Members are initialised in declaration order,
  // and both of those are computed from file_.
  fs::path file_;
  fs::path folder_;
  std::string shown_;  // in messages, as compilers name files: unquoted
  // A reference to the caller's set, which has to outlive this object. It holds full option names
  // such as "--version".
  const std::set<std::string_view>& given_;
  // An empty name means that no script was chosen. The node belongs to the parsed document, a
  // local of read(), so the pointer is valid only while read() runs.
  std::pair<std::string, const toml::node*> script_{};
  bool version_dynamic_ = false;
  std::vector<ProjectSetting> settings_;
};

}  // namespace

Outcome<std::vector<ProjectSetting>> read_project_file(const fs::path& file, const std::set<std::string_view>& given) {
  return ProjectFile(file, given).read();
}

std::string missing_inputs_reason(const fs::path& file, std::string_view entry) {
  const std::string shown = utf8_from_path(file).value_or(shown_path(file));
  std::string reason = "none on the command line, and " + shown + " gives no `inputs` in [tool.kovra]";
  // Without a separator, substr() takes the whole entry, and the size test below then skips the
  // suggestion. "app/main.py" gives "app"; an entry that starts with a separator gives an empty
  // name and is skipped too.
  const std::string top(entry.substr(0, entry.find_first_of("/\\")));
  // The folder that holds the entry script's top folder, as the project's own package usually is.
  if (top.size() != entry.size() && !top.empty()) {
    // Looked up beside the project file but shown relative to it, because that is how the
    // suggested inputs line would be read.
    for (const fs::path& relative : {fs::path("src") / path_from_utf8(top), path_from_utf8(top)}) {
      std::error_code ignored;
      if (!fs::is_directory(file.parent_path() / relative, ignored)) continue;
      std::string text = utf8_from_path(relative).value_or(top);
      // In a quoted TOML string a backslash starts an escape, so the suggestion uses forward
      // slashes to stay valid when pasted.
      std::replace(text.begin(), text.end(), '\\', '/');
      return reason + ": `inputs = [\"" + text + "\"]` there names the folder that holds " +
             in_quotes(entry);
    }
  }
  return reason + ", which names them";
}

// Counts the fewest insertions, deletions, replacements and swaps of neighbours that turn a into
// b. It works on bytes, so a non-ASCII letter can count more than once.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // Optimal string alignment: the classic table, with adjacent swaps.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  // The first column and row are distances to an empty string: i deletions or j insertions.
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Makes a swap cost 1 instead of two replacements. For "naem" and "name", the last cell
      // takes d[2][2] + 1 = 1, which is within the limit of 1 that near_miss_of() sets for a
      // four-letter name. The test for i and j above 1 keeps the indexes from going below zero.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace kovra::pack
