// The AAC stream's numbers: its format block, its time line, and the silent
// frames that fill a gap in a track's packet indices so the time line never jumps.
#include "AacStream.h"

#include <algorithm>
#include <cstring>

#include "win/dshow/formats.h"

namespace brivant {

int ChannelConfiguration(int tracks) { return tracks == 8 ? 7 : tracks; }

std::array<uint8_t, kRawAacFormatBytes> RawAacFormat(int tracks, int bitRatePerTrack) {
  const int64_t rate = bitRatePerTrack == 0 ? kDefaultBitRatePerTrack : bitRatePerTrack;
  const int64_t avgBytes = std::clamp<int64_t>(int64_t{tracks} * rate / 8, 0, 0xFFFFFFFFLL);
  WAVEFORMATEX wfx;
  wfx.wFormatTag = WAVE_FORMAT_RAW_AAC1;
  wfx.nChannels = static_cast<WORD>(tracks);
  wfx.nSamplesPerSec = kOutputSampleRate;
  wfx.nAvgBytesPerSec = static_cast<DWORD>(avgBytes);
  wfx.nBlockAlign = 1;
  wfx.wBitsPerSample = 16;
  wfx.cbSize = 2;
  std::array<uint8_t, kRawAacFormatBytes> out{};
  std::memcpy(out.data(), &wfx, sizeof(wfx));
  // audioObjectType 2 (5 bits), samplingFrequencyIndex 3 (4 bits),
  // channelConfiguration (4 bits), frameLength 1024, no core coder, no extension.
  out[18] = 0x11;
  out[19] = static_cast<uint8_t>(0x80 | ((ChannelConfiguration(tracks) & 0x0F) << 3));
  return out;
}

int64_t SilentSamplesForGap(int64_t gap, bool standard60, bool fieldIndices) {
  if (gap <= 0) return 0;
  if (standard60) {
    return fieldIndices ? (gap / 5) * 4004 + (gap % 5) * 800 : (gap / 5) * 8008 + (gap % 5) * 1602;
  }
  return fieldIndices ? gap * 960 : gap * 1920;
}

}  // namespace brivant
