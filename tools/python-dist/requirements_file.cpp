// Lines joined where they end in a backslash, comments dropped, then each line split as pip
// splits it: the requirement up to the first word that begins with "-", its options after.
#include "requirements_file.h"

#include <cctype>

#include "requirement.h"
#include "text/in_quotes.h"

namespace kovra::python {
namespace {

// Turns a requirements file into checked requirement lines with their hashes, plus notes on
// options that have no effect. logical_lines joins continued lines and keeps the number of the
// first, which starts each message. parse_requirements_file then drops comments, splits a line
// into words, treats those before the first option as the requirement and works through the rest
// one by one. The first error ends the parse, and nothing read before it is returned.
struct LogicalLine {
  std::string text;
  std::size_t line = 0;
};

// The newline is missing because logical_lines has already split on it.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed_view(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// A "#" at the start of a line or after white space begins a comment.
std::string_view without_comment(std::string_view line) {
  // A "#" inside a word stays: "a#b" is kept whole, while "a #b" becomes "a ".
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '#' && (i == 0 || is_space(line[i - 1]))) return line.substr(0, i);
  }
  return line;
}

std::vector<LogicalLine> logical_lines(std::string_view text) {
  std::vector<LogicalLine> out;
  std::string pending;
  std::size_t first = 0;
  std::size_t number = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    // Removed before the test for a backslash, so that lines ending in "\r\n" can be continued
    // too.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (pending.empty()) first = number;
    if (line.ends_with('\\')) {
      // Only the backslash goes and no space is added: "foo\" followed by "bar" gives "foobar".
      pending += line.substr(0, line.size() - 1);
      continue;
    }
    pending += line;
    out.push_back({std::move(pending), first});
    // A moved-from string has no specified content, and the test of pending above needs it empty.
    pending.clear();
  }
  // The text ended in a backslash, so no further line completed this one.
  if (!pending.empty()) out.push_back({std::move(pending), first});
  return out;
}

// Splits at white space alone; quotes do not hold words together.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t end = i;
    while (end < text.size() && !is_space(text[end])) ++end;
    if (end > i) out.emplace_back(text.substr(i, end - i));
    i = end;
  }
  return out;
}

// Options that say where and how pip fetches; a wheelhouse makes them moot.
constexpr std::string_view kFetchOptions[] = {"-i", "--index-url", "--extra-index-url", "-f", "--find-links",
                                              "--no-index", "--trusted-host", "--only-binary", "--prefer-binary",
                                              "--no-binary"};
// A subset of the list above. An option there that takes no value must also be here, or the parser
// would swallow the next word as its value.
constexpr std::string_view kValuelessFetchOptions[] = {"--no-index", "--prefer-binary"};

// Where pip would read another file, or build from source: a wheelhouse cannot give either.
struct Refused {
  std::string_view option;
  // Follows the quoted line in the message, so it is worded as the rest of a sentence.
  std::string_view why;
};
constexpr Refused kRefusedOptions[] = {
    {"-r", "names another requirements file, which is not read; give it with --requirement"},
    {"--requirement", "names another requirements file, which is not read; give it with --requirement"},
    {"-c", "names a constraints file, which is not supported"},
    {"--constraint", "names a constraints file, which is not supported"},
    {"-e", "is an editable install, which needs a source tree; build a wheel of it"},
    {"--editable", "is an editable install, which needs a source tree; build a wheel of it"},
};

// The error message in checked_hash spells out these names as well, so the two must change
// together.
constexpr std::string_view kHashAlgorithms[] = {"sha256", "sha384", "sha512"};

// Returns the hash in one form, all in lower case: "SHA256:AB12" becomes "sha256:ab12". Its errors
// carry no position; the caller puts the file and line in front.
std::expected<std::string, std::string> checked_hash(std::string_view value) {
  const std::size_t colon = value.find(':');
  if (colon == std::string_view::npos) return std::unexpected("--hash takes ALGORITHM:HEX, not " + in_quotes(value));
  std::string algorithm(value.substr(0, colon));
  for (char& c : algorithm) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  bool known = false;
  for (std::string_view name : kHashAlgorithms) known = known || algorithm == name;
  if (!known) return std::unexpected("--hash " + in_quotes(value) + ": the algorithm is none of sha256, sha384, sha512");
  std::string hex(value.substr(colon + 1));
  for (char& c : hex) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::unexpected("--hash " + in_quotes(value) + " is not hexadecimal");
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return algorithm + ":" + hex;
}

