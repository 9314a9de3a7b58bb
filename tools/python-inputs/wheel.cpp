// Wheel tags against the packed interpreter, and a wheel's members mapped into site-packages.
#include "python-inputs/wheel.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "platform/platform.h"
#include "python-dist/requirement.h"
#include "python-dist/distribution_metadata.h"
#include "python-inputs/package_layout.h"
#include "python-inputs/zip_input.h"
#include "text/ascii_text.h"

namespace kovra::pack {
namespace {

using layout::kSitePackages;

// The pieces are views into text, so the string behind it must outlive them. There is always at
// least one piece: an empty text gives one empty piece, and a separator at the end gives an empty
// last one. Callers rely on this when they read pieces[0] unchecked.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    std::size_t end = text.find(separator, start);
    pieces.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

// The tag triples a CPython X.Y on 64-bit Windows takes, most specific first, as pip orders them:
// its own ABI, the stable ABI of this and older versions, then pure Python for Windows, then for
// any platform.
std::vector<std::string> ordered_tags(const InterpreterVersion& interpreter) {
  const std::string major = std::to_string(interpreter.major);
  // Major and minor are joined without a dot, so 3.12 gives "cp312".
  const std::string cp = "cp" + major + std::to_string(interpreter.minor);
  const std::string py = "py" + major;
  std::vector<std::string> tags;
  // Before 3.8 CPython's own ABI tag carries pymalloc's "m" ("cp37m"), on Windows too.
  if (interpreter.major < 3 || (interpreter.major == 3 && interpreter.minor < 8)) tags.push_back(cp + "-" + cp + "m-win_amd64");
  // The position in this list is the rank that wheel_tag_rank returns, so moving a push_back
  // changes which wheel counts as the better fit.
  tags.push_back(cp + "-" + cp + "-win_amd64");
  // The stable ABI holds from 3.2 on: a wheel built for an older 3.x runs on a newer one.
  if (interpreter.major == 3 && interpreter.minor >= 2) tags.push_back(cp + "-abi3-win_amd64");
  tags.push_back(cp + "-none-win_amd64");
  if (interpreter.major == 3) {
    // For 3.8 this adds cp37 down to cp32, the oldest stable ABI; the interpreter's own abi3 tag
    // is already in the list above.
    for (int minor = interpreter.minor - 1; minor >= 2; --minor) tags.push_back("cp3" + std::to_string(minor) + "-abi3-win_amd64");
  }
  // Pure-Python wheels built for this or an older X.Y ("py37", "py38") run here as well.
  const auto pure = [&](const std::string& platform) {
    // For 3.8 the order within one platform is py38, py3, then py37 down to py30.
    tags.push_back(py + std::to_string(interpreter.minor) + "-none-" + platform);
    tags.push_back(py + "-none-" + platform);
    for (int minor = interpreter.minor - 1; minor >= 0; --minor) tags.push_back(py + std::to_string(minor) + "-none-" + platform);
  };
  pure("win_amd64");
  // This stands between the two calls of pure, so every Windows tag ranks ahead of every tag for
  // any platform.
  tags.push_back(cp + "-none-any");
  pure("any");
  return tags;
}

std::string interpreter_text(const InterpreterVersion& interpreter) {
  return "CPython " + std::to_string(interpreter.major) + "." + std::to_string(interpreter.minor) +
         " for 64-bit Windows (" + interpreter.dll + ")";
}

// Both are top-level folder names without a trailing "/". A wheel need not have the data folder;
// the name is only what collect_wheel compares against.
struct WheelLayout {
  std::string dist_info;  // "name-1.0.dist-info"
  std::string data;       // "name-1.0.data"
};

// A version as wheel file names write it: lower case, every "-" one "_". Names are compared as
// the standard compares them.
std::string normalized_version(std::string_view version) {
  // "1.0-RC1" becomes "1.0_rc1".
  std::string out = ascii_lower(version);
  std::replace(out.begin(), out.end(), '-', '_');
  return out;
}

// Whether a NAME-VERSION.dist-info folder is the one of the wheel file's distribution and version.
bool names_the_wheel(std::string_view dist_info, std::string_view file_name) {
  // The caller must have checked that the name ends with ".dist-info"; on a shorter name the
  // subtraction would wrap around.
  std::string_view stem = dist_info.substr(0, dist_info.size() - std::string_view(".dist-info").size());
  // The last dash divides name from version, so a folder whose name part has dashes itself still
  // works: "my-pkg-1.0" gives "my-pkg" and "1.0".
  std::size_t dash = stem.rfind('-');
  auto parts = split(file_name, '-');
  if (dash == std::string_view::npos || parts.size() < 2) return false;
  return python::normalized_name(stem.substr(0, dash)) == python::normalized_name(parts[0]) &&
         normalized_version(stem.substr(dash + 1)) == normalized_version(parts[1]);
}

// As pip requires: one .dist-info folder at the top, the wheel's own, holding WHEEL and METADATA.
Outcome<WheelLayout> wheel_layout(const ZipInput& wheel, std::string_view file_name) {
  // Sets, because each file in the folder names it again: many members still count as one folder.
  std::set<std::string> folders;
  std::set<std::string> files;
  for (const zip::ZipMember& member : wheel.members) {
    auto pieces = split(member.name, '/');
    // A lone top-level file that ends in ".dist-info" has just one piece and does not count as a
    // folder.
    if (pieces.size() < 2 || !pieces[0].ends_with(".dist-info")) continue;
    folders.insert(std::string(pieces[0]));
    // Only files directly in the folder count, so a METADATA in a subfolder of it does not satisfy
    // the check below.
    if (pieces.size() == 2) files.insert(member.name);
  }
  const std::string shown = "wheel " + shown_path(wheel.path);
  if (folders.empty()) return failure(shown + " has no NAME-VERSION.dist-info folder: it is not a wheel");
  if (folders.size() > 1) {
    std::string listed;
    for (const std::string& folder : folders) listed += (listed.empty() ? "" : ", ") + in_quotes(folder);
    return failure(shown + " has " + std::to_string(folders.size()) + " .dist-info folders (" + listed + "); a wheel has one");
  }
  const std::string dist_info = *folders.begin();
  if (!names_the_wheel(dist_info, file_name)) {
    // The file name may have no dash at all here, since read_wheel_metadata does not check its
    // form first; hence the guard on parts[1].
    auto parts = split(file_name, '-');
    return failure(shown + " holds " + in_quotes(dist_info) + ", which is not the .dist-info of " +
                   in_quotes(std::string(parts[0]) + "-" + std::string(parts.size() > 1 ? parts[1] : "")) +
                   " that its file name says");
  }
  for (std::string_view required : {"WHEEL", "METADATA"}) {
    if (!files.contains(dist_info + "/" + std::string(required))) {
      return failure(shown + ": its " + in_quotes(dist_info) + " has no " + std::string(required));
    }
  }
  // 10 is the length of ".dist-info": "demo-1.0.dist-info" gives "demo-1.0.data". The data folder
  // must therefore be spelled like the .dist-info folder, not like the file name.
  return WheelLayout{dist_info, dist_info.substr(0, dist_info.size() - 10) + ".data"};
}

}  // namespace

std::vector<std::string> supported_wheel_tags(const InterpreterVersion& interpreter) { return ordered_tags(interpreter); }

// A short label such as "cp312-win_amd64". It has no ABI part, so it is not one of the triples in
// supported_wheel_tags.
std::string interpreter_tag(const InterpreterVersion& interpreter) {
  return "cp" + std::to_string(interpreter.major) + std::to_string(interpreter.minor) + "-win_amd64";
}

// Takes five parts, or six with a build tag, and refuses empty ones: "demo--py3-none-any.whl" has
// five parts but no version. The three tag parts are joined again with dashes, so tags always
// splits into exactly three.
std::optional<WheelName> parse_wheel_name(std::string_view file_name) {
  if (!file_name.ends_with(".whl")) return std::nullopt;
  auto parts = split(file_name.substr(0, file_name.size() - 4), '-');
  if (parts.size() != 5 && parts.size() != 6) return std::nullopt;
  for (std::string_view part : parts) {
    if (part.empty()) return std::nullopt;
  }
  // Counted from the end, so an optional build tag shifts nothing: the Python tag is at 2 of five
  // parts and at 3 of six.
  const std::size_t tags = parts.size() - 3;
  return WheelName{std::string(parts[0]), std::string(parts[1]), parts.size() == 6 ? std::string(parts[2]) : "",
                   std::string(parts[tags]) + "-" + std::string(parts[tags + 1]) + "-" + std::string(parts[tags + 2])};
}

// A lower rank is a closer fit. Nothing comes back both for a malformed name and for a wheel that
// this interpreter cannot take; check_wheel_name tells the two apart.
std::optional<std::size_t> wheel_tag_rank(std::string_view file_name, const InterpreterVersion& interpreter) {
  const std::optional<WheelName> name = parse_wheel_name(file_name);
  if (!name) return std::nullopt;
  auto triple = split(name->tags, '-');
  const std::vector<std::string> order = ordered_tags(interpreter);
  std::optional<std::size_t> best;
  // Each tag part may list several values with dots, and every combination is tried.
  // "py2.py3-none-any" stands for py2-none-any and py3-none-any; under 3.8 only the second is in
  // the list, at rank 21.
  for (std::string_view python : split(triple[0], '.')) {
    for (std::string_view abi : split(triple[1], '.')) {
      for (std::string_view platform : split(triple[2], '.')) {
        const std::string tag = std::string(python) + "-" + std::string(abi) + "-" + std::string(platform);
        auto found = std::find(order.begin(), order.end(), tag);
        if (found == order.end()) continue;
        const std::size_t rank = static_cast<std::size_t>(found - order.begin());
        if (!best || rank < *best) best = rank;
      }
    }
  }
  return best;
}

Outcome<void> check_wheel_name(std::string_view file_name, const InterpreterVersion& interpreter) {
  std::string shown = in_quotes(file_name);
  if (!file_name.ends_with(".whl")) return failure("wheel " + shown + " is not named NAME-VERSION-PYTHON-ABI-PLATFORM.whl");
  const std::optional<WheelName> name = parse_wheel_name(file_name);
  if (!name) return failure("wheel " + shown + " is not named NAME-VERSION[-BUILD]-PYTHON-ABI-PLATFORM.whl");
  // This asks whether there is a rank, not what it is: rank 0, the best fit, passes too.
  if (wheel_tag_rank(file_name, interpreter)) return {};
  return failure("wheel " + shown + " is for " + name->tags + ", which the packed interpreter, " +
                 interpreter_text(interpreter) + ", cannot load");
}

// The tags are not checked here, so the metadata of a wheel for another interpreter can be read as
// well. The file name must still agree with the .dist-info folder, through wheel_layout.
Outcome<python::DistributionMetadata> read_wheel_metadata(const ZipInput& wheel) {
  auto name = utf8_from_path(wheel.path.filename());
  if (!name) return std::unexpected(name.error());
  auto layout = wheel_layout(wheel, *name);
  if (!layout) return std::unexpected(layout.error());
  for (const zip::ZipMember& member : wheel.members) {
    if (member.name != layout->dist_info + "/METADATA") continue;
    auto content = zip::read_zip_member(wheel.bytes, member);
    if (!content) return failure(shown_path(wheel.path) + ": " + content.error().message);
    auto metadata = python::parse_metadata(std::string(content->begin(), content->end()));
    if (!metadata) return failure("wheel " + shown_path(wheel.path) + ": its METADATA cannot be read: " + metadata.error());
    return std::move(*metadata);
  }
  return failure("wheel " + shown_path(wheel.path) + ": its " + in_quotes(layout->dist_info) + " has no METADATA");
}

Outcome<std::vector<PlannedEntry>> collect_wheel(const std::filesystem::path& wheel, const InterpreterVersion& interpreter,
                                                 std::vector<std::string>& notes) {
  auto opened = open_zip_input(wheel, "wheel");
  if (!opened) return std::unexpected(opened.error());
  return collect_wheel(*opened, interpreter, notes);
}

// The name and tags are checked before the layout, and both before any entry is planned. Notes are
// appended only once every member has been accepted, so a failure leaves the caller's list as it
// was.
Outcome<std::vector<PlannedEntry>> collect_wheel(const std::shared_ptr<const ZipInput>& opened,
                                                 const InterpreterVersion& interpreter, std::vector<std::string>& notes) {
  const std::filesystem::path& wheel = opened->path;
  auto name = utf8_from_path(wheel.filename());
  if (!name) return std::unexpected(name.error());
  auto suits = check_wheel_name(*name, interpreter);
  if (!suits) return std::unexpected(suits.error());
  auto layout = wheel_layout(*opened, *name);
  if (!layout) return std::unexpected(layout.error());
  std::vector<PlannedEntry> entries;
  std::map<std::string, int> left_out;  // .data folder, files
  for (const zip::ZipMember& member : opened->members) {
    auto pieces = split(member.name, '/');
    // Everything outside the .data folder keeps its path below site-packages, the .dist-info
    // folder included.
    if (pieces[0] != layout->data) {
      entries.push_back(zip_member_entry(opened, member, std::string(kSitePackages) + member.name));
      continue;
    }
    // A file directly in the .data folder has only two pieces; its scheme stays empty and it ends
    // in the failure below.
    std::string_view scheme = pieces.size() > 2 ? pieces[1] : std::string_view();
    if (scheme == "purelib" || scheme == "platlib") {
      // The 2 is for the two slashes: in "demo-1.0.data/purelib/demo/a.py", 13 + 7 + 2 skips 22
      // characters and leaves "demo/a.py". Both schemes land in the same site-packages.
      std::string_view rest = std::string_view(member.name).substr(layout->data.size() + scheme.size() + 2);
      entries.push_back(zip_member_entry(opened, member, std::string(kSitePackages) + std::string(rest)));
    } else if (scheme == "scripts" || scheme == "headers" || scheme == "data") {
      ++left_out[std::string(scheme)];
    } else {
      return failure("wheel " + shown_path(wheel) + " holds " + in_quotes(member.name) +
                     ", which is in no folder of .data that pip installs");
    }
  }
  // One note per scheme rather than per file, in the map's alphabetical order.
  for (const auto& [scheme, count] : left_out) {
    notes.push_back("wheel " + in_quotes(*name) + ": left out " + std::to_string(count) + " file" + (count == 1 ? "" : "s") +
                    " of " + layout->data + "/" + scheme + " (only what Python imports is installed)");
  }
  return entries;
}

}  // namespace kovra::pack
