// The one table of kovra-pack build's options: name, value kind, help line and where the value
// goes. The command line parser and the help text are made from it, and so are the keys a
// project file may set.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "command/options.h"
#include "platform/failure.h"

namespace kovra::pack {

enum class ValueKind {
  Flag,    // no value: given or not
  Text,    // one text; given again, the last one counts
  Number,  // a whole number in [low, high]
  Texts,   // repeatable: every value is kept, in order
  // A flag, or repeatable names: alone it applies an empty value; a name is taken from "=NAME" or
  // from the next argument when that looks like a name and names no file or folder.
  FlagOrNames,
};

enum class HelpSection { Main, Resources };

// A version-information text as a program can show it, in UTF-16: refused, as a usage error
// naming the option ("--company-name"), when it is no UTF-8 or holds a NUL or control character.
Outcome<std::u16string> checked_version_text(std::string_view option, std::string_view text);

struct BuildOption {
  std::string_view name;        // "--name"
  std::string_view alias;       // a short form such as "-o", or empty
  ValueKind kind;
  std::string_view value_name;  // the value in the help ("NAME"); empty for a flag
  std::string_view help;        // its help, '\n' between lines
  HelpSection section;
  bool required;
  // Stores the value (empty for a flag); refuses a value that is wrong for itself, as a usage error.
  Outcome<void> (*apply)(BuildOptions& options, std::string_view value);
  int low = 0, high = 0;        // a Number's range
  // A project file's key is the long name without its dashes; a Texts option also takes a list
  // under its plural ("wheels"). Paths in a project file are relative to the file's folder.
  bool names_path = false;        // the value (for --add, its SRC) is a path
  bool in_project_file = true;   // false: only on the command line
};

// The key a project file gives the option under: "file-version" for --file-version.
std::string_view project_key(const BuildOption& option);

std::span<const BuildOption> build_option_table();

// The option of that name or alias; null when there is none.
const BuildOption* find_build_option(std::string_view name);

// Checks the value as its kind asks (a Number within its range) and stores it where the option
// says; a flag takes an empty value. Refusals are usage errors naming the option.
Outcome<void> apply_build_option(const BuildOption& option, BuildOptions& options, std::string_view value);

// kovra-pack build --help, made from the table.
std::string build_help();

}  // namespace kovra::pack
