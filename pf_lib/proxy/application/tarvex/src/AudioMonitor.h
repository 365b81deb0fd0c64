// AudioMonitor: lets an operator listen to one channel stream. The
// uncompressed audio source's two track pins each play on a sound renderer.
#pragma once

#include <atomic>
#include <vector>

#include "ChannelGraph.h"
#include "vlx/IOspraneConfig.h"

// The DirectSound audio renderer's class.
inline constexpr CLSID CLSID_DSoundRender = {0x79376820, 0x07D0, 0x11CF, {0xA2, 0x4D, 0x00, 0x20, 0xAF, 0xD7, 0x97, 0x67}};

class AudioMonitor : public ChannelGraph {
 public:
  AudioMonitor(int channel, int stream);
  ~AudioMonitor() override;

  bool Start();
  bool Stop();
  bool IsReady() const { return m_started && m_audioConfig != nullptr; }
  void MarkStopping() { m_started = false; }
  bool SetAudioFrame(const void* data, int length, int track, unsigned audioIndex, int bitsPerSample);

 private:
  std::atomic<bool> m_started{false};
  CComPtr<IBaseFilter> m_source, m_renderer1, m_renderer2;
  CComPtr<IOspraneConfig> m_audioConfig;
};
