// The capture hardware's ancillary-data word buffer of one frame, parsed into
// one packet list per field: SMPTE 291 packets and VBI lines as they come,
// CEA-608 caption pairs gathered into one caption distribution packet per
// frame, teletext lines into one OP-47 subtitling packet per field.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nerridge/Nerridge.h"
#include "win/types.h"

// The parser's work buffer, owned by the formatter and kept between frames
// (only the sequence counter carries over). Zero it before first use.
class CAncHwToPacket {
 public:
  static constexpr unsigned kMaxHardwareBytes = 16384;
  static constexpr unsigned kWorkspaceWords = 242;
  static constexpr unsigned kMaxSubtitleLines = 5;
  static constexpr unsigned kMaxAncWords = 259;

  HRESULT ConvertToPacketList(unsigned length, const void* hwData, bool progressive, anclist** lists);

  uint16_t SequenceCounter() const { return counter_; }

 private:
  struct Parse;

  uint32_t unused_;
  uint16_t hardware_[kMaxHardwareBytes / 2];
  uint16_t subtitle_[2][kWorkspaceWords];  // per field
  uint16_t counter_;
  uint16_t reserved_;
  // The caption packet has its own workspace, so a frame may carry captions
  // and first-field subtitles together.
  uint16_t caption_[kWorkspaceWords];

  friend struct AncWorkBufferLayout;
};

// The layout the formatter allocates: the hardware copy at 4, the field
// workspaces at 0x4004 and 0x41E8, the counter at 0x43CC.
struct AncWorkBufferLayout {
  static constexpr size_t kHardware = offsetof(CAncHwToPacket, hardware_);
  static constexpr size_t kSubtitle = offsetof(CAncHwToPacket, subtitle_);
  static constexpr size_t kCounter = offsetof(CAncHwToPacket, counter_);
  static constexpr size_t kCaption = offsetof(CAncHwToPacket, caption_);
};
static_assert(AncWorkBufferLayout::kHardware == 4);
static_assert(AncWorkBufferLayout::kSubtitle == 0x4004);
static_assert(AncWorkBufferLayout::kSubtitle + 484 == 0x41E8);
static_assert(AncWorkBufferLayout::kCounter == 0x43CC);
static_assert(AncWorkBufferLayout::kCaption == 0x43D0);
