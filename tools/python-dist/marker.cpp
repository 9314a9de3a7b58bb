// Markers: a small tokenizer and recursive descent over the standard's grammar, and the
// standard's rule for comparing (as versions where both sides are versions, else as text).
#include "marker.h"

#include <cctype>

#include "requirement.h"
#include "text/in_quotes.h"
#include "version.h"

namespace kovra::python {
namespace {

// The variables, with the older dotted spellings that metadata still carries.
constexpr std::pair<std::string_view, std::string_view> kVariables[] = {
    {"python_version", "python_version"},
    {"python_full_version", "python_full_version"},
    {"os_name", "os_name"},
    {"os.name", "os_name"},
    {"sys_platform", "sys_platform"},
    {"sys.platform", "sys_platform"},
    {"platform_release", "platform_release"},
    {"platform_system", "platform_system"},
    {"platform_version", "platform_version"},
    {"platform.version", "platform_version"},
    {"platform_machine", "platform_machine"},
    {"platform.machine", "platform_machine"},
    {"platform_python_implementation", "platform_python_implementation"},
    {"platform.python_implementation", "platform_python_implementation"},
    {"python_implementation", "platform_python_implementation"},
    {"implementation_name", "implementation_name"},
    {"implementation_version", "implementation_version"},
    {"extra", "extra"},
    {"extras", "extras"},
    {"dependency_groups", "dependency_groups"}};

// These hold many names instead of one value, so they are looked up in environment.sets and never
// in environment.values.
bool is_set_variable(std::string_view name) { return name == "extras" || name == "dependency_groups"; }

// The text of a String is without its quotes. A default Token is End, which is what advance leaves
// when the text runs out.
struct Token {
  enum class Kind { End, Open, Close, String, Word, Operator } kind = Kind::End;
  std::string text;
};

// Recursive descent with one token of lookahead: token_ is the next token not yet consumed, and
// each parse method leaves it on the one after what it read. parse_or calls parse_and, which calls
// parse_expression, so "and" binds tighter: "a or b and c" becomes Or(a, And(b, c)). Position,
// depth and error are never reset, so a Parser reads one text once.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) { advance(); }

  std::expected<MarkerNode, std::string> parse_all() {
    auto node = parse_or();
    // Checked before the node, because the grammar sees an unclosed quote as the end of the text.
    // With a stray quote after a complete comparison, the node alone would look valid.
    if (!error_.empty()) return std::unexpected(error_);
    // Whatever follows a complete marker is refused instead of ignored, such as a second string
    // after "extra == 'a'".
    if (node && token_.kind != Token::Kind::End) return std::unexpected("unexpected " + shown(token_));
    return node;
  }

 private:
  static std::string shown(const Token& token) {
    return token.kind == Token::Kind::End ? std::string("end") : in_quotes(token.text);
  }

  void skip_space() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }

