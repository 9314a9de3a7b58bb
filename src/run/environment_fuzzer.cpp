// Fuzzes the environment merge: any block gives a sorted block, closed by NUL, in which the three
// variables appear once with their values and every name is unique.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "run/environment.h"

namespace {

// Splits the child block back into names and values; aborts when it is not closed properly.
std::vector<std::pair<std::u16string, std::u16string>> entries_of(const std::u16string& block) {
  if (block.empty() || block.back() != u'\0') std::abort();
  std::vector<std::pair<std::u16string, std::u16string>> entries;
  std::size_t position = 0;
  while (position + 1 < block.size()) {
    std::size_t end = block.find(u'\0', position);
    if (end == position) std::abort();  // an empty entry inside the block would end it early
    std::u16string entry = block.substr(position, end - position);
    std::size_t equals = entry.find(u'=', 1);
    if (equals == std::u16string::npos) std::abort();
    entries.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
    position = end + 1;
  }
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string units(size / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  auto block = kovra::child_environment(units, u"C:\\k\\app.exe", kovra::ordinal_ascii_ignore_case);
  if (!block) std::abort();
  auto entries = entries_of(*block);
  int seen = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0 && kovra::ordinal_ascii_ignore_case(entries[i - 1].first, entries[i].first) >= 0) std::abort();
    const auto& [name, value] = entries[i];
    if (kovra::ordinal_ascii_ignore_case(name, u"PYTHONIOENCODING") == 0) seen += value == u"utf-8" ? 1 : 100;
    if (kovra::ordinal_ascii_ignore_case(name, u"PYTHONUTF8") == 0) seen += value == u"1" ? 1 : 100;
    if (kovra::ordinal_ascii_ignore_case(name, u"KOVRA_EXE") == 0) seen += value == u"C:\\k\\app.exe" ? 1 : 100;
  }
  if (seen != 3) std::abort();
  return 0;
}
