// kovra-pack as a function: the arguments after the program name in, the exit status out.
#pragma once

#include <span>
#include <string>

#include "platform/console.h"

namespace kovra::pack {

// Never throws: every failure becomes one line "kovra-pack: ..." on the console's error side.
int run_kovra_pack(std::span<const std::string> args, const Console& console);

// The process's own standard streams.
Console standard_console();

}  // namespace kovra::pack
