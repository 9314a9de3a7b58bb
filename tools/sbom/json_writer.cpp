// Writing the value tree: the same tree always gives the same bytes.
#include "sbom/json_writer.h"

namespace kovra::sbom {
namespace {

// The length of the well-formed UTF-8 character at text[at], or 0 (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF).
std::size_t utf8_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  // Leads from 0x80 to 0xc1 get 0: they are continuation bytes, or could only start an overlong
  // two-byte form.
  std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
  if (length == 0 || lead > 0xf4 || at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return 0;
  }
  const unsigned char second = byte(at + 1);
  // The second byte settles what the lead alone cannot: e0 9f and f0 8f would be overlong, ed a0 a
  // surrogate, and f4 90 above U+10FFFF.
  if (lead == 0xe0 && second < 0xa0) return 0;
  if (lead == 0xed && second >= 0xa0) return 0;
  if (lead == 0xf0 && second < 0x90) return 0;
  if (lead == 0xf4 && second >= 0x90) return 0;
  return length;
}

void indent(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

}  // namespace

std::string json_string(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    const std::size_t length = utf8_length(text, at);
    if (length == 0) {
      out += "\\ufffd";
      ++at;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\u00";
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    } else {
      // A multi-byte character is copied whole; its lead byte is at least 0xc2, so none of the
      // branches above takes it.
      out.append(text.substr(at, length));
    }
    at += length;
  }
  out += '"';
  return out;
}

Json Json::string(std::string_view text) {
  Json value(Kind::String);
  value.scalar_ = std::string(text);
  return value;
}

Json Json::number(std::int64_t value) {
  Json out(Kind::Number);
  out.scalar_ = std::to_string(value);
  return out;
}

// Appends without looking for an equal key, so a key set twice is written twice. The reference
// points into items_ and holds only until the next set or push on this value, which may move the
// items.
Json& Json::set(std::string_view key, Json value) {
  items_.emplace_back(std::string(key), std::move(value));
  return items_.back().second;
}

Json& Json::push(Json value) {
  items_.emplace_back(std::string(), std::move(value));
  return items_.back().second;
}

void Json::write(std::string& out, int depth) const {
  switch (kind_) {
    case Kind::String: out += json_string(scalar_); return;
    case Kind::Number: out += scalar_; return;
    case Kind::Array:
    case Kind::Object: break;
  }
  const bool object = kind_ == Kind::Object;
  out += object ? '{' : '[';
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (i != 0) out += ',';
    indent(out, depth + 1);
    if (object) {
      out += json_string(items_[i].first);
      out += ": ";
    }
    items_[i].second.write(out, depth + 1);
  }
  // An empty array or object stays on one line as [] or {}; otherwise the closing bracket gets its
  // own line, indented like the line that opened it.
  if (!items_.empty()) indent(out, depth);
  out += object ? '}' : ']';
}

std::string Json::text() const {
  std::string out;
  write(out, 0);
  out += '\n';
  return out;
}

}  // namespace kovra::sbom
