// Choosing from a wheelhouse what the packed interpreter needs: from named requirements, through
// each chosen wheel's Requires-Dist (markers and extras evaluated for that interpreter), the
// highest version every specifier and Requires-Python allow, then the most specific tag.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "distribution_metadata.h"
#include "marker.h"

namespace kovra::python {

// A wheel the house holds, known by its file name until it is chosen.
struct WheelOffer {
  std::string file;      // the file name, for messages
  std::string name;      // the distribution, as the file name gives it
  std::string version;   // as the file name gives it
  // Its best tag's place in the interpreter's order, 0 the most specific; kUnsuitable when none suits.
  std::size_t tag_rank = 0;
  bool given_as_file = false;  // named by itself: always installed
  static constexpr std::size_t kUnsuitable = std::numeric_limits<std::size_t>::max();
};

struct WheelHouse {
  std::vector<WheelOffer> offers;
  std::string where;            // the folders, for messages: "wheels/"
  std::string interpreter_tag;  // "cp38-win_amd64"
  // The offer's METADATA, read when it is a candidate; the reason when it cannot be read.
  std::function<std::expected<DistributionMetadata, std::string>(std::size_t)> metadata;
  // The offer's hash as "sha256:HEX" for the algorithm asked ("sha256", "sha384", "sha512").
  std::function<std::expected<std::string, std::string>(std::size_t, std::string_view)> hash;
};

struct ChoiceRoot {
  std::string requirer;              // "mdshow", "requirements.txt:3"
  std::string requirement;           // a requirement string
  std::vector<std::string> hashes = {};   // "sha256:HEX": the wheel must have one of them
  bool own = false;                  // the project's own distribution: needs no hash
};

struct WheelChoice {
  std::vector<std::size_t> chosen;  // offers, in the order chosen
  std::vector<std::string> notes;   // unused wheels, unsuitable ones, requirements not followed
};

// Chooses in order, roots first: a specifier met later that excludes a version already chosen
// is a conflict, naming both chains; a distribution no wheel satisfies is refused with its chain
// ("mdshow requires click>=8 requires colorama (platform_system == "Windows"): no wheel of
// colorama for cp38-win_amd64 in wheels/"). With any hash given (or require_hashes), every
// distribution installed must be named by a root pinned with == that has a hash, and its wheel
// must have one of them. Offers given as files are chosen before anything else.
std::expected<WheelChoice, std::string> choose_wheels(std::span<const ChoiceRoot> roots, const WheelHouse& house,
                                                      const MarkerEnvironment& environment, bool require_hashes = false);

// Without named requirements: each offer given as a file, and of the others the best wheel of
// each distribution (highest final version whose Requires-Python holds, pre-releases only where
// no final release is there, then the most specific tag); unsuitable offers are skipped with a note.
std::expected<WheelChoice, std::string> choose_best_of_each(const WheelHouse& house, const MarkerEnvironment& environment);

}  // namespace kovra::python
