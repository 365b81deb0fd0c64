// The frame-report link's 72-byte message, the 56-byte frame report and the
// layout of the channel's DMA frame buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vlx/SmpteTimecode.h"

namespace tarvex {

constexpr uint32_t kFrameReportTag = 0x89ABBA98;
enum FrameReportCommand : uint32_t { kCmdOpen = 1, kCmdBuffer = 2, kCmdRun = 3, kCmdStop = 4, kCmdFrame = 5 };

struct FrameReport {
  uint32_t flags;
  uint32_t size;  // bits 0-15 width, 16-31 height
  uint32_t unused0;
  uint32_t slot;
  SmpteTimecode timecode;
  uint32_t frameIndex;
  uint8_t unused1[28];
};
static_assert(sizeof(FrameReport) == 56);
static_assert(offsetof(FrameReport, timecode) == 16 && offsetof(FrameReport, frameIndex) == 24);

struct FrameReportMessage {
  uint32_t tag;
  uint32_t command;
  uint32_t status;
  uint32_t unused;
  uint8_t payload[56];
};
static_assert(sizeof(FrameReportMessage) == 72);

// Fields of a report's flags.
inline int FrameMode(const FrameReport& r) { return static_cast<int>(r.flags & 3u); }
inline bool TwoStreams(const FrameReport& r) { return ((r.flags >> 4) & 3u) == 1; }
inline bool IsHd(const FrameReport& r) { return ((r.flags >> 6) & 3u) == 1; }
inline int BytesPerSampleField(const FrameReport& r, int stream) {
  return static_cast<int>((r.flags >> (stream == 0 ? 8 : 11)) & 3u);
}
inline bool NoAudio(const FrameReport& r, int stream) { return ((r.flags >> (stream == 0 ? 10 : 13)) & 1u) != 0; }
inline int SampleCount(const FrameReport& r) { return static_cast<int>(r.flags >> 16); }
inline int Width(const FrameReport& r) { return static_cast<int>(r.size & 0xFFFFu); }
inline int Height(const FrameReport& r) { return static_cast<int>(r.size >> 16); }

// DmaFrameBuffer
constexpr uint32_t kDmaBufferBytes = 2451648;
constexpr uint32_t kSlotCount = 4;
constexpr size_t kVideoSlotBytes = 294912;
constexpr size_t kAudioPacketBytes = 5772;
inline constexpr size_t VideoOffset(int stream, int slot) {
  return static_cast<size_t>(stream) * 1179648 + static_cast<size_t>(slot) * kVideoSlotBytes;
}
inline constexpr size_t AudioOffset(int stream, int track, int slot) {
  return 2359296 + static_cast<size_t>(stream) * 46176 + static_cast<size_t>(track) * 23088 +
         static_cast<size_t>(slot) * kAudioPacketBytes;
}
static_assert(AudioOffset(1, 1, 3) + kAudioPacketBytes == kDmaBufferBytes);
static_assert(VideoOffset(1, 3) + kVideoSlotBytes == 2359296);

}  // namespace tarvex
