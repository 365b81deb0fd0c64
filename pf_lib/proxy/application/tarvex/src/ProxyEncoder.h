// ProxyEncoder: the encoding graph of one channel stream. Uncompressed video
// source -> MPEG-4 encoder and uncompressed audio source (two tracks) -> AAC
// encoder, both into the RTP sink. Built, run and dismantled on its encoder
// thread; fed by the dispatch thread, which the controller keeps off the
// sources while the graph stops.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "ChannelConfig.h"
#include "ChannelGraph.h"
#include "rtpsink/IRtpSinkEnable.h"
#include "vlx/IBrivantConfig.h"
#include "vlx/IOspraneConfig.h"
#include "vlx/IVelquinConfig.h"
#include "vlx/IVexmoraConfig.h"
#include "vlx/SmpteTimecode.h"
#include "win/oleauto.h"

class ProxyEncoder : public ChannelGraph {
 public:
  ProxyEncoder(int stream, const ChannelConfig& settings);
  ~ProxyEncoder() override;

  bool Start();
  bool Stop();
  // Marks the graph as no longer fed (the controller calls it under its feed lock).
  void MarkStopping() { m_running = false; }
  bool IsRunning() const { return m_running; }
  // Whether both sources are there to be fed.
  bool SourcesReady() const { return m_videoConfig != nullptr && m_audioConfig != nullptr; }
  IVelquinConfig* VideoConfig() const { return m_videoConfig; }
  // Whether the video source has `needed` sample buffers free (at most as
  // many as it has) for the next frame and the empty ones it puts before it
  // for missing frames (true too when the graph no longer streams: nothing is
  // worth waiting for).
  bool VideoBuffersFree(long needed);
  // Before Start: `wake` (an event) is set each time a video source buffer
  // comes back, so that a hand-over waiting for one sleeps until then.
  void WakeOnFreeBuffer(HANDLE wake) { m_bufferWake = wake; }
  IOspraneConfig* AudioConfig() const { return m_audioConfig; }

  // Queued: the video source took the frame; NotQueued: it dropped the frame
  // (no free buffer, or after its end of stream); Failed: logged.
  enum class VideoFrameResult { Queued, NotQueued, Failed };
  VideoFrameResult SetVideoFrame(const void* data, int width, int height, bool hd, unsigned frameIndex,
                                 const SmpteTimecode* timecode, int frameMode);
  // *queued (when given): whether the audio source queued the packet.
  bool SetAudioFrame(const void* data, int length, int track, unsigned audioIndex, int bitsPerSample,
                     bool* queued = nullptr);
  HRESULT SetConfigXml(const VARIANT& config);
  HRESULT UpdateChannelConfig(const ChannelConfig& settings);

  static int ProfileLevel(const std::wstring& videoSize);
  // How long Stop waits for the end of stream to pass through the graph.
  static constexpr LONG kEndOfStreamWaitMs = 3000;

 private:
  // Start's steps; each logs what failed.
  bool BuildVideoPath(CVlxEntry& entry, IVelquinConfig** config);
  bool BuildAudioPath(CVlxEntry& entry, IOspraneConfig** config);
  bool BuildSink(CVlxEntry& entry, IBaseFilter** sink);
  bool ConnectToSinkAndRun(CVlxEntry& entry, IBaseFilter* sink);
  void WatchVideoBuffers();
  bool EndVideoStream(std::chrono::steady_clock::time_point deadline);
  // The video source's sample buffers: the allocator of the encoder's input pin.
  HRESULT VideoPath(IPin** encoderInput, IMemAllocator** allocator);

  ChannelConfig m_settings;
  int m_width = 512;
  int m_height = 288;
  bool m_hd = true;
  VARIANT m_config;
  bool m_configReceived = false;
  std::atomic<bool> m_running{false};
  bool m_graphRan = false;  // Run succeeded: the end of stream will reach the sink

  CComPtr<IMediaEventEx> m_events;
  CComPtr<IBaseFilter> m_videoSource, m_videoEncoder, m_audioSource, m_audioEncoder;
  CComPtr<IVelquinConfig> m_videoConfig;
  CComPtr<IVexmoraConfig> m_videoEncoderConfig;
  CComPtr<IOspraneConfig> m_audioConfig;
  CComPtr<IBrivantConfig> m_audioEncoderConfig;
  CComPtr<IRtpSinkEnable> m_sink;
  CComPtr<IMemAllocator> m_videoAllocator;  // kept to the end: a stopped graph's fails at once
  CComPtr<IMemAllocatorCallbackTemp> m_videoBuffers;  // the same allocator, telling m_bufferWake of releases
  LONG m_videoBufferCount = 0;
  HANDLE m_bufferWake = nullptr;
};
