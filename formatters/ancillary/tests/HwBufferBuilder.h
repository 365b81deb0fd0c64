// Builds capture-hardware ancillary word buffers segment by segment, as the
// hardware lays them out: header 1, header 2, payload, trailer; fields ended
// by an end-of-field word.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace anctest {

enum SegmentType { kAnc = 0, kCaption = 1, kSubtitle = 2, kVbi = 3 };

inline uint16_t ParityWord(unsigned v) {
  unsigned ones = __builtin_popcount(v & 0xFF);
  unsigned p8 = ones & 1;
  return static_cast<uint16_t>((v & 0xFF) | (p8 << 8) | ((p8 ^ 1) << 9));
}

// A SMPTE 291 packet: DID, SDID, DC, user words (with parity) and checksum.
inline std::vector<uint16_t> Smpte291(uint8_t did, uint8_t sdid, const std::vector<uint8_t>& user) {
  std::vector<uint16_t> w = {ParityWord(did), ParityWord(sdid), ParityWord(static_cast<unsigned>(user.size()))};
  for (uint8_t b : user) w.push_back(ParityWord(b));
  unsigned sum = 0;
  for (uint16_t x : w) sum += x & 0x1FF;
  sum &= 0x1FF;
  w.push_back(static_cast<uint16_t>(sum | ((~sum & 0x100) << 1)));
  return w;
}

// Adds the odd parity bit 7 that CEA-608 bytes carry.
inline uint8_t Cea608(uint8_t c) {
  c &= 0x7F;
  return (__builtin_popcount(c) & 1) ? c : static_cast<uint8_t>(c | 0x80);
}

class HwBufferBuilder {
 public:
  // flagged: header 1 bit 1 clear.
  HwBufferBuilder& Anc(unsigned line, const std::vector<uint16_t>& packet, bool flagged = false) {
    Header(kAnc, line, flagged, false);
    words_.insert(words_.end(), packet.begin(), packet.end());
    words_.push_back(0x9000);
    return *this;
  }
  HwBufferBuilder& Vbi(unsigned line, uint16_t seed, bool vbiFlag = false) {
    Header(kVbi, line, false, vbiFlag);
    for (unsigned k = 0; k < 360; ++k) words_.push_back(static_cast<uint16_t>((seed + k * 3) & 0x3FF));
    words_.push_back(0x9000);
    return *this;
  }
  // Pairs as two bytes each (first byte in the low half); valid bits 4 and 5.
  HwBufferBuilder& Caption(unsigned line, uint8_t a0, uint8_t a1, uint8_t b0, uint8_t b1, bool aValid = true,
                           bool bValid = false) {
    Header(kCaption, line, false, false);
    words_.push_back(static_cast<uint16_t>(a0 | a1 << 8));
    words_.push_back(static_cast<uint16_t>(b0 | b1 << 8));
    words_.push_back(static_cast<uint16_t>(0x9000 | (aValid ? 0x10 : 0) | (bValid ? 0x20 : 0)));
    return *this;
  }
  // 42 teletext bytes.
  HwBufferBuilder& Subtitle(unsigned line, uint8_t seed) {
    Header(kSubtitle, line, false, false);
    for (unsigned k = 0; k < 21; ++k) {
      uint8_t lo = static_cast<uint8_t>(seed + 2 * k), hi = static_cast<uint8_t>(seed + 2 * k + 1);
      words_.push_back(static_cast<uint16_t>(lo | hi << 8));
    }
    words_.push_back(0x9000);
    return *this;
  }
  HwBufferBuilder& EndField() {
    words_.push_back(0xF800);
    return *this;
  }
  HwBufferBuilder& Raw(std::initializer_list<uint16_t> w) {
    words_.insert(words_.end(), w);
    return *this;
  }
  const std::vector<uint16_t>& Words() const { return words_; }
  unsigned Bytes() const { return static_cast<unsigned>(words_.size() * 2); }
  const void* Data() const { return words_.data(); }

 private:
  void Header(int type, unsigned line, bool flagged, bool vbiFlag) {
    words_.push_back(static_cast<uint16_t>(0x8000 | (type << 4) | (flagged ? 0 : 2) | (vbiFlag ? 0x100 : 0)));
    words_.push_back(static_cast<uint16_t>(0x8800 | (line & 0x7FF)));
  }
  std::vector<uint16_t> words_;
};

}  // namespace anctest
