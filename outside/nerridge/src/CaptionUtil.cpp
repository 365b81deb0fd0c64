// Parity words, the caption distribution packet template and its checksums.
#include <array>

#include "nerridge/Nerridge.h"

namespace {

constexpr uint16_t ParityWord(unsigned v) {
  unsigned ones = 0;
  for (unsigned b = v; b != 0; b >>= 1) ones += b & 1;
  unsigned p8 = ones & 1;  // makes the count of ones in bits 0-8 even
  return static_cast<uint16_t>(v | (p8 << 8) | ((p8 ^ 1) << 9));
}

constexpr std::array<uint16_t, 256> MakeParityTable() {
  std::array<uint16_t, 256> t{};
  for (unsigned v = 0; v < 256; ++v) t[v] = ParityWord(v);
  return t;
}

constexpr auto kParity = MakeParityTable();

// cdp_identifier 0x9669, cdp_length 73, frame rate 29.97 (4) with the reserved
// nibble set, flags: ccdata_present, caption_service_active, reserved; the
// sequence counters (words 8-9 and 73-74) and the checksum start at zero.
constexpr std::array<uint16_t, 77> MakeTemplate() {
  std::array<uint16_t, 77> t{};
  t[0] = 0x161;  // DID 0x61
  t[1] = 0x101;  // SDID 0x01
  t[2] = kParity[73];
  t[3] = kParity[0x96];
  t[4] = kParity[0x69];
  t[5] = kParity[73];
  t[6] = kParity[0x4F];
  t[7] = kParity[0x43];
  t[8] = kParity[0];
  t[9] = kParity[0];
  t[10] = kParity[0x72];         // ccdata_id
  t[11] = kParity[0xE0 | 20];    // marker bits and cc_count
  for (int k = 0; k < 20; ++k) {  // cc_valid clear: nothing to show
    t[12 + 3 * k] = kParity[k < 2 ? (k == 0 ? 0xF8 : 0xF9) : 0xFA];
    t[13 + 3 * k] = kParity[k < 2 ? 0x80 : 0x00];
    t[14 + 3 * k] = kParity[k < 2 ? 0x80 : 0x00];
  }
  t[72] = kParity[0x74];  // cdp_footer id
  t[73] = kParity[0];
  t[74] = kParity[0];
  t[75] = kParity[0];  // packet_checksum, per frame
  t[76] = 0x200;       // SMPTE 291 checksum, per frame
  return t;
}

constexpr auto kTemplate = MakeTemplate();

}  // namespace

const uint16_t CaptionUtil::s_parityLookupTable[256] = {
#define P(i) kParity[i]
#define P8(i) P(i), P(i + 1), P(i + 2), P(i + 3), P(i + 4), P(i + 5), P(i + 6), P(i + 7)
#define P64(i) P8(i), P8(i + 8), P8(i + 16), P8(i + 24), P8(i + 32), P8(i + 40), P8(i + 48), P8(i + 56)
    P64(0), P64(64), P64(128), P64(192)
#undef P64
#undef P8
#undef P
};

const uint16_t CaptionUtil::s_708TemplateI[77] = {
#define T(i) kTemplate[i]
#define T7(i) T(i), T(i + 1), T(i + 2), T(i + 3), T(i + 4), T(i + 5), T(i + 6)
    T7(0), T7(7), T7(14), T7(21), T7(28), T7(35), T7(42), T7(49), T7(56), T7(63), T7(70)
#undef T7
#undef T
};

void CaptionUtil::CopyBytesWithParity(uint16_t* dst, const uint8_t* src, unsigned byteCount) {
  for (unsigned k = 0; k < byteCount; ++k) dst[k] = s_parityLookupTable[src[k]];
}

void CaptionUtil::WriteSequenceCounter(uint16_t counter, uint16_t* dst) {
  dst[0] = s_parityLookupTable[counter >> 8];
  dst[1] = s_parityLookupTable[counter & 0xFF];
}

void CaptionUtil::AddCaptionChecksum(uint16_t* first, unsigned count) {
  unsigned sum = 0;
  for (unsigned k = 0; k < count; ++k) sum += first[k] & 0xFF;
  first[count] = s_parityLookupTable[(256 - (sum & 0xFF)) & 0xFF];
}
