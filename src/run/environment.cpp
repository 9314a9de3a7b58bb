// Merging the three variables into the launcher's environment and writing the child's block.
#include "run/environment.h"

#include <algorithm>
#include <vector>

namespace kovra {
namespace {

// Views into the launcher's block or into the fixed values; the block outlives them.
struct Variable {
  std::u16string_view name;
  std::u16string_view value;
};

// Sets the variable, keeping the spelling of a name that is already there.
void set_variable(std::vector<Variable>& variables, Variable variable, NameCompare compare) {
  for (auto& existing : variables) {
    if (compare(existing.name, variable.name) == 0) {
      existing.value = variable.value;
      return;
    }
  }
  variables.push_back(variable);
}

// The name ends at the first "=" from the second unit on, so the per-drive entries ("=C:=C:\x")
// keep their leading "="; an entry without such "=" is no variable.
void read_block(std::u16string_view block, std::vector<Variable>& variables, NameCompare compare) {
  std::size_t position = 0;
  while (position < block.size()) {
    std::size_t end = block.find(u'\0', position);
    if (end == std::u16string_view::npos) end = block.size();
    if (end == position) break;  // the empty entry that closes the block
    std::u16string_view entry = block.substr(position, end - position);
    position = end + 1;
    std::size_t equals = entry.find(u'=', 1);
    if (equals == std::u16string_view::npos) continue;
    set_variable(variables, {entry.substr(0, equals), entry.substr(equals + 1)}, compare);
  }
}

char16_t upper_ascii(char16_t unit) { return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 32) : unit; }

}  // namespace

int ordinal_ascii_ignore_case(std::u16string_view a, std::u16string_view b) {
  std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    char16_t x = upper_ascii(a[i]);
    char16_t y = upper_ascii(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

Result<std::u16string> child_environment(std::u16string_view launcher_block, std::u16string_view own_path,
                                         NameCompare compare) {
  if (own_path.find(u'\0') != std::u16string_view::npos) {
    return fail(IoError::with_message(ErrorKind::InvalidInput, texts::kNulInData));
  }
  std::vector<Variable> variables;
  read_block(launcher_block, variables, compare);
  set_variable(variables, {u"PYTHONIOENCODING", u"utf-8"}, compare);
  set_variable(variables, {u"PYTHONUTF8", u"1"}, compare);
  set_variable(variables, {u"KOVRA_EXE", own_path}, compare);
  std::sort(variables.begin(), variables.end(),
            [compare](const Variable& a, const Variable& b) { return compare(a.name, b.name) < 0; });

  std::size_t length = 1;
  for (const auto& variable : variables) length += variable.name.size() + 1 + variable.value.size() + 1;
  std::u16string block(length, u'\0');
  char16_t* out = block.data();
  for (const auto& variable : variables) {
    out = std::copy(variable.name.begin(), variable.name.end(), out);
    *out++ = u'=';
    out = std::copy(variable.value.begin(), variable.value.end(), out);
    *out++ = u'\0';
  }
  return block;
}

}  // namespace kovra
