// What the options ask of the resources, checked in the first phase: the version block from its
// texts.
#include "plan/resource_plan.h"

#include "base/unicode.h"
#include "command/option_table.h"
#include "pe-image/version_info.h"

namespace kovra::pack {
namespace {

// The output's own file name, after either separator.
std::string file_name_of(std::string_view path) {
  // "out/demo.exe" gives "demo.exe". A path without a separator is returned whole, and one that
  // ends in a separator gives an empty name.
  const std::size_t slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

Outcome<std::vector<std::uint8_t>> version_data(const BuildOptions& options) {
  const ResourceOptions& r = options.resources;
  pe::VersionInfo info;
  // An explicit file version wins over the build's own version, and text that does not parse
  // becomes a default VersionNumbers instead of an error.
  info.file_version = pe::parse_version_numbers(r.file_version.value_or(options.version)).value_or(pe::VersionNumbers{});
  const std::string product = r.product_version.value_or(options.version);
  // A product version that does not parse as numbers falls back to the file version's numbers,
  // while its text still goes unchanged into the ProductVersion string below.
  info.product_version = pe::parse_version_numbers(product).value_or(info.file_version);
  const std::pair<std::u16string_view, std::pair<std::string_view, std::optional<std::string>>> fields[] = {
      {u"CompanyName", {"--company-name", r.company_name}},
      {u"FileDescription", {"--file-description", r.file_description.value_or(options.name)}},
      {u"FileVersion", {"--file-version", pe::version_text(info.file_version)}},
      {u"InternalName", {"--internal-name", r.internal_name.value_or(options.name)}},
      {u"LegalCopyright", {"--copyright", r.copyright}},
      {u"OriginalFilename", {"--original-filename", r.original_filename.value_or(file_name_of(options.output))}},
      {u"ProductName", {"--product-name", r.product_name.value_or(options.name)}},
      {u"ProductVersion", {"--product-version", product}}};
  for (const auto& [key, field] : fields) {
    // An absent text leaves its key out of the block altogether, instead of storing an empty
    // string.
    if (!field.second) continue;
    auto text = checked_version_text(field.first, *field.second);
    if (!text) return std::unexpected(text.error());
    info.strings.emplace_back(key, std::move(*text));
  }
  std::vector<std::uint8_t> data = pe::version_info_data(info);
  // Every block length is 16 bits, the whole block's included.
  if (data.size() > 0xffff) return failure("the version texts are too long");
  return data;
}

}  // namespace

Outcome<ResourcePlan> plan_resources(const BuildOptions& options) {
  ResourcePlan plan;
  // Without a version option the plan's version_data stays disengaged, which differs from an
  // engaged but empty block.
  if (!options.resources.wants_version_info()) return plan;
  auto data = version_data(options);
  if (!data) return std::unexpected(data.error());
  plan.version_data = std::move(*data);
  return plan;
}

}  // namespace kovra::pack
