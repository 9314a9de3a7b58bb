// A small XML scanner: enough to tell well-formed from not, and to find one attribute's value.
#include "pe-image/manifest.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/unicode.h"

namespace kovra::pe {
namespace {

// Scans XML from front to back and replaces one attribute's value in place. check_manifest screens
// the characters, then a Scanner walks the text with one shared position; its methods return false
// once an error is recorded, and document() turns that into a message. Start tags go to a callback
// with attribute values as byte offsets into the text, so with_execution_level can splice in a new
// value and leave the other bytes as they were. That second scan's result is ignored, so the check
// must have passed first.
struct Attribute {
  std::string_view name;
  std::size_t value_begin = 0;  // offsets of the value between its quotes
  std::size_t value_end = 0;
};

using StartTag = std::function<void(std::string_view name, const std::vector<Attribute>&)>;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Non-ASCII bytes belong to names: the text is known to be UTF-8 already.
bool is_name_start(char c) {
  // Where char is signed, bytes from 0x80 up are negative and would fail the last test without
  // this cast.
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
}
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

std::string_view local_name(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  // "asmv1:assembly" gives "assembly"; the prefix is dropped, not looked up in the xmlns
  // attributes.
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Characters XML allows: tab, line ends, and everything from space on but the surrogates and
// U+FFFE/U+FFFF; a byte sequence that is not UTF-8 is refused with them.
bool allowed_characters(std::string_view text) {
  if (!is_valid_utf8(text)) return false;
  // A character above U+FFFF comes as two surrogate units, such as 0xD800 0xDC00 for U+10000, and
  // both pass these tests.
  for (char16_t unit : utf8_to_utf16(text)) {
    if (unit < 0x20 && unit != '\t' && unit != '\n' && unit != '\r') return false;
    if (unit == 0xfffe || unit == 0xffff) return false;
  }
  return true;
}

int digit_value(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Ends the digit loop in reference(); 'a' to 'f' end it too when the reference is decimal.
  return -1;
}

// XML 1.0's Char: what a character reference may name.
bool is_xml_char(std::uint32_t c) {
  return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd) ||
         (c >= 0x10000 && c <= 0x10ffff);
}

// Used for one scan only. Names and attributes are views and offsets into the caller's text, which
// must outlive the scanner. at_ never passes the end of the text: each advance follows a check of
// what stands there, and substr would throw otherwise.
class Scanner {
 public:
  Scanner(std::string_view text, StartTag on_start) : text_(text), on_start_(std::move(on_start)) {}

  std::expected<void, std::string> document() {
    if (text_.starts_with("\xEF\xBB\xBF")) at_ = 3;
    // The white space tells a declaration from an instruction such as <?xml-stylesheet ...?>,
    // which misc() reads instead.
    if (text_.substr(at_).starts_with("<?xml") && at_ + 5 < text_.size() && is_space(text_[at_ + 5])) {
      if (!declaration()) return fail();
    }
    if (!misc()) return fail();
    // Refusing "</" here also guarantees that element() meets no end tag while its stack is empty.
    if (!looking_at("<") || looking_at("</")) return fail("no root element");
    std::string_view root;
    if (!element(root)) return fail();
    // Tested after the whole element is read, so an error inside it is reported before a wrong
    // root name.
    if (local_name(root) != "assembly") return std::unexpected("the root element is <" + std::string(root) + ">, not <assembly>");
    if (!misc()) return fail();
    if (at_ != text_.size()) return fail("text after the root element");
    return {};
  }

 private:
  std::unexpected<std::string> fail(std::string what = "") const {
    if (what.empty()) what = error_.empty() ? "not well-formed XML" : error_;
    // error_at_ stays 0 when document() itself finds the fault, and at_ then gives the place.
    return std::unexpected(what + " (at byte " + std::to_string(error_at_ ? error_at_ : at_) + ")");
  }
  bool error(std::string what) {
    // The first error is kept with the position at that moment; a method that wants to point
    // further back must move at_ before calling.
    if (error_.empty()) {
      error_ = std::move(what);
      error_at_ = at_;
    }
    return false;
  }
  bool looking_at(std::string_view s) const { return text_.substr(at_).starts_with(s); }
  bool skip(std::string_view s) {
    if (!looking_at(s)) return false;
    at_ += s.size();
    return true;
  }
  bool spaces() {
    const std::size_t start = at_;
    while (at_ < text_.size() && is_space(text_[at_])) ++at_;
    return at_ != start;
  }
  bool name(std::string_view& out) {
    const std::size_t start = at_;
    if (at_ >= text_.size() || !is_name_start(text_[at_])) return error("a name was expected");
    while (at_ < text_.size() && is_name_char(text_[at_])) ++at_;
    out = text_.substr(start, at_ - start);
    return true;
  }
  // Skips to just past `end`.
  bool until(std::string_view end, std::string what) {
    const std::size_t found = text_.find(end, at_);
    if (found == std::string_view::npos) return error(what + " does not end");
    at_ = found + end.size();
    return true;
  }

