// A scanner for the requirement grammar; markers and specifiers are handed to their parsers.
#include "requirement.h"

#include <cctype>

#include "text/in_quotes.h"

namespace kovra::python {
namespace {

// Turns one requirement string into a Requirement in a single pass from left to right: the name,
// the extras, then either a URL or version specifiers, then the marker. parse_requirement owns one
// Cursor, and the helpers advance its position while filling the same Requirement, so the order of
// the calls is the order of the grammar. The first error ends the parse with its reason. Names and
// extras are stored as written; comparing them takes normalized_name.
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'; }
bool is_space(char c) { return c == ' ' || c == '\t'; }

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  void skip_space() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  bool take(char c) {
    // peek gives '\0' at the end as well, so the at_end test keeps take('\0') from stepping past
    // the text.
    if (peek() != c || at_end()) return false;
    ++pos_;
    return true;
  }
  // The longest run of name characters; an empty view when there is none.
  std::string_view name() {
    std::size_t start = pos_;
    while (!at_end() && is_name_char(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }
  std::string_view until_any(std::string_view stops) {
    std::size_t start = pos_;
    while (!at_end() && stops.find(text_[pos_]) == std::string_view::npos) ++pos_;
    return text_.substr(start, pos_ - start);
  }
  std::string_view rest() {
    std::string_view out = text_.substr(pos_);
    pos_ = text_.size();
    return out;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// A name begins and ends with a letter or digit.
bool valid_name(std::string_view name) {
  return !name.empty() && std::isalnum(static_cast<unsigned char>(name.front())) &&
         std::isalnum(static_cast<unsigned char>(name.back()));
}

std::expected<void, std::string> parse_extras(Cursor& in, Requirement& out) {
  if (!in.take('[')) return {};
  in.skip_space();
  // "name[]" is accepted with no extras, but once a comma is read another name must follow, so
  // "name[a,]" is refused.
  if (in.take(']')) return {};
  for (;;) {
    in.skip_space();
    std::string_view extra = in.name();
    if (!valid_name(extra)) return std::unexpected("an extra's name is missing or malformed");
    out.extras.emplace_back(extra);
    in.skip_space();
    if (in.take(']')) return {};
    if (!in.take(',')) return std::unexpected("expected \",\" or \"]\" in the extras");
  }
}

std::expected<void, std::string> parse_specifiers(std::string_view text, Requirement& out) {
  auto specifiers = parse_specifier_set(text);
  if (!specifiers) return std::unexpected(specifiers.error());
  out.specifiers = std::move(*specifiers);
  return {};
}

std::expected<void, std::string> parse_version_part(Cursor& in, Requirement& out) {
  in.skip_space();
  if (in.take('(')) {
    std::string_view inner = in.until_any(")");
    if (!in.take(')')) return std::unexpected("a \"(\" is not closed");
    return parse_specifiers(inner, out);
  }
  // Without parentheses the clauses run up to the marker's ";". In "name >=1.0 garbage" the last
  // word therefore reaches the specifier parser, which refuses "1.0 garbage" as a version.
  std::string_view text = in.until_any(";");
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  // A bare name has to return here, because parse_specifier_set refuses an empty clause.
  if (text.empty()) return {};
  return parse_specifiers(text, out);
}

}  // namespace

std::expected<Requirement, std::string> parse_requirement(std::string_view text) {
  Cursor in(text);
  Requirement out;
  in.skip_space();
  std::string_view name = in.name();
  if (!valid_name(name)) return std::unexpected("no distribution name at its start");
  out.name = std::string(name);
  in.skip_space();
  auto extras = parse_extras(in, out);
  if (!extras) return std::unexpected(extras.error());
  in.skip_space();
  if (in.take('@')) {
    in.skip_space();
    // The URL ends at white space; a marker may follow only after it.
    out.url = std::string(in.until_any(" \t"));
    if (out.url.empty()) return std::unexpected("no URL after \"@\"");
  } else {
    auto versions = parse_version_part(in, out);
    if (!versions) return std::unexpected(versions.error());
  }
  in.skip_space();
  if (in.take(';')) {
    auto marker = Marker::parse(in.rest());
    if (!marker) return std::unexpected("marker: " + marker.error());
    out.marker = std::move(*marker);
  }
  in.skip_space();
  // A marker has used up the text through rest(), so what is caught here follows a closing ")" or
  // a URL.
  if (!in.at_end()) return std::unexpected("unexpected " + in_quotes(in.rest()));
  return out;
}

std::string normalized_name(std::string_view name) {
  std::string out;
  bool in_run = false;
  for (char c : name) {
    if (c == '-' || c == '_' || c == '.') {
      // Only the first separator of a run is written, so "Foo.-_Bar" gives "foo-bar".
      if (!in_run) out.push_back('-');
      in_run = true;
      continue;
    }
    in_run = false;
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

}  // namespace kovra::python
