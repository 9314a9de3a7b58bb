// A breadth-first walk: every root, then the Requires-Dist of what they chose, each distribution
// chosen once and checked against every later requirement of it. No backtracking: what is
// chosen stays, and a later requirement that excludes it is reported rather than worked round.
#include "wheel_choice.h"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <set>

#include "requirement.h"
#include "text/in_quotes.h"
#include "version.h"

namespace kovra::python {
namespace {

// "colorama (platform_system == "Windows")" for "colorama; platform_system == "Windows"".
std::string shown_link(std::string_view text) {
  const std::size_t semicolon = text.find(';');
  auto trim = [](std::string_view piece) {
    while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
    return std::string(piece);
  };
  if (semicolon == std::string_view::npos) return trim(text);
  return trim(text.substr(0, semicolon)) + " (" + trim(text.substr(semicolon + 1)) + ")";
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// A pinned requirement names one version: "==1.2" (no wildcard) or "===1.2".
bool is_pinned(const Requirement& requirement) {
  return requirement.specifiers.size() == 1 &&
         ((requirement.specifiers[0].op == SpecifierOperator::Equal && !requirement.specifiers[0].wildcard) ||
          requirement.specifiers[0].op == SpecifierOperator::Arbitrary);
}

// As pip: a specifier that names a pre-release lets pre-releases be chosen.
bool allows_prereleases(const std::vector<Specifier>& specifiers) {
  return std::any_of(specifiers.begin(), specifiers.end(), [](const Specifier& s) {
    return s.op != SpecifierOperator::Arbitrary && s.op != SpecifierOperator::NotEqual && s.version.is_prerelease();
  });
}

bool meets_all(const std::string& text, const std::optional<Version>& version, const std::vector<Specifier>& specifiers) {
  return std::all_of(specifiers.begin(), specifiers.end(), [&](const Specifier& s) { return meets(text, version, s); });
}

struct Pending {
  Requirement requirement;
  std::string text;
  std::string chain;            // who requires it, as far as the roots: "mdshow requires click>=8"
  std::string extra;            // the extra of the requirer whose Requires-Dist this is, or ""
  const ChoiceRoot* root = nullptr;
};

struct Chosen {
  std::size_t offer;
  Version version;
  std::string chain;  // the chain that chose it, ending in its requirement
  DistributionMetadata metadata;
};

class Chooser {
 public:
  Chooser(const WheelHouse& house, const MarkerEnvironment& environment) : house_(house), environment_(environment) {
    for (std::size_t i = 0; i < house.offers.size(); ++i) by_name_[normalized_name(house.offers[i].name)].push_back(i);
    auto full = environment.values.find("python_full_version");
    if (full == environment.values.end()) full = environment.values.find("python_version");
    if (full != environment.values.end()) python_ = full->second;
  }

  std::expected<void, std::string> take_files() {
    for (std::size_t i = 0; i < house_.offers.size(); ++i) {
      const WheelOffer& offer = house_.offers[i];
      if (!offer.given_as_file) continue;
      // Two files of one distribution are both installed: the build then says what clashes.
      const std::string key = normalized_name(offer.name);
      auto metadata = house_.metadata(i);
      if (!metadata) return std::unexpected(metadata.error());
      auto taken = take(key, i, offer.file, *metadata);
      if (!taken) return taken;
    }
    return {};
  }

  // The roots' specifiers of one distribution, together, so that two roots narrow one choice.
  void add_root(const ChoiceRoot& root, Requirement requirement) {
    const bool holds = !requirement.marker || requirement.marker->evaluate(environment_, "").value_or(false);
    if (holds) {
      std::vector<Specifier>& specifiers = root_specifiers_[normalized_name(requirement.name)];
      specifiers.insert(specifiers.end(), requirement.specifiers.begin(), requirement.specifiers.end());
    }
    queue_.push_back(Pending{std::move(requirement), root.requirement, root.requirer + " requires " +
                                                                           shown_link(root.requirement), "", &root});
  }

  // Without following what the chosen wheels require, and taking the highest version where
  // none meets Requires-Python (which the dependency check then reports).
  void choose_alone() {
    follow_requires_ = false;
    lenient_ = true;
  }

  std::expected<void, std::string> run(bool hashing) {
    hashing_ = hashing;
    while (!queue_.empty()) {
      Pending next = std::move(queue_.front());
      queue_.pop_front();
      auto done = follow(next);
      if (!done) return done;
    }
    return {};
  }

  WheelChoice result() && {
    WheelChoice out;
    out.chosen = std::move(order_);
    std::vector<std::string> unused, unsuitable;
    for (std::size_t i = 0; i < house_.offers.size(); ++i) {
      const WheelOffer& offer = house_.offers[i];
      if (offer.tag_rank == WheelOffer::kUnsuitable) unsuitable.push_back(offer.file);
      else if (std::find(out.chosen.begin(), out.chosen.end(), i) == out.chosen.end()) unused.push_back(offer.file);
    }
    out.notes = std::move(notes_);
    if (!unsuitable.empty()) {
      out.notes.push_back(std::to_string(unsuitable.size()) + (unsuitable.size() == 1 ? " wheel" : " wheels") +
                          " skipped, for no tag suits " + house_.interpreter_tag + ": " + joined(unsuitable));
    }
    if (!unused.empty()) {
      out.notes.push_back(std::to_string(unused.size()) + (unused.size() == 1 ? " wheel" : " wheels") +
                          " of " + house_.where + " left unused: " + joined(unused));
    }
    return out;
  }

 private:
  bool applies(const Pending& pending) {
    const Requirement& requirement = pending.requirement;
    if (!requirement.marker) return pending.extra.empty();
    if (!pending.extra.empty() && !requirement.marker->mentions_extra()) return false;
    auto holds = requirement.marker->evaluate(environment_, pending.extra);
    if (!holds) {
      notes_.push_back(pending.chain + " is not followed, as " + holds.error());
      return false;
    }
    return *holds;
  }

  std::expected<void, std::string> follow(const Pending& pending) {
    if (!applies(pending)) return {};
    const Requirement& requirement = pending.requirement;
    const std::string key = normalized_name(requirement.name);
    if (auto found = chosen_.find(key); found != chosen_.end()) {
      const Chosen& chosen = found->second;
      const WheelOffer& offer = house_.offers[chosen.offer];
      if (!meets_all(offer.version, chosen.version, requirement.specifiers)) {
        return std::unexpected("conflicting requirements: " + chosen.chain + " chose " + offer.name + " " +
                               offer.version + ", but " + pending.chain + " excludes it");
      }
      if (pending.root && !pending.root->hashes.empty()) {
        auto hashed = hash_matches(chosen.offer, pending.root->hashes);
        if (!hashed) return std::unexpected(hashed.error());
        if (!*hashed) return mismatch(chosen.offer, pending.root->hashes);
      }
      return ask_extras(key, requirement, pending.chain);
    }
    if (hashing_ && (!pending.root || (!pending.root->own && pending.root->hashes.empty()))) {
      return std::unexpected(pending.chain + ": with hashes given, every distribution installed needs a requirement "
                             "pinned with == and --hash, and " + requirement.name + " has none");
    }
    if (hashing_ && !pending.root->own && !is_pinned(requirement)) {
      return std::unexpected(pending.chain + ": with hashes given, every requirement must be pinned with ==VERSION");
    }
    std::vector<Specifier> specifiers = requirement.specifiers;
    if (auto roots = root_specifiers_.find(key); roots != root_specifiers_.end() && pending.root) specifiers = roots->second;
    auto picked = pick(key, requirement.name, specifiers, pending);
    if (!picked) return std::unexpected(picked.error());
    auto taken = take(key, picked->first, pending.chain, std::move(picked->second));
    if (!taken) return taken;
    return ask_extras(key, requirement, pending.chain);
  }

  std::expected<void, std::string> take(const std::string& key, std::size_t offer, const std::string& chain,
                                        DistributionMetadata metadata) {
    const WheelOffer& chosen = house_.offers[offer];
    Chosen record{offer, parse_version(chosen.version).value_or(Version{}), chain, std::move(metadata)};
    for (const std::string& text : follow_requires_ ? record.metadata.requires_dist : std::vector<std::string>{}) {
      auto parsed = parse_requirement(text);
      if (!parsed) continue;  // the dependency check warns of it
      queue_.push_back(Pending{std::move(*parsed), text, chain + " requires " + shown_link(text), "", nullptr});
    }
    order_.push_back(offer);
    chosen_.emplace(key, std::move(record));
    return {};
  }

  std::expected<void, std::string> ask_extras(const std::string& key, const Requirement& requirement,
                                              const std::string& chain) {
    const Chosen& chosen = chosen_.at(key);
    for (const std::string& asked : requirement.extras) {
      const std::string extra = normalized_name(asked);
      if (!asked_.insert({key, extra}).second) continue;
      for (const std::string& text : chosen.metadata.requires_dist) {
        auto parsed = parse_requirement(text);
        if (!parsed) continue;
        queue_.push_back(Pending{std::move(*parsed), text, chain + " requires " + shown_link(text), extra, nullptr});
      }
    }
    return {};
  }

  std::expected<bool, std::string> hash_matches(std::size_t offer, const std::vector<std::string>& hashes) {
    for (const std::string& wanted : hashes) {
      const std::string algorithm = wanted.substr(0, wanted.find(':'));
      auto got = cached_hash(offer, algorithm);
      if (!got) return std::unexpected(got.error());
      if (*got == wanted) return true;
    }
    return false;
  }

  std::expected<std::string, std::string> cached_hash(std::size_t offer, const std::string& algorithm) {
    auto key = std::pair(offer, algorithm);
    if (auto found = hashes_.find(key); found != hashes_.end()) return found->second;
    auto got = house_.hash(offer, algorithm);
    if (got) hashes_.emplace(key, *got);
    return got;
  }

  std::unexpected<std::string> mismatch(std::size_t offer, const std::vector<std::string>& hashes) {
    const std::string algorithm = hashes.front().substr(0, hashes.front().find(':'));
    auto got = cached_hash(offer, algorithm);
    return std::unexpected("wheel " + in_quotes(house_.offers[offer].file) + " has " + got.value_or("?") +
                           ", but the requirement allows only " + joined(hashes));
  }

  std::expected<bool, std::string> python_allows(const DistributionMetadata& metadata) {
    if (metadata.requires_python.empty() || python_.empty()) return true;
    auto specifiers = parse_specifier_set(metadata.requires_python);
    if (!specifiers) return true;  // the dependency check warns of it
    return meets_all(python_, parse_version(python_), *specifiers);
  }

  // The offer to take, with its metadata; or why none will do.
  std::expected<std::pair<std::size_t, DistributionMetadata>, std::string> pick(const std::string& key,
                                                                                const std::string& name,
                                                                                const std::vector<Specifier>& specifiers,
                                                                                const Pending& pending) {
    struct Candidate {
      std::size_t offer;
      Version version;
    };
    std::vector<Candidate> finals, pres;
    std::vector<std::string> unsuitable, versions;
    for (std::size_t index : by_name_[key]) {
      const WheelOffer& offer = house_.offers[index];
      if (offer.tag_rank == WheelOffer::kUnsuitable) {
        unsuitable.push_back(offer.file);
        continue;
      }
      const std::optional<Version> version = parse_version(offer.version);
      if (!version) continue;
      if (std::find(versions.begin(), versions.end(), offer.version) == versions.end()) versions.push_back(offer.version);
      if (!meets_all(offer.version, version, specifiers)) continue;
      (version->is_prerelease() && !allows_prereleases(specifiers) ? pres : finals).push_back({index, *version});
    }
    // Pre-releases only where no final release fits.
    std::vector<Candidate>& candidates = finals.empty() ? pres : finals;
    std::stable_sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
      if (auto order = compare(a.version, b.version); order != 0) return order > 0;
      return house_.offers[a.offer].tag_rank < house_.offers[b.offer].tag_rank;
    });
    std::vector<std::string> reasons;
    std::optional<std::size_t> mismatched;
    for (const Candidate& candidate : candidates) {
      if (pending.root && !pending.root->hashes.empty()) {
        auto hashed = hash_matches(candidate.offer, pending.root->hashes);
        if (!hashed) return std::unexpected(hashed.error());
        if (!*hashed) {
          if (!mismatched) mismatched = candidate.offer;
          continue;
        }
      }
      auto metadata = house_.metadata(candidate.offer);
      if (!metadata) return std::unexpected(metadata.error());
      auto allowed = python_allows(*metadata);
      if (!allowed) return std::unexpected(allowed.error());
      if (!*allowed) {
        reasons.push_back(house_.offers[candidate.offer].file + " requires Python " + metadata->requires_python);
        continue;
      }
      return std::pair(candidate.offer, std::move(*metadata));
    }
    if (mismatched && reasons.empty()) return mismatch(*mismatched, pending.root->hashes);
    if (lenient_ && !candidates.empty()) {
      auto metadata = house_.metadata(candidates.front().offer);
      if (!metadata) return std::unexpected(metadata.error());
      return std::pair(candidates.front().offer, std::move(*metadata));
    }
    std::string why = pending.chain + ": ";
    if (versions.empty()) {
      why += "no wheel of " + name + " for " + house_.interpreter_tag + " in " + house_.where;
      if (!unsuitable.empty()) why += " (" + joined(unsuitable) + (unsuitable.size() == 1 ? " does" : " do") + " not suit it)";
    } else if (candidates.empty()) {
      std::string wanted;
      for (const Specifier& specifier : specifiers) wanted += (wanted.empty() ? "" : ",") + to_string(specifier);
      why += "no version of " + name + " in " + house_.where + " meets " + wanted + " (there: " + joined(versions) + ")";
    } else {
      why += "no wheel of " + name + " in " + house_.where + " suits the packed interpreter, Python " + python_ + ": " +
             joined(reasons);
    }
    return std::unexpected(why);
  }