  void advance() {
    skip_space();
    token_ = {};
    if (pos_ >= text_.size()) return;
    char c = text_[pos_];
    if (c == '(' || c == ')') {
      token_ = {c == '(' ? Token::Kind::Open : Token::Kind::Close, std::string(1, c)};
      ++pos_;
    } else if (c == '"' || c == '\'') {
      // There are no escapes: the string runs to the next quote of the same kind, and the other
      // kind may stand inside it.
      std::size_t close = text_.find(c, pos_ + 1);
      if (close == std::string_view::npos) {
        error_ = "a quoted string is not closed";
        token_ = {Token::Kind::End, ""};
        pos_ = text_.size();
        return;
      }
      token_ = {Token::Kind::String, std::string(text_.substr(pos_ + 1, close - pos_ - 1))};
      pos_ = close + 1;
    } else if (std::string_view("<>=!~").find(c) != std::string_view::npos) {
      std::size_t end = pos_;
      while (end < text_.size() && std::string_view("<>=!~").find(text_[end]) != std::string_view::npos) ++end;
      // The whole run of operator characters is one token, so "<=" is not read as "<". A run that
      // is no operator, such as "=<", is refused later by parse_operator.
      token_ = {Token::Kind::Operator, std::string(text_.substr(pos_, end - pos_))};
      pos_ = end;
    } else {
      std::size_t end = pos_;
      // The dot belongs to a word so that "os.name" arrives as one token.
      while (end < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[end])) || text_[end] == '_' ||
                                    text_[end] == '.')) {
        ++end;
      }
      // A character that begins no other token, such as ";", becomes a word of its own. This keeps
      // pos_ moving and lets the error message show the character.
      if (end == pos_) ++end;
      token_ = {Token::Kind::Word, std::string(text_.substr(pos_, end - pos_))};
      pos_ = end;
    }
  }

  bool at_word(std::string_view word) const { return token_.kind == Token::Kind::Word && token_.text == word; }

  // Shared by both levels: the operands of "or" are "and" chains, those of "and" are single
  // expressions. A lone operand is returned as it is, and a chain becomes one flat node, so "a and
  // b and c" has three children.
  std::expected<MarkerNode, std::string> parse_joined(MarkerNode::Kind kind, std::string_view word) {
    auto first = kind == MarkerNode::Kind::Or ? parse_and() : parse_expression();
    if (!first || !at_word(word)) return first;
    MarkerNode node;
    node.kind = kind;
    node.children.push_back(std::move(*first));
    while (at_word(word)) {
      advance();
      auto next = kind == MarkerNode::Kind::Or ? parse_and() : parse_expression();
      if (!next) return next;
      node.children.push_back(std::move(*next));
    }
    return node;
  }
  std::expected<MarkerNode, std::string> parse_or() { return parse_joined(MarkerNode::Kind::Or, "or"); }
  std::expected<MarkerNode, std::string> parse_and() { return parse_joined(MarkerNode::Kind::And, "and"); }

  std::expected<MarkerNode, std::string> parse_expression() {
    if (token_.kind == Token::Kind::Open) {
      // A wheel's metadata is input like any other: its nesting must not exhaust the stack.
      if (++depth_ > kMostNesting) return std::unexpected("parentheses nested too deep");
      advance();
      auto inner = parse_or();
      --depth_;
      if (!inner) return inner;
      if (token_.kind != Token::Kind::Close) return std::unexpected("expected \")\", not " + shown(token_));
      advance();
      return inner;
    }
    MarkerNode node;
    auto left = parse_value(node.left, node.left_is_variable);
    if (!left) return std::unexpected(left.error());
    auto op = parse_operator(node.op);
    if (!op) return std::unexpected(op.error());
    auto right = parse_value(node.right, node.right_is_variable);
    if (!right) return std::unexpected(right.error());
    return node;
  }

  std::expected<void, std::string> parse_value(std::string& out, bool& is_variable) {
    // Gives the tokenizer's own reason, where the tests below would only say that the text ended.
    if (!error_.empty()) return std::unexpected(error_);
    if (token_.kind == Token::Kind::String) {
      out = token_.text;
      is_variable = false;
      advance();
      return {};
    }
    if (token_.kind == Token::Kind::Word) {
      for (const auto& [spelling, canonical] : kVariables) {
        if (token_.text != spelling) continue;
        // Storing the canonical name means evaluation needs one spelling: "os.name" is kept as
        // "os_name".
        out = std::string(canonical);
        is_variable = true;
        advance();
        return {};
      }
      return std::unexpected("unknown marker variable " + shown(token_));
    }
    return std::unexpected("expected a marker variable or a quoted string, not " + shown(token_));
  }

  std::expected<void, std::string> parse_operator(std::string& out) {
    if (token_.kind == Token::Kind::Operator) {
      static constexpr std::string_view kOperators[] = {"===", "==", "!=", "<=", ">=", "<", ">", "~="};
      for (std::string_view op : kOperators) {
        // The token must equal an operator in full, so the order of the list does not matter and a
        // single "=" is refused.
        if (token_.text == op) {
          out = token_.text;
          advance();
          return {};
        }
      }
    } else if (at_word("in")) {
      out = "in";
      advance();
      return {};
    } else if (at_word("not")) {
      // "not" and "in" are separate tokens with any white space between them; the node stores them
      // as "not in" with one space, which the evaluation compares against.
      advance();
      if (!at_word("in")) return std::unexpected("expected \"in\" after \"not\", not " + shown(token_));
      out = "not in";
      advance();
      return {};
    }
    return std::unexpected("expected a comparison operator, not " + shown(token_));
  }

  static constexpr int kMostNesting = 64;

  // A view of the caller's text, which must outlive the parser. The nodes hold strings of their
  // own.
  std::string_view text_;
  std::size_t pos_ = 0;
  Token token_;
  std::string error_;
  int depth_ = 0;
};

