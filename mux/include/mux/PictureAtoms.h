// Picture-format atoms of QuickTime video: the track apertures (tapt with
// clef, prof, enof) and the sample entry's clean aperture (clap), pixel
// aspect (pasp), colour (colr), field order (fiel) and four-byte terminator,
// chosen per compressor type.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mux/Atom.h"

namespace vlx::mp4 {

class Stsd;

class Tapt : public ContainerBaseAtom {
 public:
  Tapt() : ContainerBaseAtom("tapt") {}
};

// Width and height as 16.16 fixed point.
class ApertureAtom : public BaseAtom {
 public:
  ApertureAtom(std::string_view type, double width, double height);
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override;

 private:
  uint32_t m_width, m_height;
};

class Clef : public ApertureAtom {
 public:
  Clef(double w, double h) : ApertureAtom("clef", w, h) {}
};
class Prof : public ApertureAtom {
 public:
  Prof(double w, double h) : ApertureAtom("prof", w, h) {}
};
class Enof : public ApertureAtom {
 public:
  Enof(double w, double h) : ApertureAtom("enof", w, h) {}
};

class Clap : public BaseAtom {
 public:
  Clap(uint32_t widthN, uint32_t widthD, uint32_t heightN, uint32_t heightD);
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override;

 private:
  uint32_t m_values[8];
};

class Pasp : public BaseAtom {
 public:
  Pasp(uint32_t h = 1, uint32_t v = 1) : BaseAtom("pasp"), m_h(h), m_v(v) { m_bodySize = 8; }
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override;

 private:
  uint32_t m_h, m_v;
};

class Colr : public BaseAtom {
 public:
  Colr(uint16_t primaries, uint16_t transfer, uint16_t matrix);
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override;

 private:
  uint16_t m_primaries, m_transfer, m_matrix;
};
class ColrHD : public Colr {
 public:
  ColrHD() : Colr(1, 1, 1) {}
};
class ColrDvSD : public Colr {
 public:
  explicit ColrDvSD(bool ntsc) : Colr(ntsc ? 6 : 5, 1, 6) {}
};

class Fiel : public BaseAtom {
 public:
  explicit Fiel(bool interlaced) : BaseAtom("fiel"), m_count(interlaced ? 2 : 1), m_order(interlaced ? 9 : 0) {
    m_bodySize = 2;
  }
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override;

 private:
  uint8_t m_count, m_order;
};

// Four zero bytes without a header: ends the sample entry's extensions.
class SpacerAtom : public BaseAtom {
 public:
  SpacerAtom() : BaseAtom("") {}
  uint64_t WriteBody(uint64_t position, uint8_t* buffer) override { return 0; }
  uint64_t Write(uint64_t position, uint8_t* buffer) override;
  uint64_t GetSize() const override { return 4; }
  uint64_t GetHeaderSize() const override { return 4; }
};

struct PictureFormat {
  std::string compressorType;
  std::wstring aspect;  // "3x4" or "9x16"
  int standard = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The tapt of a broadcast video track, or null (also after a bad DV aspect).
std::unique_ptr<BaseAtom> CreateApertureAtoms(const PictureFormat& format);
// Adds clap, pasp, colr, fiel and the terminator to a QuickTime video sample
// entry; returns true when the compressor type has them (HDV and XDCAM entries
// then also take temporal quality 512).
bool AddPictureAtoms(const PictureFormat& format, Stsd& entry);

}  // namespace vlx::mp4
