// PEP 440 versions: a hand-written scanner for the standard's pattern, its order, and the
// specifier operators with their special cases for pre-, post- and local releases.
#include "version.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "text/ascii_text.h"
#include "text/in_quotes.h"

namespace kovra::python {
namespace {

// Parses versions and specifier clauses and decides whether a version meets a clause.
// parse_version lower-cases the text and moves one Scanner over it in a fixed order: epoch,
// release, pre, post, dev, local. An optional step that finds nothing leaves the position for the
// next one, and whatever is left at the end refuses the text. compare orders two parsed versions
// by epoch, release, suffixes and local label. meets compares plain text for "===" and otherwise
// uses meets_version, which adds each operator's exceptions to the ordering.
bool is_separator(char c) { return c == '-' || c == '_' || c == '.'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the version's pieces from the front of a lower-case text; each optional piece puts the
// position back when it does not match as a whole.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}
  bool at_end() const { return pos_ == text_.size(); }
  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) return ++pos_, true;
    return false;
  }
  bool take(std::string_view word) {
    if (text_.substr(pos_).starts_with(word)) return pos_ += word.size(), true;
    return false;
  }
  void take_separator() {
    if (pos_ < text_.size() && is_separator(text_[pos_])) ++pos_;
  }
  bool peek_digit() const { return pos_ < text_.size() && is_digit(text_[pos_]); }
  // Digits as a number; false on none or on a number past 64 bits.
  bool number(std::uint64_t& out) {
    if (!peek_digit()) return false;
    std::uint64_t value = 0;
    while (peek_digit()) {
      unsigned digit = static_cast<unsigned>(text_[pos_++] - '0');
      // Tests before multiplying, so value * 10 + digit cannot wrap. With value
      // 1844674407370955161 a digit of 5 still fits, giving the 64-bit maximum, while 6 is
      // refused. The flag stays set even after reset.
      if (value > (UINT64_MAX - digit) / 10) return overflow_ = true, false;
      value = value * 10 + digit;
    }
    out = value;
    return true;
  }
  std::uint64_t optional_number() {
    std::uint64_t value = 0;
    // A failed read leaves 0, which would look like a label without a number; parse_version tells
    // an overflow apart by checking overflowed() at the end.
    number(value);
    return value;
  }
  std::size_t pos() const { return pos_; }
  void reset(std::size_t pos) { pos_ = pos; }
  std::string_view rest() const { return text_.substr(pos_); }
  bool overflowed() const { return overflow_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  bool overflow_ = false;
};

bool scan_release(Scanner& in, Version& out) {
  std::uint64_t piece = 0;
  if (!in.number(piece)) return false;
  out.release.push_back(piece);
  for (;;) {
    std::size_t before = in.pos();
    // A dot without a number after it is given back: in "1.0.dev1" the release ends at 1.0 and
    // ".dev1" is left whole for the later steps.
    if (!in.take('.') || !in.number(piece)) return in.reset(before), true;
    out.release.push_back(piece);
  }
}

// One of the labels, each may be after a separator and before its number (0 when it has none):
// the label taken, or an empty view with the position put back.
std::string_view scan_labelled(Scanner& in, std::initializer_list<std::string_view> labels,
                               std::optional<std::uint64_t>& out) {
  std::size_t before = in.pos();
  in.take_separator();
  for (std::string_view label : labels) {
    if (!in.take(label)) continue;
    std::size_t after_label = in.pos();
    in.take_separator();
    // The separator belongs to this label only when digits follow. In "1.0a.dev1" the dot is put
    // back, "a" gets number 0, and the dev step reads ".dev1".
    if (!in.peek_digit()) in.reset(after_label);
    out = in.optional_number();
    return label;
  }
  in.reset(before);
  return {};
}

void scan_pre(Scanner& in, Version& out) {
  // Longest spellings first, so "preview" is not read as "pre" and "view".
  std::optional<std::uint64_t> number;
  const std::string_view label = scan_labelled(in, {"preview", "alpha", "beta", "pre", "rc", "a", "b", "c"}, number);
  if (label.empty()) return;
  // Alpha, beta, and release candidate for the rest ("c", "pre", "preview").
  const int kind = label.starts_with('a') ? 0 : label.starts_with('b') ? 1 : 2;
  out.pre = std::pair{kind, *number};
}

void scan_post(Scanner& in, Version& out) {
  std::size_t before = in.pos();
  std::uint64_t number = 0;
  // "1.0-1" is the implicit spelling of 1.0.post1.
  if (in.take('-') && in.number(number)) {
    out.post = number;
    return;
  }
  // Undoes a "-" that had no number after it, as in "1.0-post1", so the labelled form can read its
  // own separator.
  in.reset(before);
  scan_labelled(in, {"post", "rev", "r"}, out.post);
}

bool scan_local(Scanner& in, Version& out) {
  if (!in.take('+')) return true;
  std::string_view rest = in.rest();
  in.reset(in.pos() + rest.size());
  std::size_t start = 0;
  // Runs one step past the last character so that the final piece is closed like the ones before a
  // separator. An empty piece, as in "1.0+" or "1.0+a..b", refuses the version.
  for (std::size_t i = 0; i <= rest.size(); ++i) {
    if (i < rest.size() && !is_separator(rest[i])) {
      if (!std::isalnum(static_cast<unsigned char>(rest[i]))) return false;
      continue;
    }
    std::string_view piece = rest.substr(start, i - start);
    if (piece.empty()) return false;
    // Pieces made of digits are stored as numbers, so "+007" equals "+7" and 10 sorts after 9. The
    // separate Scanner has its own overflow flag, hence the direct refusal below.
    if (std::all_of(piece.begin(), piece.end(), is_digit)) {
      Scanner digits(piece);
      std::uint64_t value = 0;
      if (!digits.number(value)) return false;
      out.local.emplace_back(value);
    } else {
      out.local.emplace_back(std::string(piece));
    }
    start = i + 1;
  }
  return true;
}

// The comparison key of the standard's order: each piece is a rank (-1 below everything, 1
// above everything, 0 a value) and a value.
struct KeyPiece {
  int rank = 0;
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  auto operator<=>(const KeyPiece&) const = default;
};

// Builds the key for what follows the release; the arrays compare from left to right. A missing
// pre or dev ranks above any value and a missing post below, which gives 1.0.dev1 < 1.0a1.dev1 <
// 1.0a1 < 1.0 < 1.0.post1.dev1 < 1.0.post1.
std::array<KeyPiece, 3> suffix_key(const Version& v) {
  KeyPiece pre{1};
  if (v.pre) pre = {0, static_cast<std::uint64_t>(v.pre->first), v.pre->second};
  else if (!v.post && v.dev) pre = {-1};  // 1.0.dev1 comes before 1.0a1
  KeyPiece post = v.post ? KeyPiece{0, *v.post} : KeyPiece{-1};
  KeyPiece dev = v.dev ? KeyPiece{0, *v.dev} : KeyPiece{1};
  return {pre, post, dev};
}

// Missing numbers count as 0, so 1.0 and 1.0.0 are equal.
std::strong_ordering compare_release(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    std::uint64_t x = i < a.size() ? a[i] : 0;
    std::uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x <=> y;
  }
  return std::strong_ordering::equal;
}

