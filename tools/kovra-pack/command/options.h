// The command line of kovra-pack: its commands, their options and the help texts.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "command/entry_point.h"
#include "platform/failure.h"

namespace kovra::pack {

enum class Flavour { Console, Gui };

// One application input: a file or folder, and where it goes in the package.
struct Input {
  std::string source;
  std::optional<std::string> destination;  // from --add SRC=DEST; else the source's own name
};

// What the program shows of itself in Explorer: icon, version information, manifest.
struct ResourceOptions {
  std::optional<std::string> icon;
  std::optional<std::string> manifest;
  bool require_admin = false;
  std::optional<std::string> file_version;  // checked: one to four numbers
  std::optional<std::string> product_version;
  std::optional<std::string> company_name;
  std::optional<std::string> product_name;
  std::optional<std::string> file_description;
  std::optional<std::string> copyright;
  std::optional<std::string> original_filename;
  std::optional<std::string> internal_name;

  bool wants_version_info() const {
    return file_version || product_version || company_name || product_name || file_description || copyright ||
           original_filename || internal_name;
  }
  bool any() const { return icon || manifest || require_admin || wants_version_info(); }
};

// A file the packer writes into the package itself, such as an entry point's script.
struct GeneratedFile {
  std::string path;  // the package path
  std::string content;
};

// Where the project file gives a value, for the checks that look at its files later.
struct ValueOrigin {
  std::string option;  // "--python"; empty for an application input
  std::string value;
  std::string where;   // "pyproject.toml:7: key \"python\""
};

struct BuildOptions {
  Flavour flavour = Flavour::Console;
  std::string name;
  std::string version;
  std::string entry;
  std::string python;
  std::string output;
  std::optional<std::string> sbom = {};  // the bill of materials, written there as well
  std::optional<std::string> launcher;
  std::optional<std::string> config = {};  // the project file given with --config
  int level = 9;
  unsigned jobs = 0;  // 0: one per core
  std::vector<Input> inputs;
  std::vector<GeneratedFile> generated = {};
  std::vector<std::string> wheels = {};  // installed into python/Lib/site-packages
  std::vector<std::string> requirement_files = {};  // requirements files: with the project's dependencies, what to choose
  std::optional<std::string> lock = {};             // a pylock.toml: exactly what to install
  std::vector<std::string> lock_groups = {};        // the lock's dependency groups to install; empty: its default ones
  bool keep_pth = false;                 // pack the distribution's ._pth files unchanged
  bool strict = false;                   // unmet requirements refuse the build
  std::vector<std::string> excludes = {};  // globs over package paths, left out
  bool verbose = false;                  // notes name every file left out
  std::vector<std::string> project_requirements = {};  // [project] dependencies of pyproject.toml
  std::string project_requires_python = {};            // [project] requires-python, or empty
  std::optional<EntryPoint> entry_point = {};          // the entry point whose script is the entry
  bool keep_old_versions = false;        // the launcher removes no other version after a cold start
  std::string messages = {};             // the launcher's language: a table's code or "auto"; empty: not set
  bool unpacked = false;                 // every file unpacked, no module archive
  std::vector<std::string> unpacked_names = {};  // distributions or top-level packages kept as files
  bool no_compile = false;                // the archive's modules are left to the first start to compile
  std::optional<std::string> compile_with = {};  // the interpreter that compiles them
  ResourceOptions resources{};
  std::vector<ValueOrigin> origins = {};  // of the values the project file gives

  // "pyproject.toml:7: key \"python\": " for a value the project file gives; else empty.
  std::string origin_of(std::string_view option, std::string_view value) const;
};

struct ListOptions { std::string file; };
struct VerifyOptions { std::string file; };
struct ExtractOptions { std::string file; std::string folder; };
struct SbomOptions { std::string file; std::optional<std::string> output; };  // standard output without one
struct HelpRequest { std::string text; };

using Command = std::variant<BuildOptions, ListOptions, VerifyOptions, ExtractOptions, SbomOptions, HelpRequest>;

// The arguments after the program name.
Outcome<Command> parse_command_line(std::span<const std::string> args);

}  // namespace kovra::pack
