// Parsing kovra-pack's command line: "--opt value" and "--opt=value", "--" ends the options.
#include "options.h"

#include <charconv>
#include <set>

#include "pe-image/version_info.h"

namespace kovra::pack {
namespace {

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
    "\n"
    "Run 'kovra-pack COMMAND --help' for a command's options, 'kovra-pack --version'\n"
    "for the packer's version.\n";

// Repeats defaults and limits that are set in code, such as level 0 to 9 with 9 as default and
// console as the default flavour; change both together.
constexpr std::string_view kBuildHelp =
    "usage: kovra-pack build [OPTIONS] --name NAME --version VERSION --entry PATH\n"
    "                        --python DIR|ZIP --output FILE [INPUT...]\n"
    "\n"
    "Writes FILE: a copy of the launcher with the application package appended.\n"
    "Each INPUT file goes into the application folder at its own name; each INPUT\n"
    "folder's contents go below the folder's own name.\n"
    "\n"
    "options:\n"
    "  --console          console launcher, starts python\\python.exe (default)\n"
    "  --gui              GUI launcher, starts python\\pythonw.exe\n"
    "  --name NAME        application name (first half of the unpacked folder name)\n"
    "  --version VERSION  application version (second half of that name)\n"
    "  --entry PATH       the script the interpreter runs, as a path in the package\n"
    "                     (for example hello/hello.py)\n"
    "  --python DIR|ZIP   a Windows Python distribution: a folder, or the official\n"
    "                     embeddable zip itself; it becomes \"python\"\n"
    "  --wheel FILE|DIR   install a wheel, or every wheel in a folder, into\n"
    "                     python\\Lib\\site-packages; its tags must suit the interpreter\n"
    "                     (pythonXY.dll, 64-bit); may be given many times\n"
    "  --keep-pth         pack the distribution's ._pth files unchanged (by default\n"
    "                     they get the entry script's folder and Lib\\site-packages)\n"
    "  --keep-old-versions\n"
    "                     the program removes no other version of the application\n"
    "                     from the cache after its first start\n"
    "  --strict           refuse to build when a packed distribution's requirement\n"
    "                     is not met (by default a warning says so)\n"
    "  --exclude GLOB     leave out the package paths GLOB matches (* and ? match\n"
    "                     any characters, / included); may be given many times.\n"
    "                     __pycache__, *.pyc, *.pyo, .git, .hg and .svn are left\n"
    "                     out of input folders anyway\n"
    "  --output FILE      the executable to write; replaced only when all went well\n"
    "  --add SRC=DEST     put file or folder SRC at package path DEST (split at the\n"
    "                     last '='); may be given many times\n"
    "  --level N          DEFLATE level 0 (store) to 9 (smallest, default)\n"
    "  --jobs N           compress on N threads (default: one per core)\n"
    "  --launcher FILE    the launcher to copy (default: launcher-console.exe or\n"
    "                     launcher-gui.exe beside kovra-pack)\n"
    "\n"
    "icon, version information and manifest (each optional):\n"
    "  --icon FILE.ico    the program's icon, every size in the file\n"
    "  --file-version A.B.C.D\n"
    "                     default: --version when it is such numbers, else 0.0.0.0\n"
    "  --product-version TEXT       default: --version\n"
    "  --product-name TEXT          default: --name\n"
    "  --file-description TEXT      default: --name\n"
    "  --internal-name TEXT         default: --name\n"
    "  --original-filename TEXT     default: the output's file name\n"
    "  --company-name TEXT\n"
    "  --copyright TEXT   (any of the eight above adds version information)\n"
    "  --require-admin    the manifest asks for administrator rights\n"
    "  --manifest FILE    replaces the launcher's manifest (UTF-8 XML, <assembly> root)\n"
    "  -h, --help         show this help\n";

constexpr std::string_view kListHelp =
    "usage: kovra-pack list FILE\n"
    "\n"
    "Shows the package header (name, version, entry script, entry count) and one\n"
    "line per entry: path, content size, stored size, and whether it is stored or\n"
    "compressed.\n";

constexpr std::string_view kVerifyHelp =
    "usage: kovra-pack verify FILE\n"
    "\n"
    "Reads and decodes every entry and checks every path as the launcher would;\n"
    "reports the first problem, or success with totals.\n";

constexpr std::string_view kExtractHelp =
    "usage: kovra-pack extract FILE DIR\n"
    "\n"
    "Unpacks the entries into DIR (which must be missing or empty), with the\n"
    "launcher's path checks.\n";

// Matches the whole argument. The word "help" without dashes is accepted only in place of the
// command, by parse_command_line.
bool is_help(std::string_view arg) { return arg == "-h" || arg == "--help"; }

// Splits the arguments into options and operands, one option at a time.
class ArgumentReader {
 public:
  // Keeps views only: the arguments and the command name must outlive the reader.
  ArgumentReader(std::span<const std::string> args, std::string_view command) : args_(args), command_(command) {}

