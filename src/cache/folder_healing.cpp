// Finding the entries a ready folder lacks, and writing them back without touching anything else.
#include "cache/folder_healing.h"

#include "base/unicode.h"
#include "cache/application_record.h"
#include "cache/extract.h"
#include "cache/file_system.h"
#include "cache/path.h"
#include "cache/unpack_entries.h"
#include "package/package.h"
#include "package/package_rules.h"

namespace kovra {
namespace {

enum class Pass {
  Look,   // true at the first entry the folder lacks
  Hash,   // reads the payload whole: true when its fingerprint is the one given
  Write,  // writes back every entry the folder lacks: true when all went well
};

// A damaged file (or folder) is renamed aside, the restored copy renamed in, and the damaged
// one deleted. One that cannot be renamed (held open, or a DLL a running instance has loaded)
// stays for a later start, and so does the copy's place: it goes.
void replace_damaged(const std::u16string& target, const std::u16string& staged, bool folder) {
  const std::u16string aside = staged + u".sil";
  if (!move_path(target, aside)) {
    (void)remove_file(staged);
    return;
  }
  if (!move_path(staged, target)) {
    (void)move_path(aside, target);
    (void)remove_file(staged);
    return;
  }
  if (folder) {
    (void)remove_folder_tree(aside);
  } else {
    (void)remove_file(aside);
  }
}

// One walk over the entry records, which the three passes share; a record that cannot be read
// or a refused path ends it with false.
bool walk_entries(std::u16string_view own_path, std::u16string_view folder, Pass pass, const std::atomic<bool>& stop,
                  const Fingerprint* fingerprint = nullptr, std::uint32_t process_id = 0) {
  auto package = open_package(own_path, pass == Pass::Hash);
  if (!package) return false;
  PayloadCursor cursor = package->cursor;
  std::u16string last_parent;
  for (std::uint32_t i = 0; i < package->entry_count; ++i) {
    auto entry = read_next_entry(*package->source, cursor);
    if (stop.load() || !entry || !check_entry_path(entry->path)) return false;
    if (pass == Pass::Hash) continue;
    const std::u16string target = path_join(folder, utf8_to_utf16(entry->path));
    const PathFacts facts = path_facts(target);
    // A guarded file is also damaged when its size differs or a folder stands in its place;
    // any other file that exists is the application's business.
    const bool damaged = facts.exists && is_guarded_entry(entry->path, package->entry_script) &&
                         (facts.folder || facts.size != entry->content_size);
    if (facts.exists && !damaged) continue;
    if (pass == Pass::Look) return true;
    // Written under a name of this process and renamed: a file at its path is always whole, and
    // one that came back meanwhile (another launcher's restoration) is not replaced; the copy
    // that lost goes.
    const std::u16string staged = staging_folder_path(target, process_id);
    // A restoration killed while it wrote this entry left its copy beside it, under its id.
    remove_leftovers_of_gone_processes(std::u16string_view(staged).substr(0, staged.rfind(u'-') + 1));
    if (!unpack_entry(staged, *package->source, *entry, last_parent)) return false;
    if (damaged) {
      replace_damaged(target, staged, facts.folder);
    } else if (!move_path(staged, target)) {
      (void)remove_file(staged);
    }
  }
  if (pass != Pass::Hash) return pass == Pass::Write;
  auto found = package->source->fingerprint_through(cursor);
  return found && *found == *fingerprint;
}

}  // namespace

bool lacks_entries(std::u16string_view own_path, std::u16string_view folder, const std::atomic<bool>& stop) {
  return walk_entries(own_path, folder, Pass::Look, stop);
}

bool restore_missing_entries(std::u16string_view own_path, std::u16string_view folder, const Fingerprint& fingerprint,
                             std::uint32_t process_id, const std::atomic<bool>& stop) {
  return walk_entries(own_path, folder, Pass::Hash, stop, &fingerprint) &&
         walk_entries(own_path, folder, Pass::Write, stop, nullptr, process_id);
}

}  // namespace kovra
