// Timing of the raw AAC-LC access units that the AAC encoder filter delivers,
// for whoever places them on a time line (the MP4 muxer, players of the live
// stream).
//
// Each unit holds 1024 samples per channel at 48000 Hz and is stamped with its
// access-unit number N: media time (N, N + 1), start time N x 213333 (100 ns).
// Like every AAC-LC encoder, the encoder primes its stream: the first unit
// decodes to kEncoderDelaySamples of start-up (near silence) and every later
// unit to the audio that went in that many samples earlier. Decoded in order
// and placed at their start times, the units therefore give audio that lags
// its time stamps by exactly kEncoderDelaySamples per channel: a sample that
// entered the encoder at stream sample s (slot N, sample i: s = N x 1024 + i)
// is heard at s + kEncoderDelaySamples. To play audio in sync with video, a
// muxer skips that many samples at the start of the audio track (in an MP4
// file: an edit list whose media time is kEncoderDelaySamples, in the track's
// 48000-Hz time scale).
#pragma once

namespace vlx::aac {

constexpr int kSampleRate = 48000;
constexpr int kFramesPerAccessUnit = 1024;
// Samples per channel by which decoded audio lags the units' time stamps.
constexpr int kEncoderDelaySamples = 1024;
// The encoder filter starts each run with two units of silence and the first
// input sample 64 samples into the third unit: stream sample 2112.
constexpr int kLeadingSilenceSamples = 2 * kFramesPerAccessUnit + 64;
// Where the first input sample is heard in the decoded stream: what a muxer
// skips at the start of the track so that the audio starts with the input.
constexpr int kFirstInputSampleDelay = kLeadingSilenceSamples + kEncoderDelaySamples;

}  // namespace vlx::aac
