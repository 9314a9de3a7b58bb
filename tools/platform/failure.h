// The packer's failure value: a one-line message and the exit status it ends the program with.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "text/in_quotes.h"

namespace kovra::pack {

inline constexpr int kStatusFailure = 1;
inline constexpr int kStatusUsage = 2;

struct Failure {
  int status = kStatusFailure;
  std::string message;  // without the "kovra-pack: " prefix and line end
};

template <class T>
using Outcome = std::expected<T, Failure>;

inline std::unexpected<Failure> failure(std::string message) {
  return std::unexpected<Failure>(Failure{kStatusFailure, std::move(message)});
}
inline std::unexpected<Failure> usage_error(std::string message) {
  return std::unexpected<Failure>(Failure{kStatusUsage, std::move(message)});
}

}  // namespace kovra::pack
