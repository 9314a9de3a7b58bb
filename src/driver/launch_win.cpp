// The launch sequence: own path, package, application folder, unpacking, interpreter, exit.
#include <windows.h>

#include <memory>
#include <string>

#include "base/unicode.h"
#include "cache/application_record.h"
#include "cache/cache_root.h"
#include "cache/extract.h"
#include "cache/old_versions.h"
#include "driver/launch.h"
#include "package/package.h"
#include "package/package_rules.h"
#include "package/program_settings.h"
#include "report/error_text.h"
#include "report/fatal_report.h"
#include "report/messages.h"
#include "report/sign_of_life.h"
#include "run/run_interpreter.h"

namespace kovra {
namespace {

// Asks again with a larger buffer until the whole path fits; nothing on failure.
bool own_path(std::u16string& path) {
  std::u16string buffer(260, u'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, reinterpret_cast<wchar_t*>(buffer.data()),
                                      static_cast<DWORD>(buffer.size()));
    if (length == 0) return false;
    if (length < buffer.size()) {
      buffer.resize(length);
      path = std::move(buffer);
      return true;
    }
    if (buffer.size() >= 0x8000 * 2) return false;  // past any path Windows can hold
    buffer.resize(buffer.size() * 2);
  }
}

// The cache's upkeep as work beside the child's wait.
class UpkeepBesideChild final : public ChildWatch {
 public:
  explicit UpkeepBesideChild(std::unique_ptr<CacheUpkeep> upkeep) : upkeep_(std::move(upkeep)) {}
  void child_started() override {
    if (upkeep_) upkeep_->begin();
  }
  void child_ended(std::optional<std::uint32_t> status) override {
    if (upkeep_) upkeep_->end(status);
  }

 private:
  std::unique_ptr<CacheUpkeep> upkeep_;
};

// The application made ready. The package lives only in here: the launcher file and every buffer read from
// it are let go before the interpreter starts, so a running application holds none of them.
struct ReadyApplication {
  std::u16string folder;
  std::string entry_script;
  std::string name;
  FolderHold hold;  // kept while the application runs, so that no remover takes the folder
  std::unique_ptr<CacheUpkeep> upkeep;  // for a program with settings
};

// A ready folder of this build with its start files is used as it is; anything else is
// unpacked by the ordinary path, once per start: a second failure is the interpreter's own. The
// folder is held from the moment it is found ready to the child's end, so what runs is always
// this build's, or the start ends with the in-use report.
ReadyApplication ready_application(const std::u16string& self, const LauncherBuild& build,
                                   const Result<ProgramSettings>& settings) {
  if (!settings) fatal_report(format_message(templates::kPackageUnread, {error_text(settings.error())}));
  auto package = open_package(self, settings->fingerprint.has_value());
  if (!package) {
    fatal_report(with_hint(format_message(templates::kPackageUnread, {error_text(package.error())}), package.error()));
  }
  report_package_name(package->app_name);

  // The folder's name and root have no message of their own: their rare failures read as the
  // folder that could not be made.
  auto named = check_application_name(package->app_name, package->app_version);
  auto cache_root = named ? resolve_cache_root() : fail(named.error());
  if (!cache_root) {
    std::u16string name = application_folder_path(u"", package->app_name, package->app_version);
    fatal_report(format_message(templates::kNotUnpacked, {path_text(name), error_text(cache_root.error())}));
  }
  ReadyApplication ready;
  ready.folder = application_folder_path(*cache_root, package->app_name, package->app_version);
  // Settings changed since the build are a damaged program, whatever the folder holds.
  if (settings->damaged) {
    IoError damaged = IoError::with_message(ErrorKind::InvalidData, texts::kPayloadCorrupted);
    fatal_report(with_hint(format_message(templates::kNotUnpacked, {path_text(ready.folder), error_text(damaged)}), damaged));
  }

  FolderExpectation expectation = folder_expectation(*settings, *package, build.interpreter_name);
  FolderFinding finding = examine_application_folder(ready.folder, expectation);
  auto upkeep = std::make_unique<CacheUpkeep>();
  UpkeepWork& work = upkeep->work;
  work.cache_root = *cache_root;
  work.own_folder = ready.folder;
  work.app_name = package->app_name;
  work.sweep = !settings->keep_old_versions;
  if (finding.state == FolderState::Ready) {
    // Only a fingerprint tells that the launcher file still holds the folder's build.
    if (settings->fingerprint) {
      work.own_path = self;
      work.fingerprint = *settings->fingerprint;
    }
  } else {
    // Lives until the child has started (run_interpreter takes the sign of life down).
    static UnpackProgress progress;
    begin_sign_of_life(package->app_name, progress.done, package->source ? package->source->size() : 0);
    finding.hold = FolderHold();  // an incomplete folder of this build is replaced, not held
    bool cache_root_refused = false;
    auto extracted = extract_and_publish(ready.folder, *package, expectation, &progress, &cache_root_refused);
    sign_of_life_unpacked();
    if (!extracted) {
      std::string message = with_hint(
          format_message(templates::kNotUnpacked, {path_text(ready.folder), error_text(extracted.error())}),
          extracted.error());
      fatal_report(cache_root_refused ? with_cache_root_hint(std::move(message), path_text(*cache_root)) : message);
    }
    finding = std::move(*extracted);
    if (expectation.record) {
      tag_cache_root(*cache_root);
    }
    work.cold = true;
  }
  ready.hold = std::move(finding.hold);
  // A program without settings is handled as it always was: no record names its folders.
  if (expectation.record && (work.sweep || !work.own_path.empty())) ready.upkeep = std::move(upkeep);
  ready.entry_script = std::move(package->entry_script);
  ready.name = std::move(package->app_name);
  return ready;
}

// The language first, so that every text this start shows is in it.
void use_programs_language(const Result<ProgramSettings>& settings) {
  if (!settings || settings->messages.empty()) return;
  if (const MessageLanguage* language = chosen_language(settings->messages, user_display_language())) {
    use_message_language(*language);
  }
}

}  // namespace

void launch(const LauncherBuild& build) {
  auto settings = read_own_settings();
  use_programs_language(settings);
  std::u16string self;
  if (!own_path(self)) fatal_report(in_language(templates::kOwnPathMissing));
  ReadyApplication application = ready_application(self, build, settings);
  report_package_name(application.name);  // moved out of the package, which is gone
  UpkeepBesideChild beside(std::move(application.upkeep));
  run_interpreter(application.folder, application.entry_script, self, build.interpreter_name, application.name,
                  &beside);
}

}  // namespace kovra
