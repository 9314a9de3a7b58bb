// Paths are compared piece by piece from their ends, by their Windows keys.
#include "plan/entry_hint.h"

#include <algorithm>

#include "launcher/names.h"
#include "python-inputs/package_layout.h"
#include "text/in_quotes.h"

namespace kovra::pack {
namespace {

constexpr std::size_t kMostShown = 3;

std::vector<std::string> pieces_of(std::string_view path) {
  std::vector<std::string> pieces;
  std::string key = windows_path_key(path);
  for (std::size_t start = 0; start <= key.size();) {
    std::size_t end = std::min(key.find('/', start), key.size());
    if (end > start) pieces.push_back(key.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// How many pieces the two share at their ends when the shorter ends the longer; else 0.
std::size_t shared_ending(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::size_t count = std::min(a.size(), b.size());
  if (count == 0 || !std::equal(a.end() - static_cast<std::ptrdiff_t>(count), a.end(), b.end() - static_cast<std::ptrdiff_t>(count))) {
    return 0;
  }
  return count;
}

}  // namespace

std::string entry_suggestion(const std::vector<PlannedEntry>& entries, std::string_view entry) {
  const std::vector<std::string> wanted = pieces_of(entry);
  std::vector<std::pair<std::size_t, const std::string*>> candidates;
  for (const PlannedEntry& planned : entries) {
    if (std::size_t shared = shared_ending(pieces_of(planned.path), wanted); shared != 0) {
      candidates.emplace_back(shared, &planned.path);
    }
  }
  if (candidates.empty()) return {};
  // Most pieces shared first; then the application's own files before the interpreter's.
  auto rank = [](const auto& candidate) {
    return std::pair{candidate.first, !candidate.second->starts_with(layout::kPython)};
  };
  std::stable_sort(candidates.begin(), candidates.end(), [&](const auto& a, const auto& b) { return rank(a) > rank(b); });
  std::string hint = " (did you mean ";
  for (std::size_t i = 0; i < std::min(candidates.size(), kMostShown); ++i) {
    hint += (i == 0 ? "" : " or ") + in_quotes(*candidates[i].second);
  }
  return hint + "?)";
}

}  // namespace kovra::pack