using Decision = std::expected<bool, std::string>;

// The error is only the variable's name; the callers build the sentence around it. "extra" comes
// from the argument, not from the environment, because it changes from one evaluation to the next.
std::expected<std::string, std::string> value_of(const std::string& text, bool is_variable,
                                                 const MarkerEnvironment& environment, std::string_view extra) {
  if (!is_variable) return text;
  if (text == "extra") return normalized_name(extra);
  auto found = environment.values.find(text);
  if (found == environment.values.end()) return std::unexpected(text);
  return found->second;
}

// The operator and the right side together form a specifier: for "python_version < '3.9'" on 3.10,
// left is "3.10" and the specifier "<3.9". Compared as versions that is false, while as text
// "3.10" would sort before "3.9".
Decision compare_values(const std::string& left, const std::string& op, const std::string& right) {
  // A test for a substring: "'win' in sys_platform" holds for "win32".
  if (op == "in") return right.find(left) != std::string::npos;
  if (op == "not in") return right.find(left) == std::string::npos;
  // As versions where both sides are; else only equality is defined, on the text.
  auto specifier = parse_specifier(op + right);
  auto version = parse_version(left);
  // "===" goes this way even when the left side is no version, the one operator for which version
  // may hold an error here.
  if (specifier && (version || op == "===")) return meets(left, version, *specifier);
  if (op == "==" || op == "===") return left == right;
  if (op == "!=") return left != right;
  // An order between plain texts, as in "sys_platform < 'linux'", is undecided instead of false.
  return std::unexpected(in_quotes(left) + " " + op + " " + in_quotes(right) + " compares text that is no version");
}

// A comparison with the variable "extra" on either side.
bool compares_extra(const MarkerNode& node) {
  return (node.left_is_variable && node.left == "extra") || (node.right_is_variable && node.right == "extra");
}

// "'dev' in dependency_groups": membership of a normalised name, not a test of text.
Decision evaluate_membership(const MarkerNode& node, const MarkerEnvironment& environment, std::string_view extra) {
  // Refuses a set on the left, sets on both sides, and operators other than the two membership
  // tests.
  if (!node.right_is_variable || !is_set_variable(node.right) || (node.left_is_variable && is_set_variable(node.left)) ||
      (node.op != "in" && node.op != "not in")) {
    return std::unexpected("the set " + (node.right_is_variable && is_set_variable(node.right) ? node.right : node.left) +
                           " is tested only with \"in\" or \"not in\" after a name");
  }
  auto set = environment.sets.find(node.right);
  // A set that is absent is undecided, while one that is present but empty decides: "in" is false
  // and "not in" true.
  if (set == environment.sets.end()) return std::unexpected("the marker reads " + node.right + ", which is not known when packing");
  auto name = value_of(node.left, node.left_is_variable, environment, extra);
  if (!name) return std::unexpected("the marker reads " + name.error() + ", which is not known when packing");
  const std::string wanted = normalized_name(*name);
  bool found = false;
  for (const std::string& member : set->second) found = found || normalized_name(member) == wanted;
  // For "in" the result is found itself; for "not in" it is the opposite.
  return found == (node.op == "in");
}

