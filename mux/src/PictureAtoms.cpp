// QuickTime picture-format atoms: apertures and pixel aspect as the track's
// standard gives them.
#include "mux/PictureAtoms.h"

#include <initializer_list>

#include "mux/SampleTableAtoms.h"
#include "mux/Standard.h"
#include "win/format.h"

namespace vlx::mp4 {

namespace {
uint32_t Fixed16(double v) { return static_cast<uint32_t>(v * 65536.0); }

bool OneOf(const std::string& type, std::initializer_list<const char*> types) {
  for (const char* t : types) {
    if (type == t) return true;
  }
  return false;
}


// Clean aperture of the HD rasters: 1280 -> 1248, 1440 -> 1416, 1920 -> 1888;
// 720 -> 702, 1080 -> 1062.
uint32_t CleanWidth(uint32_t w) {
  switch (w) {
    case 960: return 936;
    case 1280: return 1248;
    case 1440: return 1416;
    case 1920: return 1888;
    default: return w;
  }
}
uint32_t CleanHeight(uint32_t h) { return h == 720 ? 702 : h == 1080 ? 1062 : h; }
}  // namespace

ApertureAtom::ApertureAtom(std::string_view type, double width, double height)
    : BaseAtom(type), m_width(Fixed16(width)), m_height(Fixed16(height)) {
  m_bodySize = 12;
}

uint64_t ApertureAtom::WriteBody(uint64_t position, uint8_t* buffer) {
  WriteVersionFlags(position, 0, 0, buffer);
  WriteUInt(position + 4, m_width, 4, buffer);
  WriteUInt(position + 8, m_height, 4, buffer);
  return 12;
}

Clap::Clap(uint32_t widthN, uint32_t widthD, uint32_t heightN, uint32_t heightD)
    : BaseAtom("clap"), m_values{widthN, widthD, heightN, heightD, 0, 1, 0, 1} {
  m_bodySize = 32;
}

uint64_t Clap::WriteBody(uint64_t position, uint8_t* buffer) {
  for (int i = 0; i < 8; ++i) WriteUInt(position + 4 * i, m_values[i], 4, buffer);
  return 32;
}

uint64_t Pasp::WriteBody(uint64_t position, uint8_t* buffer) {
  WriteUInt(position, m_h, 4, buffer);
  WriteUInt(position + 4, m_v, 4, buffer);
  return 8;
}

Colr::Colr(uint16_t primaries, uint16_t transfer, uint16_t matrix)
    : BaseAtom("colr"), m_primaries(primaries), m_transfer(transfer), m_matrix(matrix) {
  m_bodySize = 10;
}

uint64_t Colr::WriteBody(uint64_t position, uint8_t* buffer) {
  WriteText(position, "nclc", buffer);
  WriteUInt(position + 4, m_primaries, 2, buffer);
  WriteUInt(position + 6, m_transfer, 2, buffer);
  WriteUInt(position + 8, m_matrix, 2, buffer);
  return 10;
}

uint64_t Fiel::WriteBody(uint64_t position, uint8_t* buffer) {
  WriteUInt(position, m_count, 1, buffer);
  WriteUInt(position + 1, m_order, 1, buffer);
  return 2;
}

uint64_t SpacerAtom::Write(uint64_t position, uint8_t* buffer) { return WriteUInt(position, 0, 4, buffer); }

std::unique_ptr<BaseAtom> CreateApertureAtoms(const PictureFormat& f) {
  const std::string& c = f.compressorType;
  const double w = f.width;
  const double h = f.height;
  double clefW = 0, clefH = h, profW = 0, profH = h;
  const bool dvNtsc = OneOf(c, {"dvc ", "dv5n"});
  const bool dvPal = OneOf(c, {"dvpp", "dv5p", "dvcp"});
  if (dvNtsc || dvPal) {
    const bool wide = f.aspect == L"9x16";
    if (!wide && f.aspect != L"3x4") {
      DebugText(vlx::Format(511, L"Bad aspect ratio %s", f.aspect));
      return nullptr;
    }
    if (dvNtsc) {
      clefW = wide ? 853.333328 : 640;
      profW = wide ? 872.72728 : 654.545456;
    } else {
      clefW = wide ? 1024 : 768;
      profW = wide ? 1048.88888 : 786.666672;
    }
  } else if (OneOf(c, {"dvh6", "dvh5", "ai16", "ai15", "ai56", "ai55", "hdv2", "hdv3", "hdv7", "hdv8", "xdv2", "xdv3",
                       "xdv7", "xdv8", "xdvb", "xdvc", "xdve", "xdvf", "xd5b", "xd5c", "xd5e", "xd5f"})) {
    clefW = 1888;
    clefH = 1062;
    profW = 1920;
  } else if (OneOf(c, {"dvhp", "dvhq", "ai1p", "ai1q", "ai5p", "ai5q"})) {
    clefW = 1248;
    clefH = 702;
    profW = 1280;
  } else if (OneOf(c, {"hdv1", "hdv5", "hdv9", "hdva", "xdv1", "xdv5", "xdv9", "xdva", "xd59", "xd5a"})) {
    clefW = 1248;
    clefH = 702;
    profW = w;
  } else if (OneOf(c, {"mx3n", "mx3p", "mx4n", "mx4p", "mx5n", "mx5p"})) {
    clefW = w;
    profW = w;
  } else {
    return nullptr;
  }
  auto tapt = std::make_unique<Tapt>();
  tapt->Add(std::make_unique<Clef>(clefW, clefH));
  tapt->Add(std::make_unique<Prof>(profW, profH));
  tapt->Add(std::make_unique<Enof>(w, h));
  return tapt;
}

bool AddPictureAtoms(const PictureFormat& f, Stsd& entry) {
  const std::string& c = f.compressorType;
  const bool ntsc = IsNtscFamily(f.standard);
  const bool interlaced = IsInterlacedStandard(f.standard);
  const bool wide = f.aspect == L"9x16";
  std::unique_ptr<Clap> clap;
  std::unique_ptr<Pasp> pasp;
  std::unique_ptr<Colr> colr;
  if (OneOf(c, {"dvh6", "dvh5", "dvhp", "dvhq"})) {
    if (!interlaced) {
      clap = std::make_unique<Clap>(936, 1, 702, 1);
    } else if (ntsc) {
      clap = std::make_unique<Clap>(3776, 3, 1062, 1);
    } else {
      clap = std::make_unique<Clap>(1416, 1, 1062, 1);
    }
    pasp = std::make_unique<Pasp>(4, 3);
    colr = std::make_unique<ColrHD>();
  } else if (c.rfind("hdv", 0) == 0 || c.rfind("xd", 0) == 0) {
    clap = std::make_unique<Clap>(CleanWidth(f.width), 1, CleanHeight(f.height), 1);
    pasp = f.width == 1440 && f.height == 1080 ? std::make_unique<Pasp>(4, 3) : std::make_unique<Pasp>(1, 1);
    colr = std::make_unique<ColrHD>();
  } else if (c.rfind("ai", 0) == 0) {
    const bool avci50 = c.rfind("ai5", 0) == 0;
    uint32_t cw = f.width;
    if (avci50 && (f.width == 960 || f.width == 1440)) cw = CleanWidth(f.width);
    if (!avci50 && (f.width == 1280 || f.width == 1920)) cw = CleanWidth(f.width);
    clap = std::make_unique<Clap>(cw, 1, CleanHeight(f.height), 1);
    const bool square = (f.width == 1920 && f.height == 1080) || (f.width == 1280 && f.height == 720);
    const bool fourThirds = (f.width == 1440 && f.height == 1080) || (f.width == 960 && f.height == 720);
    pasp = fourThirds && !square ? std::make_unique<Pasp>(4, 3) : std::make_unique<Pasp>(1, 1);
    colr = std::make_unique<ColrHD>();
  } else if (OneOf(c, {"dvc ", "dvcp", "dvpp", "dv5n", "dv5p"})) {
    clap = ntsc ? std::make_unique<Clap>(704, 1, 480, 1) : std::make_unique<Clap>(41472, 59, 576, 1);
    if (ntsc) {
      pasp = wide ? std::make_unique<Pasp>(40, 33) : std::make_unique<Pasp>(10, 11);
    } else {
      pasp = wide ? std::make_unique<Pasp>(118, 81) : std::make_unique<Pasp>(59, 54);
    }
    colr = std::make_unique<ColrDvSD>(ntsc);
  } else {
    return false;
  }
  entry.Add(std::move(clap));
  entry.Add(std::move(pasp));
  entry.Add(std::move(colr));
  entry.Add(std::make_unique<Fiel>(interlaced));
  entry.Add(std::make_unique<SpacerAtom>());
  return true;
}

}  // namespace vlx::mp4
