// A small JSON value and its writer: what a bill of materials needs (strings, whole numbers,
// arrays and objects with members in the order given), laid out with two-space indents.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kovra::sbom {

class Json {
 public:
  static Json string(std::string_view text);
  static Json number(std::int64_t value);
  static Json array() { return Json(Kind::Array); }
  static Json object() { return Json(Kind::Object); }

  // An object's member, at the end; returns the value put there.
  Json& set(std::string_view key, Json value);
  Json& set(std::string_view key, std::string_view text) { return set(key, string(text)); }
  // An array's item, at the end.
  Json& push(Json value);
  bool empty() const { return items_.empty(); }

  std::string text() const;  // the whole document, with a line end after it

 private:
  enum class Kind { String, Number, Array, Object };
  explicit Json(Kind kind) : kind_(kind) {}
  void write(std::string& out, int depth) const;

  Kind kind_;
  std::string scalar_;  // a string's text or a number's digits
  std::vector<std::pair<std::string, Json>> items_;  // the key is empty for an array's items
};

// The text as a JSON string, quotes included: `"` and `\` escaped, control characters as \n or
// \u00XX, and bytes that form no UTF-8 character replaced by U+FFFD, so the document is
// always UTF-8 whatever a metadata file held.
std::string json_string(std::string_view text);

}  // namespace kovra::sbom
