// A logical-line reader for Python source, then a scan of each module-level statement for the
// forms that bind a name. Anything it cannot read counts in the module's favour.
#include "plan/module_names.h"

#include <algorithm>
#include <string>
#include <vector>

namespace kovra::pack {
namespace {

struct LogicalLine {
  std::size_t indent = 0;
  std::string text;  // strings as "", comments gone, continuation lines joined by a space
};

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Past a string literal that starts at `at` (its quote): one- or three-quoted, escapes skipped.
std::size_t past_string(std::string_view source, std::size_t at) {
  const char quote = source[at];
  const bool triple = source.substr(at, 3) == std::string(3, quote);
  std::size_t i = at + (triple ? 3 : 1);
  while (i < source.size()) {
    const char c = source[i];
    if (c == '\\') {
      i += 2;
      continue;
    }
    if (!triple && c == '\n') return i;  // unterminated: the line ends it
    if (c == quote && (!triple || source.substr(i, 3) == std::string(3, quote))) return i + (triple ? 3 : 1);
    ++i;
  }
  return source.size();
}

std::vector<LogicalLine> logical_lines(std::string_view source) {
  std::vector<LogicalLine> lines;
  LogicalLine line;
  bool at_line_start = true;
  int depth = 0;
  std::size_t i = 0;
  auto finish = [&] {
    if (line.text.find_first_not_of(' ') != std::string::npos) lines.push_back(std::move(line));
    line = LogicalLine{};
    at_line_start = true;
  };
  while (i < source.size()) {
    if (at_line_start) {
      std::size_t column = 0;
      for (; i < source.size(); ++i) {
        if (source[i] == ' ') ++column;
        else if (source[i] == '\t') column = (column / 8 + 1) * 8;
        else if (source[i] == '\f') column = 0;
        else break;
      }
      line.indent = column;
      at_line_start = false;
      continue;
    }
    const char c = source[i];
    if (c == '#') {
      while (i < source.size() && source[i] != '\n') ++i;
    } else if (c == '\'' || c == '"') {
      i = past_string(source, i);
      line.text += "\"\"";
    } else if (c == '\\' && i + 1 < source.size() && (source[i + 1] == '\n' || source[i + 1] == '\r')) {
      i += source[i + 1] == '\r' && i + 2 < source.size() && source[i + 2] == '\n' ? 3 : 2;
      line.text += ' ';
    } else if (c == '\n' || c == '\r') {
      ++i;
      if (depth > 0) line.text += ' ';
      else finish();
    } else {
      if (c == '(' || c == '[' || c == '{') ++depth;
      if ((c == ')' || c == ']' || c == '}') && depth > 0) --depth;
      line.text += c;
      ++i;
    }
  }
  finish();
  return lines;
}

// The words of a text, each with what stands next to it.
struct Word {
  std::string_view text;
  char before = ' ';  // the nearest character before it that is not a space
  char after = ' ';   // and after it
};

std::vector<Word> words_of(std::string_view text) {
  std::vector<Word> words;
  char last = ' ';
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (is_name_char(c) && !(c >= '0' && c <= '9')) {
      std::size_t end = i;
      while (end < text.size() && is_name_char(text[end])) ++end;
      std::size_t next = text.find_first_not_of(' ', end);
      words.push_back(Word{text.substr(i, end - i), last, next == std::string_view::npos ? ' ' : text[next]});
      last = 'a';
      i = end;
      continue;
    }
    if (c >= '0' && c <= '9') {
      while (i < text.size() && (is_name_char(text[i]) || text[i] == '.')) ++i;
      last = '0';
      continue;
    }
    if (c != ' ') last = c;
    ++i;
  }
  return words;
}

// The places of the top-level '=' that assign: not ==, !=, <=, >=, :=, and none after a lambda.
std::vector<std::size_t> assignment_signs(std::string_view text) {
  std::vector<std::size_t> signs;
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '(' || c == '[' || c == '{') ++depth;
    else if ((c == ')' || c == ']' || c == '}') && depth > 0) --depth;
    else if (depth == 0 && text.substr(i).starts_with("lambda") && (i == 0 || !is_name_char(text[i - 1]))) break;
    else if (c == '=' && depth == 0) {
      const char before = i > 0 ? text[i - 1] : ' ';
      const char after = i + 1 < text.size() ? text[i + 1] : ' ';
      if (after == '=') {
        ++i;
        continue;
      }
      if (before == '!' || before == '<' || before == '>' || before == ':' || before == '=') continue;
      signs.push_back(i);
    }
  }
  return signs;
}

