// Names compared without regard to ASCII case, since Windows keeps ".PYC" and ".pyc" alike.
#include "plan/input_filter.h"

#include <algorithm>
#include <utility>

#include "text/ascii_text.h"

namespace kovra::pack {
namespace {

std::string counted(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// The length of the UTF-8 character starting at text[at], so "?" takes a whole character.
std::size_t character_length(std::string_view text, std::size_t at) {
  std::size_t end = at + 1;
  while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  return end - at;
}

// The character starting at text[at] as a code point, and its length in bytes; a byte of no
// UTF-8 character (a pattern is the user's bytes) stands for itself.
std::pair<char32_t, std::size_t> character_at(std::string_view text, std::size_t at) {
  const std::size_t length = character_length(text, at);
  const auto lead = static_cast<unsigned char>(text[at]);
  if (length == 1 || length > 4) return {lead, 1};
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) value = value << 6 | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return {value, length};
}

// Whether the set at pattern[at] ("[...]") takes the character c; `next` is set past the set.
// A "[" without its "]" is an ordinary character.
bool set_takes(std::string_view pattern, std::size_t at, char32_t c, std::size_t& next) {
  std::size_t i = at + 1;
  bool negated = i < pattern.size() && pattern[i] == '!';
  if (negated) ++i;
  std::size_t close = pattern.find(']', i + 1);
  if (close == std::string_view::npos) {
    next = at + 1;
    return c == U'[';
  }
  bool taken = false;
  for (std::size_t j = i; j < close;) {
    const auto [low, low_length] = character_at(pattern, j);
    j += low_length;
    if (j + 1 < close && pattern[j] == '-') {
      const auto [high, high_length] = character_at(pattern, j + 1);
      taken = taken || (c >= low && c <= high);
      j += 1 + high_length;
    } else {
      taken = taken || c == low;
    }
  }
  next = close + 1;
  return taken != negated;
}

}  // namespace

bool InputFilter::leaves_out_folder(std::string_view name) {
  std::string folded = ascii_lower(name);
  if (folded == "__pycache__") return ++cache_folders_, true;
  if (folded == ".git" || folded == ".hg" || folded == ".svn") return ++version_control_folders_, true;
  return false;
}

bool InputFilter::leaves_out_file(std::string_view name) {
  std::string folded = ascii_lower(name);
  if (folded.ends_with(".pyc") || folded.ends_with(".pyo")) return ++compiled_files_, true;
  return false;
}

std::string InputFilter::note() const {
  std::vector<std::string> parts;
  if (cache_folders_ != 0) parts.push_back(counted(cache_folders_, "__pycache__ folder", "__pycache__ folders"));
  if (version_control_folders_ != 0) {
    parts.push_back(counted(version_control_folders_, "version-control folder", "version-control folders") +
                    " (.git, .hg, .svn)");
  }
  if (compiled_files_ != 0) parts.push_back(counted(compiled_files_, ".pyc/.pyo file", ".pyc/.pyo files"));
  if (parts.empty()) return {};
  std::string line = "left out of the input folders: ";
  for (std::size_t i = 0; i < parts.size(); ++i) line += (i == 0 ? "" : ", ") + parts[i];
  return line;
}

bool glob_matches(std::string_view pattern, std::string_view path) {
  // The usual matcher with one remembered "*": on a mismatch the last star takes one more character.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, star_text = 0;
  while (t < path.size()) {
    std::size_t next = p + 1;
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
      continue;
    }
    std::size_t length = 1;
    bool matched = false;
    if (p < pattern.size()) {
      if (pattern[p] == '?') {
        length = character_length(path, t);
        matched = true;
      } else if (pattern[p] == '[') {
        const auto [character, character_bytes] = character_at(path, t);
        length = character_bytes;
        matched = set_takes(pattern, p, character, next);
      } else {
        matched = pattern[p] == path[t];
      }
    }
    if (matched) {
      p = next;
      t += length;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      star_text += character_length(path, star_text);
      t = star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<std::string> remove_excluded(std::vector<PlannedEntry>& entries, const std::vector<std::string>& patterns,
                                         std::vector<std::string>* unmatched) {
  std::vector<std::string> removed;
  if (patterns.empty()) return removed;
  std::vector<bool> matched(patterns.size(), false);
  auto excluded = [&](const PlannedEntry& entry) {
    bool out = false;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      // The path itself, and each folder it lies in.
      bool hit = glob_matches(patterns[i], entry.path);
      for (std::size_t end = entry.path.find('/'); !hit && end != std::string::npos; end = entry.path.find('/', end + 1)) {
        hit = glob_matches(patterns[i], std::string_view(entry.path).substr(0, end));
      }
      // Every pattern is tried, so that one matching nothing can be told apart.
      if (hit) matched[i] = out = true;
    }
    return out;
  };
  auto kept = std::stable_partition(entries.begin(), entries.end(), [&](const PlannedEntry& e) { return !excluded(e); });
  for (auto it = kept; it != entries.end(); ++it) removed.push_back(it->path);
  entries.erase(kept, entries.end());
  std::sort(removed.begin(), removed.end());
  for (std::size_t i = 0; unmatched != nullptr && i < patterns.size(); ++i) {
    if (!matched[i]) unmatched->push_back(patterns[i]);
  }
  return removed;
}

}  // namespace kovra::pack
