// Building the resources from the options: the icon's images and group, the version block, the
// manifest; then the launcher's resource section is written anew with them.
#include "output/resource_step.h"

#include "base/unicode.h"
#include "package/pe_image.h"
#include "pe-image/icon_file.h"
#include "pe-image/manifest.h"
#include "pe-image/resource_section.h"
#include "platform/file_io.h"
#include "platform/platform.h"

namespace kovra::pack {
namespace {

constexpr std::uint16_t kFirstResource = 1;  // the group icon Explorer shows, and the version block

Outcome<void> add_icon(pe::ResourceTree& tree, const std::string& file) {
  auto bytes = read_whole_file(path_from_utf8(file));
  if (!bytes) return failure("icon " + bytes.error().message);
  const std::string icon = "icon " + shown_path(path_from_utf8(file));
  auto images = pe::read_icon_file(*bytes);
  if (!images) return failure(icon + " " + images.error());
  if (images->size() > 0xffff - kFirstResource) return failure(icon + " holds too many images");
  // The template's own icons go: the first group is the one Explorer shows, and ids must not clash.
  pe::remove_type(tree, pe::kIconType);
  pe::remove_type(tree, pe::kGroupIconType);
  // The group first: it records each image's size.
  pe::put_resource(tree, {pe::ResourceId::of(pe::kGroupIconType), pe::ResourceId::of(kFirstResource), pe::kUsEnglish, 0,
                          pe::group_icon_data(*images, kFirstResource)});
  for (std::size_t i = 0; i < images->size(); ++i) {
    pe::put_resource(tree, {pe::ResourceId::of(pe::kIconType), pe::ResourceId::of(static_cast<std::uint16_t>(kFirstResource + i)),
                            pe::kUsEnglish, 0, std::move((*images)[i].data)});
  }
  return {};
}

// The manifest's bytes: a given file checked whole, or the launcher's own with the level changed.
Outcome<std::string> manifest_text(const pe::ResourceTree& tree, const ResourceOptions& r, const LauncherImage& launcher) {
  if (r.manifest) {
    auto bytes = read_whole_file(path_from_utf8(*r.manifest));
    if (!bytes) return failure("manifest " + bytes.error().message);
    std::string text(bytes->begin(), bytes->end());
    auto checked = pe::check_manifest(text);
    if (!checked) return failure("manifest " + shown_path(path_from_utf8(*r.manifest)) + " " + checked.error());
    return text;
  }
  for (const pe::Resource& resource : tree) {
    if (resource.type != pe::ResourceId::of(pe::kManifestType)) continue;
    auto changed = pe::with_execution_level(std::string(resource.data.begin(), resource.data.end()), "requireAdministrator");
    if (!changed) return launcher.refuse(": its manifest " + changed.error());
    return *changed;
  }
  return launcher.refuse("has no manifest to ask for administrator rights (give one with --manifest)");
}

Outcome<void> put_manifest(pe::ResourceTree& tree, const ResourceOptions& r, const LauncherImage& launcher) {
  auto text = manifest_text(tree, r, launcher);
  if (!text) return std::unexpected(text.error());
  std::uint32_t language = pe::kUsEnglish;
  for (const pe::Resource& resource : tree) {
    if (resource.type == pe::ResourceId::of(pe::kManifestType)) language = resource.language;
  }
  pe::remove_type(tree, pe::kManifestType);
  pe::put_resource(tree, {pe::ResourceId::of(pe::kManifestType), pe::ResourceId::of(kFirstResource), language, 0,
                          std::vector<std::uint8_t>(text->begin(), text->end())});
  return {};
}

// Language neutral, so that the launcher's lookup finds it under any user language.
void put_settings(pe::ResourceTree& tree, const ProgramSettings& settings) {
  const std::string text = checked_program_settings_text(settings);
  pe::ResourceId name;
  name.named = true;
  name.text = utf8_to_utf16(kSettingsResourceName);
  pe::put_resource(tree, {pe::ResourceId::of(pe::kRawDataType), std::move(name), 0, 0,
                          std::vector<std::uint8_t>(text.begin(), text.end())});
}

}  // namespace

Outcome<void> prepare_resources(LauncherImage& launcher, const BuildOptions& options, const ResourcePlan& plan) {
  const ResourceOptions& r = options.resources;
  // Bytes that are no PE image at all (a stand-in for a launcher) have no place for settings.
  if (!launcher.pe) return r.any() ? launcher.refuse("is not a PE image") : Outcome<void>{};
  auto tree = pe::read_image_resources(launcher.bytes, *launcher.pe);
  if (!tree) {
    if (r.any()) return launcher.refuse(tree.error());
    launcher.unreadable = tree.error();
    return {};
  }
  if (r.icon) {
    auto added = add_icon(*tree, *r.icon);
    if (!added) return added;
  }
  if (plan.version_data) {
    // As for icons and the manifest: a block of the template's own in any language would stay
    // beside ours, and Windows would choose between them by the user's language.
    pe::remove_type(*tree, pe::kVersionType);
    pe::put_resource(*tree, {pe::ResourceId::of(pe::kVersionType), pe::ResourceId::of(kFirstResource), pe::kUsEnglish, 0,
                             *plan.version_data});
  }
  if (r.manifest || r.require_admin) {
    auto put = put_manifest(*tree, r, launcher);
    if (!put) return put;
  }
  launcher.resources = std::move(*tree);
  return {};
}

Outcome<void> write_resources(LauncherImage& launcher, const BuildOptions& options, const ProgramSettings& settings,
                              std::vector<std::string>& notes) {
  auto unchanged = [&](const std::string& why) -> Outcome<void> {
    if (options.resources.any()) return launcher.refuse(why);
    notes.push_back(launcher.label + " " + why + ": the program carries no settings, so no fingerprint");
    return {};
  };
  if (!launcher.resources) return launcher.unreadable.empty() ? Outcome<void>{} : unchanged(launcher.unreadable);
  put_settings(*launcher.resources, settings);
  auto written = pe::write_image_resources(launcher.bytes, *launcher.pe, *launcher.resources);
  if (!written) return unchanged(written.error());
  launcher.bytes = std::move(*written);
  return {};
}

}  // namespace kovra::pack
