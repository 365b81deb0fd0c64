// The settings of one channel as its configuration document gives them: read
// by the channel object, handed whole to the controller and from it to each
// stream's encoding graph. A plain value: every holder keeps its own copy.
#pragma once

#include <string>

#include "vlx/FrameRate.h"

struct ChannelConfig {
  vlx::FrameRate frameRate = vlx::FrameRate::Ntsc();
  int channel = 1;
  bool proxyEnabled = false, streamingEnabled = false, sceneEnabled = false;
  std::wstring videoSize;
  int minSceneLength = 0;
  int videoBitRate = 1048576;
  int audioBitRate = 65536;

  // Whether the channel's encoders are to run at all.
  bool EncodersWanted() const { return proxyEnabled || streamingEnabled; }
};
