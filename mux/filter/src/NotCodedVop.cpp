// A not-coded MPEG-4 P-VOP in place of a lost frame: decoders repeat the
// previous picture, so the time line stays whole.
#include "NotCodedVop.h"

#include "vlx/Mpeg4Vol.h"

namespace vlx::mux {

namespace {

class BitWriter {
 public:
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (m_bit == 0) m_out.push_back(0);
      if ((value >> i) & 1u) m_out.back() |= static_cast<uint8_t>(0x80 >> m_bit);
      m_bit = (m_bit + 1) % 8;
    }
  }
  // next_start_code(): a zero bit, then ones up to the byte boundary.
  void Stuff() {
    Put(0, 1);
    while (m_bit != 0) Put(1, 1);
  }
  std::vector<uint8_t> Take() { return std::move(m_out); }

 private:
  std::vector<uint8_t> m_out;
  int m_bit = 0;
};

// vop_time_increment_resolution of the first VOL header, 0 when none is readable.
uint32_t TimeIncrementResolution(const uint8_t* config, size_t length) {
  for (size_t i = 0; i + 4 < length; ++i) {
    if (config[i] != 0 || config[i + 1] != 0 || config[i + 2] != 1 || (config[i + 3] & 0xF0) != 0x20) continue;
    vlx::mpeg4::BitReader r(config + i + 4, length - i - 4);
    r.Read(1);  // random_accessible_vol
    r.Read(8);  // video_object_type_indication
    if (r.Read(1) != 0) r.Read(7);  // verid, priority
    if (r.Read(4) == 15) r.Read(16);  // extended pixel aspect ratio
    if (r.Read(1) != 0) {  // vol_control_parameters
      r.Read(3);  // chroma_format, low_delay
      if (r.Read(1) != 0) r.Read(79);  // vbv parameters
    }
    if (r.Read(2) != 0) return 0;  // only rectangular layers
    r.Read(1);  // marker
    const uint32_t resolution = r.Read(16);
    return r.Overrun() ? 0 : resolution;
  }
  return 0;
}

}  // namespace

std::vector<uint8_t> NotCodedVop(const uint8_t* config, size_t length) {
  const uint32_t resolution = config != nullptr ? TimeIncrementResolution(config, length) : 0;
  if (resolution == 0) return {};
  int bits = 1;
  while ((1u << bits) < resolution) ++bits;
  BitWriter w;
  w.Put(0x000001B6, 32);
  w.Put(1, 2);     // vop_coding_type: P
  w.Put(0, 1);     // modulo_time_base
  w.Put(1, 1);     // marker
  w.Put(0, bits);  // vop_time_increment (the container carries the time)
  w.Put(1, 1);     // marker
  w.Put(0, 1);     // vop_coded
  w.Stuff();
  return w.Take();
}

}  // namespace vlx::mux
