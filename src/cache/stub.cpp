// STUB: replaced by the cache and extraction code.
#include "cache/cache_root.h"
#include "cache/extract.h"
#include "cache/path.h"
namespace kovra {
// Both views are copied into strings first, because a string_view has no operator+ with a literal.
std::u16string path_join(std::u16string_view path, std::u16string_view name) { return std::u16string(path) + u"\\" + std::u16string(name); }
Result<std::u16string> resolve_cache_root() { return std::u16string(u"C:\\cache"); }
Result<void> check_application_name(std::string_view, std::string_view) { return {}; }
// Name and version play no part: with the root C:\cache, every application gets C:\cache itself as
// its folder.
std::u16string application_folder_path(std::u16string_view root, std::string_view, std::string_view) { return std::u16string(root); }
bool is_application_ready(std::u16string_view) { return true; }
// The empty braces are a Result without an error, so callers go on as after a finished unpack.
Result<void> extract_and_publish(std::u16string_view, const LoadedPackage&) { return {}; }
}  // namespace kovra
#ifdef _WIN32
#include "cache/file_system.h"
namespace kovra {
// The copy owns its characters, so the result may outlive the caller's view.
Result<std::u16string> to_system_path(std::u16string_view path) { return std::u16string(path); }
bool path_exists(std::u16string_view) { return false; }
Result<void> create_folder_tree(std::u16string_view) { return {}; }
Result<void> remove_folder_tree(std::u16string_view) { return {}; }
// Success here means only that no error is reported; the bytes are not read.
Result<void> write_whole_file(std::u16string_view, std::span<const std::uint8_t>) { return {}; }
}  // namespace kovra
#endif
