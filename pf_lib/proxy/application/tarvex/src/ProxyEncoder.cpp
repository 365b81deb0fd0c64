// The encoding graph of one channel stream: built, run and dismantled on its
// encoder thread, fed by the dispatch under the feed lock.
#include "ProxyEncoder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "SameText.h"
#include "vlx/ProxyRing.h"
#include "win/dshow/releaseevent.h"
#include "win/filemapping.h"
#include "win/kernel.h"
#include "win/objbase.h"

namespace {
const wchar_t kSource[] = L"ProxyEncoder";
}  // namespace

ProxyEncoder::ProxyEncoder(int stream, const ChannelConfig& settings)
    : ChannelGraph(L"ProxyEncoder", settings.channel, stream, true),
      m_settings(settings) {
  VariantInit(&m_config);
}

ProxyEncoder::~ProxyEncoder() {
  if (m_running || m_graph != nullptr) Stop();
  VariantClear(&m_config);
}

int ProxyEncoder::ProfileLevel(const std::wstring& videoSize) {
  if (videoSize == L"Small") return 1;
  if (videoSize == L"Large") return 3;
  return 2;
}

namespace {
bool StartFailed(CVlxEntry& entry, int line, const wchar_t* text, int ch, int st) {
  entry.LogError(E_FAIL, kSource, line, text, ch, st);
  return false;
}
}  // namespace

bool ProxyEncoder::Start() {
  VLX_BEGIN_METHOD(entry, L"ProxyEncoder::Start");
  if (!CreateGraph(entry, kSource)) return false;
  if (FAILED(m_graph.QueryInterface(IID_IMediaEventEx, &m_events))) {
    return StartFailed(entry, __LINE__, L"C%d S%d: Unable to query IMediaEventEx interface", m_channel, m_stream);
  }
  CComPtr<IVelquinConfig> videoConfig;
  CComPtr<IOspraneConfig> audioConfig;
  CComPtr<IBaseFilter> sink;
  if (!BuildVideoPath(entry, &videoConfig) || !BuildAudioPath(entry, &audioConfig) || !BuildSink(entry, &sink) ||
      !ConnectToSinkAndRun(entry, sink)) {
    return false;
  }
  WatchVideoBuffers();
  // The sources are fed only once the graph runs.
  m_videoConfig = videoConfig;
  m_audioConfig = audioConfig;
  m_running = true;
  return true;
  VLX_END_METHOD(entry);
  return false;
}

// Uncompressed video source -> MPEG-4 encoder, configured for the channel stream.
bool ProxyEncoder::BuildVideoPath(CVlxEntry& entry, IVelquinConfig** config) {
  const int ch = m_channel, st = m_stream;
  auto fail = [&](int line, const wchar_t* text) { return StartFailed(entry, line, text, ch, st); };
  if (FAILED(LoadFilter(CLSID_Velquin, &m_videoSource, L"Uncompressed Video Source"))) {
    return fail(__LINE__, L"C%d S%d: Unable to load UnCompressedVideoSource Filter");
  }
  CComPtr<IVelquinConfig> videoConfig;
  if (FAILED(m_videoSource.QueryInterface(IID_IVelquinConfig, &videoConfig))) {
    return fail(__LINE__, L"C%d S%d: Unable to query IID_IVelquinConfig on the UnCompressedVideoSource Filter");
  }
  const int profile = ProfileLevel(m_settings.videoSize);
  if (FAILED(videoConfig->configSource(ch, st, 512, 288, TRUE, m_settings.frameRate.Nominal()))) {
    return fail(__LINE__, L"%d S%d: Unable to config UnCompressedVideoSource Filter");
  }
  if (FAILED(LoadFilter(CLSID_Vexmora, &m_videoEncoder, L"Zq Mp4 Video Encoder"))) {
    return fail(__LINE__, L"C%d S%d: Unable to load Zq Mp4 Video Encoder Filter");
  }
  if (FAILED(m_videoEncoder.QueryInterface(IID_IVexmoraConfig, &m_videoEncoderConfig))) {
    return fail(__LINE__, L"C%d S%d: Unable to query IID_IVexmoraConfig on Zq MP4 Encoder filter");
  }
  if (FAILED(m_videoEncoderConfig->ConfigChanInfo(ch, st, m_settings.frameRate.Nominal()))) {
    return fail(__LINE__, L"C%d S%d: Unable to config Channel information on MP4 Encoder Filter");
  }
  {
    // The encoder makes the proxy frame ring here and goes on without one it
    // cannot make (a name another user holds): the channel would then record
    // no proxy at all, so it does not start.
    HANDLE ring = OpenFileMappingW(FILE_MAP_READ, FALSE, vlx::proxyring::SectionName(ch, st).c_str());
    if (ring == nullptr) {
      entry.LogError(E_FAIL, kSource, __LINE__, L"C%d S%d: The proxy frame ring %s cannot be used (error %u)", ch, st,
                     vlx::proxyring::SectionName(ch, st).c_str(), static_cast<unsigned>(GetLastError()));
      return false;
    }
    CloseHandle(ring);
  }
  if (FAILED(m_videoEncoderConfig->ConfigEncoderOutput(profile, m_settings.videoBitRate))) {
    return fail(__LINE__, L"C%d S%d: Unable to config encoder output info on MP4 Encoder Filter");
  }
  HRESULT hr = m_videoEncoderConfig->EnableProxyFile(m_settings.proxyEnabled ? TRUE : FALSE);
  if (FAILED(hr)) {
    entry.LogError(hr, kSource, __LINE__, L"C%d S%d: Set EnableProxyFile to %d failed", ch, st, m_settings.proxyEnabled);
  }
  hr = m_videoEncoderConfig->EnableSceneChange(m_settings.minSceneLength);
  if (FAILED(hr)) {
    entry.LogError(hr, kSource, __LINE__, L"C%d S%d: Set EnableSceneChange to %d failed", ch, st, m_settings.minSceneLength);
  }
  if (FAILED(ConnectFilters(m_videoSource, m_videoEncoder))) {
    return fail(__LINE__, L"C%d S%d: Can't connect Uncompressed Video Source filter to Mp4 Video Encoder filter");
  }
  *config = videoConfig.Detach();
  return true;
}

