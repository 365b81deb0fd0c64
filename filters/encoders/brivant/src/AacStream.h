// Numbers of the AAC stream the filter writes: its format block, its time
// line and the silence that fills a gap in the tracks' packet indices.
#pragma once

#include <array>
#include <cstdint>

#include "win/types.h"

namespace brivant {

constexpr int kMaxTracks = 8;
constexpr int kOutputSampleRate = 48000;
constexpr int kDefaultBitRatePerTrack = 65536;
// One access unit of 1024 samples at 48 kHz in 100-ns units (truncated).
constexpr REFERENCE_TIME kAccessUnitDuration = 10000000LL * 1024 / 48000;
static_assert(kAccessUnitDuration == 213333);

// WAVEFORMATEX (18 bytes) followed by the 2-byte AudioSpecificConfig.
constexpr size_t kRawAacFormatBytes = 20;

// The AudioSpecificConfig's channel configuration for a track count: the count
// itself, except that eight tracks are configuration 7 (eight channels).
int ChannelConfiguration(int tracks);

// The format block of the output type: wFormatTag 0x00FF, nChannels = tracks,
// 48000 Hz whatever the input, nAvgBytesPerSec = tracks x rate / 8 (a rate of
// 0 counts as 65536), nBlockAlign 1, 16 bits, cbSize 2, then AAC LC at 48 kHz
// with the channel configuration.
std::array<uint8_t, kRawAacFormatBytes> RawAacFormat(int tracks, int bitRatePerTrack);

// Start time of access unit n.
constexpr REFERENCE_TIME AccessUnitStart(int64_t n) { return n * kAccessUnitDuration; }

// Silent samples per channel that stand for `gap` missing packets. Packets
// carry one video frame, or one field, of audio: 59.94-Hz frames hold 1601 or
// 1602 samples in a five-frame pattern of 8008 samples, 25-Hz frames 1920;
// fields half as much. Computed in 64 bits: gaps of hours stay exact.
int64_t SilentSamplesForGap(int64_t gap, bool standard60, bool fieldIndices);

}  // namespace brivant
