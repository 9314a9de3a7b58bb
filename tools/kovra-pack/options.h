// The command line of kovra-pack: its commands, their options and the help texts.
#pragma once

#include <optional>
#include <variant>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"

namespace kovra::pack {

enum class Flavour { Console, Gui };

// One application input: a file or folder, and where it goes in the package.
struct Input {
  std::string source;
  std::optional<std::string> destination;  // from --add SRC=DEST; else the source's own name
};

struct BuildOptions {
  Flavour flavour = Flavour::Console;
  std::string name;
  std::string version;
  std::string entry;
  std::string python;
  std::string output;
  std::optional<std::string> launcher;
  int level = 9;
  unsigned jobs = 0;  // 0: one per core
  std::vector<Input> inputs;
  std::vector<std::string> wheels = {};  // installed into python/Lib/site-packages
  bool keep_pth = false;                 // pack the distribution's ._pth files unchanged
};

struct ListOptions { std::string file; };
struct VerifyOptions { std::string file; };
struct ExtractOptions { std::string file; std::string folder; };
struct HelpRequest { std::string text; };

using Command = std::variant<BuildOptions, ListOptions, VerifyOptions, ExtractOptions, HelpRequest>;

// The arguments after the program name.
Outcome<Command> parse_command_line(std::span<const std::string> args);

}  // namespace kovra::pack