// Uncompressed audio source (two tracks) -> AAC encoder.
bool ProxyEncoder::BuildAudioPath(CVlxEntry& entry, IOspraneConfig** config) {
  const int ch = m_channel, st = m_stream;
  auto fail = [&](int line, const wchar_t* text) { return StartFailed(entry, line, text, ch, st); };
  if (!LoadAudioSource(entry, kSource, &m_audioSource, config)) return false;
  if (FAILED(LoadFilter(CLSID_BrivantFilter, &m_audioEncoder, L"AAC Audio Encoder"))) {
    return fail(__LINE__, L"C%d S%d: Unable to load Zq AAC Encoder Filter");
  }
  if (FAILED(m_audioEncoder.QueryInterface(IID_IBrivantConfig, &m_audioEncoderConfig))) {
    return fail(__LINE__, L"C%d S%d: Unable to query IID_IBrivantConfig on Zq AAC Encoder filter");
  }
  if (FAILED(m_audioEncoderConfig->ConfigChanInfo(ch, st))) {
    return fail(__LINE__, L"C%d S%d: Unable to config Channel information on AAC Encoder Filter");
  }
  if (FAILED(m_audioEncoderConfig->ConfigBitRate(m_settings.audioBitRate))) {
    return fail(__LINE__, L"C%d S%d: Unable to config bitrate on AAC Encoder Filter");
  }
  if (FAILED(m_audioEncoderConfig->ConfigStandard(m_settings.frameRate.IsNtsc() ? TRUE : FALSE))) {
    return fail(__LINE__, L"C%d S%d: Unable to config standard on AAC Encoder Filter");
  }
  if (FAILED(ConnectFilters(m_audioSource, m_audioEncoder))) {
    return fail(__LINE__, L"C%d S%d: Can't connect Uncompressed Audio Source filter to AAC Audio Encoder filter");
  }
  return true;
}

// The RTP sink, writing the stream's files and streaming as configured.
bool ProxyEncoder::BuildSink(CVlxEntry& entry, IBaseFilter** filter) {
  const int ch = m_channel, st = m_stream;
  auto fail = [&](int line, const wchar_t* text) { return StartFailed(entry, line, text, ch, st); };
  CComPtr<IBaseFilter> sink;
  if (FAILED(LoadFilter(CLSID_RtpSinkFilter, &sink, L"Video Sink Filter"))) {
    return fail(__LINE__, L"C%d S%d: Unable to load Video Sink Filter");
  }
  CComPtr<IFileSinkFilter> fileSink;
  if (FAILED(sink.QueryInterface(IID_IFileSinkFilter, &fileSink))) {
    return fail(__LINE__, L"C%d S%d: Unable to query IID_IFileSinkFilter on RTP Sink Filter");
  }
  const std::wstring name = vlx::Format(63, L"C%d_S%d", ch, st);
  if (FAILED(fileSink->SetFileName(name.c_str(), nullptr))) {
    return fail(__LINE__, L"C%d S%d: Unable to setFileName on Video Sink Filter");
  }
  if (FAILED(sink.QueryInterface(IID_IRtpSinkEnable, &m_sink))) {
    return fail(__LINE__, L"C%d S%d: Unable to query IID_IRtpSinkEnable on RTP Sink Filter");
  }
  if (FAILED(m_sink->SetRTPStreaming(m_settings.streamingEnabled ? TRUE : FALSE))) {
    entry.LogError(E_FAIL, kSource, __LINE__, L"C%d S%d: Unable to set RTPStreaming to %d failed", ch, st,
                   m_settings.streamingEnabled);
    return false;
  }
  if (m_configReceived && FAILED(m_sink->SetConfigXml(&m_config))) {
    return fail(__LINE__, L"C%d S%d: Unable to SetConfigXml to RtpSinkEnable interface");
  }
  *filter = sink.Detach();
  return true;
}

