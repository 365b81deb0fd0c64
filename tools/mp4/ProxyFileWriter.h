// Writes a fragmented MP4 file in the proxy layout from an MPEG-4 part 2
// stream, an AAC stream and a start timecode: ftyp and moov, then one
// fragment per 25 (25 fps) or 30 (29.97 fps) video frames with the AAC frames
// of the same fragment on the muxer's grid and one timecode sample per frame,
// then the mfra and the duration written back into the mehd, in the order the
// muxer writes them.
// The AAC stream is taken as the proxy encoder writes it: its lead
// (vlx::aac::kFirstInputSampleDelay samples) is skipped by an edit list, and
// the audio ends within a frame of the video (AAC frames past that are left
// out, the last fragment takes the rest).
#pragma once

#include <csignal>
#include <string>

#include "ElementaryStreams.h"
#include "vlx/SmpteTimecode.h"

namespace mp4tool {

struct ProxyLayoutOptions {
  bool ntsc = true;  // 29.97 fps; false: 25 fps
  SmpteTimecode startTimecode{};
  std::wstring metadataXml;  // empty: no meta box
  // When it points at a value that becomes non-zero (a signal's handler sets
  // it), writing ends before the next fragment and nothing replaces the file.
  const volatile sig_atomic_t* stop = nullptr;
};

struct ProxyLayoutSummary {
  uint64_t fragments = 0;
  uint64_t videoFrames = 0;
  uint64_t audioFrames = 0;
  uint64_t audioFramesLeftOut = 0;  // AAC frames past the video's end
  uint64_t audioSamplesShort = 0;   // how far the audio ends before the video's end, in audio samples
  uint64_t videoEndSamples = 0;     // the video's end, in audio samples
  uint64_t fragmentsNotOnIVop = 0;
  uint64_t bytes = 0;
  uint64_t duration = 0;  // movie time units
  uint32_t timeScale = 0;
};

// Writes to a new temporary file beside path and renames it over path once
// complete, so a failure leaves an existing file at path untouched. False with *error set on failure.
bool WriteProxyFile(const uint8_t* video, const VideoStream& vs, const uint8_t* audio, const AudioStream& as,
                    const ProxyLayoutOptions& options, const std::string& path, ProxyLayoutSummary* summary,
                    std::string* error);

// The ZqProxyMetadata document for a clip, with every value escaped.
std::wstring ProxyMetadataXml(const std::wstring& host, const std::wstring& clipName, const std::wstring& profile);

// "hh:mm:ss:ff", or "hh:mm:ss;ff" for drop frame (29.97 only).
bool ParseTimecode(const std::string& text, bool ntsc, SmpteTimecode* out, std::string* error);

}  // namespace mp4tool