// Numbers sort after words; words by their bytes; a longer label after its own prefix.
std::strong_ordering compare_local(const Version& a, const Version& b) {
  for (std::size_t i = 0; i < std::min(a.local.size(), b.local.size()); ++i) {
    const auto& x = a.local[i];
    const auto& y = b.local[i];
    // Index 0 is the number alternative, so 1.0+1 sorts after 1.0+abc.
    if (x.index() != y.index()) return x.index() == 0 ? std::strong_ordering::greater : std::strong_ordering::less;
    auto order = x.index() == 0 ? std::get<0>(x) <=> std::get<0>(y) : std::get<1>(x).compare(std::get<1>(y)) <=> 0;
    if (order != 0) return order;
  }
  return a.local.size() <=> b.local.size();
}

// "==1.2.*": the version's release, padded with zeros, begins with the clause's.
bool matches_prefix(const Version& candidate, const Version& prefix) {
  if (candidate.epoch != prefix.epoch) return false;
  for (std::size_t i = 0; i < prefix.release.size(); ++i) {
    std::uint64_t piece = i < candidate.release.size() ? candidate.release[i] : 0;
    if (piece != prefix.release[i]) return false;
  }
  return true;
}

bool meets_version(const Version& candidate, const Specifier& spec) {
  const Version& wanted = spec.version;
  const Version public_candidate = candidate.without_local();
  switch (spec.op) {
    case SpecifierOperator::Equal:
    case SpecifierOperator::NotEqual: {
      // The candidate's local label counts only if the clause has one: "==2.0.1" takes
      // 2.0.1+cu118, but "==2.0.1+cpu" does not take 2.0.1. NotEqual is the same test with the
      // answer reversed.
      bool equal = spec.wildcard ? matches_prefix(candidate, wanted)
                                 : (wanted.local.empty() ? public_candidate : candidate) == wanted;
      return equal == (spec.op == SpecifierOperator::Equal);
    }
    case SpecifierOperator::Compatible: {
      // "~=4.2.0" means at least 4.2.0 and beginning with 4.2, so 4.2.7 fits and 4.3 does not.
      // parse_specifier demands two release numbers, so one is always left after pop_back.
      Version prefix = wanted.base();
      prefix.release.pop_back();
      return public_candidate >= wanted && matches_prefix(candidate, prefix);
    }
    case SpecifierOperator::LessEqual: return public_candidate <= wanted;
    case SpecifierOperator::GreaterEqual: return public_candidate >= wanted;
    case SpecifierOperator::Less:
      // "<1.0" does not take 1.0rc1, unless it names a pre-release itself.
      if (!wanted.is_prerelease() && candidate.is_prerelease() && candidate.base() == wanted.base()) return false;
      return candidate < wanted;
    case SpecifierOperator::Greater:
      // ">1.0" takes neither 1.0.post1 (unless it names a post-release) nor 1.0+local.
      if (!wanted.post && candidate.post && candidate.base() == wanted.base()) return false;
      // By plain order 1.0+local is above 1.0, so it has to be refused here. With ">20.9" the
      // candidate 21.0+local passes, because its base differs.
      if (!candidate.local.empty() && candidate.base() == wanted.base()) return false;
      return candidate > wanted;
    // meets answers "===" by text before it gets here.
    case SpecifierOperator::Arbitrary: return false;
  }
  return false;
}

}  // namespace