bool ProxyEncoder::ConnectToSinkAndRun(CVlxEntry& entry, IBaseFilter* sink) {
  const int ch = m_channel, st = m_stream;
  auto fail = [&](int line, const wchar_t* text) { return StartFailed(entry, line, text, ch, st); };
  if (FAILED(ConnectFilters(m_videoEncoder, sink))) {
    return fail(__LINE__, L"C%d S%d: Can't connect MP4 Video Encoder filter to RTP Sink Filter");
  }
  if (FAILED(ConnectFilters(m_audioEncoder, sink))) {
    return fail(__LINE__, L"C%d S%d: Can't connect Audio Encoder filter to RTP Sink Filter");
  }
  if (FAILED(m_control->Run())) return fail(__LINE__, L"C%d S%d: Play Graph Failed");
  m_graphRan = true;
  return true;
}

// Keeps the video source's allocator and has it set m_bufferWake whenever a
// buffer comes back (a paced hand-over sleeps until then).
void ProxyEncoder::WatchVideoBuffers() {
  CComPtr<IPin> encoderInput;
  VideoPath(&encoderInput, &m_videoAllocator);  // none: frames are handed over unpaced
  ALLOCATOR_PROPERTIES props{};
  if (m_videoAllocator != nullptr && SUCCEEDED(m_videoAllocator->GetProperties(&props))) {
    m_videoBufferCount = props.cBuffers;
  }
  if (m_videoAllocator != nullptr && m_bufferWake != nullptr &&
      SUCCEEDED(m_videoAllocator.QueryInterface(IID_IMemAllocatorCallbackTemp, &m_videoBuffers))) {
    CComPtr<IMemAllocatorNotifyCallbackTemp> notify;
    notify.Attach(new CReleaseEvent(m_bufferWake));
    m_videoBuffers->SetNotify(notify);
  }
}

HRESULT ProxyEncoder::VideoPath(IPin** encoderInput, IMemAllocator** allocator) {
  CComPtr<IEnumPins> pins;
  if (m_videoSource == nullptr || FAILED(m_videoSource->EnumPins(&pins))) return E_FAIL;
  CComPtr<IPin> out, peer;
  if (pins->Next(1, &out, nullptr) != S_OK || out->ConnectedTo(&peer) != S_OK || peer == nullptr) return E_FAIL;
  CComPtr<IMemInputPin> input;
  if (FAILED(peer.QueryInterface(IID_IMemInputPin, &input)) || FAILED(input->GetAllocator(allocator))) return E_FAIL;
  *encoderInput = peer.Detach();
  return S_OK;
}

bool ProxyEncoder::VideoBuffersFree(long needed) {
  if (m_videoAllocator == nullptr) return true;
  if (m_videoBuffers != nullptr) {
    LONG free = 0;
    if (FAILED(m_videoBuffers->GetFreeCount(&free))) return true;
    // One buffer may stay downstream for a while (the delivery thread's last
    // sample): never wait for all of them.
    return free >= std::max(1L, std::min(needed, static_cast<long>(m_videoBufferCount) - 1));
  }
  IMediaSample* sample = nullptr;
  const HRESULT hr = m_videoAllocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT);
  if (sample != nullptr) sample->Release();
  return hr != VFW_E_TIMEOUT;
}

