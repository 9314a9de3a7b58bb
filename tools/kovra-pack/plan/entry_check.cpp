// Package paths looked up as Python's import system would find them on the packed sys.path.
#include "plan/entry_check.h"

#include <algorithm>
#include <set>

#include "plan/module_names.h"
#include "platform/case_folding.h"
#include "python-inputs/distribution.h"
#include "python-inputs/package_layout.h"

namespace kovra::pack {
namespace {

// The folders the packed interpreter imports from: the package's top (where an entry point's
// script lies), site-packages, and the standard library of a distribution folder.
constexpr std::string_view kImportRoots[] = {"", layout::kSitePackages, layout::kStandardLibrary, layout::kPython,
                                             layout::kDlls};

bool is_module_file(std::string_view path, std::string_view base) {
  if (!path.starts_with(base)) return false;
  const std::string_view rest = path.substr(base.size());
  // An extension module may carry its ABI tag: "_speedups.cp38-win_amd64.pyd".
  return rest == ".py" || rest == ".pyc" || rest == ".pyw" || (rest.starts_with('.') && rest.ends_with(".pyd")) ||
         rest.starts_with('/');
}

bool found_in(const std::set<std::string>& paths, std::string_view root, const std::string& dotted) {
  std::string base(root);
  for (char c : dotted) base.push_back(c == '.' ? '/' : c);
  for (auto it = paths.lower_bound(base); it != paths.end() && it->starts_with(base); ++it) {
    if (is_module_file(*it, base)) return true;
  }
  return false;
}

bool has_stdlib_zip(const std::set<std::string>& paths) {
  return std::any_of(paths.begin(), paths.end(), [](const std::string& path) {
    const std::string folded = fold_case(path);
    const std::string python = fold_case(layout::kPython);
    return folded.starts_with(python + "PYTHON") && folded.ends_with(".ZIP") &&
           folded.find('/', python.size()) == std::string::npos;
  });
}

std::set<std::string> package_paths(const std::vector<PlannedEntry>& entries) {
  std::set<std::string> paths;
  for (const PlannedEntry& entry : entries) {
    std::string path = entry.path;
    std::replace(path.begin(), path.end(), '\\', '/');
    paths.insert(std::move(path));
  }
  return paths;
}

std::string shown_entry_point(const EntryPoint& point) {
  return point.name + " = " + in_quotes(point.module + ":" + point.function);
}

// An entry point whose name is a keyword could never be imported: the script is a SyntaxError.
Outcome<void> check_keywords(const std::optional<PackedInterpreter>& interpreter, const EntryPoint& point) {
  // Without the version, the newest keywords count: async and await are kept from 3.7 on.
  const int major = interpreter ? interpreter->version.major : 3;
  const int minor = interpreter ? interpreter->version.minor : 7;
  const std::optional<std::string> keyword = keyword_in(point, major, minor);
  if (!keyword) return {};
  return usage_error("entry point " + shown_entry_point(point) + ": " + in_quotes(*keyword) + " is a keyword of Python " +
                     std::to_string(major) + "." + std::to_string(minor) + ", not a name that can be imported");
}

// The packed .py file the module is imported from, or null: an extension module, compiled code,
// a namespace package or the standard library's zip is not read.
const PlannedEntry* module_source(const std::vector<PlannedEntry>& entries, const std::set<std::string>& paths,
                                  const std::string& module, std::string_view& root_found) {
  std::string relative;
  for (char c : module) relative.push_back(c == '.' ? '/' : c);
  for (std::string_view root : kImportRoots) {
    if (!found_in(paths, root, module)) continue;
    const std::string base = std::string(root) + relative;
    root_found = root;
    for (const std::string& file : {base + ".py", base + "/__init__.py"}) {
      if (!paths.contains(file)) continue;
      // An extension module of the same name goes first, as the import system takes it.
      for (auto it = paths.lower_bound(base + "."); it != paths.end() && it->starts_with(base + "."); ++it) {
        if (it->ends_with(".pyd")) return nullptr;
      }
      for (const PlannedEntry& entry : entries) {
        std::string path = entry.path;
        std::replace(path.begin(), path.end(), '\\', '/');
        if (path == file) return &entry;
      }
    }
    return nullptr;
  }
  return nullptr;
}

// The entry point's function (its first name, "App" of "App.run") must be bound at the top of
// its module, or be a submodule of it; what the module's text cannot show counts as there.
Outcome<std::optional<std::string>> missing_attribute(const std::vector<PlannedEntry>& entries, const EntryPoint& point) {
  const std::set<std::string> paths = package_paths(entries);
  std::string_view root;
  const PlannedEntry* source = module_source(entries, paths, point.module, root);
  if (source == nullptr) return std::nullopt;
  const std::string name = point.function.substr(0, point.function.find('.'));
  if (source->path.ends_with("__init__.py") && found_in(paths, root, point.module + "." + name)) return std::nullopt;
  auto bytes = read_content(*source);
  if (!bytes) return std::unexpected(bytes.error());
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (module_binding(text, name) != Binding::Unbound) return std::nullopt;
  return "entry point " + shown_entry_point(point) + " calls " + name + ", which " + source->path +
         " neither defines, assigns nor imports at its top level";
}

}  // namespace

bool module_is_packed(const std::vector<PlannedEntry>& entries, const std::string& module) {
  const std::set<std::string> paths = package_paths(entries);
  for (std::string_view root : kImportRoots) {
    if (found_in(paths, root, module)) return true;
  }
  const std::string top = module.substr(0, module.find('.'));
  for (std::string_view root : kImportRoots) {
    if (found_in(paths, root, top)) return false;  // its package is packed, the module is not
  }
  return has_stdlib_zip(paths);
}

std::optional<std::string> module_of_script(const std::vector<PlannedEntry>& entries, const std::string& script) {
  const std::set<std::string> paths = package_paths(entries);
  std::string path = script;
  std::replace(path.begin(), path.end(), '\\', '/');
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || !path.ends_with(".py")) return std::nullopt;
  std::string module = path.substr(slash + 1, path.size() - slash - 4);
  // Up through the folders that hold __init__.py: the outermost is the package Python would
  // need on sys.path's parent.
  bool in_package = false;
  for (std::string folder = path.substr(0, slash); paths.contains(folder + "/__init__.py");) {
    in_package = true;
    const std::size_t up = folder.rfind('/');
    module = folder.substr(up == std::string::npos ? 0 : up + 1) + "." + module;
    if (up == std::string::npos) break;
    folder.resize(up);
  }
  if (!in_package) return std::nullopt;
  return module;
}