Version Version::without_local() const {
  Version out = *this;
  out.local.clear();
  return out;
}

// Drops pre, post, dev and local but keeps the epoch, so versions of the same number in different
// epochs do not share a base.
Version Version::base() const {
  Version out;
  out.epoch = epoch;
  out.release = release;
  return out;
}

std::optional<Version> parse_version(std::string_view text) {
  // The Scanner only views this string, so it must stay alive until the parse ends.
  const std::string folded = ascii_lower(trimmed(text));
  Scanner in(folded);
  Version out;
  in.take('v');
  std::size_t start = in.pos();
  std::uint64_t epoch = 0;
  // A leading number is an epoch only if "!" follows. For "2.0" the 2 is read, no "!" is found,
  // and the reset lets scan_release read it again.
  if (in.number(epoch) && in.take('!')) out.epoch = epoch;
  else in.reset(start);
  if (!scan_release(in, out)) return std::nullopt;
  scan_pre(in, out);
  scan_post(in, out);
  scan_labelled(in, {"dev"}, out.dev);
  // Leftover text such as the "*" of "1.*" makes the whole text no version, and so does a number
  // too large for 64 bits.
  if (!scan_local(in, out) || !in.at_end() || in.overflowed()) return std::nullopt;
  return out;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (a.epoch != b.epoch) return a.epoch <=> b.epoch;
  if (auto order = compare_release(a.release, b.release); order != 0) return order;
  if (auto order = suffix_key(a) <=> suffix_key(b); order != 0) return order;
  return compare_local(a, b);
}