// The video source sends no end of stream downstream: its delivery thread ends
// once it has delivered what was queued. Every frame still in the video path
// holds one of the source's sample buffers until the sink has taken the
// encoded picture, so the path is drained when the encoder's input allocator
// has all of its buffers free again. Then the end of stream goes to the
// encoder's input, which passes it on to the sink. False when the path did
// not drain before the deadline.
bool ProxyEncoder::EndVideoStream(std::chrono::steady_clock::time_point deadline) {
  CComPtr<IPin> peer;
  CComPtr<IMemAllocator> allocator;
  ALLOCATOR_PROPERTIES props{};
  if (FAILED(VideoPath(&peer, &allocator)) || FAILED(allocator->GetProperties(&props)) || props.cBuffers <= 0) {
    return false;
  }
  for (;;) {
    std::vector<IMediaSample*> taken;
    for (LONG i = 0; i < props.cBuffers; ++i) {
      IMediaSample* sample = nullptr;
      if (allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT) != S_OK || sample == nullptr) break;
      taken.push_back(sample);
    }
    const bool drained = static_cast<LONG>(taken.size()) == props.cBuffers;
    for (IMediaSample* sample : taken) sample->Release();
    if (drained) return SUCCEEDED(peer->EndOfStream());
    if (std::chrono::steady_clock::now() >= deadline) return false;
    Sleep(10);
  }
}

bool ProxyEncoder::Stop() {
  VLX_BEGIN_METHOD(entry, L"ProxyEncoder::Stop");
  m_running = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndOfStreamWaitMs);
  if (m_videoConfig != nullptr && FAILED(m_videoConfig->setEOS())) {
    entry.LogError(E_FAIL, kSource, __LINE__, L"C%d S%d: Set VideoEOS failed", m_channel, m_stream);
  }
  if (m_audioConfig != nullptr && FAILED(m_audioConfig->Flush())) {
    entry.LogError(E_FAIL, kSource, __LINE__, L"C%d S%d: Set AudioEOS failed", m_channel, m_stream);
  }
  // What the sources still hold reaches the sink before the graph stops: a
  // frame queued at the stop would otherwise meet stopped filters and be lost.
  if (m_graphRan && m_events != nullptr) {
    LONG code = 0;
    const auto left = [&] {
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      return static_cast<LONG>(ms < 0 ? 0 : ms);
    };
    if (!EndVideoStream(deadline) || m_events->WaitForCompletion(left(), &code) != S_OK) {
      entry.LogError(E_FAIL, kSource, __LINE__,
                     L"C%d S%d: The graph did not finish its stream within %d ms of the end of stream; it is stopped "
                     L"anyway",
                     m_channel, m_stream, static_cast<int>(kEndOfStreamWaitMs));
    }
  }
  m_graphRan = false;
  if (m_videoBuffers != nullptr) m_videoBuffers->SetNotify(nullptr);
  m_videoBuffers = nullptr;
  if (m_control != nullptr && FAILED(m_control->Stop())) {
    entry.LogError(E_FAIL, kSource, __LINE__, L"C%d S%d: Stop Graph Failed", m_channel, m_stream);
  }
  m_control = nullptr;
  m_events = nullptr;
  m_sink = nullptr;
  m_audioEncoderConfig = nullptr;
  RemoveFilter(m_audioEncoder);
  m_videoEncoderConfig = nullptr;
  RemoveFilter(m_videoEncoder);
  m_audioConfig = nullptr;
  RemoveFilter(m_audioSource);
  m_videoConfig = nullptr;
  RemoveFilter(m_videoSource);
  m_graph = nullptr;
  LeaveApartment();
  return true;
  VLX_END_METHOD(entry);
  return false;
}

ProxyEncoder::VideoFrameResult ProxyEncoder::SetVideoFrame(const void* data, int width, int height, bool hd,
                                                           unsigned frameIndex, const SmpteTimecode* timecode,
                                                           int frameMode) {
  VLX_BEGIN_METHOD(entry, L"ProxyEncoder::SetVideoFrame");
  if (m_videoConfig == nullptr) {
    entry.LogError(E_FAIL, kSource, __LINE__, L"C%d S%d: SetVideoFrame 0x%x failed", m_channel, m_stream,
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(data)));
    return VideoFrameResult::Failed;
  }
  if (width != m_width || height != m_height || hd != m_hd) {
    m_width = width;
    m_height = height;
    m_hd = hd;
    entry.Trace(L"C%d S%d: Config source on UncomVidSrc filter. width=%d, src=%d, isHd=%d", m_channel, m_stream,
                width, height, hd ? 1 : 0);
    entry = m_videoConfig->configSource(m_channel, m_stream, width, height, hd ? TRUE : FALSE, m_settings.frameRate.Nominal());
  }
  const HRESULT queued = m_videoConfig->setFrame(data, width * height * 2, frameIndex, timecode, frameMode);
  entry = queued;
  return queued == S_OK ? VideoFrameResult::Queued : VideoFrameResult::NotQueued;
  VLX_END_METHOD(entry);
  entry.LogError(E_FAIL, kSource, __LINE__, L"C%d S%d: SetVideoFrame 0x%x failed", m_channel, m_stream,
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(data)));
  return VideoFrameResult::Failed;
}

