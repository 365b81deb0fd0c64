// The channel's engine: its threads start and stop here, and the control lock is
// always taken before the feed lock (README.md).
#include "ChannelCtrlObj.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "AudioMonitor.h"
#include "ProxyEncoder.h"
#include "QuellinControlObj.h"
#include "entrypoint/EntryPoint.h"
#include "vlx/ITarvexImp.h"
#include "win/registry.h"

using namespace tarvex;

namespace {
const wchar_t kSource[] = L"ChannelCtrlObj";
const wchar_t kProxyKey[] = L"Software\\Marquent Group\\Proxy";
constexpr LONG kSemaphoreMax = 2147483647;

HANDLE StartThread(LPTHREAD_START_ROUTINE start, void* param, bool aboveNormal) {
  HANDLE h = CreateThread(nullptr, 0, start, param, 0, nullptr);
  if (h != nullptr && aboveNormal) SetThreadPriority(h, THREAD_PRIORITY_ABOVE_NORMAL);
  return h;
}

// Whether the system gave the thread a higher priority than its creator's
// (the platform ignores a raise the process has no right to).
bool RunsAboveCreator(HANDLE thread) {
  const DWORD tid = GetThreadId(thread);
  if (tid == 0) return false;
  errno = 0;
  const int mine = getpriority(PRIO_PROCESS, 0);
  const int its = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  return errno == 0 && its < mine;
}

void JoinAndClose(HANDLE& thread) {
  if (thread == nullptr) return;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  thread = nullptr;
}
}  // namespace

ChannelCtrlObj::ChannelCtrlObj(const ChannelConfig& settings, uint32_t deviceAddress, BYTE* buffer)
    : m_channel(settings.channel),
      m_settings(settings),
      m_windowFrames(static_cast<int>(settings.frameRate.FramesIn(AudioReconciler::kWindowSamples))),
      m_defaultSamples(settings.frameRate.MaxSamplesPerFrame()),
      m_buffer(buffer),
      m_deviceAddress(deviceAddress),
      m_scratch(AudioReconciler::kScratchBytes, 0),
      m_frame(kDmaBufferBytes, 0) {
  VLX_BEGIN_METHOD(entry, L"ChannelCtrlObj::ChannelCtrlObj");
  VariantInit(&m_config);
  m_reportReady = CreateSemaphoreW(nullptr, 0, kSemaphoreMax, nullptr);
  if (m_reportReady == nullptr) {
    entry.LogError(E_FAIL, kSource, __LINE__, L"c%d: Unable to create Quellin FrameReport ready semaphore",
                   settings.channel);
  }
  m_stopSemaphore = CreateSemaphoreW(nullptr, 0, kSemaphoreMax, nullptr);
  if (m_stopSemaphore == nullptr) {
    entry.LogError(E_FAIL, kSource, __LINE__, L"C%d: Unable to create STOP semaphore", settings.channel);
  }
  m_handOverWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  m_sampleThreshold = static_cast<int>(vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, kProxyKey, L"AudioSampleThreshold", 4800));
  m_traceTotals = vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, kProxyKey, L"DebugAVStreamingSync", 0) == 1;
  VLX_END_METHOD(entry);
  // A threshold that does not fit an int would turn the account upside down.
  if (m_sampleThreshold <= 0) m_sampleThreshold = 4800;
  for (auto& r : m_reconciler) r = std::make_unique<AudioReconciler>(m_windowFrames, m_defaultSamples, m_sampleThreshold);
}

ChannelCtrlObj::~ChannelCtrlObj() {
  Stop();
  DeleteEncoders();
  for (int s = 0; s < 2; ++s) {
    delete m_monitor[s];
    m_monitor[s] = nullptr;
  }
  delete m_link;
  m_link = nullptr;
  if (m_reportReady != nullptr) CloseHandle(m_reportReady);
  if (m_stopSemaphore != nullptr) CloseHandle(m_stopSemaphore);
  if (m_handOverWake != nullptr) CloseHandle(m_handOverWake);
  VariantClear(&m_config);
}

bool ChannelCtrlObj::Start() {
  bool result = StartThreads();
  if (m_settings.EncodersWanted() && !m_encodersRunning) result = StartEncoders();
  return result;
}

