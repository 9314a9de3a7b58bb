// The build options, one row each, in the order the help shows them.
#include "command/option_table.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "base/unicode.h"
#include "launcher/names.h"
#include "pe-image/version_info.h"
#include "report/messages.h"

namespace kovra::pack {
namespace {

using Apply = Outcome<void> (*)(BuildOptions&, std::string_view);

}  // namespace

// Version strings are shown as they are: a NUL would cut them short, a control character
// (C0, DEL or C1) has no business in a name.
Outcome<std::u16string> checked_version_text(std::string_view option, std::string_view text) {
  // The UTF-8 check comes before the conversion, so that only well-formed text is converted and
  // the loop below sees true UTF-16 units.
  if (!is_valid_utf8(text)) return usage_error("option " + std::string(option) + " is not UTF-8 text");
  std::u16string units = utf8_to_utf16(text);
  for (char16_t unit : units) {
    // Tab and line breaks are below 0x20 and so are refused too. The halves of a surrogate pair
    // start at 0xd800, so characters outside the basic plane pass.
    if (unit < 0x20 || (unit >= 0x7f && unit <= 0x9f)) {
      return usage_error("option " + std::string(option) + " holds a NUL or control character");
    }
  }
  return units;
}

namespace {

// A text of the options, plain or optional.
template <auto Field>
Outcome<void> set_text(BuildOptions& options, std::string_view value) {
  // The same assignment serves a std::string and a std::optional<std::string> member. It
  // overwrites, so the last value applied is the one that counts.
  options.*Field = std::string(value);
  return {};
}

// One more text of a repeatable option.
template <std::vector<std::string> BuildOptions::*Field>
Outcome<void> add_text(BuildOptions& options, std::string_view value) {
  (options.*Field).emplace_back(value);
  return {};
}

template <bool BuildOptions::*Field>
Outcome<void> set_flag(BuildOptions& options, std::string_view) {
  // The value is ignored and nothing here sets the member back to false: once a flag has been
  // applied, a later setting cannot take it back.
  options.*Field = true;
  return {};
}

// A version-information text, refused here when no program could show it.
template <std::optional<std::string> ResourceOptions::*Field>
Outcome<void> set_resource(BuildOptions& options, std::string_view value) {
  for (const BuildOption& option : build_option_table()) {
    if (option.apply != &set_resource<Field>) continue;
    auto checked = checked_version_text(option.name, value);
    if (!checked) return std::unexpected(checked.error());
  }
  // The UTF-16 result served only as the check; the text is stored as the UTF-8 it came in.
  options.resources.*Field = std::string(value);
  return {};
}

// The name and version become the unpacked folder's name; refused here, so that a project
// file's value is refused at its own line.
Outcome<void> set_name(BuildOptions& options, std::string_view value) {
  auto checked = check_folder_name_part("--name", value, false);
  if (!checked) return checked;
  options.name = std::string(value);
  return {};
}

Outcome<void> set_version(BuildOptions& options, std::string_view value) {
  auto checked = check_folder_name_part("--version", value, true);
  // The check of the ending runs only when the first check has passed, so the first refusal is the
  // one reported.
  if (checked) checked = check_folder_name_end("--version", value);
  if (!checked) return checked;
  options.version = std::string(value);
  return {};
}

// The path check's own message is kept and put behind "entry script: ", and the refusal becomes a
// usage error whatever status the check gave it.
Outcome<void> set_entry(BuildOptions& options, std::string_view value) {
  auto checked = check_package_path(value);
  if (!checked) return usage_error("entry script: " + checked.error().message);
  options.entry = std::string(value);
  return {};
}

Outcome<void> add_input(BuildOptions& options, std::string_view text) {
  // Splitting at the last '=' lets SRC hold one: "a=b=lib" gives SRC "a=b" and DEST "lib". DEST
  // itself can therefore hold none. An empty half on either side is refused, as is a text with no
  // '=' at all.
  const std::size_t equals = text.rfind('=');
  if (equals == std::string_view::npos || equals == 0 || equals + 1 == text.size()) {
    return usage_error("option --add takes SRC=DEST, not " + in_quotes(text));
  }
  // The destination as the package will hold it, checked here so that a project file's value
  // is refused at its own line.
  std::string destination(text.substr(equals + 1));
  // Backslashes become slashes and trailing slashes go, so "lib\data\" is checked as "lib/data". A
  // lone "/" is left as it is, so that the check gets it and not an empty text.
  std::replace(destination.begin(), destination.end(), '\\', '/');
  while (destination.size() > 1 && destination.back() == '/') destination.pop_back();
  auto checked = check_package_path(destination);
  if (!checked) return usage_error("option --add: " + checked.error().message);
  // The destination is stored as it was typed; the changed copy above exists only for the check.
  options.inputs.push_back(Input{std::string(text.substr(0, equals)), std::string(text.substr(equals + 1))});
  return {};
}

// An empty value is the bare flag and asks for everything to be unpacked; any other value adds one
// name. Both can be set in the same build, since neither branch touches the other's member.
Outcome<void> set_unpacked(BuildOptions& options, std::string_view name) {
  if (name.empty()) options.unpacked = true;
  else options.unpacked_names.emplace_back(name);
  return {};
}

// Shares its member with set_gui, so the one applied last decides: "--gui --console" gives the
// console launcher.
Outcome<void> set_console(BuildOptions& options, std::string_view) {
  options.flavour = Flavour::Console;
  return {};
}

Outcome<void> set_gui(BuildOptions& options, std::string_view) {
  options.flavour = Flavour::Gui;
  return {};
}

// The member sits inside options.resources, which set_flag cannot reach, as it takes pointers to
// members of BuildOptions itself.
Outcome<void> set_require_admin(BuildOptions& options, std::string_view) {
  options.resources.require_admin = true;
  return {};
}

// A whole number of decimal digits, or nothing.
std::optional<int> whole_number(std::string_view text) {
  int value = 0;
  // from_chars skips no blanks and takes no plus sign, but it does take a minus: "-1" comes back
  // as -1 and is left to the caller's range check. Empty text and a number too large for int set
  // the error.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end has to be reached as well, otherwise "3 " or "3x" would pass as 3.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Numbers are checked against their row's range before they are stored.
Outcome<void> set_level(BuildOptions& options, std::string_view value) {
  // The fallback leaves the level as it was. It is not reached through apply_build_option, which
  // has already refused whatever whole_number cannot read.
  options.level = whole_number(value).value_or(options.level);
  return {};
}

Outcome<void> set_jobs(BuildOptions& options, std::string_view value) {
  // The cast relies on the row's range of 1 to 1024, checked in apply_build_option: a negative
  // number would turn into a huge thread count here.
  options.jobs = static_cast<unsigned>(whole_number(value).value_or(0));
  return {};
}

Outcome<void> set_file_version(BuildOptions& options, std::string_view value) {
  // The parsed numbers are dropped and the text is kept, so a later user of file_version has to
  // parse it again.
  if (!pe::parse_version_numbers(value)) {
    return usage_error("option --file-version takes one to four numbers from 0 to 65535 separated by dots, not " +
                       in_quotes(value));
  }
  options.resources.file_version = std::string(value);
  return {};
}

// A language the launcher has a table for, or "auto".
Outcome<void> set_messages(BuildOptions& options, std::string_view value) {
  if (value != "auto" && message_language(value) == nullptr) {
    std::string known;
    // Every code brings its own ", " with it, so the list runs straight into "or auto" in the
    // message. It is made from the launcher's table, so a language added there appears here
    // without a change.
    for (const MessageLanguage& language : message_languages()) known += std::string(language.code) + ", ";
    return usage_error("option --messages takes " + known + "or auto, not " + in_quotes(value));
  }
  options.messages = std::string(value);
  return {};
}

using enum ValueKind;
using enum HelpSection;

// A row is filled in the member order of BuildOption, and whatever it leaves off at the end keeps
// its default. The "0, 0, true" at the end of many rows is an unused number range, there only to
// reach names_path. Every name has to start with "--", because project_key cuts two characters.
// The test wants names to be unique, a value name on every row but the flags, and no help line
// over 80 characters, which leaves 59 for each line of text after the column.
constexpr BuildOption kOptions[] = {
    {"--console", "", Flag, "", "console launcher, starts python\\python.exe (default)", Main, false, set_console},
    {"--gui", "", Flag, "", "GUI launcher, starts python\\pythonw.exe", Main, false, set_gui},
    {"--name", "", Text, "NAME", "application name (first half of the unpacked folder name)", Main, true,
     set_name},
    {"--version", "", Text, "VERSION", "application version (second half of that name)", Main, true,
     set_version},
    {"--entry", "", Text, "PATH", "the script the interpreter runs, as a path in the package\n(for example hello/hello.py)",
     Main, true, set_entry},
    {"--python", "", Text, "DIR|ZIP",
     "a Windows Python distribution: a folder, or the official\nembeddable zip itself; it becomes \"python\"", Main, true,
     set_text<&BuildOptions::python>, 0, 0, true},
    {"--wheel", "", Texts, "FILE|DIR",
     "install a wheel, or every wheel in a folder, into\npython\\Lib\\site-packages; its tags must suit the\n"
     "interpreter (pythonXY.dll, 64-bit); may be given many times",
     Main, false, add_text<&BuildOptions::wheels>, 0, 0, true},
    {"--requirement", "-r", Texts, "FILE",
     "what to choose from the --wheel folders, with [project]\ndependencies: a requirements file as pip reads it,\n"
     "--hash included; may be given many times",
     Main, false, add_text<&BuildOptions::requirement_files>, 0, 0, true},
    {"--lock", "", Text, "FILE",
     "install exactly what a pylock.toml lock file names for\nthe packed interpreter, each wheel found in a --wheel\n"
     "folder or at its path, its hashes checked",
     Main, false, set_text<&BuildOptions::lock>, 0, 0, true},
    {"--lock-group", "", Texts, "NAME",
     "a dependency group of the lock to install, in place of its\ndefault groups; may be given many times", Main, false,
     add_text<&BuildOptions::lock_groups>},
    {"--keep-pth", "", Flag, "",
     "pack the distribution's ._pth files unchanged (by default\nthey get the entry script's folder and Lib\\site-packages)",
     Main, false, set_flag<&BuildOptions::keep_pth>},
    {"--unpacked", "", FlagOrNames, "[NAME]",
     "write every file as a file of its own at the first start,\ninstead of serving the pure-Python modules from one zip\n"
     "archive; with a NAME, only that distribution or top-level\npackage (may be given many times)",
     Main, false, set_unpacked},
    {"--no-compile", "", Flag, "",
     "put no compiled code into the package: the first start\ncompiles the archived modules it imports", Main, false,
     set_flag<&BuildOptions::no_compile>},
    {"--compile-with", "", Text, "PYTHON",
     "compile the archived modules with this interpreter of the\npacked Python's version (default: the packed python.exe\n"
     "on Windows, else python3.X on PATH)",
     Main, false, set_text<&BuildOptions::compile_with>, 0, 0, true},
    {"--keep-old-versions", "", Flag, "",
     "the program removes no other version of the application\nfrom the cache after its first start", Main, false,
     set_flag<&BuildOptions::keep_old_versions>},
    {"--messages", "", Text, "LANGUAGE",
     "the language of the launcher's messages: az (the default),\nen, or auto (az where Windows is shown in Azerbaijani,\n"
     "else en)",
     Main, false, set_messages},
    {"--strict", "", Flag, "",
     "refuse to build when a packed distribution's requirement\nis not met or an entry point would not import (by default\n"
     "a warning says so)", Main, false,
     set_flag<&BuildOptions::strict>},
    {"--exclude", "", Texts, "GLOB",
     "leave out the package paths GLOB matches (* matches any\ncharacters, / included, ? one character); may be given\nmany times. "
     "__pycache__, *.pyc, *.pyo, .git, .hg and .svn\nare left out of input folders anyway",
     Main, false, add_text<&BuildOptions::excludes>},
    {"--verbose", "", Flag, "", "name every file left out, not only the first ten", Main, false,
     set_flag<&BuildOptions::verbose>},
    {"--output", "-o", Text, "FILE", "the executable to write; replaced only when all went well", Main, true,
     set_text<&BuildOptions::output>, 0, 0, true},
    {"--sbom", "", Text, "FILE",
     "also write the program's bill of materials there (CycloneDX\n1.6 JSON); every program carries it anyway", Main, false,
     set_text<&BuildOptions::sbom>, 0, 0, true},
    {"--add", "", Texts, "SRC=DEST",
     "put file or folder SRC at package path DEST (split at the\nlast '='); may be given many times", Main, false,
     add_input, 0, 0, true},
    {"--level", "", Number, "N", "DEFLATE level 0 (store) to 9 (smallest, default)", Main, false, set_level, 0, 9},
    {"--jobs", "-j", Number, "N", "compress on N threads (default: one per core)", Main, false, set_jobs, 1, 1024},
    {"--config", "", Text, "FILE",
     "read options from FILE (default: pyproject.toml in the\ncurrent folder, if there is one); the command line\noverrides it", Main,
     false, set_text<&BuildOptions::config>, 0, 0, true, false},
    {"--launcher", "", Text, "FILE",
     "the launcher to copy (default: launcher-console.exe or\nlauncher-gui.exe beside kovra-pack or in ../lib/kovra-pack)", Main, false,
     set_text<&BuildOptions::launcher>, 0, 0, true},
    {"--icon", "", Text, "FILE.ico", "the program's icon, every size in the file", Resources, false,
     set_resource<&ResourceOptions::icon>, 0, 0, true},
    {"--file-version", "", Text, "A.B.C.D", "default: --version when it is such numbers, else 0.0.0.0", Resources, false,
     set_file_version},
    {"--product-version", "", Text, "TEXT", "default: --version", Resources, false,
     set_resource<&ResourceOptions::product_version>},
    {"--product-name", "", Text, "TEXT", "default: --name", Resources, false,
     set_resource<&ResourceOptions::product_name>},
    {"--file-description", "", Text, "TEXT", "default: --name", Resources, false,
     set_resource<&ResourceOptions::file_description>},
    {"--internal-name", "", Text, "TEXT", "default: --name", Resources, false,
     set_resource<&ResourceOptions::internal_name>},
    {"--original-filename", "", Text, "TEXT", "default: the output's file name", Resources, false,
     set_resource<&ResourceOptions::original_filename>},
    {"--company-name", "", Text, "TEXT", "", Resources, false, set_resource<&ResourceOptions::company_name>},
    {"--copyright", "", Text, "TEXT", "(any of the eight above adds version information)", Resources, false,
     set_resource<&ResourceOptions::copyright>},
    {"--require-admin", "", Flag, "", "the manifest asks for administrator rights", Resources, false, set_require_admin},
    {"--manifest", "", Text, "FILE", "replaces the launcher's manifest (UTF-8 XML with an\n<assembly> root)", Resources, false,
     set_resource<&ResourceOptions::manifest>, 0, 0, true},
};

// The offset at which every help text starts, counted from the beginning of the line.
constexpr std::size_t kHelpColumn = 21;

// "  --name NAME        text", the text beginning a line of its own below a long option.
void append_help_row(std::string& out, std::string_view left, std::string_view help) {
  std::string row(2, ' ');
  row += left;
  if (help.empty()) {
    out += row;
    out += '\n';
    return;
  }
  // At least two spaces have to stay between the option and its text. "--unpacked [NAME]" takes 19
  // characters with the indent, and 19 + 2 just fits; "--product-name TEXT" takes 21, so its text
  // starts on the next line.
  if (row.size() + 2 > kHelpColumn) {
    out += row;
    out += '\n';
    row.clear();
  }
  // Pads the option's line up to the column, or makes a blank margin when the option has already
  // been written on its own line.
  row.resize(kHelpColumn, ' ');
  for (std::size_t start = 0;;) {
    const std::size_t end = help.find('\n', start);
    out += row;
    // On the last line end is npos, and substr cuts the huge count down to what is left.
    out += help.substr(start, end - start);
    out += '\n';
    if (end == std::string_view::npos) break;
    row.assign(kHelpColumn, ' ');
    start = end + 1;
  }
}

// Walks the whole table and keeps the rows of one section, so rows of both sections may be mixed
// and the table's order still holds within each. The short alias is not shown.
void append_section(std::string& out, HelpSection section) {
  for (const BuildOption& option : kOptions) {
    if (option.section != section) continue;
    std::string left(option.name);
    if (!option.value_name.empty()) {
      left += ' ';
      left += option.value_name;
    }
    append_help_row(out, left, option.help);
  }
}

}  // namespace

// The table has static storage, so pointers and names taken from it stay valid for the whole run.
// The command line parser relies on that when it compares options by address.
std::span<const BuildOption> build_option_table() { return kOptions; }

std::string_view project_key(const BuildOption& option) { return option.name.substr(2); }

const BuildOption* find_build_option(std::string_view name) {
  for (const BuildOption& option : kOptions) {
    // The test for an empty alias keeps an empty name from matching the first row that has no
    // short form.
    if (option.name == name || (!option.alias.empty() && option.alias == name)) return &option;
  }
  return nullptr;
}

// Only numbers are checked here, against low and high, both included: for --level "9" passes and
// "10" is refused. Other kinds are left to the row's own apply function. A refused number returns
// before apply is called, so options keeps its former value.
Outcome<void> apply_build_option(const BuildOption& option, BuildOptions& options, std::string_view value) {
  if (option.kind == ValueKind::Number) {
    const std::optional<int> number = whole_number(value);
    if (!number || *number < option.low || *number > option.high) {
      return usage_error("option " + std::string(option.name) + " takes a whole number from " +
                         std::to_string(option.low) + " to " + std::to_string(option.high) + ", not " +
                         in_quotes(value));
    }
  }
  return option.apply(options, value);
}

// The usage lines and the closing text are written by hand; only the two sections come from the
// table. A new required option has to be added to the usage lines as well.
std::string build_help() {
  std::string out =
      "usage: kovra-pack build [OPTIONS] --name NAME --version VERSION --entry PATH\n"
      "                        --python DIR|ZIP --output FILE [INPUT...]\n"
      "\n"
      "Writes FILE: a copy of the launcher with the application package appended.\n"
      "Each INPUT file goes into the application folder at its own name; each INPUT\n"
      "folder's contents go below the folder's own name.\n"
      "\n"
      "options:\n";
  append_section(out, HelpSection::Main);
  out += "\nicon, version information and manifest (each optional):\n";
  append_section(out, HelpSection::Resources);
  // Help has no row in the table, as it stores nothing, so its line is added through the same
  // layout function.
  append_help_row(out, "-h, --help", "show this help");
  out +=
      "\n"
      "A pyproject.toml in the current folder (or --config FILE) gives the name and\n"
      "version from [project], and any option but --config from [tool.kovra] under its\n"
      "long name (entry = \"app/main.py\", wheels = [\"wheels\"]). There, script = NAME\n"
      "makes the entry point NAME of [project.scripts] or [project.gui-scripts] the\n"
      "entry, written as a script; the only entry point there is needs no script.\n";
  return out;
}

}  // namespace kovra::pack