bool ProxyEncoder::SetAudioFrame(const void* data, int length, int track, unsigned audioIndex, int bitsPerSample,
                                 bool* queued) {
  VLX_BEGIN_METHOD(entry, L"ProxyEncoder::SetAudioFrame");
  return FeedAudio(entry, m_audioConfig, data, length, track, audioIndex, bitsPerSample,
                   L"Config source on UncomAudSrc filter. BitsPerSample=%d", false, queued);
  VLX_END_METHOD(entry);
  return false;
}

HRESULT ProxyEncoder::SetConfigXml(const VARIANT& config) {
  VLX_BEGIN_METHOD(entry, L"ProxyEncoder::SetConfigXml");
  VariantClear(&m_config);
  entry = VariantCopy(&m_config, &config);
  m_configReceived = true;
  if (m_sink != nullptr) {
    const HRESULT hr = m_sink->SetConfigXml(&m_config);
    if (FAILED(hr)) {
      entry.LogError(E_FAIL, kSource, __LINE__, L"C%d S%d: Unable to SetConfigXml to RtpSinkEnable interface",
                     m_channel, m_stream);
      return hr;
    }
  }
  return S_OK;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

HRESULT ProxyEncoder::UpdateChannelConfig(const ChannelConfig& settings) {
  VLX_BEGIN_METHOD(entry, L"ProxyEncoder::UpdateChannelConfig");
  // Every changed setting is applied even when an earlier one failed; the
  // first failure is returned.
  HRESULT first = S_OK;
  auto note = [&](HRESULT hr, int line, const wchar_t* text, int a, int b = 0) {
    if (SUCCEEDED(hr)) return;
    entry.LogError(hr, kSource, line, text, m_channel, m_stream, a, b);
    if (SUCCEEDED(first)) first = hr;
  };
  if (settings.proxyEnabled != m_settings.proxyEnabled) {
    m_settings.proxyEnabled = settings.proxyEnabled;
    if (m_videoEncoderConfig != nullptr) {
      note(m_videoEncoderConfig->EnableProxyFile(settings.proxyEnabled ? TRUE : FALSE), __LINE__,
           L"C%d S%d: UpdateChannelConfig: Set EnableProxyFile to %d failed", settings.proxyEnabled);
    }
  }
  if (settings.streamingEnabled != m_settings.streamingEnabled) {
    m_settings.streamingEnabled = settings.streamingEnabled;
    if (m_sink != nullptr) {
      note(m_sink->SetRTPStreaming(settings.streamingEnabled ? TRUE : FALSE), __LINE__,
           L"C%d S%d: UpdateChannelConfig: Set RTPStreaming to %d failed", settings.streamingEnabled);
    }
  }
  if (!SameTextIgnoringCase(settings.videoSize, m_settings.videoSize) ||
      settings.videoBitRate != m_settings.videoBitRate) {
    m_settings.videoSize = settings.videoSize;
    m_settings.videoBitRate = settings.videoBitRate;
    if (m_videoEncoderConfig != nullptr) {
      const int profile = ProfileLevel(settings.videoSize);
      note(m_videoEncoderConfig->ConfigEncoderOutput(profile, settings.videoBitRate), __LINE__,
           L"C%d S%d: UpdateChannelConfig: ConfigEncoderOutput to profilelevel %d and videobitrate %d failed", profile,
           settings.videoBitRate);
    }
  }
  if (settings.minSceneLength != m_settings.minSceneLength) {
    m_settings.minSceneLength = settings.minSceneLength;
    if (m_videoEncoderConfig != nullptr) {
      note(m_videoEncoderConfig->EnableSceneChange(settings.minSceneLength), __LINE__,
           L"C%d S%d: UpdateChannelConfig: Set EnableSceneChange to %d failed", settings.minSceneLength);
    }
  }
  if (settings.audioBitRate != m_settings.audioBitRate) {
    m_settings.audioBitRate = settings.audioBitRate;
    if (m_audioEncoderConfig != nullptr) {
      note(m_audioEncoderConfig->ConfigBitRate(settings.audioBitRate), __LINE__,
           L"C%d S%d: UpdateChannelConfig: ConfigBitRate on AAC to %d failed", settings.audioBitRate);
    }
  }
  return first;
  VLX_END_METHOD(entry);
  return entry.GetError();
}