bool ChannelCtrlObj::StartThreads() {
  VLX_BEGIN_METHOD(entry, L"ChannelCtrlObj::StartThreads");
  if (m_reportReady == nullptr || m_stopSemaphore == nullptr || m_handOverWake == nullptr) return false;
  m_readerThread = StartThread(&QuellinCtrlThread, this, true);
  m_dispatchThread = StartThread(&WaitForNewFrameThread, this, true);
  // A live road on a busy machine needs these two ahead of ordinary work.
  if (m_readerThread != nullptr && m_dispatchThread != nullptr &&
      !(RunsAboveCreator(m_readerThread) && RunsAboveCreator(m_dispatchThread))) {
    entry.LogMsg(L"C%d: The frame-report reader and dispatch threads run at normal priority: the system refused a "
                 L"higher one (it needs CAP_SYS_NICE or an RLIMIT_NICE of at least 25); on a busy machine frame "
                 L"reports may then be given up",
                 m_channel);
  }
  return m_readerThread != nullptr && m_dispatchThread != nullptr;
  VLX_END_METHOD(entry);
  return false;
}

void ChannelCtrlObj::DeleteEncoders() {
  std::lock_guard<std::recursive_mutex> feed(m_feedLock);
  for (int s = 0; s < 2; ++s) {
    delete m_encoder[s];
    m_encoder[s] = nullptr;
    delete m_encoderBlock[s];
    m_encoderBlock[s] = nullptr;
  }
}

bool ChannelCtrlObj::StartEncoders() {
  VLX_BEGIN_METHOD(entry, L"ChannelCtrlObj::StartEncoders");
  std::lock_guard<std::recursive_mutex> control(m_controlLock);
  if (m_encodersRunning || m_stopped) return true;
  // The encoders of an earlier start have ended (StopEncoder joined them): free them.
  DeleteEncoders();
  for (auto& r : m_reconciler) r->ResetDifference();
  if (m_restartRequested) m_restarted = true;
  for (int s = 0; s < 2; ++s) {
    SetEncoderStart(s, EncoderStart::Pending);
    m_encoderBlock[s] = new EncoderBlock{this, s, m_settings};
    m_encoderThread[s] = StartThread(&EncoderThread, m_encoderBlock[s], false);
  }
  m_encodersRunning = true;
  return true;
  VLX_END_METHOD(entry);
  return true;
}

bool ChannelCtrlObj::StopEncoder() {
  VLX_BEGIN_METHOD(entry, L"ChannelCtrlObj::StopEncoder");
  std::lock_guard<std::recursive_mutex> control(m_controlLock);
  m_encodersRunning = false;
  entry.Trace(L"C%d: Request Encoder chains to quit", m_channel);
  for (int s = 0; s < 2; ++s) {
    if (m_encoderThread[s] == nullptr) continue;
    entry.Trace(L"C%d S%d: Request encoding thread (0x%x)to quit", m_channel, s,
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_encoderThread[s])));
    QueueUserAPC(&EncoderThreadQuitApc, m_encoderThread[s], reinterpret_cast<ULONG_PTR>(m_encoderThread[s]));
  }
  for (int s = 0; s < 2; ++s) {
    entry.Trace(L"C%d S%d: Wait for encoding thread finish quit process", m_channel, s);
    JoinAndClose(m_encoderThread[s]);
    entry.Trace(L"C%d S%d: Encoding thread finished", m_channel, s);
  }
  entry.Trace(L"C%d: Encoder chains finished", m_channel);
  if (m_restartRequested) m_stoppedForRestart = true;
  return true;
  VLX_END_METHOD(entry);
  return true;
}

bool ChannelCtrlObj::StopQuellin() {
  VLX_BEGIN_METHOD(entry, L"ChannelCtrlObj::StopQuellin");
  entry.Trace(L"C%d: Request QuellinThread to quit", m_channel);
  if (m_stopSemaphore != nullptr) ReleaseSemaphore(m_stopSemaphore, 1, nullptr);
  {
    std::lock_guard<std::mutex> guard(m_linkLock);
    m_stoppingLink = true;
    if (m_link != nullptr && !m_link->Stop()) entry.Trace(L"C%d: Request Quellin stop failed", m_channel);
  }
  entry.Trace(L"C%d: Quellin Ctrl thread finished", m_channel);
  return true;
  VLX_END_METHOD(entry);
  return true;
}

