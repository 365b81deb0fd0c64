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

// Long-GOP MPEG-2 (HDV, XDCAM) by bit rate, chroma, width, scan and GOP.
void ChooseLongGop(const CompressorInputs& in, uint32_t mbps, CompressorChoice& out) {
  const bool ntsc = IsNtscFamily(in.standard);
  const bool interlaced = IsInterlacedStandard(in.standard);
  const uint32_t b = in.bFrames;
  const uint32_t p = in.pFrames;
  const bool gop42 = b == 4 && p == 2;
  const bool gop32 = b == 3 && p == 2;
  const uint32_t fps = in.timeScale < 101 ? in.timeScale : (in.timeScale + 50) / 100;
  const bool is420 = in.chroma == "4_2_0";
  const uint32_t w = in.pictureWidth;
  out.bytesPerSample = 0;
  switch (mbps) {
    case 18:
      if (!is420) {
        Bad(L"Bad HD-18: not 4_2_0, pix struct B=%i P=%i, ntsc=%i", b, p, ntsc);
      } else if (!interlaced) {
        out.width = 1280;
        out.height = 720;
        if (b == 1 && p == 2) {
          Set(out, ntsc ? "hdv1" : "hdv5",
              vlx::Format(63, ntsc ? L"MQN HDV 720p%u-%u NTSC" : L"MQN HDV 720p%u-%u PAL", fps, mbps), 1280, 720);
          out.iPicturesAreSync = true;
        } else {
          Bad(L"Bad HD-18 CBR pix struct B=%i P=%i, ntsc=%i", b, p, ntsc);
        }
      } else {
        out.width = 1440;
        out.height = 1080;
        if (ntsc && gop42) {
          Set(out, "xdv2", vlx::Format(63, L"MQN XDCAM 1080i60-%u NTSC", mbps), 1440, 1080);
        } else if (!ntsc && gop32) {
          Set(out, "xdv3", vlx::Format(63, L"MQN XDCAM 1080i50-%u PAL", mbps), 1440, 1080);
        } else {
          Bad(L"Bad HD-18 CBR pix struct B=%i P=%i, ntsc=%i", b, p, ntsc);
        }
      }
      return;
    case 25:
      if (!is420) return;
      if (w == 1440) {
        out.width = 1440;
        out.height = 1080;
        if (gop42 && ntsc && interlaced) {
          Set(out, "xdv2", vlx::Format(63, L"MQN XDCAM HD 1080i60 CBR-%u", mbps), 1440, 1080);
        } else if (gop42 && ntsc) {
          Set(out, "hdv8", vlx::Format(63, L"MQN XDCAM HD 1080p30 CBR-%u", mbps), 1440, 1080);
        } else if (gop32 && !ntsc && interlaced) {
          Set(out, "xdv3", vlx::Format(63, L"MQN XDCAM HD 1080i50 CBR-%u", mbps), 1440, 1080);
        } else {
          Bad(L"Bad HD-25, pix struct B=%i P=%i, ntsc=%i", b, p, ntsc);
        }
      } else if (w == 1280) {
        out.width = 1280;
        out.height = 720;
        if (gop32 && !interlaced) {
          Set(out, ntsc ? "xdv9" : "xdva",
              vlx::Format(63, ntsc ? L"MQN XDCAM EX 720p60-%u NTSC" : L"MQN XDCAM EX 720p50-%u PAL", mbps), 1280, 720);
        } else {
          Bad(L"Bad HD-25, pix struct B=%i P=%i, ntsc=%i", b, p, ntsc);
        }
      }
      return;
    case 35:
      if (!is420) return;
      if (interlaced) {
        if (w == 1920) {
          out.width = 1920;
          out.height = 1080;
          if (gop42 && ntsc) {
            Set(out, "xdvb", vlx::Format(63, L"MQN XDCAM EX 1080i-%u NTSC", mbps), 1920, 1080);
          } else if (gop32 && !ntsc) {
            Set(out, "xdvc", vlx::Format(63, L"MQN XDCAM EX 1080i-%u PAL", mbps), 1920, 1080);
          } else {
            Bad(L"Bad HD-35i, pix struct B=%i P=%i, ntsc=%i", b, p, ntsc);
          }
        } else if (w == 1440) {
          out.width = 1440;
          out.height = 1080;
          if (gop42 && ntsc) {
            Set(out, "xdv2", vlx::Format(63, L"MQN XDCAM HD 1080i-%u NTSC", mbps), 1440, 1080);
          } else if (gop32 && !ntsc) {
            Set(out, "xdv3", vlx::Format(63, L"MQN XDCAM HD1080i-%u PAL", mbps), 1440, 1080);
          } else {
            Bad(L"Bad HD-35i, pix struct B=%i P=%i, ntsc=%i", b, p, ntsc);
          }
        } else {
          DebugText(vlx::Format(511, L"Bad picture width %i, 35 Mbps, B=%i P=%i, ntsc=%i", static_cast<int>(w),
                                static_cast<int>(b), static_cast<int>(p), ntsc ? 1 : 0));
        }
      } else {
        out.width = 1280;
        out.height = 720;
        if (gop32) {
          Set(out, ntsc ? "xdv9" : "xdva",
              vlx::Format(63, ntsc ? L"MQN XDCAM EX 720p60-%u NTSC" : L"MQN XDCAM EX 720p50-%u PAL", mbps), 1280, 720);
        } else {
          Bad(L"Bad HD-35p, pix struct B=%i P=%i, ntsc=%i", b, p, ntsc);
        }
      }
      return;
    case 50:
      if (in.chroma != "4_2_2") {
        DebugText(vlx::Format(511, L"Bad HD-50, %s not supported, pix struct B=%i P=%i, ntsc=%i", in.chroma,
                              static_cast<int>(b), static_cast<int>(p), ntsc ? 1 : 0));
      } else if (interlaced) {
        if (w == 1920) {
          out.width = 1920;
          out.height = 1080;
          if (gop42 && ntsc) {
            Set(out, "xd5b", vlx::Format(63, L"MQN XDCAM HD422 1080i-%u NTSC", mbps), 1920, 1080);
          } else if (gop32 && !ntsc) {
            Set(out, "xd5c", vlx::Format(63, L"MQN XDCAM HD422 1080i-%u PAL", mbps), 1920, 1080);
          } else {
            Bad(L"Bad HD-50 422, pix struct B=%i P=%i, ntsc=%i", b, p, ntsc);
          }
        } else {
          DebugText(vlx::Format(511, L"Bad picture width %i, 50 Mbps, B=%i P=%i, ntsc=%i", static_cast<int>(w),
                                static_cast<int>(b), static_cast<int>(p), ntsc ? 1 : 0));
        }
      } else {
        out.width = 1280;
        out.height = 720;
        if (gop32) {
          Set(out, ntsc ? "xd59" : "xd5a",
              vlx::Format(63, ntsc ? L"MQN XDCAM HD422 720p60-%u NTSC" : L"MQN XDCAM HD422 720p50-%u PAL", mbps), 1280,
              720);
        } else {
          Bad(L"Bad HD-50p, pix struct B=%i P=%i, ntsc=%i", b, p, ntsc);
        }
      }
      return;
    default:
      DebugText(vlx::Format(511, L"Unknown bit rate %u Mbps, B=%i P=%i, ntsc=%i", mbps, static_cast<int>(b),
                            static_cast<int>(p), ntsc ? 1 : 0));
      return;
  }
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