  // next_option() and operand() index the arguments without a bounds check, so callers ask this
  // first.
  bool done() const { return index_ >= args_.size(); }

  // The next argument is an option: its name is returned, its inline value (after '=') kept.
  std::optional<std::string> next_option() {
    // Without the reset, the value of an earlier "--name=x" would be handed to a later option that
    // has none inline.
    inline_value_.reset();
    if (only_operands_) return std::nullopt;
    const std::string& arg = args_[index_];
    // The "--" itself is consumed, and it may have been the last argument. A caller that gets no
    // option must therefore ask done() again before it calls operand().
    if (arg == "--") {
      only_operands_ = true;
      ++index_;
      return std::nullopt;
    }
    // A lone "-" and an empty argument count as operands. The index stays put, so operand()
    // returns this same argument.
    if (arg.size() < 2 || arg[0] != '-') return std::nullopt;
    ++index_;
    std::size_t equals = arg.find('=');
    // Splits at the first '=', so "--add=a=b" gives "--add" with the value "a=b". Short options
    // are not split: "-o=x" comes back whole and matches no known option.
    if (arg.starts_with("--") && equals != std::string::npos) {
      inline_value_ = arg.substr(equals + 1);
      return arg.substr(0, equals);
    }
    return arg;
  }

  // Call only after next_option() returned nothing and done() is still false.
  std::string operand() { return args_[index_++]; }

  // An inline value wins even when it is empty: "--name=" yields "" and leaves the next argument
  // alone. Otherwise the next argument is consumed whatever it looks like, a leading dash
  // included.
  Outcome<std::string> value(std::string_view option) {
    if (inline_value_) return *inline_value_;
    if (done()) return usage_error("option " + std::string(option) + " needs a value" + see_help());
    return args_[index_++];
  }

  // Lets options that take no value refuse "--gui=x"; without the question the text after '='
  // would be dropped silently.
  bool has_inline_value() const { return inline_value_.has_value(); }
  std::string see_help() const { return " (see 'kovra-pack " + std::string(command_) + " --help')"; }

 private:
  std::span<const std::string> args_;
  std::string_view command_;
  // The next argument not yet read; it only moves forward.
  std::size_t index_ = 0;
  bool only_operands_ = false;
  // Empty optional: the option had no '='. An empty string: there was one with nothing after it.
  std::optional<std::string> inline_value_;
};

Outcome<int> parse_number(std::string_view option, std::string_view text, int low, int high) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit, so "9x" parses as 9 and is caught
  // by the end pointer. An empty text, a leading space or a plus sign gives an error code, as does
  // a number too large for int; "-1" parses and falls to the range test.
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return usage_error("option " + std::string(option) + " takes a whole number from " + std::to_string(low) +
                       " to " + std::to_string(high) + ", not " + in_quotes(text));
  }
  return value;
}

Outcome<Input> parse_add(std::string_view text) {
  // Splits at the last '=', so the source may hold one and the destination may not: "a=b=lib/x"
  // means source "a=b" and destination "lib/x".
  std::size_t equals = text.rfind('=');
  // Both halves must be non-empty: "=x" and "x=" are refused like a text without '='.
  if (equals == std::string_view::npos || equals == 0 || equals + 1 == text.size()) {
    return usage_error("option --add takes SRC=DEST, not " + in_quotes(text));
  }
  return Input{std::string(text.substr(0, equals)), std::string(text.substr(equals + 1))};
}

// The options that set the program's resources; nothing when `option` is none of them.
std::optional<Outcome<void>> apply_resource_option(const std::string& option, ArgumentReader& reader,
                                                   ResourceOptions& options) {
  if (option == "--require-admin") {
    if (reader.has_inline_value()) return usage_error("option " + option + " takes no value");
    options.require_admin = true;
    // Spelled out because a plain {} would make an empty optional here, which tells the caller
    // that the option is none of these.
    return Outcome<void>{};
  }
  using Field = std::optional<std::string> ResourceOptions::*;
  // Ties each option name to the member it fills, so another option with a text value needs only a
  // row here and its field.
  static constexpr std::pair<std::string_view, Field> kTexts[] = {
      {"--icon", &ResourceOptions::icon},
      {"--manifest", &ResourceOptions::manifest},
      {"--file-version", &ResourceOptions::file_version},
      {"--product-version", &ResourceOptions::product_version},
      {"--company-name", &ResourceOptions::company_name},
      {"--product-name", &ResourceOptions::product_name},
      {"--file-description", &ResourceOptions::file_description},
      {"--copyright", &ResourceOptions::copyright},
      {"--original-filename", &ResourceOptions::original_filename},
      {"--internal-name", &ResourceOptions::internal_name}};
  for (const auto& [name, field] : kTexts) {
    if (option != name) continue;
    // Read only once the name has matched: for an option that is not in the table no argument may
    // be consumed, since apply_build_option still has to read its value.
    auto value = reader.value(option);
    if (!value) return std::unexpected(value.error());
    // Checked while parsing so that the mistake is reported as a usage error; what is stored is
    // still the text, not the numbers.
    if (option == "--file-version" && !pe::parse_version_numbers(*value)) {
      return usage_error("option --file-version takes one to four numbers from 0 to 65535 separated by dots, not " +
                         in_quotes(*value));
    }
    // A repeated option replaces the earlier value.
    options.*field = *value;
    return Outcome<void>{};
  }
  return std::nullopt;
}

