// zlib's two checksums, small: the launchers inflate raw DEFLATE streams only, which carry no
// checksum, yet zlib's inflate refers to both for the wrapped formats. Defined here, they keep
// zlib's own versions and their 12 KiB of tables out of the launchers; they compute the same
// values, one bit or byte at a time.
#include <zlib.h>

extern "C" uLong crc32(uLong crc, const Bytef* buf, uInt len) {
  if (buf == nullptr) return 0;
  crc = ~crc & 0xFFFFFFFFul;
  for (uInt i = 0; i < len; ++i) {
    crc ^= buf[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320ul & (0ul - (crc & 1)));
  }
  return ~crc & 0xFFFFFFFFul;
}

extern "C" uLong adler32(uLong adler, const Bytef* buf, uInt len) {
  if (buf == nullptr) return 1;
  constexpr uLong kBase = 65521;
  uLong a = adler & 0xFFFF;
  uLong b = (adler >> 16) & 0xFFFF;
  for (uInt i = 0; i < len; ++i) {
    a = (a + buf[i]) % kBase;
    b = (b + a) % kBase;
  }
  return (b << 16) | a;
}
