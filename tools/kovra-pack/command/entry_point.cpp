// Entry point references read as the packaging standards write them, and the script for one.
#include "command/entry_point.h"

#include "text/ascii_text.h"

namespace kovra::pack {
namespace {

// Splits an entry point reference into module and function, accepts it only if both are dotted
// ASCII identifiers, and turns the result into script source. parse_entry_point is the gate:
// entry_script_text pastes the pieces into Python code without checking or quoting them, so they
// have to be parsed first.
bool is_identifier(std::string_view text) {
  if (text.empty() || (text[0] >= '0' && text[0] <= '9')) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool is_dotted_name(std::string_view text) {
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    // On the last piece dot is npos and the length is huge, which substr cuts to the end of the
    // text. An empty piece is no identifier, so "pkg..mod" is refused.
    if (!is_identifier(text.substr(start, dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::optional<EntryPoint> parse_entry_point(std::string_view name, std::string_view reference, bool gui) {
  // Extras go before the colon is looked for: "black:patched_main [d]" becomes "black:patched_main
  // ", trimmed below. An unclosed "[x" is refused.
  if (const std::size_t extras = reference.find('['); extras != std::string_view::npos) {
    if (!trimmed(reference.substr(extras)).ends_with(']')) return std::nullopt;
    reference = reference.substr(0, extras);
  }
  const std::size_t colon = reference.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view module = trimmed(reference.substr(0, colon));
  const std::string_view function = trimmed(reference.substr(colon + 1));
  // The name becomes a file name in the package: letters, digits, "-", "_" and "." only.
  if (name.empty() || name.front() == '.') return std::nullopt;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    if (!ok) return std::nullopt;
  }
  if (!is_dotted_name(module) || !is_dotted_name(function)) return std::nullopt;
  return EntryPoint{std::string(name), std::string(module), std::string(function), gui};
}

std::string entry_script_text(const EntryPoint& entry) {
  // An import can bind only a name from the module itself, so "App.run" imports App and then calls
  // App.run().
  const std::string first = entry.function.substr(0, entry.function.find('.'));
  return "# Written by kovra-pack for the entry point " + entry.name + " = " + entry.module + ":" + entry.function +
         ".\nimport sys\n\nfrom " + entry.module + " import " + first + "\n\nif __name__ == \"__main__\":\n    sys.exit(" +
         entry.function + "())\n";
}

}  // namespace kovra::pack
