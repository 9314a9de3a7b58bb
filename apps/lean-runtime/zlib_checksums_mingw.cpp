// The launchers decode raw DEFLATE only: no zlib or gzip wrapper, so no checksum. zlib's inflate
// still refers to its CRC-32 and Adler-32 routines for the wrappers, which would link their
// tables (about 15 KiB); these stand in for them and are never called with window bits < 0.
#include <cstdlib>

#include <zlib.h>

extern "C" {
uLong ZEXPORT crc32(uLong, const Bytef*, uInt) { std::abort(); }
uLong ZEXPORT adler32(uLong, const Bytef*, uInt) { std::abort(); }
}
