// STUB: replaced by the package reader.
#include "package/package.h"
namespace kovra {
Result<LoadedPackage> load_package(std::u16string_view) { return fail(IoError::with_message(ErrorKind::InvalidData, texts::kNoPayload)); }
}  // namespace kovra
