// Parsing kovra-pack's command line: "--opt value" and "--opt=value", "--" ends the options.
#include "command/options.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>
#include <system_error>

#include "command/option_table.h"
#include "command/project_file.h"
#include "platform/platform.h"

namespace kovra::pack {
namespace {

// Written by hand, unlike the build command's help. A new command needs a line here as well as its
// branch in parse_command_line.
constexpr std::string_view kMainHelp =
    "usage: kovra-pack COMMAND [OPTIONS]\n"
    "\n"
    "Makes and inspects Kovra application packages: a launcher with a Python\n"
    "application and its interpreter appended.\n"
    "\n"
    "commands:\n"
    "  build    pack an application into a launcher executable\n"
    "  list     show a package's header and entries\n"
    "  verify   read, decode and check every entry of a package\n"
    "  extract  unpack a package's entries into a folder\n"
    "  sbom     write out the bill of materials a program carries\n"
    "\n"
    "Run 'kovra-pack COMMAND --help' for a command's options, 'kovra-pack --version'\n"
    "for the packer's version.\n";

constexpr std::string_view kListHelp =
    "usage: kovra-pack list FILE\n"
    "\n"
    "Shows the package header (name, version, entry script, entry count) and one\n"
    "line per entry: path, content size, stored size, and whether it is stored or\n"
    "compressed; after the module archive, the modules it holds, at the paths they\n"
    "have in the application folder, marked archived.\n";

constexpr std::string_view kVerifyHelp =
    "usage: kovra-pack verify FILE\n"
    "\n"
    "Reads and decodes every entry and checks every path as the launcher would;\n"
    "reports the first problem, or success with totals.\n";

constexpr std::string_view kExtractHelp =
    "usage: kovra-pack extract FILE DIR\n"
    "\n"
    "Unpacks the entries into DIR (which must be missing or empty), with the\n"
    "launcher's path checks. The module archive is given back as it is, one file,\n"
    "as the launcher unpacks it; 'kovra-pack list FILE' shows what it holds.\n";

constexpr std::string_view kSbomHelp =
    "usage: kovra-pack sbom FILE [--output OUT]\n"
    "\n"
    "Writes the bill of materials (CycloneDX 1.6 JSON) that kovra-pack build stored\n"
    "in the program FILE, byte for byte, to standard output or to OUT.\n";

bool is_help(std::string_view arg) { return arg == "-h" || arg == "--help"; }

// Splits the arguments into options and operands, one option at a time.
class ArgumentReader {
 public:
  // Neither the arguments nor the command name is copied, so both have to outlive the reader.
  ArgumentReader(std::span<const std::string> args, std::string_view command) : args_(args), command_(command) {}

  bool done() const { return index_ >= args_.size(); }

  // The next argument is an option: its name is returned, its inline value (after '=') kept.
  std::optional<std::string> next_option() {
    // Dropped on every call, so that the value of an earlier "--name=x" is not taken for the next
    // option's.
    inline_value_.reset();
    if (only_operands_) return std::nullopt;
    // Reads without a bounds check: callers test done() before each call.
    const std::string& arg = args_[index_];
    // The "--" is consumed although no operand has been read yet, and it may have been the last
    // argument. Callers therefore have to test done() again after an empty result, before they
    // call operand().
    if (arg == "--") {
      only_operands_ = true;
      ++index_;
      return std::nullopt;
    }
    // An empty argument and a lone "-" count as operands. The index stays put, so operand() then
    // returns this same argument.
    if (arg.size() < 2 || arg[0] != '-') return std::nullopt;
    ++index_;
    std::size_t equals = arg.find('=');
    // Only long options are split, at the first '=': "--add=src=dest" gives "--add" with the value
    // "src=dest". A short form such as "-o=x" is returned whole and so matches no option.
    if (arg.starts_with("--") && equals != std::string::npos) {
      inline_value_ = arg.substr(equals + 1);
      return arg.substr(0, equals);
    }
    return arg;
  }

  std::string operand() { return args_[index_++]; }
  const std::string* peek() const { return done() ? nullptr : &args_[index_]; }

  // An inline value wins even when it is empty, as in "--name=". Otherwise the next argument is
  // taken whatever it looks like, so "--level -1" reaches the range check as "-1" and is not read
  // as an option.
  Outcome<std::string> value(std::string_view option) {
    if (inline_value_) return *inline_value_;
    if (done()) return usage_error("option " + std::string(option) + " needs a value" + see_help());
    return args_[index_++];
  }

  bool has_inline_value() const { return inline_value_.has_value(); }
  std::string see_help() const { return " (see 'kovra-pack " + std::string(command_) + " --help')"; }

