// The one media type of each track pin of the uncompressed audio source: mono
// 48 kHz PCM of 16 or 24 bits in a WAVEFORMATEX.
#pragma once

#include "win/dshow/streams.h"

namespace osprane {

constexpr int kMaxTracks = 8;  // MAX_TRACK_COUNT
constexpr int kSampleRate = 48000;
// Delivery buffers of each pin, and the largest packet they take.
constexpr LONG kPacketBufferCount = 60;
constexpr LONG kPacketBufferBytes = 11520;
// How long a frame request of the framework waits for a free buffer: a graph
// starting up on a busy machine takes a few hundred milliseconds.
constexpr DWORD kFreeBufferWaitMs = 5000;
// lSampleSize of the type: one frame of 1920 samples of 24 bits.
constexpr ULONG kTypicalSampleBytes = 5760;

// Sample depths a track can have.
constexpr bool IsSupportedDepth(int bits) { return bits == 16 || bits == 24; }

// 100-ns units that `bytes` of PCM at `bits` per sample last (whole samples).
REFERENCE_TIME PacketDuration(LONG bytes, int bits);

// Fills mt with the TrackPcmMediaType of the given depth.
HRESULT BuildTrackPcmType(CMediaType* mt, int bits);

// Rewrites the depth-dependent fields of a WAVEFORMATEX type. E_UNEXPECTED
// when mt carries no WAVEFORMATEX.
HRESULT SetTrackPcmDepth(CMediaType* mt, int bits);

// The depth of a WAVEFORMATEX type, or 0 when mt carries none.
int TrackPcmDepth(const AM_MEDIA_TYPE& mt);

}  // namespace osprane
