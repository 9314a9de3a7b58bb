// What the bill of materials says, each part from the files the build reads anyway: the
// interpreter's DLLs and their version resources, the python zip for its hash, and the packed
// distributions as the plan learnt them (their METADATA, and the hashes of their wheels).
#include "output/sbom_step.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <map>
#include <memory>
#include <system_error>
#include <vector>

#include "base/unicode.h"
#include "cache/inflate.h"
#include "package-writer/package_writer.h"
#include "pe-image/resource_section.h"
#include "pe-image/version_info.h"
#include "plan/collect.h"
#include "plan/dependency_step.h"
#include "plan/existing_output.h"
#include "platform/case_folding.h"
#include "platform/platform.h"
#include "python-dist/dependency_graph.h"
#include "python-dist/requirement.h"
#include "python-inputs/distribution.h"
#include "python-inputs/package_layout.h"
#include "sbom/cyclonedx.h"
#include "sbom/sha256.h"
#include "text/ascii_text.h"

namespace kovra::pack {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kProgramRef = "program";
constexpr std::string_view kApplicationFilesRef = "application-files";
constexpr std::string_view kRuntimeRef = "python";

// Libraries that vulnerability databases know by a CPE ("vendor:product"), by the start of
// their file name, folded.
struct KnownLibrary {
  std::string_view file_start;
  std::string_view cpe_product;
};
constexpr KnownLibrary kKnownLibraries[] = {
    {"LIBCRYPTO-", "openssl:openssl"}, {"LIBSSL-", "openssl:openssl"}, {"SQLITE3.", "sqlite:sqlite"},
    {"LIBFFI-", "libffi_project:libffi"}, {"TCL8", "tcl:tcl"}, {"TK8", "tcl:tk"},
};

Outcome<std::string> file_sha256(const fs::path& path) {
  auto opened = open_file(path, false);
  if (!opened) return std::unexpected(opened.error());
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(*opened, &std::fclose);
  sbom::Sha256 hasher;
  std::vector<std::uint8_t> piece(1 << 16);
  for (;;) {
    const std::size_t got = std::fread(piece.data(), 1, piece.size(), file.get());
    hasher.add(std::span(piece).first(got));
    if (got < piece.size()) break;
  }
  if (std::ferror(file.get())) return failure(shown_path(path) + ": " + errno_text());
  return sbom::hex_text(hasher.digest());
}

// "cpe:2.3:a:VENDOR:PRODUCT:VERSION:UPDATE:*:*:*:*:*:*"; none for a version CPE would have to escape.
std::string cpe(std::string_view product, std::string_view version, std::string_view update = "*") {
  for (char c : std::string(version) + std::string(update)) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' || c == '*')) return "";
  }
  return "cpe:2.3:a:" + std::string(product) + ":" + std::string(version) + ":" + std::string(update) + ":*:*:*:*:*:*";
}

// The Python runtime's CPE: a pre-release's tag is the CPE's update ("3.13.0", "rc1").
std::string python_cpe(const std::string& version) {
  const std::size_t tag = version.find_first_not_of("0123456789.");
  if (tag == std::string::npos) return cpe("python:python", version);
  return cpe("python:python", version.substr(0, tag), version.substr(tag));
}

struct VersionResource {
  std::string version;  // ProductVersion, else FileVersion
  std::string description;
  std::string publisher;
  std::string product = {};
};

VersionResource version_resource(std::span<const std::uint8_t> image) {
  VersionResource out;
  auto tree = pe::read_image_resources(image);
  if (!tree) return out;
  for (const pe::Resource& resource : *tree) {
    if (resource.type != pe::ResourceId::of(pe::kVersionType)) continue;
    std::string file_version;
    for (const auto& [key, value] : pe::read_version_strings(resource.data)) {
      const std::string text(trimmed(utf16_to_utf8(value).value_or("")));
      if (key == u"ProductVersion") out.version = text;
      else if (key == u"FileVersion") file_version = text;
      else if (key == u"FileDescription") out.description = text;
      else if (key == u"CompanyName") out.publisher = text;
      else if (key == u"ProductName") out.product = text;
    }
    if (out.version.empty()) out.version = file_version;
    break;
  }
  return out;
}