// Tested before parse_requirement, so that "./a.whl" is answered with advice about wheel folders
// and not with a syntax error.
bool is_url_or_path(std::string_view text) {
  return text.find("://") != std::string_view::npos || text.starts_with(".") || text.starts_with("/") ||
         text.find('\\') != std::string_view::npos || text.ends_with(".whl") || text.ends_with(".zip") ||
         text.ends_with(".tar.gz");
}

}  // namespace

std::expected<RequirementsFile, std::string> parse_requirements_file(std::string_view text, std::string_view shown) {
  RequirementsFile out;
  for (const LogicalLine& logical : logical_lines(text)) {
    const std::string where = std::string(shown) + ":" + std::to_string(logical.line) + ": ";
    const std::string_view line = trimmed_view(without_comment(logical.text));
    if (line.empty()) continue;
    const std::vector<std::string> tokens = words(line);
    std::size_t first_option = 0;
    while (first_option < tokens.size() && !tokens[first_option].starts_with("-")) ++first_option;
    RequirementLine requirement{{}, {}, logical.line};
    // The words are joined again by single spaces, so the stored text can differ from the file in
    // its white space.
    for (std::size_t i = 0; i < first_option; ++i) requirement.text += (i == 0 ? "" : " ") + tokens[i];
    for (std::size_t i = first_option; i < tokens.size(); ++i) {
      const std::string& token = tokens[i];
      // A long option's value follows "=" or is the next word; a short one's may follow it at once ("-rfile").
      const bool is_long = token.starts_with("--");
      // "--hash=sha256:ab" splits at 6, "-rfile" at 2, and a bare "-r" not at all, in which case
      // option is the whole word.
      const std::size_t split = is_long ? token.find('=') : (token.size() > 2 ? 2 : std::string::npos);
      const std::string option = token.substr(0, split);
      // Without an attached value this advances the loop's own i past the next word. It may
      // therefore be called only once per option, and only for an option that takes a value.
      auto value = [&]() -> std::expected<std::string, std::string> {
        if (split != std::string::npos) return token.substr(is_long ? split + 1 : split);
        if (i + 1 < tokens.size()) return tokens[++i];
        return std::unexpected(where + option + " has no value");
      };
      // Comes before any value is read, so a refused option gets its own explanation even when its
      // value is missing.
      for (const Refused& refused : kRefusedOptions) {
        if (option == refused.option) return std::unexpected(where + in_quotes(line) + " " + std::string(refused.why));
      }
      if (option == "--hash") {
        // A hash applies to the requirement before it on the same logical line, so one on a line
        // of its own has nothing to belong to.
        if (requirement.text.empty()) return std::unexpected(where + "--hash belongs after a requirement on its line");
        auto given = value();
        if (!given) return std::unexpected(given.error());
        auto hash = checked_hash(*given);
        if (!hash) return std::unexpected(where + hash.error());
        requirement.hashes.push_back(std::move(*hash));
        continue;
      }
      if (option == "--require-hashes") {
        // Applies to the whole file, wherever the option stands.
        out.require_hashes = true;
        continue;
      }
      bool fetch = false;
      for (std::string_view known : kFetchOptions) fetch = fetch || option == known;
      if (fetch) {
        bool valueless = false;
        for (std::string_view known : kValuelessFetchOptions) valueless = valueless || option == known;
        if (!valueless) {
          // Read only to move past it; otherwise the address after "--index-url" would be taken
          // for an option itself.
          auto ignored = value();
          if (!ignored) return std::unexpected(ignored.error());
        }
        out.notes.push_back(where + option + " is ignored: the wheels come from the --wheel folders");
        continue;
      }
      // Unknown options stop the parse instead of being skipped. A plain word after the first
      // option ends here too.
      return std::unexpected(where + "option " + in_quotes(option) + " is not supported");
    }
    // A line that held only options adds no requirement.
    if (requirement.text.empty()) continue;
    if (is_url_or_path(requirement.text)) {
      return std::unexpected(where + in_quotes(requirement.text) +
                             " names a URL or a path; put its wheel in a --wheel folder and name the distribution");
    }
    auto parsed = parse_requirement(requirement.text);
    if (!parsed) return std::unexpected(where + in_quotes(requirement.text) + " is no requirement: " + parsed.error());
    // Text with "://" was refused above, so this catches a URL written without it.
    if (!parsed->url.empty()) {
      return std::unexpected(where + in_quotes(requirement.text) +
                             " names a URL; put its wheel in a --wheel folder and name the distribution");
    }
    // The parsed form served only as a check; the text and its hashes are what is kept.
    out.requirements.push_back(std::move(requirement));
  }
  return out;
}

}  // namespace kovra::python