bool ChannelCtrlObj::Stop() {
  VLX_BEGIN_METHOD(entry, L"ChannelCtrlObj::Stop");
  if (m_stopped) return true;
  StopQuellin();
  JoinAndClose(m_dispatchThread);
  if (m_readerThread != nullptr && WaitForSingleObject(m_readerThread, kStopAckTimeoutMs) == WAIT_TIMEOUT) {
    // The engine did not acknowledge: close our end of the link rather than wait for ever.
    entry.LogError(E_FAIL, kSource, __LINE__,
                   L"C%d: The engine did not acknowledge the stop request within %d ms; the link is closed",
                   m_channel, static_cast<int>(kStopAckTimeoutMs));
    std::lock_guard<std::mutex> guard(m_linkLock);
    if (m_link != nullptr) m_link->CancelRead();
  }
  JoinAndClose(m_readerThread);
  // Nothing takes from the ring any more: what still waits there is lost with the stop.
  m_leftAtStop = m_ring.Waiting();
  {
    std::lock_guard<std::recursive_mutex> control(m_controlLock);
    m_stopped = true;
    if (m_encodersRunning) StopEncoder();
    // Encoder threads that ended on their own (a failed start) are joined too.
    for (int s = 0; s < 2; ++s) JoinAndClose(m_encoderThread[s]);
  }
  for (int s = 0; s < 2; ++s) {
    JoinMonitorStopper(s);
    if (m_monitorThread[s] != nullptr) EndMonitor(s);
  }
  // The channel's account, for operators and clients in other processes: every report received is given up
  // (by the ring), idle (no encoder took frames), dropped (a frame lost after the ring) or dispatched, and the
  // four add up to the reports received. Given up and dropped frames are lost frames. Each line stays within
  // one chunk of the log (127 characters, with counts of up to eight digits), so readers find it whole.
  using ull = unsigned long long;
  entry.Trace(L"C%d: %llu frame reports received, %llu given up, %llu idle, %llu dropped, %llu dispatched", m_channel,
              static_cast<ull>(m_ring.ProducedCount()), static_cast<ull>(m_ring.GivenUpCount()),
              static_cast<ull>(m_idle + m_skipped), static_cast<ull>(m_refused + m_droppedReports + m_leftAtStop),
              static_cast<ull>(m_dispatchedReports));
  entry.Trace(L"C%d: frames dispatched: %llu on stream 0, %llu on stream 1; at most %llu reports waited in the "
              L"ring of %llu",
              m_channel, static_cast<ull>(m_dispatched[0]), static_cast<ull>(m_dispatched[1]),
              static_cast<ull>(m_ring.DeepestWait()), static_cast<ull>(m_ring.Entries()));
  entry.Trace(L"C%d: dropped: %llu refused, %llu by video sources, %llu by audio sources, %llu no encoder, %llu "
              L"at the stop",
              m_channel, static_cast<ull>(m_refused), static_cast<ull>(m_sourceDropped),
              static_cast<ull>(m_audioSourceDropped), static_cast<ull>(m_notReady), static_cast<ull>(m_leftAtStop));
  return true;
  VLX_END_METHOD(entry);
  return true;
}

void ChannelCtrlObj::SetLinkState(LinkState state) {
  {
    std::lock_guard<std::mutex> guard(m_startLock);
    if (state == LinkState::Up && m_linkState != LinkState::Up) {
      m_linkUpAt = std::chrono::steady_clock::now();
      m_linkMessage = false;
    }
    m_linkState = state;
    const bool failure = state == LinkState::Lost || state == LinkState::Failed || state == LinkState::NoLibrary;
    if (failure && !m_startDecided && m_linkFailure == LinkState::Starting) m_linkFailure = state;
  }
  m_startChanged.notify_all();
  if (m_linkObserver) m_linkObserver(state);
}

void ChannelCtrlObj::NoteLinkMessage() {
  {
    std::lock_guard<std::mutex> guard(m_startLock);
    if (m_linkMessage) return;
    m_linkMessage = true;
  }
  m_startChanged.notify_all();
}

