// Paths and names inside the tools' messages stand in double quotes.
#pragma once

#include <string>
#include <string_view>

namespace kovra {

inline std::string in_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  out.append(text);
  out.push_back('"');
  return out;
}

}  // namespace kovra
