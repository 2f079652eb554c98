// The one part of zlib the platform uses, the CRC-32 of the driver file's
// integrity check, for the web page's build, which has no zlib: the same
// polynomial (0xEDB88320, reflected), the same start and final inversion,
// so that crc32(crc32(0, Z_NULL, 0), data, n) is zlib's value.
#pragma once

#include <cstddef>
#include <cstdint>

using uLong = unsigned long;
using uInt = unsigned int;
using Bytef = unsigned char;
#define Z_NULL nullptr

inline uLong crc32(uLong crc, const Bytef *data, uInt length) {
  if (data == nullptr) return 0;
  uint32_t c = static_cast<uint32_t>(crc) ^ 0xFFFFFFFFu;
  for (uInt i = 0; i < length; ++i) {
    c ^= data[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c ^ 0xFFFFFFFFu;
}