const wchar_t* ChannelCtrlObj::LinkStateText(LinkState state) {
  switch (state) {
    case LinkState::Starting: return L"starting";
    case LinkState::NoLibrary: return L"no link library";
    case LinkState::WaitingForEngine: return L"waiting for the media engine";
    case LinkState::SettingUp: return L"setting up";
    case LinkState::Up: return L"up";
    case LinkState::Lost: return L"lost; waiting for the media engine";
    case LinkState::Failed: return L"refused by the media engine";
  }
  return L"unknown";
}

void ChannelCtrlObj::SetEncoderStart(int stream, EncoderStart state) {
  {
    std::lock_guard<std::mutex> guard(m_startLock);
    m_encoderStart[stream & 1] = state;
  }
  m_startChanged.notify_all();
}

HRESULT ChannelCtrlObj::AwaitStart(DWORD timeoutMs) {
  VLX_BEGIN_METHOD(entry, L"ChannelCtrlObj::AwaitStart");
  // An engine that sends reports does so within a frame or two of the set-up.
  constexpr auto kFirstMessageGrace = std::chrono::milliseconds(1000);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> lock(m_startLock);
  auto linkDecided = [&] {
    if (m_linkFailure != LinkState::Starting) return true;
    switch (m_linkState.load()) {
      case LinkState::Starting:
      case LinkState::SettingUp:
        return false;
      case LinkState::Up:
        return m_linkMessage || std::chrono::steady_clock::now() - m_linkUpAt >= kFirstMessageGrace;
      default:
        return true;
    }
  };
  auto encodersDecided = [&] {
    for (const EncoderStart e : m_encoderStart) {
      if (e == EncoderStart::Pending) return false;
    }
    return true;
  };
  while (!(linkDecided() && encodersDecided()) && std::chrono::steady_clock::now() < deadline) {
    m_startChanged.wait_for(lock, std::chrono::milliseconds(50));
  }
  const LinkState link = m_linkFailure != LinkState::Starting ? m_linkFailure : m_linkState.load();
  const bool decided = linkDecided() && encodersDecided();
  m_startDecided = true;
  const bool encoderFailed = m_encoderStart[0] == EncoderStart::Failed || m_encoderStart[1] == EncoderStart::Failed;
  lock.unlock();
  if (link == LinkState::NoLibrary) return TARVEX_E_LINK_LIBRARY;  // logged by the reader
  if (link == LinkState::Failed || link == LinkState::Lost || link == LinkState::SettingUp) {
    if (link == LinkState::SettingUp) {
      // Connected, but the engine does not answer: the set-up read is ended.
      std::lock_guard<std::mutex> guard(m_linkLock);
      if (m_link != nullptr) m_link->CancelRead();
    }
    entry.LogError(TARVEX_E_ENGINE_PROTOCOL, kSource, __LINE__,
                   L"C%d: The channel did not start: the frame-report link is %s", m_channel,
                   link == LinkState::SettingUp ? L"not answered by the media engine" : LinkStateText(link));
    return TARVEX_E_ENGINE_PROTOCOL;
  }
  if (encoderFailed || !decided) {
    entry.LogError(E_FAIL, kSource, __LINE__, L"C%d: The channel did not start: %s", m_channel,
                   encoderFailed ? L"an encoding graph did not start" : L"its start did not finish in time");
    return E_FAIL;
  }
  return S_OK;
  VLX_END_METHOD(entry);
  return E_FAIL;
}

void ChannelCtrlObj::EncoderThreadQuitApc(ULONG_PTR param) {
  CVlxEntry entry(L"ChannelCtrlObj::EncoderThreadQuitApc");
  entry.Trace(L"Quit APC(encoder) for 0x%x", static_cast<unsigned>(param));
}

HRESULT ChannelCtrlObj::SetConfigXml(const VARIANT& config) {
  VLX_BEGIN_METHOD(entry, L"ChannelCtrlObj::SetConfigXml");
  std::lock_guard<std::recursive_mutex> feed(m_feedLock);
  VariantClear(&m_config);
  VariantCopy(&m_config, &config);
  m_configReceived = true;
  for (int s = 0; s < 2; ++s) {
    if (m_encoder[s] != nullptr && FAILED(m_encoder[s]->SetConfigXml(m_config))) {
      entry.LogError(E_FAIL, kSource, __LINE__,
                     L"ChannelCtrlObj::SetConfigXml ProxyEncoder instance %d failed when SetConfigXml", s);
    }
  }
  VLX_END_METHOD(entry);
  return S_OK;
}

