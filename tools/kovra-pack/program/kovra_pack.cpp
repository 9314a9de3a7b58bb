// Dispatching the commands and turning their failures into a line and an exit status.
#include "program/kovra_pack.h"

#include <exception>
#include <new>
#include <variant>

#include "command/options.h"
#include "output/build_command.h"
#include "output/progress_line.h"
#include "platform/platform.h"
#include "program/inspect_commands.h"

namespace kovra::pack {
namespace {

// Runs one command line from its arguments to an exit status. run_kovra_pack parses the arguments
// into a Command variant and hands it to run_command, which picks the handler by the alternative
// it holds. Failures travel back as an Outcome that carries both message and status, and
// exceptions are turned into the same form, so printing and the choice of status happen in one
// place.
Outcome<void> run_command(const Command& command, const Console& console) {
  if (const auto* help = std::get_if<HelpRequest>(&command)) {
    console.out(help->text);
    return {};
  }
  if (const auto* build = std::get_if<BuildOptions>(&command)) {
    auto summary = run_build(*build, console);
    if (!summary) return std::unexpected(summary.error());
    // The order matters: the texts are picked by index below, as content, stored and output size.
    const std::uint64_t bytes[] = {summary->content_bytes, summary->stored_bytes, summary->output_bytes};
    const std::vector<std::string> sizes = shown_sizes(bytes);
    console.out("kovra-pack: wrote " + build->output + ": " + std::to_string(summary->entry_count) + " files, " +
                sizes[0] + " packed into " + sizes[1] + ", " + sizes[2] + " in all\n");
    // Said with what was written, so that nobody ships Azerbaijani to English readers by accident.
    if (build->messages.empty()) {
      console.out("kovra-pack: its messages are Azerbaijani, the default; --messages en|auto for English\n");
    }
    return {};
  }
  if (const auto* list = std::get_if<ListOptions>(&command)) return run_list(*list, console);
  if (const auto* verify = std::get_if<VerifyOptions>(&command)) return run_verify(*verify, console);
  if (const auto* sbom = std::get_if<SbomOptions>(&command)) return run_sbom(*sbom, console);
  // The last alternative is taken without a test. A command added to the variant needs its own
  // branch above; otherwise std::get throws, and the user sees an "unexpected failure".
  return run_extract(std::get<ExtractOptions>(command), console);
}

}  // namespace

int run_kovra_pack(std::span<const std::string> args, const Console& console) {
  Outcome<void> outcome;
  try {
    auto command = parse_command_line(args);
    // A parse error keeps its own status, such as 2 for a wrong operand count, and takes the same
    // way out as a command's failure.
    outcome = command ? run_command(*command, console) : Outcome<void>(std::unexpected(command.error()));
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, its base class, which would otherwise take it and give the
    // general text.
    outcome = failure("out of memory");
  } catch (const std::exception& error) {
    // The standard library's own failures (a thread that cannot start, say) end up here.
    outcome = failure(std::string("unexpected failure: ") + error.what());
  }
  if (outcome) return 0;
  console.err("kovra-pack: " + outcome.error().message + "\n");
  return outcome.error().status;
}

// The terminal check looks at the error stream, so redirecting standard output does not change its
// answer.
Console standard_console() {
  return Console{[](std::string_view text) { write_text(Stream::Out, text); },
                 [](std::string_view text) { write_text(Stream::Err, text); }, is_terminal(Stream::Err)};
}

}  // namespace kovra::pack
