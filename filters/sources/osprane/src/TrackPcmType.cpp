// The one media type of a track pin: mono 48 kHz PCM of 16 or 24 bits; any other
// type is refused.
#include "TrackPcmType.h"

#include <cstring>

namespace osprane {
namespace {

bool HasWaveFormat(const AM_MEDIA_TYPE& mt) {
  return mt.formattype == FORMAT_WaveFormatEx && mt.pbFormat != nullptr && mt.cbFormat >= sizeof(WAVEFORMATEX);
}

void SetDepth(WAVEFORMATEX* wfx, int bits) {
  wfx->wBitsPerSample = static_cast<WORD>(bits);
  wfx->nBlockAlign = static_cast<WORD>(bits / 8);
  wfx->nAvgBytesPerSec = static_cast<DWORD>(bits * kSampleRate / 8);
}

}  // namespace

REFERENCE_TIME PacketDuration(LONG bytes, int bits) {
  const LONG bytesPerSample = bits / 8;
  if (bytes <= 0 || bytesPerSample <= 0) return 0;
  const long long samples = bytes / bytesPerSample;
  return static_cast<REFERENCE_TIME>(10000000LL * samples / kSampleRate);
}

HRESULT BuildTrackPcmType(CMediaType* mt, int bits) {
  mt->InitMediaType();
  mt->SetType(&MEDIATYPE_Audio);
  mt->SetSubtype(&MEDIASUBTYPE_PCM);
  mt->SetFormatType(&FORMAT_WaveFormatEx);
  mt->bFixedSizeSamples = FALSE;
  mt->lSampleSize = kTypicalSampleBytes;
  auto* wfx = reinterpret_cast<WAVEFORMATEX*>(mt->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  if (wfx == nullptr) return E_OUTOFMEMORY;
  std::memset(wfx, 0, sizeof(*wfx));
  wfx->wFormatTag = WAVE_FORMAT_PCM;
  wfx->nChannels = 1;
  wfx->nSamplesPerSec = kSampleRate;
  wfx->cbSize = 0;
  SetDepth(wfx, bits);
  return S_OK;
}

HRESULT SetTrackPcmDepth(CMediaType* mt, int bits) {
  if (!HasWaveFormat(*mt)) return E_UNEXPECTED;
  SetDepth(reinterpret_cast<WAVEFORMATEX*>(mt->Format()), bits);
  return S_OK;
}

int TrackPcmDepth(const AM_MEDIA_TYPE& mt) {
  if (!HasWaveFormat(mt)) return 0;
  WAVEFORMATEX wfx;
  std::memcpy(&wfx, mt.pbFormat, sizeof(wfx));
  return wfx.wBitsPerSample;
}

}  // namespace osprane
