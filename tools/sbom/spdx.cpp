// The list is generated from the CycloneDX schema's spdx.schema.json by gen_spdx_ids.py and kept
// here, so that building needs nothing beside the repository.
#include "sbom/spdx.h"

#include <algorithm>
#include <vector>

namespace kovra::sbom {
namespace {

constexpr std::string_view kIdentifiers[] = {
#include "sbom/spdx_ids.inc"
};

bool same_ignoring_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
}

// Words and parentheses; nothing when a character fits neither.
std::optional<std::vector<std::string_view>> tokens_of(std::string_view text) {
  std::vector<std::string_view> tokens;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
    } else if (text[i] == '(' || text[i] == ')') {
      tokens.push_back(text.substr(i++, 1));
    } else if (is_id_char(text[i])) {
      // A + is taken only after a word's first character, so "Apache-2.0+" is one token, while a +
      // standing alone makes the whole text fail.
      std::size_t end = i;
      while (end < text.size() && (is_id_char(text[end]) || text[end] == '+')) ++end;
      tokens.push_back(text.substr(i, end - i));
      i = end;
    } else {
      return std::nullopt;
    }
  }
  return tokens;
}

bool is_licence_reference(std::string_view token) {
  if (token.ends_with('+')) token.remove_suffix(1);
  if (spdx_identifier(token)) return true;
  const std::size_t colon = token.find(':');
  // DocumentRef-a:LicenseRef-b is reduced to LicenseRef-b; a further colon fails the check below.
  if (colon != std::string_view::npos && token.starts_with("DocumentRef-")) token = token.substr(colon + 1);
  // 11 is the length of "LicenseRef-", so at least one character must follow it.
  return token.starts_with("LicenseRef-") && token.size() > 11 && token.find(':') == std::string_view::npos;
}

// A recursive descent over: expression := term {(AND|OR) term}; term := "(" expression ")" |
// licence [WITH exception].
class ExpressionReader {
 public:
  explicit ExpressionReader(std::vector<std::string_view> tokens) : tokens_(std::move(tokens)) {}

  // expression must run first, as it advances at_ and counts operators_. Leftover tokens fail:
  // "MIT or Apache-2.0" stops at the lower-case "or" with at_ 1 of 3. Without an operator, "(MIT)"
  // does not count as an expression.
  bool whole() { return expression() && at_ == tokens_.size() && operators_ > 0; }

 private:
  bool expression() {
    if (!term()) return false;
    // AND and OR share one loop without precedence, since only validity is asked and no tree is
    // built.
    while (at_ < tokens_.size() && (tokens_[at_] == "AND" || tokens_[at_] == "OR")) {
      ++at_;
      ++operators_;
      if (!term()) return false;
    }
    return true;
  }

  bool term() {
    if (at_ >= tokens_.size()) return false;
    if (tokens_[at_] == "(") {
      ++at_;
      if (!expression() || at_ >= tokens_.size() || tokens_[at_] != ")") return false;
      ++at_;
      return true;
    }
    if (!is_licence_reference(tokens_[at_++])) return false;
    if (at_ < tokens_.size() && tokens_[at_] == "WITH") {
      ++operators_;
      // The exception may be any word; it is not looked up in the list.
      if (++at_ >= tokens_.size() || tokens_[at_] == "(" || tokens_[at_] == ")") return false;
      ++at_;
    }
    return true;
  }

  std::vector<std::string_view> tokens_;
  std::size_t at_ = 0;
  int operators_ = 0;
};

}  // namespace

std::optional<std::string_view> spdx_identifier(std::string_view text) {
  for (std::string_view id : kIdentifiers) {
    if (same_ignoring_case(id, text)) return id;
  }
  return std::nullopt;
}

bool is_spdx_expression(std::string_view text) {
  auto tokens = tokens_of(text);
  return tokens && ExpressionReader(std::move(*tokens)).whole();
}

}  // namespace kovra::sbom
