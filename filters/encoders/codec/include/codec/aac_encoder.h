// AAC-LC (ISO/IEC 14496-3, object type 2) encoder for up to eight mono tracks,
// over libavcodec's "aac" encoder.
//
// Each call takes exactly 1024 interleaved 16-bit frames (track 0 first) and
// returns one raw access unit (no ADTS or other transport header). The library
// needs one access unit of look-ahead before it writes a unit, so the first
// call after Init returns NoOutput and every later call returns the unit that
// became complete with it: call k gives unit k - 1 (kOutputLagUnits). Nothing
// is added in front of the input: the first unit decodes to the encoder's own
// priming (near silence), and sample n of the input (counted over all calls
// since Init) is at sample n + kDelayFrames of the decoded output.
//
// Tracks stay independent: no mid/side and no intensity stereo, so nothing of
// one track leaks into another. Track i is channel i of the decoded output,
// except with 7 tracks (see AacDescribeTracks). With 6 and 8 tracks the
// standard channel configurations (6 and 7) code channel 3 as the
// low-frequency element, which carries only the lowest frequencies.
//
// One object is used from one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/status.h"

namespace vlx::codec {

constexpr int kAacMaxTracks = 8;

// How a track count is coded.
struct AacTrackLayout {
  int codedChannels = 0;         // channels in the stream
  int channelConfiguration = 0;  // channelConfiguration of the AudioSpecificConfig
  int lowFrequencyChannel = -1;  // decoded channel coded as the LFE element, -1 for none
  std::array<int, kAacMaxTracks> decodedChannelOfTrack{};  // -1 beyond the track count
};

// 1 to 8 tracks. Tracks 1 to 6 and 8 are coded as that many channels with
// channel configuration = tracks (8: configuration 7). Seven tracks have no
// configuration of their own: they are coded as configuration 7 (eight
// channels) with the low-frequency channel 3 left silent, so that every track
// keeps its full bandwidth; tracks 3 to 6 then decode as channels 4 to 7.
CodecStatus AacDescribeTracks(int tracks, AacTrackLayout* layout);

// The two-byte AudioSpecificConfig of an AAC-LC stream of `tracks` tracks at
// `sampleRate`: object type 2, the sampling frequency index, the channel
// configuration above, 1024-sample frames, no core coder, no extension. At
// 48000 Hz: 0x11, 0x80 | configuration << 3.
CodecStatus AacLcAudioSpecificConfig(int tracks, int sampleRate, std::array<uint8_t, 2>* config);

struct AacEncoderSettings {
  int channels = 2;         // tracks, 1 to kAacMaxTracks
  int sampleRate = 48000;   // one of the AAC sampling frequencies
  int bitRate = 131072;     // total over all tracks, bits per second
};

class CAacEncoder {
 public:
  static constexpr int kFramesPerAccessUnit = 1024;
  // The encoder's priming: decoded output lags the input by this many frames.
  static constexpr int kDelayFrames = 1024;
  // Calls by which a unit comes out after the call that completed its input.
  static constexpr int kOutputLagUnits = 1;
  // Above this the library cannot code one channel of one access unit.
  static constexpr int kMaxBitRatePerTrack = 288000;

  CAacEncoder();
  ~CAacEncoder();
  CAacEncoder(const CAacEncoder&) = delete;
  CAacEncoder& operator=(const CAacEncoder&) = delete;

  // Creates the encoder (closing one that is open). The library's own
  // decoder configuration is checked against AacLcAudioSpecificConfig.
  CodecStatus Init(const AacEncoderSettings& settings);
  CodecStatus Close();
  bool IsOpen() const;

  CodecStatus GetSettings(AacEncoderSettings* settings) const;
  // The two-byte AudioSpecificConfig of the open stream.
  CodecStatus GetAudioSpecificConfig(std::array<uint8_t, 2>* config) const;

  // Encodes kFramesPerAccessUnit frames of `channels` interleaved 16-bit
  // samples (`frames` must be exactly that) and writes the unit that is ready
  // into `out`: NoOutput (length 0) on the first call after Init, when none is
  // ready yet. *length is the unit's size; OutputTooSmall (nothing written,
  // the unit is lost) when it exceeds `capacity`.
  CodecStatus EncodeAccessUnit(const int16_t* interleaved, size_t frames, uint8_t* out, size_t capacity,
                               size_t* length);

  // End of the stream: gives, one per call, the units still held for
  // look-ahead (the audio of the last kOutputLagUnits calls and the tail of
  // its priming), then NoOutput. After the first Flush the stream is over:
  // EncodeAccessUnit fails until the next Init.
  CodecStatus Flush(uint8_t* out, size_t capacity, size_t* length);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace vlx::codec