// The first top-level ':' of a text (not :=), or npos.
std::size_t top_colon(std::string_view text) {
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '(' || c == '[' || c == '{') ++depth;
    else if ((c == ')' || c == ']' || c == '}') && depth > 0) --depth;
    else if (c == ':' && depth == 0 && (i + 1 >= text.size() || text[i + 1] != '=')) return i;
  }
  return std::string_view::npos;
}

// A target list binds the names that stand alone in it: "a, (b, *c)" but not "x.y", "x[i]" or "f(x)".
bool target_binds(std::string_view target, std::string_view name) {
  // A subscript's contents are no target: "x[name] = 1".
  std::string kept;
  for (std::size_t i = 0; i < target.size(); ++i) {
    const std::size_t last = kept.find_last_not_of(' ');
    if (target[i] == '[' && last != std::string::npos && (is_name_char(kept[last]) || kept[last] == ')' || kept[last] == ']')) {
      int depth = 0;
      for (; i < target.size(); ++i) {
        if (target[i] == '[') ++depth;
        if (target[i] == ']' && --depth == 0) break;
      }
      kept += "[]";
      continue;
    }
    kept += target[i];
  }
  for (const Word& word : words_of(kept)) {
    if (word.text == name && word.before != '.' && word.after != '.' && word.after != '(' && word.after != '[') {
      return true;
    }
  }
  return false;
}

std::string_view trimmed(std::string_view text) {
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(' ') - start + 1);
}

bool starts_with_word(std::string_view text, std::string_view word) {
  return text.starts_with(word) && (text.size() == word.size() || !is_name_char(text[word.size()]));
}

// "import a.b as c, d" binds c and a... d; "from m import (x as y, z)" binds y and z.
Binding import_binding(std::string_view statement, std::string_view name) {
  const bool from = starts_with_word(statement, "from");
  std::string_view items = statement;
  if (from) {
    const std::size_t at = statement.find(" import ");
    if (at == std::string_view::npos) return Binding::Unbound;
    items = statement.substr(at + 8);
  } else {
    items.remove_prefix(6);
  }
  if (from && trimmed(items).starts_with('*')) return Binding::Dynamic;
  for (std::size_t start = 0; start <= items.size();) {
    std::size_t end = items.find(',', start);
    if (end == std::string_view::npos) end = items.size();
    std::string item;
    for (char c : items.substr(start, end - start)) {
      if (c != '(' && c != ')') item += c;
    }
    std::string_view piece = trimmed(item);
    const std::size_t as = piece.find(" as ");
    std::string_view bound = as != std::string_view::npos ? trimmed(piece.substr(as + 4)) : piece.substr(0, piece.find('.'));
    if (!from && as == std::string_view::npos) bound = trimmed(bound);
    if (bound == name) return Binding::Bound;
    start = end + 1;
  }
  return Binding::Unbound;
}

// One simple statement at module level.
Binding statement_binding(std::string_view statement, std::string_view name) {
  statement = trimmed(statement);
  if (statement.empty() || statement.starts_with('@')) return Binding::Unbound;
  if (starts_with_word(statement, "import") || starts_with_word(statement, "from")) return import_binding(statement, name);
  for (std::string_view keyword : {"del", "return", "raise", "assert", "pass", "break", "continue", "nonlocal", "yield",
                                   "await", "print"}) {
    if (starts_with_word(statement, keyword)) return Binding::Unbound;
  }
  const std::vector<std::size_t> signs = assignment_signs(statement);
  std::size_t from = 0;
  for (std::size_t sign : signs) {
    std::string_view target = statement.substr(from, sign - from);
    if (!target.empty() && std::string_view("+-*/%&|^<>@").find(target.back()) != std::string_view::npos) {
      target.remove_suffix(target.back() == '/' && target.ends_with("//") ? 2 : 1);  // augmented
      while (!target.empty() && std::string_view("*/<>").find(target.back()) != std::string_view::npos) target.remove_suffix(1);
    }
    if (const std::size_t colon = top_colon(target); colon != std::string_view::npos) target = target.substr(0, colon);
    if (target_binds(target, name)) return Binding::Bound;
    from = sign + 1;
  }
  // An annotation alone, "name: int", is taken as binding too: the module means to have it.
  if (signs.empty()) {
    if (const std::size_t colon = top_colon(statement); colon != std::string_view::npos &&
                                                        target_binds(statement.substr(0, colon), name)) {
      return Binding::Bound;
    }
  }
  return Binding::Unbound;
}

