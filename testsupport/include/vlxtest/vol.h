// An MPEG-4 part 2 decoder configuration (VOS, VO and VOL headers) for a
// picture size and rate, for tests of what reads the stream's own header.
#pragma once

#include <cstdint>
#include <vector>

namespace vlxtest {

inline std::vector<uint8_t> VolConfig(uint32_t width, uint32_t height, uint32_t resolution, uint32_t fixedIncrement) {
  std::vector<uint8_t> out = {0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB5, 0x09, 0x00, 0x00, 0x01, 0x00,
                              0x00, 0x00, 0x01, 0x20};
  uint32_t acc = 0;
  int used = 0;
  auto put = [&](uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      acc = (acc << 1) | ((value >> i) & 1u);
      if (++used == 8) {
        out.push_back(static_cast<uint8_t>(acc));
        acc = 0;
        used = 0;
      }
    }
  };
  put(0, 1);   // random_accessible_vol
  put(1, 8);   // simple object type
  put(0, 1);   // no object layer identifier
  put(1, 4);   // square pixels
  put(0, 1);   // no control parameters
  put(0, 2);   // rectangular
  put(1, 1);   // marker
  put(resolution, 16);
  put(1, 1);   // marker
  put(fixedIncrement != 0 ? 1 : 0, 1);
  if (fixedIncrement != 0) {
    int bits = 1;
    while ((1u << bits) < resolution) ++bits;
    put(fixedIncrement, bits);
  }
  put(1, 1);
  put(width, 13);
  put(1, 1);
  put(height, 13);
  put(1, 1);
  put(0, 1);  // not interlaced
  put(1, 1);  // OBMC disabled
  while (used != 0) put(0, 1);
  return out;
}

}  // namespace vlxtest
