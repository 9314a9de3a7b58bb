// The packer's failure value: a one-line message and the exit status it ends the program with.
#pragma once

#include <expected>
#include <string>
#include <utility>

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

// A text in double quotes, for paths and names inside messages.
inline std::string in_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  out.append(text);
  out.push_back('"');
  return out;
}

}  // namespace kovra::pack