// Walks the tree with three outcomes: true, false, or an error saying why the node is undecided.
Decision evaluate_node(const MarkerNode& node, const MarkerEnvironment& environment, std::string_view extra) {
  if (node.kind == MarkerNode::Kind::Compare) {
    // Must come before value_of, which knows only single values and would report a set as an
    // unknown variable.
    if ((node.left_is_variable && is_set_variable(node.left)) || (node.right_is_variable && is_set_variable(node.right))) {
      return evaluate_membership(node, environment, extra);
    }
    auto left = value_of(node.left, node.left_is_variable, environment, extra);
    if (!left) return std::unexpected("the marker reads " + left.error() + ", which is not known when packing");
    auto right = value_of(node.right, node.right_is_variable, environment, extra);
    if (!right) return std::unexpected("the marker reads " + right.error() + ", which is not known when packing");
    // Extras are compared by their normalised names on both sides.
    if (compares_extra(node)) return compare_values(normalized_name(*left), node.op, normalized_name(*right));
    return compare_values(*left, node.op, *right);
  }
  // An undecided part decides nothing when the other parts decide the whole.
  const bool deciding = node.kind == MarkerNode::Kind::Or;
  // A true child settles an Or and a false one settles an And, whatever else is undecided. For a
  // Windows environment, "platform_release >= '10' and sys_platform == 'linux'" is false although
  // its first part is undecided; with 'win32' instead, the whole is undecided. When several parts
  // are undecided, the last reason is reported.
  std::optional<std::string> undecided;
  for (const MarkerNode& child : node.children) {
    auto value = evaluate_node(child, environment, extra);
    if (!value) undecided = value.error();
    else if (*value == deciding) return deciding;
  }
  if (undecided) return std::unexpected(*undecided);
  // No child had the deciding value, so an And is true and an Or false.
  return !deciding;
}

// Looks at the tree without evaluating it, so the answer does not depend on the environment. The
// dependency graph relies on it to tell requirements that belong to an extra from those that hold
// anyway.
bool node_mentions_extra(const MarkerNode& node) {
  if (node.kind == MarkerNode::Kind::Compare) return compares_extra(node);
  for (const MarkerNode& child : node.children) {
    if (node_mentions_extra(child)) return true;
  }
  return false;
}

}  // namespace

// The version is joined from numbers, so 3 and 8 give "3.8". Variables that are left out make the
// comparisons that read them undecided.
MarkerEnvironment windows_cpython_environment(int major, int minor, std::string_view full_version) {
  MarkerEnvironment environment{{
      {"python_version", std::to_string(major) + "." + std::to_string(minor)},
      {"os_name", "nt"},
      {"sys_platform", "win32"},
      {"platform_system", "Windows"},
      {"platform_machine", "AMD64"},
      {"platform_python_implementation", "CPython"},
      {"implementation_name", "cpython"},
  }};
  // An empty version is not stored, as a stored empty text would be compared like a value instead
  // of leaving the marker undecided.
  if (!full_version.empty()) {
    environment.values.emplace("python_full_version", full_version);
    environment.values.emplace("implementation_version", full_version);
  }
  return environment;
}

std::expected<Marker, std::string> Marker::parse(std::string_view text) {
  // The temporary parser lives until the end of this statement, and the tree it returns owns its
  // strings, so the Marker does not depend on text afterwards.
  auto root = Parser(text).parse_all();
  if (!root) return std::unexpected(root.error());
  return Marker(std::move(*root));
}

std::expected<bool, std::string> Marker::evaluate(const MarkerEnvironment& environment, std::string_view extra) const {
  return evaluate_node(root_, environment, extra);
}

bool Marker::mentions_extra() const { return node_mentions_extra(root_); }

}  // namespace kovra::python
