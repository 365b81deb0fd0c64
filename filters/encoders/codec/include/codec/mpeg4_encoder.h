// MPEG-4 part 2 (ISO/IEC 14496-2) video encoder for the proxy streams, over
// libavcodec's "mpeg4" encoder.
//
// The stream it writes: a visual object sequence header with the configured
// profile_and_level_indication (0x94 by default), visual object and video
// object layer headers (square pixels, no user data, so byte-identical for the
// same parameters), then one VOP per picture: I-VOPs exactly every
// `iVopDistance` pictures counted from Init/Reset, P-VOPs in between, never a
// B-VOP and never an I-VOP chosen by the encoder itself. Each picture is coded
// at once (no delay, no reordering). The headers are kept apart from the VOPs
// (the I-VOPs carry only a group-of-VOP header), so the decoder configuration
// followed by the pictures is a complete elementary stream.
//
// One object is used from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/picture.h"
#include "codec/status.h"

namespace vlx::codec {

// The VOL time base for a frame rate: `resolution` ticks per second, `increment`
// ticks per picture.
struct Mpeg4TimeBase {
  int resolution = 0;
  int increment = 0;
};

// An integral rate r gives r/1; [23.976, 24) gives 24000/1001; [29.97, 30)
// 30000/1001; [59.94, 60) 60000/1001; any other rate its nearest fraction with
// a resolution below 65536. Rates that are not positive and finite, or above
// 1000, are refused.
CodecStatus Mpeg4TimeBaseForFrameRate(double frameRate, Mpeg4TimeBase* timeBase);

struct Mpeg4EncoderParams {
  int width = 0;  // picture size, 1 to 8191 each
  int height = 0;
  double frameRate = 29.97;
  int bitRate = 1048576;  // bits per second
  int iVopDistance = 30;  // 1 to kMaxIVopDistance: every n-th picture is an I-VOP
  int profile = 9;        // profile_and_level_indication = profile << 4 | level
  int level = 4;
  // Filled by GetParams: the time base derived from frameRate.
  Mpeg4TimeBase timeBase;
};

enum class VopType : int { Unknown = 0, I = 1, P = 2, B = 3, S = 4 };

struct Mpeg4PictureInfo {
  // Bytes written; with OutputTooSmall the bytes the picture needed.
  size_t length = 0;
  VopType type = VopType::Unknown;
  // Macroblocks of this picture that the encoder coded intra (every one for an
  // I-VOP); -1 when unknown.
  int intraMacroblocks = -1;
};

class CMpeg4Encoder {
 public:
  static constexpr int kMaxIVopDistance = 600;
  static constexpr int kMaxDimension = 8191;
  // The scene-change query answers true above this many intra macroblocks.
  static constexpr int kSceneChangeIntraMacroblocks = 75;

  CMpeg4Encoder();
  ~CMpeg4Encoder();
  CMpeg4Encoder(const CMpeg4Encoder&) = delete;
  CMpeg4Encoder& operator=(const CMpeg4Encoder&) = delete;

  // Opens (or re-opens) the encoder. On failure an encoder that was already
  // open stays as it was.
  CodecStatus Init(const Mpeg4EncoderParams& params);
  bool IsOpen() const;
  void Close();

  CodecStatus GetParams(Mpeg4EncoderParams* params) const;

  // Copies the VOS, VO and VOL headers into `buffer`; *length is their size.
  // OutputTooSmall (with *length set, nothing written) when they do not fit.
  CodecStatus GetHeaders(uint8_t* buffer, size_t capacity, size_t* length) const;

  // Encodes one picture of the configured size into `out`. The picture always
  // counts as coded (it is the next reference and advances the I-VOP
  // pattern); when the VOP is larger than `capacity` the call returns
  // OutputTooSmall, writes nothing and reports the size needed in info->length.
  CodecStatus EncodePicture(const CPlanarPicture& picture, uint8_t* out, size_t capacity, Mpeg4PictureInfo* info);

  // Applies a new bit rate and/or frame rate from `params` (other fields are
  // ignored: the size changes only through Init). NothingChanged when both
  // equal the current ones. Applying restarts the stream like Reset; a new
  // frame rate changes the VOL header (time resolution), so read the headers
  // again after it.
  CodecStatus SetParams(const Mpeg4EncoderParams& params);

  // Restarts the stream: the next picture is an I-VOP, rate control starts
  // afresh, the I-VOP pattern is counted from that picture.
  CodecStatus Reset();

  // Makes the next picture an I-VOP without moving the regular pattern (for
  // a caller that had to drop a coded picture and wants decoders to recover).
  void ForceIntraNext();

  // The scene-change query: true when the encoder coded more than
  // kSceneChangeIntraMacroblocks macroblocks of the last P-VOP intra. I-VOPs
  // do not change the answer; Init and Reset clear it.
  bool IsSceneChange() const;
  // Intra macroblocks of the last P-VOP (0 before the first one).
  int LastPredictedIntraMacroblocks() const;
  // Macroblocks per picture for the configured size.
  int MacroblocksPerPicture() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace vlx::codec
