// Compressor descriptions of the broadcast video formats, from a video track's
// type, standard and bit rate.
#include "mux/Compressors.h"

#include "mux/Atom.h"
#include "mux/Standard.h"
#include "win/format.h"

namespace vlx::mp4 {

namespace {

void Set(CompressorChoice& out, const char* type, std::wstring name, uint32_t w, uint32_t h) {
  out.compressorType = type;
  out.compressorName = std::move(name);
  out.width = w;
  out.height = h;
}

// DV rows that take either scan of a line family.
constexpr int kAnyNtsc = -1, kAnyPal = -2;

struct DvRow {
  const char* type;
  int standard;  // kNtscInterlaced or kPalInterlaced, or a whole family
  const char* compressor;
  const wchar_t* name;
  uint32_t width, height, frameBytes;
};

constexpr DvRow kDvRows[] = {
    {"dv25", kNtscInterlaced, "dvc ", L"MQN DVCPro 25 NTSC", 720, 480, 120000},
    {"dvcam", kNtscInterlaced, "dvc ", L"MQN DVCAM 25 NTSC", 720, 480, 120000},
    {"dv25", kPalInterlaced, "dvpp", L"MQN DVCPro 25 PAL", 720, 576, 144000},
    {"dvcam", kPalInterlaced, "dvcp", L"MQN DVCAM 25 PAL", 720, 576, 144000},
    {"dv50", kNtscInterlaced, "dv5n", L"MQN DVCPro 50 NTSC", 720, 480, 240000},
    {"dv50", kPalInterlaced, "dv5p", L"MQN DVCPro 50 PAL", 720, 576, 288000},
    {"dv100-1080i", kNtscInterlaced, "dvh6", L"MQN DVCPro 100 1080i60 NTSC", 1920, 1080, 480000},
    {"dv100-1080i", kPalInterlaced, "dvh5", L"MQN DVCPro 100 1080i50 PAL", 1920, 1080, 576000},
    {"dv100-720p", kAnyNtsc, "dvhp", L"MQN DVCPro 100 720p NTSC", 1280, 720, 240000},
    {"dv100-720p", kAnyPal, "dvhq", L"MQN DVCPro 100 720p PAL", 1280, 720, 288000},
};

bool RowMatches(const DvRow& row, int standard) {
  if (row.standard == kAnyNtsc) return IsNtscFamily(standard);
  if (row.standard == kAnyPal) return IsPalFamily(standard);
  return row.standard == standard;
}

struct AvciRow {
  uint32_t mbps;
  bool interlaced, ntsc;
  const char* compressor;
  const wchar_t* name;
  uint32_t width, height, frameBytes;
};

constexpr AvciRow kAvciRows[] = {
    {50, true, true, "ai56", L"MQN AVC-I 50 1080i60 NTSC", 1440, 1080, 232960},
    {50, true, false, "ai55", L"MQN AVC-I 50 1080i50 PAL", 1440, 1080, 281088},
    {50, false, true, "ai5p", L"MQN AVC-I 50 720p60 NTSC", 960, 720, 116736},
    {50, false, false, "ai5q", L"MQN AVC-I 50 720p50 PAL", 960, 720, 140800},
    {100, true, true, "ai16", L"MQN AVC-I 100 1080i60 NTSC", 1920, 1080, 472576},
    {100, true, false, "ai15", L"MQN AVC-I 100 1080i50 PAL", 1920, 1080, 568832},
    {100, false, true, "ai1p", L"MQN AVC-I 100 720p60 NTSC", 1280, 720, 236544},
    {100, false, false, "ai1q", L"MQN AVC-I 100 720p50 PAL", 1280, 720, 284672},
};

void Bad(const wchar_t* format, uint32_t b, uint32_t p, bool ntsc) {
  DebugText(vlx::Format(511, format, static_cast<int>(b), static_cast<int>(p), ntsc ? 1 : 0));
}

// Long-GOP MPEG-2 (HDV, XDCAM), chosen in three steps by tables: the bit rate
// (whole Mb/s) and its chroma, then the picture frame by scan and width, then
// the format by line family and GOP (B and P pictures).
enum class Scan { Interlaced, Progressive, Either };
enum class Family { Ntsc, Pal };
struct Gop {
  uint32_t b, p;
};

struct LongGopRate {
  uint32_t mbps;
  const char* chroma;          // the only chroma of the rate
  const wchar_t* wrongChroma;  // said for another chroma (with B, P, ntsc), or null
  bool namesChroma;            // wrongChroma names the chroma before B, P, ntsc
  bool saysWidth;              // a width without a frame row is said
};

constexpr LongGopRate kLongGopRates[] = {
    {18, "4_2_0", L"Bad HD-18: not 4_2_0, pix struct B=%i P=%i, ntsc=%i", false, false},
    {25, "4_2_0", nullptr, false, false},
    {35, "4_2_0", nullptr, false, true},
    {50, "4_2_2", L"Bad HD-50, %s not supported, pix struct B=%i P=%i, ntsc=%i", true, true},
};

struct LongGopFrame {
  uint32_t mbps;
  Scan scan;
  uint32_t pictureWidth;  // 0: any
  uint32_t width, height;
  const wchar_t* badGop;  // said when no format row takes the GOP and family
};

constexpr LongGopFrame kLongGopFrames[] = {
    {18, Scan::Interlaced, 0, 1440, 1080, L"Bad HD-18 CBR pix struct B=%i P=%i, ntsc=%i"},
    {18, Scan::Progressive, 0, 1280, 720, L"Bad HD-18 CBR pix struct B=%i P=%i, ntsc=%i"},
    {25, Scan::Either, 1440, 1440, 1080, L"Bad HD-25, pix struct B=%i P=%i, ntsc=%i"},
    {25, Scan::Either, 1280, 1280, 720, L"Bad HD-25, pix struct B=%i P=%i, ntsc=%i"},
    {35, Scan::Interlaced, 1920, 1920, 1080, L"Bad HD-35i, pix struct B=%i P=%i, ntsc=%i"},
    {35, Scan::Interlaced, 1440, 1440, 1080, L"Bad HD-35i, pix struct B=%i P=%i, ntsc=%i"},
    {35, Scan::Progressive, 0, 1280, 720, L"Bad HD-35p, pix struct B=%i P=%i, ntsc=%i"},
    {50, Scan::Interlaced, 1920, 1920, 1080, L"Bad HD-50 422, pix struct B=%i P=%i, ntsc=%i"},
    {50, Scan::Progressive, 0, 1280, 720, L"Bad HD-50p, pix struct B=%i P=%i, ntsc=%i"},
};

struct LongGopFormat {
  uint32_t mbps;
  Scan scan;
  uint32_t pictureWidth;  // 0: any
  Family family;
  Gop gop;
  const char* type;
  const wchar_t* name;  // with the bit rate; HDV with the frame rate first
  bool hdv;             // I pictures are sync samples
};

constexpr Gop kGop12{1, 2}, kGop32{3, 2}, kGop42{4, 2};
constexpr LongGopFormat kLongGopFormats[] = {
    {18, Scan::Progressive, 0, Family::Ntsc, kGop12, "hdv1", L"MQN HDV 720p%u-%u NTSC", true},
    {18, Scan::Progressive, 0, Family::Pal, kGop12, "hdv5", L"MQN HDV 720p%u-%u PAL", true},
    {18, Scan::Interlaced, 0, Family::Ntsc, kGop42, "xdv2", L"MQN XDCAM 1080i60-%u NTSC", false},
    {18, Scan::Interlaced, 0, Family::Pal, kGop32, "xdv3", L"MQN XDCAM 1080i50-%u PAL", false},
    {25, Scan::Interlaced, 1440, Family::Ntsc, kGop42, "xdv2", L"MQN XDCAM HD 1080i60 CBR-%u", false},
    {25, Scan::Progressive, 1440, Family::Ntsc, kGop42, "hdv8", L"MQN XDCAM HD 1080p30 CBR-%u", false},
    {25, Scan::Interlaced, 1440, Family::Pal, kGop32, "xdv3", L"MQN XDCAM HD 1080i50 CBR-%u", false},
    {25, Scan::Progressive, 1280, Family::Ntsc, kGop32, "xdv9", L"MQN XDCAM EX 720p60-%u NTSC", false},
    {25, Scan::Progressive, 1280, Family::Pal, kGop32, "xdva", L"MQN XDCAM EX 720p50-%u PAL", false},
    {35, Scan::Interlaced, 1920, Family::Ntsc, kGop42, "xdvb", L"MQN XDCAM EX 1080i-%u NTSC", false},
    {35, Scan::Interlaced, 1920, Family::Pal, kGop32, "xdvc", L"MQN XDCAM EX 1080i-%u PAL", false},
    {35, Scan::Interlaced, 1440, Family::Ntsc, kGop42, "xdv2", L"MQN XDCAM HD 1080i-%u NTSC", false},
    {35, Scan::Interlaced, 1440, Family::Pal, kGop32, "xdv3", L"MQN XDCAM HD1080i-%u PAL", false},
    {35, Scan::Progressive, 0, Family::Ntsc, kGop32, "xdv9", L"MQN XDCAM EX 720p60-%u NTSC", false},
    {35, Scan::Progressive, 0, Family::Pal, kGop32, "xdva", L"MQN XDCAM EX 720p50-%u PAL", false},
    {50, Scan::Interlaced, 1920, Family::Ntsc, kGop42, "xd5b", L"MQN XDCAM HD422 1080i-%u NTSC", false},
    {50, Scan::Interlaced, 1920, Family::Pal, kGop32, "xd5c", L"MQN XDCAM HD422 1080i-%u PAL", false},
    {50, Scan::Progressive, 0, Family::Ntsc, kGop32, "xd59", L"MQN XDCAM HD422 720p60-%u NTSC", false},
    {50, Scan::Progressive, 0, Family::Pal, kGop32, "xd5a", L"MQN XDCAM HD422 720p50-%u PAL", false},
};

bool Takes(Scan row, bool interlaced) { return row == Scan::Either || (row == Scan::Interlaced) == interlaced; }
bool Takes(uint32_t rowWidth, uint32_t width) { return rowWidth == 0 || rowWidth == width; }

void ChooseLongGop(const CompressorInputs& in, uint32_t mbps, CompressorChoice& out) {
  const bool ntsc = IsNtscFamily(in.standard);
  const bool interlaced = IsInterlacedStandard(in.standard);
  const uint32_t b = in.bFrames;
  const uint32_t p = in.pFrames;
  const uint32_t w = in.pictureWidth;
  out.bytesPerSample = 0;
  const LongGopRate* rate = nullptr;
  for (const LongGopRate& r : kLongGopRates) {
    if (r.mbps == mbps) rate = &r;
  }
  if (rate == nullptr) {
    DebugText(vlx::Format(511, L"Unknown bit rate %u Mbps, B=%i P=%i, ntsc=%i", mbps, static_cast<int>(b),
                          static_cast<int>(p), ntsc ? 1 : 0));
    return;
  }
  if (in.chroma != rate->chroma) {
    if (rate->namesChroma) {
      DebugText(vlx::Format(511, rate->wrongChroma, in.chroma, static_cast<int>(b), static_cast<int>(p),
                            ntsc ? 1 : 0));
    } else if (rate->wrongChroma != nullptr) {
      Bad(rate->wrongChroma, b, p, ntsc);
    }
    return;
  }
  const LongGopFrame* frame = nullptr;
  for (const LongGopFrame& f : kLongGopFrames) {
    if (frame == nullptr && f.mbps == mbps && Takes(f.scan, interlaced) && Takes(f.pictureWidth, w)) frame = &f;
  }
  if (frame == nullptr) {
    if (rate->saysWidth) {
      DebugText(vlx::Format(511, L"Bad picture width %i, %u Mbps, B=%i P=%i, ntsc=%i", static_cast<int>(w), mbps,
                            static_cast<int>(b), static_cast<int>(p), ntsc ? 1 : 0));
    }
    return;
  }
  out.width = frame->width;
  out.height = frame->height;
  for (const LongGopFormat& f : kLongGopFormats) {
    if (f.mbps != mbps || !Takes(f.scan, interlaced) || !Takes(f.pictureWidth, w) ||
        (f.family == Family::Ntsc) != ntsc || f.gop.b != b || f.gop.p != p) {
      continue;
    }
    // HDV names its frame rate: the time scale is frames a second, or hundredths of them.
    const uint32_t fps = in.timeScale < 101 ? in.timeScale : (in.timeScale + 50) / 100;
    Set(out, f.type, f.hdv ? vlx::Format(63, f.name, fps, mbps) : vlx::Format(63, f.name, mbps), frame->width,
        frame->height);
    if (f.hdv) out.iPicturesAreSync = true;
    return;
  }
  Bad(frame->badGop, b, p, ntsc);
}

}  // namespace

bool ChooseBroadcastCompressor(const CompressorInputs& in, CompressorChoice& out) {
  const uint32_t mbps = in.bitRate / 1000000;
  bool dv = false;
  for (const DvRow& row : kDvRows) {
    if (in.type != row.type) continue;
    dv = true;
    if (in.type == "dv100-1080i") {
      out.width = 1920;
      out.height = 1080;
    } else if (in.type == "dv100-720p") {
      out.width = 1280;
      out.height = 720;
    }
    if (!RowMatches(row, in.standard)) continue;
    Set(out, row.compressor, row.name, row.width, row.height);
    out.bytesPerSample = row.frameBytes;
    return true;
  }
  if (dv) return true;

  if (in.type == "avci") {
    out.compressorType = "avc1";
    out.setRateFactorOne = true;
    const bool interlaced = IsInterlacedStandard(in.standard);
    const bool ntsc = IsNtscFamily(in.standard);
    for (const AvciRow& row : kAvciRows) {
      if (row.mbps != mbps || row.interlaced != interlaced || row.ntsc != ntsc) continue;
      Set(out, row.compressor, row.name, row.width, row.height);
      out.bytesPerSample = row.frameBytes;
      return true;
    }
    DebugText(vlx::Format(511, L"Bad AVC-I bit rate %d", static_cast<int>(mbps)));
    return true;
  }

  if (in.type == "mpeg") {
    if (in.constantSize) {
      if (in.mpegFamily != "D10" && in.mpegFamily != "IMX") return true;
      if (mbps < 20 || mbps > 50) DebugText(vlx::Format(511, L"Illegal Mpeg SD bitrate of %u Mb/s\n", mbps));
      const bool ntsc = IsNtscFamily(in.standard);
      out.bytesPerSample = in.imxFrameSize;
      out.compressorType = Utf8(vlx::Format(15, ntsc ? L"mx%un" : L"mx%up", mbps / 10));
      out.compressorName = vlx::Format(63, ntsc ? L"MQN IMX-%u NTSC" : L"MQN IMX-%u PAL", mbps);
      out.width = 720;
      out.height = ntsc ? 486 : 576;
      return true;
    }
    ChooseLongGop(in, mbps, out);
    return true;
  }
  return false;
}

}  // namespace vlx::mp4