// A native library beside the interpreter: python/NAME.dll or python/DLLs/NAME.dll, not the
// interpreter's own DLLs.
bool is_native_library(std::string_view folded, const std::string& interpreter_dll) {
  if (!folded.ends_with(".DLL")) return false;
  static const std::string python = fold_case(layout::kPython), dlls = fold_case(layout::kDlls);
  std::string_view name = folded;
  if (name.starts_with(dlls)) name.remove_prefix(dlls.size());
  else if (name.starts_with(python)) name.remove_prefix(python.size());
  else return false;
  return name.find('/') == std::string_view::npos && name != "PYTHON3.DLL" && name != interpreter_dll;
}

Outcome<sbom::Component> library_component(const PlannedEntry& entry, std::string_view folded) {
  auto content = read_content(entry);
  if (!content) return std::unexpected(content.error());
  const VersionResource found = version_resource(*content);
  const std::string name = entry.path.substr(entry.path.rfind('/') + 1);
  sbom::Component component{"library", entry.path, name, found.version, found.description, found.publisher};
  component.sha256 = sbom::sha256_hex(*content);
  const std::string_view file = folded.substr(folded.rfind('/') + 1);
  for (const KnownLibrary& known : kKnownLibraries) {
    if (!file.starts_with(known.file_start) || found.version.empty()) continue;
    std::string version = found.version;
    // SQLite's fourth number is 0 for a release, which databases leave out.
    if (std::count(version.begin(), version.end(), '.') == 3 && version.ends_with(".0")) version.resize(version.size() - 2);
    component.cpe = cpe(known.cpe_product, version);
  }
  return component;
}

sbom::Component distribution_component(const PackedDistribution& packed) {
  const python::DistributionMetadata& m = packed.metadata;
  const std::string purl = sbom::pypi_purl(m.name, m.version);
  sbom::Component component{"library", purl, m.name, m.version, m.summary};
  component.purl = purl;
  component.sha256 = packed.wheel_sha256;
  // The newest form the metadata gives, and nothing it does not give.
  if (!m.license_expression.empty()) {
    component.licenses.push_back(sbom::license_of(m.license_expression, true));
  } else if (!m.license.empty()) {
    component.licenses.push_back(sbom::license_of(m.license, false));
  } else {
    // Several licences are a list of ids and names: an expression stands only alone.
    for (const std::string& classifier : m.license_classifiers) {
      const std::size_t last = classifier.rfind("::");
      sbom::License license = sbom::license_of(trimmed(std::string_view(classifier).substr(last + 2)), false);
      if (license.form == sbom::License::Form::Expression) license.form = sbom::License::Form::Name;
      component.licenses.push_back(std::move(license));
    }
  }
  component.website = m.home_page;
  return component;
}

Outcome<std::optional<std::int64_t>> source_date_epoch() {
  const char* text = std::getenv("SOURCE_DATE_EPOCH");
  if (text == nullptr || *text == '\0') return std::nullopt;
  const std::string_view digits(text);
  std::int64_t seconds = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  if (error != std::errc() || end != digits.data() + digits.size() || seconds < 0) {
    return failure("SOURCE_DATE_EPOCH " + in_quotes(digits) + " is not a whole number of seconds since 1970");
  }
  return seconds;
}