HRESULT ChannelCtrlObj::Update(const ChannelConfig& settings) {
  VLX_BEGIN_METHOD(entry, L"ChannelCtrlObj::Update");
  std::lock_guard<std::recursive_mutex> control(m_controlLock);
  const bool enabled = m_settings.EncodersWanted();
  const bool running = m_encodersRunning;
  // The flags change only where the encoders follow them (below); the frame
  // rate and the channel are the controller's for its life; all else is taken at once.
  ChannelConfig next = settings;
  next.frameRate = m_settings.frameRate;
  next.channel = m_channel;
  if (enabled && settings.EncodersWanted() && !running) {
    next.proxyEnabled = m_settings.proxyEnabled;
    next.streamingEnabled = m_settings.streamingEnabled;
  }
  m_settings = next;
  if (enabled && !settings.EncodersWanted()) {
    StopEncoder();
  } else if (!enabled && settings.EncodersWanted()) {
    StartEncoders();
  } else if (enabled && running) {
    // The new flags are kept too, so that a restart builds what the client asked for.
    std::lock_guard<std::recursive_mutex> feed(m_feedLock);
    HRESULT first = S_OK;
    for (int s = 0; s < 2; ++s) {
      if (m_encoder[s] == nullptr) continue;
      const HRESULT hr = m_encoder[s]->UpdateChannelConfig(settings);
      if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    }
    entry = first;
  }
  VLX_END_METHOD(entry);
  return entry.GetError();
}

DWORD ChannelCtrlObj::QuellinCtrlThread(void* param) {
  auto* self = static_cast<ChannelCtrlObj*>(param);
  VLX_BEGIN_METHOD(entry, L"QuellinCtrlThread");
  QuellinControlObj* link = nullptr;
  {
    std::lock_guard<std::mutex> guard(self->m_linkLock);
    link = new (std::nothrow) QuellinControlObj(self->m_channel, self->m_deviceAddress, self->m_reportReady, self);
    self->m_link = link;
    if (link != nullptr && self->m_stoppingLink) link->Stop();
  }
  if (link == nullptr) {
    self->SetLinkState(LinkState::NoLibrary);
    entry.LogError(E_FAIL, kSource, __LINE__, L"C%d: Creating QuellinCtrlObj Failed!!!", self->m_channel);
    return 0;
  }
  if (link->Start()) {
    entry.Trace(L"C%d: Quellin Control Object finished successfully!!!", self->m_channel);
  } else {
    entry.LogError(E_FAIL, kSource, __LINE__, L"C%d: Quellin Control Object Failed!!!", self->m_channel);
  }
  VLX_END_METHOD(entry);
  return 0;
}

DWORD ChannelCtrlObj::EncoderThread(void* param) {
  auto* block = static_cast<EncoderBlock*>(param);
  ChannelCtrlObj* self = block->controller;
  const int ch = self->m_channel, st = block->stream;
  VLX_BEGIN_METHOD(entry, L"EncoderThread");
  auto* encoder = new (std::nothrow) ProxyEncoder(st, block->settings);
  if (encoder == nullptr) {
    self->SetEncoderStart(st, EncoderStart::Failed);
    entry.LogError(E_FAIL, kSource, __LINE__, L"C%d S%d: Creating ProxyEncoder Failed!!!", ch, st);
    return 0;
  }
  encoder->WakeOnFreeBuffer(self->m_handOverWake);
  {
    std::lock_guard<std::recursive_mutex> feed(self->m_feedLock);
    self->m_encoder[st] = encoder;
    if (self->m_configReceived && FAILED(encoder->SetConfigXml(self->m_config))) {
      entry.LogError(E_FAIL, kSource, __LINE__, L"C%d S%d: Proxy Encoder is created, but SetConfigXml failed!!!", ch,
                     st);
    }
  }
  if (!encoder->Start()) {
    self->SetEncoderStart(st, EncoderStart::Failed);
    entry.LogError(E_FAIL, kSource, __LINE__, L"C%d S%d: Encoding chain started FAILED!!!", ch, st);
    // Dismantled on this thread, whose COM apartment it built the graph in.
    encoder->Stop();
    return 0;
  }
  self->SetEncoderStart(st, EncoderStart::Running);
  while (SleepEx(INFINITE, TRUE) != WAIT_IO_COMPLETION) {
  }
  {
    // No frame is being handed over once the feed lock is ours.
    std::lock_guard<std::recursive_mutex> feed(self->m_feedLock);
    encoder->MarkStopping();
  }
  // A hand-over waiting for this graph's buffers need wait no longer.
  SetEvent(self->m_handOverWake);
  encoder->Stop();
  VLX_END_METHOD(entry);
  return 0;
}