 private:
  std::span<const std::string> args_;
  std::string_view command_;
  std::size_t index_ = 0;
  bool only_operands_ = false;
  std::optional<std::string> inline_value_;
};

// A distribution's or package's name, not an input: no option, no separator or dot-suffixed
// file name, and no file or folder of that name here.
bool looks_like_name(const std::string& arg) {
  if (arg.empty() || arg[0] == '-' || arg.find_first_of("/\\:") != std::string::npos) return false;
  if (arg.ends_with(".py") || arg.ends_with(".whl")) return false;
  std::error_code ignored;
  // exists() returns false on an error too, so a path that cannot be examined counts as a name.
  // The answer depends on the current folder: with "--unpacked demo", an existing file or folder
  // "demo" is left as an input and the flag stands alone.
  return !std::filesystem::exists(path_from_utf8(arg), ignored);
}

// One option of the build command and its value, as the table names it; empty for a flag.
Outcome<ProjectSetting> read_build_option(const std::string& name, ArgumentReader& reader) {
  const BuildOption* option = find_build_option(name);
  if (option == nullptr) return usage_error("unknown option " + in_quotes(name) + reader.see_help());
  if (option->kind == ValueKind::Flag) {
    if (reader.has_inline_value()) return usage_error("option " + name + " takes no value");
    return ProjectSetting{option, ""};
  }
  // A name after '=' skips the guess and goes through value() below, so "--unpacked=demo" means
  // the name even when a folder "demo" exists.
  if (option->kind == ValueKind::FlagOrNames && !reader.has_inline_value()) {
    const std::string* next = reader.peek();
    // The argument is only peeked at first; it is consumed when it passes as a name, and otherwise
    // stays for the next round of the loop.
    return ProjectSetting{option, next && looks_like_name(*next) ? reader.operand() : ""};
  }
  auto value = reader.value(name);
  if (!value) return std::unexpected(value.error());
  return ProjectSetting{option, std::move(*value)};
}

// The command line as settings: options, and application inputs (option null), in order.
Outcome<std::vector<ProjectSetting>> command_line_settings(ArgumentReader& reader, bool& wants_help) {
  std::vector<ProjectSetting> given;
  while (!reader.done()) {
    auto option = reader.next_option();
    if (!option) {
      // Happens when "--" was the last argument: there is no operand to read, and the loop's
      // condition ends it.
      if (reader.done()) continue;
      std::string operand = reader.operand();
      // "--wheel wheels/*.whl" expands to one --wheel and the rest as application files.
      if (operand.ends_with(".whl")) {
        return usage_error("wheel " + in_quotes(operand) + " is given as an application file: give --wheel before each "
                           "wheel, or --wheel FOLDER, or --add to pack the file as it is");
      }
      given.push_back(ProjectSetting{nullptr, std::move(operand)});
      continue;
    }
    // Help ends the reading at once, so mistakes after it go unreported while one before it still
    // wins. As the value of an option, as in "--name --help", it does not get here.
    if (is_help(*option)) {
      wants_help = true;
      return given;
    }
    auto setting = read_build_option(*option, reader);
    if (!setting) return std::unexpected(setting.error());
    given.push_back(std::move(*setting));
  }
  return given;
}

// Options are compared by address, which works because all of them point into the one table. A
// null option asks whether any input was given.
bool gives(const std::vector<ProjectSetting>& settings, const BuildOption* option) {
  return std::any_of(settings.begin(), settings.end(), [&](const ProjectSetting& s) { return s.option == option; });
}

// The project file's settings, then the command line's over them: a repeatable option given on
// the command line replaces the file's list, and inputs given there replace the file's inputs.
Outcome<std::vector<ProjectSetting>> with_project_file(std::vector<ProjectSetting> given) {
  std::optional<std::string> config;
  for (const ProjectSetting& setting : given) {
    // There is no break, so the last --config counts, as with any other single text.
    if (setting.option != nullptr && setting.option->name == "--config") config = setting.value;
  }
  std::error_code ignored;
  if (!config && std::filesystem::is_regular_file("pyproject.toml", ignored)) {
    config = "pyproject.toml";
    // Named as --config would name it, so that the output is checked against it too.
    given.insert(given.begin(), ProjectSetting{find_build_option("--config"), *config});
  }
  if (!config) return given;
  std::set<std::string_view> named;
  for (const ProjectSetting& setting : given) {
    if (setting.option != nullptr) named.insert(setting.option->name);
  }
  auto file = read_project_file(path_from_utf8(*config), named);
  if (!file) return std::unexpected(file.error());
  std::vector<ProjectSetting> settings;
  for (ProjectSetting& setting : *file) {
    // Only inputs and repeatable options have to be dropped here, since their values would
    // otherwise add up. For single values both settings stay and the later one overwrites: a
    // file's name "a" followed by --name b ends as "b".
    const bool replaced = setting.is_input() || (setting.option != nullptr && (setting.option->kind == ValueKind::Texts ||
                                                                      setting.option->kind == ValueKind::FlagOrNames));
    if (!replaced || !gives(given, setting.option)) settings.push_back(std::move(setting));
  }
  // The command line has to come last, because parse_build applies the settings in order and the
  // last single value wins.
  settings.insert(settings.end(), std::make_move_iterator(given.begin()), std::make_move_iterator(given.end()));
  return settings;
}

// "--output dist/" or an existing folder: the program goes into it, named after the entry point
// it runs, or else the application.
void into_output_folder(BuildOptions& options) {
  std::error_code ignored;
  const bool separator = options.output.ends_with('/') || options.output.ends_with('\\');
  // A trailing separator is enough by itself, so "dist/" need not exist yet; without one, only a
  // folder that is already there counts. For an application named "demo" with no entry point, both
  // "dist/" and an existing "dist" become "dist/demo.exe".
  if (!separator && !std::filesystem::is_directory(path_from_utf8(options.output), ignored)) return;
  if (!separator) options.output += '/';
  options.output += (options.entry_point ? options.entry_point->name : options.name) + ".exe";
}

// Works in stages: read the command line, merge the project file under it, apply each setting in
// order, then check what can only be judged once everything is known. The first refusal ends the
// parse.
Outcome<Command> parse_build(std::span<const std::string> args) {
  ArgumentReader reader(args, "build");
  bool wants_help = false;
  auto given = command_line_settings(reader, wants_help);
  if (!given) return std::unexpected(given.error());
  // Answered before the project file is read, so a mistake in that file cannot keep the help from
  // being shown.
  if (wants_help) return HelpRequest{build_help()};
  auto settings = with_project_file(std::move(*given));
  if (!settings) return std::unexpected(settings.error());
  BuildOptions options;
  std::set<std::string_view> seen;
  // These pointers lead into *settings, which must not grow or move while they are in use.
  std::vector<const ProjectSetting*> near_misses;
  // "; pyproject.toml:3 has `verison`" for each near miss that could have given the option.
  auto near_miss_text = [&](const BuildOption* option) {
    std::string text;
    for (const ProjectSetting* miss : near_misses) {
      // A near miss with no option of its own is added to every such message. When called with
      // null, as for missing inputs, only those general ones are shown.
      if (miss->option == nullptr || miss->option == option) text += "; " + miss->near_miss;
    }
    return text;
  };
  for (const ProjectSetting& setting : *settings) {
    // The special kinds of setting are sorted out first. Further down, a setting without an option
    // is taken as an application input, so one of these that has none must not get that far.
    if (!setting.generated_path.empty()) {
      options.generated.push_back(GeneratedFile{setting.generated_path, setting.value});
      if (setting.entry_point) options.entry_point = setting.entry_point;
      continue;
    }
    if (setting.requirement) {
      options.project_requirements.push_back(setting.value);
      continue;
    }
    if (setting.requires_python) {
      options.project_requires_python = setting.value;
      continue;
    }
    // A near miss is no error by itself; it is kept, and shown only if something required turns
    // out to be missing.
    if (!setting.near_miss.empty()) {
      near_misses.push_back(&setting);
      continue;
    }
    if (!setting.origin.empty()) {
      // An input is recorded under an empty option name, which is what origin_of has to be asked
      // for to find it.
      options.origins.push_back(
          ValueOrigin{setting.option ? std::string(setting.option->name) : "", setting.value, setting.origin});
    }
    if (setting.option == nullptr) {
      options.inputs.push_back(Input{setting.value, std::nullopt});
      continue;
    }
    seen.insert(setting.option->name);
    auto applied = apply_build_option(*setting.option, options, setting.value);
    if (!applied) return std::unexpected(applied.error());
  }
  for (const BuildOption& option : build_option_table()) {
    // What counts is whether the option was given, not what its member holds. The first missing
    // option in table order is reported, so --name comes before --output.
    if (option.required && !seen.contains(option.name)) {
      return usage_error("option " + std::string(option.name) + " is required" + near_miss_text(&option) +
                         reader.see_help());
    }
  }
  // An --add also fills options.inputs, and a generated entry script is enough by itself. Wheels
  // do not count as application files.
  if (options.inputs.empty() && options.generated.empty()) {
    const std::string where = options.config ? ": " + missing_inputs_reason(path_from_utf8(*options.config), options.entry)
                                             : "";
    return usage_error("no application files or folders given" + where + near_miss_text(nullptr) + reader.see_help());
  }
  // A project's dependencies stay beside its lock, as every locking tool leaves them: they are
  // checked against what the lock installs, not chosen from.
  if (options.lock && !options.requirement_files.empty()) {
    return usage_error("--lock installs the lock alone, and refuses --requirement beside it" + reader.see_help());
  }
  if (!options.lock_groups.empty() && !options.lock) return usage_error("--lock-group needs --lock" + reader.see_help());
  // Needs the output and the name, so it runs only after the check for required options.
  into_output_folder(options);
  if (options.resources.manifest && options.resources.require_admin) {
    return usage_error("options --manifest and --require-admin exclude each other: the manifest given says the level" +
                       reader.see_help());
  }
  return options;
}

// list, verify and extract take only operands: the package file, and for extract the folder;
// sbom also takes --output (-o) when output is given.
Outcome<std::vector<std::string>> parse_operands(std::span<const std::string> args, std::string_view command,
                                                 std::size_t count, bool& wants_help,
                                                 std::optional<std::string>* output = nullptr) {
  ArgumentReader reader(args, command);
  std::vector<std::string> operands;
  while (!reader.done()) {
    auto option = reader.next_option();
    if (!option) {
      if (!reader.done()) operands.push_back(reader.operand());
      continue;
    }
    // Returns before the operands are counted, so the list may be empty: callers have to test
    // wants_help before they index it.
    if (is_help(*option)) {
      wants_help = true;
      return operands;
    }
    // Commands that pass no output pointer know no option but help, so --output is unknown to them
    // as well.
    if (!output || (*option != "--output" && *option != "-o")) {
      return usage_error("unknown option " + in_quotes(*option) + reader.see_help());
    }
    auto value = reader.value(*option);
    if (!value) return std::unexpected(value.error());
    *output = std::move(*value);
  }
  if (operands.size() != count) {
    // The wording covers counts of one and two only; a command with another count needs its own
    // text here.
    return usage_error(std::string(command) + " takes " + (count == 1 ? "one operand" : "two operands") +
                       ", not " + std::to_string(operands.size()) + reader.see_help());
  }
  return operands;
}

// sbom takes the program and, optionally, the file to write.
Outcome<Command> parse_sbom(std::span<const std::string> args) {
  SbomOptions options;
  bool wants_help = false;
  auto operands = parse_operands(args, "sbom", 1, wants_help, &options.output);
  if (!operands) return std::unexpected(operands.error());
  if (wants_help) return HelpRequest{std::string(kSbomHelp)};
  options.file = std::move((*operands)[0]);
  return options;
}

}  // namespace

// Returns the place with ": " behind it, or an empty text, so the result can be put in front of a
// message without a test. Option and value both have to match exactly; when the same pair was
// recorded twice, the first place is returned.
std::string BuildOptions::origin_of(std::string_view option, std::string_view value) const {
  for (const ValueOrigin& origin : origins) {
    if (origin.option == option && origin.value == value) return origin.where + ": ";
  }
  return "";
}

Outcome<Command> parse_command_line(std::span<const std::string> args) {
  if (args.empty()) return usage_error("no command given (see 'kovra-pack --help')");
  // The first argument is already the command, so the program's own name must have been removed by
  // the caller.
  std::string_view command = args[0];
  if (is_help(command) || command == "help") return HelpRequest{std::string(kMainHelp)};
  // The version goes out as a HelpRequest too, since it is likewise a text to show. KOVRA_VERSION
  // has to be a string literal, as it is joined to its neighbours at compile time.
  if (command == "--version") return HelpRequest{"kovra-pack " KOVRA_VERSION "\n"};
  std::span<const std::string> rest = args.subspan(1);
  if (command == "build") return parse_build(rest);
  if (command == "sbom") return parse_sbom(rest);
  struct Simple { std::string_view name; std::size_t count; std::string_view help; };
  // The count in each row is enforced by parse_operands, which is what allows the fixed indexes
  // below: extract reads operand 1 because its row asks for two.
  static constexpr Simple kSimple[] = {{"list", 1, kListHelp}, {"verify", 1, kVerifyHelp}, {"extract", 2, kExtractHelp}};
  for (const Simple& simple : kSimple) {
    if (command != simple.name) continue;
    bool wants_help = false;
    auto operands = parse_operands(rest, simple.name, simple.count, wants_help);
    if (!operands) return std::unexpected(operands.error());
    if (wants_help) return HelpRequest{std::string(simple.help)};
    if (command == "list") return ListOptions{(*operands)[0]};
    if (command == "verify") return VerifyOptions{(*operands)[0]};
    return ExtractOptions{(*operands)[0], (*operands)[1]};
  }
  return usage_error("unknown command " + in_quotes(command) + " (see 'kovra-pack --help')");
}

}  // namespace kovra::pack
