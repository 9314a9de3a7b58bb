// Joining a name onto a path with Windows path rules, without asking the system.
#include "cache/path.h"

namespace kovra {
namespace {

bool is_separator(char16_t c) { return c == u'\\' || c == u'/'; }

bool is_ascii_letter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool begins_with_drive(std::u16string_view path) {
  return path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == u':';
}

// Length of the part that a rooted name keeps: a drive designator, or the server and share of
// a network path (also in the \\?\UNC\ form), or the device of a \\?\ or \\.\ path.
std::size_t prefix_length(std::u16string_view path) {
  if (begins_with_drive(path)) return 2;
  if (path.size() < 2 || !is_separator(path[0]) || !is_separator(path[1])) return 0;
  auto piece_end = [&](std::size_t from) {
    while (from < path.size() && !is_separator(path[from])) ++from;
    return from;
  };
  std::size_t start = 2;
  bool verbatim = path.size() >= 4 && (path[2] == u'?' || path[2] == u'.') && is_separator(path[3]);
  if (verbatim) {
    start = 4;
    std::u16string_view rest = path.substr(4);
    bool unc = rest.size() >= 3 && (rest[0] | 0x20) == u'u' && (rest[1] | 0x20) == u'n' && (rest[2] | 0x20) == u'c' &&
               (rest.size() == 3 || is_separator(rest[3]));
    if (!unc) return piece_end(start);  // \\?\C: or \\?\Volume{...} or \\.\pipe
    start = 8 > path.size() ? path.size() : 8;
  }
  std::size_t server_end = piece_end(start);
  if (server_end >= path.size()) return server_end;
  return piece_end(server_end + 1);  // past the share name
}

bool has_prefix(std::u16string_view name) {
  return begins_with_drive(name) || (name.size() >= 2 && is_separator(name[0]) && is_separator(name[1]));
}

}  // namespace

std::u16string path_join(std::u16string_view path, std::u16string_view name) {
  if (has_prefix(name)) return std::u16string(name);
  if (!name.empty() && is_separator(name[0])) {
    std::u16string joined(path.substr(0, prefix_length(path)));
    joined += name;
    return joined;
  }
  std::u16string joined(path);
  bool bare_drive = path.size() == 2 && begins_with_drive(path);
  if (!path.empty() && !is_separator(path.back()) && !bare_drive) joined += u'\\';
  joined += name;
  return joined;
}

}  // namespace kovra