// Applies one option of the build command to the options.
Outcome<void> apply_build_option(const std::string& option, ArgumentReader& reader, BuildOptions& options) {
  if (option == "--keep-pth" || option == "--strict" || option == "--keep-old-versions") {
    if (reader.has_inline_value()) return usage_error("option " + option + " takes no value");
    // The last branch stands for --keep-old-versions without testing for it. A flag added to the
    // condition above needs its own branch here, or it would set that one.
    bool& flag = option == "--strict" ? options.strict : option == "--keep-pth" ? options.keep_pth : options.keep_old_versions;
    flag = true;
    return {};
  }
  // The optional says whether the option belonged to the resource group, the outcome inside
  // whether it was accepted. Success and refusal both end the search here.
  if (auto applied = apply_resource_option(option, reader, options.resources)) return *applied;
  if (option == "--console" || option == "--gui") {
    if (reader.has_inline_value()) return usage_error("option " + option + " takes no value");
    // Given both, the later one on the command line wins.
    options.flavour = option == "--gui" ? Flavour::Gui : Flavour::Console;
    return {};
  }
  // Every name here needs a branch in the chain below: one without it would reach the final else
  // and have its value parsed as SRC=DEST.
  static constexpr std::string_view kValued[] = {"--name", "--version", "--entry", "--python", "--output",
                                                 "-o", "--level", "--jobs", "-j", "--launcher", "--add", "--wheel",
                                                 "--exclude"};
  bool valued = false;
  for (std::string_view known : kValued) valued = valued || option == known;
  // Decided before a value is read, so an unknown option at the end of the line is called unknown
  // and not said to lack a value.
  if (!valued) return usage_error("unknown option " + in_quotes(option) + reader.see_help());
  auto value = reader.value(option);
  if (!value) return std::unexpected(value.error());
  // Single values are overwritten when given again, while --wheel, --exclude and --add collect
  // theirs in the order given.
  if (option == "--name") options.name = *value;
  else if (option == "--version") options.version = *value;
  else if (option == "--entry") options.entry = *value;
  else if (option == "--python") options.python = *value;
  else if (option == "--output" || option == "-o") options.output = *value;
  else if (option == "--launcher") options.launcher = *value;
  else if (option == "--wheel") options.wheels.push_back(*value);
  else if (option == "--exclude") options.excludes.push_back(*value);
  else if (option == "--level") {
    auto level = parse_number(option, *value, 0, 9);
    if (!level) return std::unexpected(level.error());
    options.level = *level;
  } else if (option == "--jobs" || option == "-j") {
    // Starts at 1 because 0 in the options means one thread per core, which is chosen by leaving
    // the option out.
    auto jobs = parse_number(option, *value, 1, 1024);
    if (!jobs) return std::unexpected(jobs.error());
    options.jobs = static_cast<unsigned>(*jobs);
  } else {
    // Only --add is left at this point.
    auto input = parse_add(*value);
    if (!input) return std::unexpected(input.error());
    options.inputs.push_back(*input);
  }
  return {};
}

