// Environment markers (PEP 508): "python_version < '3.9' and sys_platform == 'win32'",
// parsed once and evaluated for the interpreter a package carries.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kovra::python {

// The marker variables' values for one interpreter. A variable without a value (such as
// platform_release, which is that of each user's Windows) makes a marker that reads it undecided.
struct MarkerEnvironment {
  std::map<std::string, std::string, std::less<>> values;
  // The set variables of lock files, "extras" and "dependency_groups": names, normalised, tested
  // with "in" and "not in" as membership ("'dev' in dependency_groups"). Unset: undecided.
  std::map<std::string, std::vector<std::string>, std::less<>> sets = {};
};

// 64-bit CPython X.Y on Windows. python_full_version and implementation_version are
// full_version ("3.8.1") when it is known; without it they have no value.
MarkerEnvironment windows_cpython_environment(int major, int minor, std::string_view full_version = {});

struct MarkerNode {
  enum class Kind { Compare, And, Or };
  Kind kind = Kind::Compare;
  // Compare: each side a variable name (canonical spelling) or a quoted string's text.
  std::string left, op, right;
  bool left_is_variable = false, right_is_variable = false;
  std::vector<MarkerNode> children;  // And, Or
};

class Marker {
 public:
  // The text after a requirement's ";"; the reason when it is not a marker.
  static std::expected<Marker, std::string> parse(std::string_view text);

  // True or false; or why it cannot be told ("the marker reads platform_release, which is not
  // known when packing"). `extra` is the extra being installed, "" for none.
  std::expected<bool, std::string> evaluate(const MarkerEnvironment& environment, std::string_view extra) const;

  // Whether the marker reads the variable "extra" at all.
  bool mentions_extra() const;

 private:
  explicit Marker(MarkerNode root) : root_(std::move(root)) {}
  MarkerNode root_;
};

}  // namespace kovra::python