// The --sbom file must not be the program; the plan has checked it against every input, as the
// program's.
Outcome<void> check_sbom_path(const BuildPlan& plan, const BuildOptions& options) {
  if (!options.sbom) return {};
  const fs::path path = path_from_utf8(*options.sbom);
  std::error_code error;
  if (fs::is_directory(path, error)) return failure("--sbom " + shown_path(path) + " is a folder");
  std::error_code other;
  if (fs::weakly_canonical(path, error) == fs::weakly_canonical(plan.output, other) && !error && !other) {
    return failure("--sbom " + shown_path(path) + " is the program's output");
  }
  return ExistingOutput(path, OutputKind::BillOfMaterials).check_input(plan.output, "the program");
}

// The program and its own files, the interpreter and its libraries; interpreter null when the
// python folder tells no version.
Outcome<void> add_program_parts(sbom::BillOfMaterials& bom, const BuildPlan& plan, const BuildOptions& options,
                                const PackedInterpreter* interpreter) {
  const std::string program_file = utf8_from_path(plan.output.filename()).value_or(options.output);
  bom.application = {"application", std::string(kProgramRef), options.name, options.version};
  bom.application.properties = {{"kovra:program-file", program_file}};
  sbom::Component files{"application", std::string(kApplicationFilesRef), options.name, options.version,
                        "the application's own files"};
  files.properties = {{"kovra:file-count", std::to_string(plan.application_files)}};
  bom.components.push_back(std::move(files));

  sbom::Component runtime{"platform", std::string(kRuntimeRef), "python"};
  runtime.description = "the packed Python interpreter";
  std::string dll;
  if (interpreter) {
    dll = fold_case(interpreter->version.dll);
    const std::string& full = interpreter->full_version;
    runtime.version =
        !full.empty() ? full : std::to_string(interpreter->version.major) + "." + std::to_string(interpreter->version.minor);
    if (!full.empty()) runtime.cpe = python_cpe(full);
    // CPython says who made it in its DLL; its licence is then the PSF's. Another interpreter
    // built as pythonXY.dll names no licence here.
    for (const PlannedEntry& entry : plan.entries) {
      if (fold_case(entry.path) != fold_case(layout::kPython) + dll) continue;
      auto image = read_content(entry);
      if (!image) return std::unexpected(image.error());
      const VersionResource found = version_resource(*image);
      if (found.publisher == "Python Software Foundation" && found.product == "Python") {
        runtime.licenses.push_back({sbom::License::Form::Id, "PSF-2.0"});
      }
      break;
    }
  }
  std::error_code error;
  if (fs::is_regular_file(path_from_utf8(options.python), error)) {
    auto hash = file_sha256(path_from_utf8(options.python));
    if (!hash) return std::unexpected(hash.error());
    runtime.sha256 = *hash;
  }
  bom.components.push_back(std::move(runtime));
  sbom::Dependency runtime_needs{std::string(kRuntimeRef), {}};
  for (const PlannedEntry& entry : plan.entries) {
    const std::string folded = fold_case(entry.path);
    if (!is_native_library(folded, dll)) continue;
    auto library = library_component(entry, folded);
    if (!library) return std::unexpected(library.error());
    runtime_needs.depends_on.push_back(library->bom_ref);
    bom.components.push_back(std::move(*library));
  }
  bom.dependencies.push_back({std::string(kProgramRef), {std::string(kApplicationFilesRef), std::string(kRuntimeRef)}});
  bom.dependencies.push_back({std::string(kApplicationFilesRef), {}});
  bom.dependencies.push_back(runtime_needs);
  for (const std::string& library : runtime_needs.depends_on) bom.dependencies.push_back({library, {}});
  return {};
}

