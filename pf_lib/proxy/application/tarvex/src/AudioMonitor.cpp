// The audio monitor graph of one channel stream: built, run and dismantled on
// its own thread, never on the dispatch thread.
#include "AudioMonitor.h"

#include "win/objbase.h"

namespace {
const wchar_t kSource[] = L"AudioMonitor";
}

AudioMonitor::AudioMonitor(int channel, int stream)
    : ChannelGraph(L"AudioMonitor", channel, stream, false) {}

AudioMonitor::~AudioMonitor() {
  if (m_graph != nullptr) {
    m_started = true;  // dismantle what a failed start left
    Stop();
  }
}

bool AudioMonitor::Start() {
  VLX_BEGIN_METHOD(entry, L"AudioMonitor::Start");
  const int ch = m_channel, st = m_stream;
  CComPtr<IOspraneConfig> config;
  if (!CreateGraph(entry, kSource) || !LoadAudioSource(entry, kSource, &m_source, &config)) return false;
  if (FAILED(LoadFilter(CLSID_DSoundRender, &m_renderer1, L"Default DirectSound Device 1")) ||
      FAILED(ConnectFilters(m_source, m_renderer1)) ||
      FAILED(LoadFilter(CLSID_DSoundRender, &m_renderer2, L"Default DirectSound Device 2")) ||
      FAILED(ConnectFilters(m_source, m_renderer2)) || FAILED(m_control->Run())) {
    return false;
  }
  entry.Trace(L"C%d S%d: AudioMonitor started successfully", ch, st);
  m_audioConfig = config;
  m_started = true;
  return true;
  VLX_END_METHOD(entry);
  return false;
}

bool AudioMonitor::Stop() {
  VLX_BEGIN_METHOD(entry, L"AudioMonitor::Stop");
  if (!m_started && m_graph == nullptr) return true;
  m_started = false;
  if (m_audioConfig != nullptr && FAILED(m_audioConfig->Flush())) {
    entry.LogError(E_FAIL, kSource, __LINE__, L"C%d S%d: Set AudioEOS failed", m_channel, m_stream);
  }
  if (m_control != nullptr && m_control->Stop() != S_OK) {
    entry.LogError(E_FAIL, kSource, __LINE__, L"C%d S%d: Stop Graph Failed", m_channel, m_stream);
  }
  m_control = nullptr;
  m_audioConfig = nullptr;
  RemoveFilter(m_source);
  RemoveFilter(m_renderer1);
  RemoveFilter(m_renderer2);
  m_graph = nullptr;
  LeaveApartment();
  return true;
  VLX_END_METHOD(entry);
  return false;
}

bool AudioMonitor::SetAudioFrame(const void* data, int length, int track, unsigned audioIndex, int bitsPerSample) {
  VLX_BEGIN_METHOD(entry, L"AudioMonitor::SetAudioFrame");
  return FeedAudio(entry, m_audioConfig, data, length, track, audioIndex, bitsPerSample,
                   L"C%d S%d: Config source on UncomAudSrc filter. BitsPerSample=%d", true);
  VLX_END_METHOD(entry);
  return false;
}