  bool declaration() {
    // Skips "<?xml" but not the white space after it, which attribute_list needs to see before the
    // first attribute.
    at_ += 5;
    std::vector<Attribute> attributes;
    if (!attribute_list(attributes)) return false;
    spaces();
    if (!skip("?>")) return error("the XML declaration does not end");
    for (const Attribute& a : attributes) {
      std::string_view value = text_.substr(a.value_begin, a.value_end - a.value_begin);
      if (a.name == "encoding" && !equal_ignoring_case(value, "UTF-8")) return error("the manifest must be UTF-8");
    }
    return true;
  }

  // Comments, processing instructions and white space around the root element.
  bool misc() {
    // Stops without error at the first thing it does not know; document() decides whether a root
    // element or the end of the text belongs there.
    while (true) {
      spaces();
      if (looking_at("<!--")) {
        if (!comment()) return false;
      } else if (looking_at("<?")) {
        if (!instruction()) return false;
      } else if (looking_at("<!DOCTYPE")) {
        return error("a document type declaration is not allowed");
      } else {
        return true;
      }
    }
  }
  // XML allows no "--" inside a comment, so the first "--" must be its end: "<!-- x --->" is
  // not well-formed.
  bool comment() {
    // Past the opening dashes, so that they cannot serve as the end: "<!---->" is an empty
    // comment, while "<!--->" is still open.
    at_ += 4;
    const std::size_t dashes = text_.find("--", at_);
    if (dashes == std::string_view::npos) return error("a comment does not end");
    at_ = dashes;
    if (!skip("-->")) return error("a comment holds --");
    return true;
  }
  bool instruction() {
    at_ += 2;
    std::string_view target;
    if (!name(target)) return false;
    // document() has already taken a declaration at the very start, so one that gets here is
    // misplaced, if only by a leading space.
    if (equal_ignoring_case(target, "xml")) return error("an XML declaration stands only at the start");
    return until("?>", "a processing instruction");
  }

  bool attribute_list(std::vector<Attribute>& attributes) {
    while (true) {
      // Matters only if another name follows: a='1'> is fine, a='1'b='2' is not.
      const bool spaced = spaces();
      if (at_ >= text_.size() || !is_name_start(text_[at_])) return true;
      if (!spaced) return error("attributes must be separated by white space");
      Attribute attribute;
      if (!name(attribute.name)) return false;
      spaces();
      if (!skip("=")) return error("an attribute has no value");
      spaces();
      if (at_ >= text_.size() || (text_[at_] != '"' && text_[at_] != '\'')) return error("an attribute value is not quoted");
      const char quote = text_[at_++];
      attribute.value_begin = at_;
      while (at_ < text_.size() && text_[at_] != quote) {
        if (text_[at_] == '<') return error("an attribute value holds <");
        // reference() moves past a whole reference or fails; any other byte is stepped over, and
        // the comma's false keeps the loop going.
        if (text_[at_] == '&' ? !reference() : (++at_, false)) return false;
      }
      if (at_ >= text_.size()) return error("an attribute value does not end");
      // The end is the offset of the closing quote: in <a b='xy'> the value runs from 6 to 8, and
      // at_ goes on to 9.
      attribute.value_end = at_++;
      for (const Attribute& other : attributes) {
        if (other.name == attribute.name) return error("attribute " + std::string(attribute.name) + " is given twice");
      }
      attributes.push_back(attribute);
    }
  }

