// STUB: replaced by the package reader.
#include "package/package.h"
namespace kovra {
Result<LoadedPackage> decode_payload(ByteBuffer) { return fail(IoError::with_message(ErrorKind::InvalidData, texts::kPayloadDamaged)); }
}  // namespace kovra