Outcome<void> check_entry_imports(const std::vector<PlannedEntry>& entries, const BuildOptions& options,
                                  const Console& console, const std::optional<PackedInterpreter>& interpreter) {
  if (!options.entry_point) {
    const std::optional<std::string> module = module_of_script(entries, options.entry);
    if (!module) return {};
    const std::string package = module->substr(0, module->find('.'));
    const bool has_main = package_paths(entries).contains(package + "/__main__.py");
    console.err("kovra-pack: warning: entry script " + in_quotes(options.entry) + " lies in the package " + package +
                ", whose own imports fail when it runs as a script: make it an entry point, such as " + options.name +
                " = " + in_quotes(*module + ":main") + " in [project.scripts]" +
                (has_main ? " (or " + in_quotes(package + ".__main__:main") + ")" : "") + "\n");
    return {};
  }
  const EntryPoint& point = *options.entry_point;
  auto keywords = check_keywords(interpreter, point);
  if (!keywords) return keywords;
  std::string warning;
  if (module_is_packed(entries, point.module)) {
    auto missing = missing_attribute(entries, point);
    if (!missing) return std::unexpected(missing.error());
    if (!*missing) return {};
    warning = **missing;
  } else {
    warning = "entry point " + shown_entry_point(point) + " imports " + point.module +
              ", which is in neither the application's files nor " +
              std::string(layout::kSitePackages.substr(0, layout::kSitePackages.size() - 1));
  }
  console.err("kovra-pack: warning: " + warning + "\n");
  if (options.strict) return failure("--strict refuses to build: " + warning);
  return {};
}

}  // namespace kovra::pack