// Walrus targets anywhere in a module-level line: "(name := ...)".
bool walrus_binds(std::string_view text, std::string_view name) {
  for (std::size_t at = text.find(":="); at != std::string_view::npos; at = text.find(":=", at + 2)) {
    std::string_view before = trimmed(text.substr(0, at));
    if (before.ends_with(name) && (before.size() == name.size() || !is_name_char(before[before.size() - name.size() - 1]))) {
      return true;
    }
  }
  return false;
}

// The targets a compound statement's header binds: "for a, b in", "with x as (c, d)", "except E as e".
bool header_binds(std::string_view keyword, std::string_view header, std::string_view name) {
  if (keyword == "for") {
    const std::size_t in = header.find(" in ");
    if (in != std::string_view::npos && target_binds(header.substr(3, in - 3), name)) return true;
  }
  for (std::size_t at = header.find(" as "); at != std::string_view::npos; at = header.find(" as ", at + 4)) {
    std::string_view rest = header.substr(at + 4);
    const std::size_t end = rest.find_first_of(",:");
    if (target_binds(rest.substr(0, end), name)) return true;
  }
  return walrus_binds(header, name);
}

bool is_transparent(std::string_view keyword) {
  for (std::string_view block : {"if", "elif", "else", "try", "except", "finally", "with", "for", "while", "match", "case"}) {
    if (keyword == block) return true;
  }
  return false;
}

}  // namespace

Binding module_binding(std::string_view source, std::string_view name) {
  const std::vector<LogicalLine> lines = logical_lines(source);
  for (const LogicalLine& line : lines) {
    const std::string_view text = trimmed(line.text);
    // Anywhere in the module: a function's "global name" may bind it, and these bind what they like.
    if (text.find("globals()") != std::string_view::npos || text.find("sys.modules[__name__]") != std::string_view::npos) {
      return Binding::Dynamic;
    }
    if (starts_with_word(text, "global") && target_binds(text.substr(6), name)) return Binding::Bound;
  }
  bool bound = false;
  // The indents of the open blocks, each with whether it is a def or class (whose body is not
  // module level).
  std::vector<std::pair<std::size_t, bool>> blocks;
  for (const LogicalLine& line : lines) {
    while (!blocks.empty() && blocks.back().first >= line.indent) blocks.pop_back();
    const bool module_level = std::none_of(blocks.begin(), blocks.end(), [](const auto& b) { return b.second; });
    std::string_view text = trimmed(line.text);
    if (starts_with_word(text, "async")) text = trimmed(text.substr(5));
    const std::size_t end = text.find_first_of(" (:");
    const std::string_view keyword = text.substr(0, end == std::string_view::npos ? text.size() : end);
    const bool opaque = keyword == "def" || keyword == "class";
    const std::size_t colon = top_colon(text);
    const bool header = (opaque || is_transparent(keyword)) && colon != std::string_view::npos;
    if (!header) {
      if (!module_level) continue;
      for (std::size_t start = 0; start <= text.size();) {
        std::size_t semicolon = text.find(';', start);
        if (semicolon == std::string_view::npos) semicolon = text.size();
        const Binding binding = statement_binding(text.substr(start, semicolon - start), name);
        if (binding == Binding::Dynamic) return binding;
        bound = bound || binding == Binding::Bound;
        start = semicolon + 1;
      }
      bound = bound || walrus_binds(text, name);
      continue;
    }
    const std::string_view body = trimmed(text.substr(colon + 1));
    if (module_level) {
      if (opaque) {
        std::string_view defined = trimmed(text.substr(keyword.size()));
        defined = defined.substr(0, defined.find_first_of(" (:["));
        if (keyword == "def" && defined == "__getattr__") return Binding::Dynamic;
        bound = bound || defined == name;
      } else {
        bound = bound || header_binds(keyword, text.substr(0, colon), name);
        if (!body.empty()) {
          const Binding binding = statement_binding(body, name);
          if (binding == Binding::Dynamic) return binding;
          bound = bound || binding == Binding::Bound;
        }
      }
    }
    if (body.empty()) blocks.emplace_back(line.indent, opaque || !module_level);
  }
  return bound ? Binding::Bound : Binding::Unbound;
}

}  // namespace kovra::pack