// One component per distribution (the first of a name and version packed twice), and the edges
// the project's and their own requirements give.
Outcome<void> add_distributions(sbom::BillOfMaterials& bom, const BuildPlan& plan, const BuildOptions& options,
                                const PackedInterpreter* interpreter) {
  const std::vector<PackedDistribution>* packed = &plan.distributions;
  std::vector<python::DistributionMetadata> metadata;
  for (const PackedDistribution& distribution : *packed) metadata.push_back(distribution.metadata);
  python::DependencyGraph graph;
  graph.of_requirers.resize(1);
  graph.of_packed.resize(metadata.size());
  if (interpreter) {
    const auto environment = python::windows_cpython_environment(interpreter->version.major, interpreter->version.minor,
                                                                 interpreter->full_version);
    const python::Requirer project{options.name, options.project_requirements};
    graph = python::packed_dependency_graph(std::span(&project, 1), metadata, environment);
  }
  std::vector<std::string> refs;
  for (const PackedDistribution& distribution : *packed) {
    refs.push_back(sbom::pypi_purl(distribution.metadata.name, distribution.metadata.version));
  }
  auto refs_of = [&](const std::vector<std::size_t>& indices) {
    std::vector<std::string> out;
    for (std::size_t index : indices) {
      if (std::find(out.begin(), out.end(), refs[index]) == out.end()) out.push_back(refs[index]);
    }
    return out;
  };
  for (const std::string& ref : refs_of(graph.of_requirers[0])) bom.dependencies.front().depends_on.push_back(ref);
  std::vector<std::string> listed;
  for (std::size_t i = 0; i < packed->size(); ++i) {
    if (std::find(listed.begin(), listed.end(), refs[i]) != listed.end()) continue;
    listed.push_back(refs[i]);
    bom.components.push_back(distribution_component((*packed)[i]));
    bom.dependencies.push_back({refs[i], refs_of(graph.of_packed[i])});
  }
  return {};
}

}  // namespace

Outcome<std::string> make_bill_of_materials(const BuildPlan& plan, const BuildOptions& options) {
  auto checked = check_sbom_path(plan, options);
  if (!checked) return std::unexpected(checked.error());
  auto timestamp = source_date_epoch();
  if (!timestamp) return std::unexpected(timestamp.error());
  const PackedInterpreter* known = plan.interpreter ? &*plan.interpreter : nullptr;
  sbom::BillOfMaterials bom;
  bom.tool_version = KOVRA_VERSION;
  bom.timestamp = *timestamp;
  auto parts = add_program_parts(bom, plan, options, known);
  if (!parts) return std::unexpected(parts.error());
  auto distributions = add_distributions(bom, plan, options, known);
  if (!distributions) return std::unexpected(distributions.error());
  return sbom::cyclonedx_json(bom);
}

void store_bill_of_materials(LauncherImage& launcher, std::string_view document) {
  if (!launcher.resources) return;
  pe::ResourceId name;
  name.named = true;
  name.text = utf8_to_utf16(kBillOfMaterialsResourceName);
  pe::put_resource(*launcher.resources, {pe::ResourceId::of(pe::kRawDataType), std::move(name), 0, 0,
                                         writer::deflate_raw(writer::as_bytes(document), 9)});
}

Outcome<void> write_bill_of_materials(const fs::path& path, std::string_view document) {
  std::error_code error;
  const fs::path folder = path.parent_path();
  if (!folder.empty()) fs::create_directories(folder, error);
  if (error) return failure("cannot make the folder of --sbom " + shown_path(path) + ": " + error.message());
  fs::path temporary = path;
  temporary += ".kovra-pack-" + std::to_string(process_id()) + ".tmp";
  fs::remove(temporary, error);
  auto file = create_new_file(temporary, false);
  if (!file) return failure("cannot write --sbom " + shown_path(path) + ": " + file.error().message);
  bool wrote = std::fwrite(document.data(), 1, document.size(), *file) == document.size();
  wrote = flush_to_disk(*file).has_value() && wrote;
  wrote = std::fclose(*file) == 0 && wrote;
  auto renamed = wrote ? replace_file(temporary, path) : Outcome<void>(failure(errno_text()));
  if (!renamed) {
    fs::remove(temporary, error);
    return failure("cannot write --sbom " + shown_path(path) + ": " + renamed.error().message);
  }
  return {};
}

}  // namespace kovra::pack