  const WheelHouse& house_;
  const MarkerEnvironment& environment_;
  std::string python_;
  bool hashing_ = false;
  bool follow_requires_ = true;
  bool lenient_ = false;
  std::map<std::string, std::vector<std::size_t>> by_name_;
  std::map<std::string, std::vector<Specifier>> root_specifiers_;
  std::map<std::string, Chosen> chosen_;
  std::set<std::pair<std::string, std::string>> asked_;
  std::map<std::pair<std::size_t, std::string>, std::string> hashes_;
  std::deque<Pending> queue_;
  std::vector<std::size_t> order_;
  std::vector<std::string> notes_;
};

}  // namespace

std::expected<WheelChoice, std::string> choose_wheels(std::span<const ChoiceRoot> roots, const WheelHouse& house,
                                                      const MarkerEnvironment& environment, bool require_hashes) {
  Chooser chooser(house, environment);
  bool hashing = require_hashes;
  for (const ChoiceRoot& root : roots) {
    auto requirement = parse_requirement(root.requirement);
    if (!requirement) {
      return std::unexpected(root.requirer + ": " + in_quotes(root.requirement) + " is no requirement: " +
                             requirement.error());
    }
    hashing = hashing || !root.hashes.empty();
    chooser.add_root(root, std::move(*requirement));
  }
  auto files = chooser.take_files();
  if (!files) return std::unexpected(files.error());
  auto done = chooser.run(hashing);
  if (!done) return std::unexpected(done.error());
  return std::move(chooser).result();
}

std::expected<WheelChoice, std::string> choose_best_of_each(const WheelHouse& house, const MarkerEnvironment& environment) {
  std::vector<ChoiceRoot> roots;
  std::set<std::string> named;
  for (const WheelOffer& offer : house.offers) {
    if (offer.given_as_file || offer.tag_rank == WheelOffer::kUnsuitable) continue;
    if (named.insert(normalized_name(offer.name)).second) roots.push_back({"the wheelhouse", offer.name, {}, true});
  }
  Chooser chooser(house, environment);
  chooser.choose_alone();
  for (const ChoiceRoot& root : roots) {
    auto requirement = parse_requirement(root.requirement);
    if (requirement) chooser.add_root(root, std::move(*requirement));
  }
  auto files = chooser.take_files();
  if (!files) return std::unexpected(files.error());
  auto done = chooser.run(false);
  if (!done) return std::unexpected(done.error());
  return std::move(chooser).result();
}

}  // namespace kovra::python