// Reads from left to right and stops at the first problem. Rules about the command line as a
// whole, such as required options and excluding pairs, wait until every argument is read, so they
// do not depend on the order of options.
Outcome<Command> parse_build(std::span<const std::string> args) {
  BuildOptions options;
  // Records which options were given, not their values: "--name=" counts as given here although
  // the name is empty.
  std::set<std::string> seen;
  ArgumentReader reader(args, "build");
  while (!reader.done()) {
    auto option = reader.next_option();
    if (!option) {
      // True when "--" was the last argument; the loop condition then ends the loop.
      if (reader.done()) continue;
      std::string operand = reader.operand();
      // "--wheel wheels/*.whl" expands to one --wheel and the rest as application files.
      if (operand.ends_with(".whl")) {
        // The shell expands the pattern before the packer sees it, so --wheel takes the first file
        // and the others arrive here as operands. Packed as plain files they would not be
        // installed.
        return usage_error("wheel " + in_quotes(operand) + " is given as an application file: give --wheel before each "
                           "wheel, or --wheel FOLDER, or --add to pack the file as it is");
      }
      // No destination is set, which means the source's own name. The operand is moved from here,
      // so it must not be used after this.
      options.inputs.push_back(Input{std::move(operand), std::nullopt});
      continue;
    }
    // Help is returned at once, without the check for required options. A mistake further left has
    // already been reported by then; one further right is never seen.
    if (is_help(*option)) return HelpRequest{std::string(kBuildHelp)};
    // -o is recorded under its long name, the only one the check for required options looks for.
    seen.insert(*option == "-o" ? "--output" : *option);
    auto applied = apply_build_option(*option, reader, options);
    if (!applied) return std::unexpected(applied.error());
  }
  // The first option missing in this order is reported, one for each run.
  for (std::string_view option : {"--name", "--version", "--entry", "--python", "--output"}) {
    if (!seen.contains(std::string(option))) {
      return usage_error("option " + std::string(option) + " is required" + reader.see_help());
    }
  }
  // An --add fills the same list as a plain operand and so is enough by itself; a wheel or the
  // Python distribution is not.
  if (options.inputs.empty()) return usage_error("no application files or folders given" + reader.see_help());
  if (options.resources.manifest && options.resources.require_admin) {
    return usage_error("options --manifest and --require-admin exclude each other: the manifest given says the level" +
                       reader.see_help());
  }
  return options;
}

// list, verify and extract take only operands: the package file, and for extract the folder.
Outcome<std::vector<std::string>> parse_operands(std::span<const std::string> args, std::string_view command,
                                                 std::size_t count, std::string_view help, bool& wants_help) {
  // The reader is used just as for build, so "--" also lets these commands take a file whose name
  // begins with a dash.
  ArgumentReader reader(args, command);
  std::vector<std::string> operands;
  while (!reader.done()) {
    auto option = reader.next_option();
    if (!option) {
      // Nothing is left to read when "--" came last, and operand() would then index past the end.
      if (!reader.done()) operands.push_back(reader.operand());
      continue;
    }
    if (is_help(*option)) {
      // Tells the caller that the single string returned is the help text and not an operand. It
      // comes before the count check, so "extract --help" works without operands.
      wants_help = true;
      return std::vector<std::string>{std::string(help)};
    }
    return usage_error("unknown option " + in_quotes(*option) + reader.see_help());
  }
  if (operands.size() != count) {
    // The wording covers counts of one and two only, which are the counts in the kSimple table.
    return usage_error(std::string(command) + " takes " + (count == 1 ? "one operand" : "two operands") +
                       ", not " + std::to_string(operands.size()) + reader.see_help());
  }
  return operands;
}

}  // namespace

Outcome<Command> parse_command_line(std::span<const std::string> args) {
  if (args.empty()) return usage_error("no command given (see 'kovra-pack --help')");
  std::string_view command = args[0];
  // Only the first argument is looked at here; a help option after a command is left to that
  // command's own parser.
  if (is_help(command) || command == "help") return HelpRequest{std::string(kMainHelp)};
  // Uses the help result, which simply carries a text. KOVRA_VERSION must be a string literal,
  // since it is joined to its neighbours at compile time.
  if (command == "--version") return HelpRequest{"kovra-pack " KOVRA_VERSION "\n"};
  std::span<const std::string> rest = args.subspan(1);
  if (command == "build") return parse_build(rest);
  struct Simple { std::string_view name; std::size_t count; std::string_view help; };
  // The count is what makes the indexing below valid: a successful parse without help returns
  // exactly that many operands.
  static constexpr Simple kSimple[] = {{"list", 1, kListHelp}, {"verify", 1, kVerifyHelp}, {"extract", 2, kExtractHelp}};
  for (const Simple& simple : kSimple) {
    if (command != simple.name) continue;
    bool wants_help = false;
    auto operands = parse_operands(rest, simple.name, simple.count, simple.help, wants_help);
    if (!operands) return std::unexpected(operands.error());
    // Must come before the operands are used: with help asked for, the vector holds one string,
    // and extract would read a second.
    if (wants_help) return HelpRequest{(*operands)[0]};
    if (command == "list") return ListOptions{(*operands)[0]};
    if (command == "verify") return VerifyOptions{(*operands)[0]};
    // The last of the three table rows, reached without a test of its name; a new row needs its
    // own test above this line.
    return ExtractOptions{(*operands)[0], (*operands)[1]};
  }
  return usage_error("unknown command " + in_quotes(command) + " (see 'kovra-pack --help')");
}

}  // namespace kovra::pack