  // &name; for the five predefined entities, &#N; or &#xN; for a character XML allows, with
  // any number of leading zeros.
  bool reference() {
    const std::size_t start = at_++;
    bool ok = false;
    if (skip("#")) {
      // Only a small x is taken; in "&#X41;" the X is no decimal digit, so no digits are found.
      const bool hex = skip("x");
      // "&#x259;" goes 2, 2 * 16 + 5 = 37, 37 * 16 + 9 = 601, the same character as "&#601;". From
      // the cap, one more digit gives at most 0x110000 * 16 + 15, which fits in 32 bits and is
      // capped again.
      std::uint32_t value = 0;
      std::size_t digits = 0;
      for (; at_ < text_.size(); ++at_, ++digits) {
        const int digit = digit_value(text_[at_], hex);
        if (digit < 0) break;
        // Held just past the last code point once beyond it, so that no count of digits wraps.
        value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit), 0x110000);
      }
      ok = digits != 0 && is_xml_char(value);
    } else {
      const std::size_t name_start = at_;
      while (at_ < text_.size() && is_name_char(text_[at_])) ++at_;
      const std::string_view body = text_.substr(name_start, at_ - name_start);
      ok = body == "lt" || body == "gt" || body == "amp" || body == "quot" || body == "apos";
    }
    if (ok && skip(";")) return true;
    // Back to the &, so that the message gives the byte where the reference starts.
    at_ = start;
    return error("an & starts no reference");
  }

  // An element and everything inside it, without recursion: open tags wait on a stack.
  bool element(std::string_view& root) {
    // Names of the elements not yet closed, innermost last. The loop runs on only while one is
    // open, so after the first round back() always has a name to give.
    std::vector<std::string_view> open;
    do {
      // The longer openings are tried before the plain "<", which would match them all.
      if (skip("</")) {
        std::string_view closing;
        if (!name(closing)) return false;
        spaces();
        if (!skip(">")) return error("an end tag does not end");
        if (closing != open.back()) return error("</" + std::string(closing) + "> closes <" + std::string(open.back()) + ">");
        open.pop_back();
      } else if (looking_at("<!--")) {
        if (!comment()) return false;
      } else if (looking_at("<![CDATA[")) {
        at_ += 9;
        if (!until("]]>", "a CDATA section")) return false;
      } else if (looking_at("<?")) {
        if (!instruction()) return false;
      } else if (skip("<")) {
        std::string_view tag;
        if (!name(tag)) return false;
        if (open.empty()) root = tag;
        std::vector<Attribute> attributes;
        if (!attribute_list(attributes)) return false;
        spaces();
        // Called before the tag's end is checked, so a callback may see tags of a text that is
        // refused later. The list lives only for this tag: what is to be kept must be copied.
        if (on_start_) on_start_(tag, attributes);
        // In a do-while loop, continue goes to the condition: a root written as <assembly/> leaves
        // the stack empty and ends the loop.
        if (skip("/>")) continue;
        if (!skip(">")) return error("a start tag does not end");
        open.push_back(tag);
      } else if (!text()) {
        return false;
      }
    } while (!open.empty());
    return true;
  }

  bool text() {
    while (at_ < text_.size() && text_[at_] != '<') {
      // Tested at each position before the step, since a lone ] or > is ordinary text.
      if (looking_at("]]>")) return error("text holds ]]>");
      if (text_[at_] == '&' ? !reference() : (++at_, false)) return false;
    }
    if (at_ >= text_.size()) return error("an element does not end");
    return true;
  }

  std::string_view text_;
  StartTag on_start_;
  std::size_t at_ = 0;
  std::string error_;
  std::size_t error_at_ = 0;
};

}  // namespace

std::expected<void, std::string> check_manifest(std::string_view text) {
  // Must come before the scan, which takes any byte from 0x80 up as part of a name.
  if (!allowed_characters(text)) return std::unexpected("is not UTF-8 text, or holds a control character");
  return Scanner(text, nullptr).document();
}

std::expected<std::string, std::string> with_execution_level(std::string_view manifest, std::string_view level) {
  std::vector<Attribute> found;
  auto checked = check_manifest(manifest);
  if (!checked) return std::unexpected(checked.error());
  Scanner(manifest, [&](std::string_view name, const std::vector<Attribute>& attributes) {
    if (local_name(name) != "requestedExecutionLevel") return;
    for (const Attribute& attribute : attributes) {
      if (attribute.name == "level") found.push_back(attribute);
    }
  }).document();
  // Counts level attributes, not elements: none leaves nothing to change, and two leave no way to
  // choose.
  if (found.size() != 1) return std::unexpected("has no single requestedExecutionLevel element with a level");
  std::string out(manifest);
  // The offsets count from the first byte, byte order mark included, so they hold in the copy too.
  out.replace(found[0].value_begin, found[0].value_end - found[0].value_begin, level);
  return out;
}

}  // namespace kovra::pe