std::expected<Specifier, std::string> parse_specifier(std::string_view text) {
  // The first match wins, so longer spellings must stand before their own prefixes: with "=="
  // ahead of "===", the clause "===1.0" would leave "=1.0" to be parsed as a version.
  static constexpr std::pair<std::string_view, SpecifierOperator> kOperators[] = {
      {"===", SpecifierOperator::Arbitrary}, {"~=", SpecifierOperator::Compatible},
      {"==", SpecifierOperator::Equal},      {"!=", SpecifierOperator::NotEqual},
      {"<=", SpecifierOperator::LessEqual},  {">=", SpecifierOperator::GreaterEqual},
      {"<", SpecifierOperator::Less},        {">", SpecifierOperator::Greater}};
  std::string_view clause = trimmed(text);
  Specifier out;
  bool found = false;
  for (const auto& [spelling, op] : kOperators) {
    if (!clause.starts_with(spelling)) continue;
    out.op = op;
    clause = trimmed(clause.substr(spelling.size()));
    found = true;
    break;
  }
  if (!found) return std::unexpected("no comparison operator");
  // Kept before ".*" is cut off, so to_string can give the clause back in full and "===" has its
  // text to compare.
  out.text = std::string(clause);
  if (clause.empty()) return std::unexpected("no version after the operator");
  if (out.op == SpecifierOperator::Arbitrary) return out;
  bool equality = out.op == SpecifierOperator::Equal || out.op == SpecifierOperator::NotEqual;
  // With other operators the ".*" stays in the clause, and parse_version then refuses it.
  if (equality && clause.ends_with(".*")) {
    out.wildcard = true;
    clause.remove_suffix(2);
  }
  auto version = parse_version(clause);
  if (!version) return std::unexpected(in_quotes(clause) + " is not a version");
  out.version = *version;
  // Only release numbers may stand before ".*", and a local label only after == and !=.
  if (out.wildcard && (version->pre || version->post || version->dev || !version->local.empty())) {
    return std::unexpected("a wildcard follows release numbers only");
  }
  if (!equality && !version->local.empty()) return std::unexpected("a local version label goes with == and != only");
  if (out.op == SpecifierOperator::Compatible && version->release.size() < 2) {
    return std::unexpected("~= needs a version of at least two numbers");
  }
  return out;
}

// Splits at commas and keeps the clauses in order. Empty text or a trailing comma yields an empty
// clause, which is refused, so a caller with no specifiers must not call this.
std::expected<std::vector<Specifier>, std::string> parse_specifier_set(std::string_view text) {
  std::vector<Specifier> out;
  for (std::size_t start = 0;;) {
    std::size_t comma = text.find(',', start);
    std::string_view clause = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    auto specifier = parse_specifier(clause);
    if (!specifier) return std::unexpected("version specifier " + in_quotes(clause) + ": " + specifier.error());
    out.push_back(std::move(*specifier));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

bool meets(std::string_view version_text, const std::optional<Version>& version, const Specifier& specifier) {
  if (specifier.op == SpecifierOperator::Arbitrary) return ascii_lower(trimmed(version_text)) == ascii_lower(specifier.text);
  // A version that did not parse meets no clause but "===", not even "!=".
  return version && meets_version(*version, specifier);
}

std::string to_string(const Specifier& specifier) {
  // Indexed by the operator's numeric value, so the order must follow the enumerators of
  // SpecifierOperator.
  static constexpr std::string_view kSpellings[] = {"~=", "==", "!=", "<=", ">=", "<", ">", "==="};
  return std::string(kSpellings[static_cast<int>(specifier.op)]) + specifier.text;
}

}  // namespace kovra::python
