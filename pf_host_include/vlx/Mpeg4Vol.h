// What an MPEG-4 part 2 video object layer (VOL) header says of its stream:
// the picture size and, when the stream has a fixed frame rate, that rate.
// The muxer, the framework stand-in and vlx-mp4 read the stream's own header
// rather than trust a size or rate they are told.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vlx::mpeg4 {

struct VolHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t timeIncrementResolution = 0;  // ticks a second
  uint32_t fixedVopTimeIncrement = 0;    // ticks a picture; 0 when the rate is not fixed
  // Pictures a second when the header fixes the rate, else 0.
  double FrameRate() const {
    return fixedVopTimeIncrement != 0 ? static_cast<double>(timeIncrementResolution) / fixedVopTimeIncrement : 0.0;
  }
  // The rate the header fixes, else the one its clock implies for the two
  // rates of the proxy road (encoders give 29.97 fps a clock of 30000 ticks
  // and 25 fps one of 25); 0 when it says neither.
  double ProxyFrameRate() const {
    if (fixedVopTimeIncrement != 0) return FrameRate();
    if (timeIncrementResolution == 25 || timeIncrementResolution == 50) return 25.0;
    if (timeIncrementResolution == 30000 || timeIncrementResolution == 60000) return 30000.0 / 1001;
    return 0.0;
  }
};

// Reads a bit string most significant bit first. Bits past the end read as
// zero and mark the reader overrun, so a caller checks once at the end.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  uint32_t Read(int bits) {
    uint32_t v = 0;
    for (int i = 0; i < bits; ++i) {
      const size_t byte = m_pos >> 3;
      const uint32_t bit = byte < m_size ? (m_data[byte] >> (7 - (m_pos & 7))) & 1u : 0u;
      if (byte >= m_size) m_overrun = true;
      v = (v << 1) | bit;
      ++m_pos;
    }
    return v;
  }
  bool Overrun() const { return m_overrun; }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
  bool m_overrun = false;
};

// Reads a rectangular VOL header from the bytes after its start code.
inline bool ReadVolHeader(const uint8_t* p, size_t n, VolHeader* out) {
  BitReader r(p, n);
  r.Read(1);  // random_accessible_vol
  r.Read(8);  // video_object_type_indication
  uint32_t verid = 1;
  if (r.Read(1)) {  // is_object_layer_identifier
    verid = r.Read(4);
    r.Read(3);
  }
  if (r.Read(4) == 0xF) r.Read(16);  // extended pixel aspect ratio
  if (r.Read(1)) {                    // vol_control_parameters
    r.Read(3);
    if (r.Read(1)) r.Read(79);  // vbv parameters
  }
  const uint32_t shape = r.Read(2);
  if (shape == 3 && verid != 1) r.Read(4);
  r.Read(1);
  VolHeader h;
  h.timeIncrementResolution = r.Read(16);
  r.Read(1);
  if (r.Read(1)) {  // fixed_vop_rate
    int bits = 1;
    while ((1u << bits) < h.timeIncrementResolution) ++bits;
    h.fixedVopTimeIncrement = r.Read(bits);
  }
  if (shape != 0) return false;  // only rectangular pictures are proxy video
  r.Read(1);
  h.width = r.Read(13);
  r.Read(1);
  h.height = r.Read(13);
  if (r.Overrun() || h.width == 0 || h.height == 0 || h.timeIncrementResolution == 0) return false;
  *out = h;
  return true;
}

// The first readable VOL header in a decoder configuration (VOS, VO and VOL headers).
inline bool FindVolHeader(const uint8_t* config, size_t n, VolHeader* out) {
  for (size_t i = 0; i + 4 <= n; ++i) {
    if (config[i] == 0 && config[i + 1] == 0 && config[i + 2] == 1 && config[i + 3] >= 0x20 && config[i + 3] <= 0x2F) {
      return ReadVolHeader(config + i + 4, n - i - 4, out);
    }
  }
  return false;
}

}  // namespace vlx::mpeg4