void ChannelCtrlObj::StartAudioMonitor(int stream) {
  VLX_BEGIN_METHOD(entry, L"ChannelCtrlObj::StartAudioMonitor");
  JoinMonitorStopper(stream);
  if (m_monitorThread[stream] != nullptr) return;
  m_monitorBlock[stream] = MonitorBlock{this, stream};
  m_monitorThread[stream] = StartThread(&AudioMonitorThread, &m_monitorBlock[stream], false);
  VLX_END_METHOD(entry);
}

DWORD ChannelCtrlObj::AudioMonitorThread(void* param) {
  auto* block = static_cast<MonitorBlock*>(param);
  ChannelCtrlObj* self = block->controller;
  const int ch = self->m_channel, st = block->stream;
  VLX_BEGIN_METHOD(entry, L"AudioMonitorThread");
  auto* monitor = new (std::nothrow) AudioMonitor(ch, st);
  if (monitor == nullptr) {
    entry.LogError(E_FAIL, kSource, __LINE__, L"C%d S%d: Creating AudioMonitor Object Failed!!!", ch, st);
    return 0;
  }
  {
    std::lock_guard<std::recursive_mutex> feed(self->m_feedLock);
    self->m_monitor[st] = monitor;
  }
  if (monitor->Start()) {
    self->m_monitorRunning[st] = true;
    while (SleepEx(INFINITE, TRUE) != WAIT_IO_COMPLETION) {
    }
    {
      std::lock_guard<std::recursive_mutex> feed(self->m_feedLock);
      monitor->MarkStopping();
    }
    monitor->Stop();
  } else {
    // A monitor that cannot start is dismantled here; its thread handle stays
    // until the next choice, so that it is not started again meanwhile.
    self->m_monitorRunning[st] = false;
    std::lock_guard<std::recursive_mutex> feed(self->m_feedLock);
    monitor->Stop();
    delete monitor;
    self->m_monitor[st] = nullptr;
  }
  VLX_END_METHOD(entry);
  return 0;
}

// Ends monitor s and frees it; runs once per monitor whoever asks.
void ChannelCtrlObj::EndMonitor(int s) {
  m_monitorRunning[s] = false;
  if (m_monitorThread[s] == nullptr) return;
  QueueUserAPC(&EncoderThreadQuitApc, m_monitorThread[s], reinterpret_cast<ULONG_PTR>(m_monitorThread[s]));
  JoinAndClose(m_monitorThread[s]);
  std::lock_guard<std::recursive_mutex> feed(m_feedLock);
  delete m_monitor[s];
  m_monitor[s] = nullptr;
}

void ChannelCtrlObj::JoinMonitorStopper(int s) {
  if (m_monitorStopper[s].joinable()) m_monitorStopper[s].join();
  m_stopperDone[s] = false;
}

void ChannelCtrlObj::StopAudioMonitor(int s) {
  VLX_BEGIN_METHOD(entry, L"ChannelCtrlObj::StopAudioMonitor");
  // From the dispatch thread: on a short-lived thread of its own, joined
  // before the stream's monitor is started again or the controller stops.
  if (m_monitorStopper[s].joinable() || m_monitorThread[s] == nullptr) return;
  m_monitorRunning[s] = false;
  m_stopperDone[s] = false;
  m_monitorStopper[s] = std::thread([this, s] {
    EndMonitor(s);
    m_stopperDone[s] = true;
  });
  VLX_END_METHOD(entry);
}
