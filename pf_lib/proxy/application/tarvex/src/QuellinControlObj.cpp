// The host's end of the frame-report link: one client at a time, and every
// report goes into the ring with its frame before the dispatch is woken.
#include "QuellinControlObj.h"

#include <cstring>

#include "ChannelCtrlObj.h"
#include "LibraryLoader.h"
#include "ReportCheck.h"
#include "entrypoint/EntryPoint.h"

using namespace tarvex;

namespace {
const wchar_t kSource[] = L"QuellinControlObj";
// How often a channel without its engine looks for it.
constexpr DWORD kEngineRetryMs = 250;
}

QuellinControlObj::QuellinControlObj(int channel, uint32_t deviceAddress, HANDLE reportReady,
                                     ChannelCtrlObj* controller)
    : m_channel(channel), m_deviceAddress(deviceAddress), m_reportReady(reportReady), m_controller(controller) {
  m_wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

QuellinControlObj::~QuellinControlObj() {
  CloseClient();
  if (m_wake != nullptr) CloseHandle(m_wake);
}

void QuellinControlObj::CloseClient() {
  std::lock_guard<std::mutex> guard(m_clientLock);
  delete m_client;
  m_client = nullptr;
}

bool QuellinControlObj::StopWithin(DWORD ms) {
  if (m_wake != nullptr) WaitForSingleObject(m_wake, ms);
  return m_stopRequested || m_cancelled;
}

QuellinControlObj::ConnectResult QuellinControlObj::Connect(int channelIndex) {
  try {
    if (m_library == nullptr) {
      m_library = LoadLibraryByName(L"Vastrel.dll");
      m_create = reinterpret_cast<VastrelCreateByChanFn>(LibraryExport(m_library, "VastrelCreateByChan"));
      m_cancel = reinterpret_cast<VastrelCancelReadFn>(LibraryExport(m_library, "VastrelCancelRead"));
    }
    if (m_create == nullptr) return ConnectResult::NoLibrary;
    std::lock_guard<std::mutex> guard(m_clientLock);
    if (m_client == nullptr) m_client = m_create(72, 3, channelIndex, "PRMSOURCE", -1);
    return m_client != nullptr ? ConnectResult::Connected : ConnectResult::NoEngine;
  } catch (...) {
    return ConnectResult::NoLibrary;
  }
}

bool QuellinControlObj::WriteCommand(uint32_t command, const uint8_t* payload, size_t payloadBytes) {
  FrameReportMessage m{};
  m.tag = kFrameReportTag;
  m.command = command;
  if (payload != nullptr) std::memcpy(m.payload, payload, payloadBytes);
  std::lock_guard<std::mutex> guard(m_clientLock);
  return m_client != nullptr && m_client->Write(&m, sizeof m) == static_cast<int>(sizeof m);
}

bool QuellinControlObj::ReadMessage(FrameReportMessage* message, int* got) {
  // The client is deleted only on the reader's thread; reading without the
  // lock lets Stop write while a read is pending.
  *got = m_client->Read(message, sizeof *message);
  return *got == static_cast<int>(sizeof *message);
}

void QuellinControlObj::PutReport(const FrameReport& report) {
  CVlxEntry entry(L"QuellinControlObj::Start");
  if (m_controller->Ring().Put(report, m_controller->DmaBuffer())) {
    entry.Trace(L"C%d: The Quellin Frame Report Queue is full. proxyEncode=%s, audioMon[0]=%s, audioMon[1]=%s",
                m_channel, m_controller->EncodersRunning() ? L"true" : L"false",
                m_controller->MonitorRunning(0) ? L"true" : L"false",
                m_controller->MonitorRunning(1) ? L"true" : L"false");
  }
  if (!ReleaseSemaphore(m_reportReady, 1, nullptr)) {
    entry.LogError(E_FAIL, kSource, __LINE__, L"C%d: Release QuellinFrameReadySem failed", m_channel);
  }
  m_controller->WakeHandOver();
  if (FrameMode(report) != 0) {
    m_lastHadFrameMode = true;
    m_consecutiveFrames.fetch_add(1, std::memory_order_relaxed);
  } else {
    m_lastHadFrameMode = false;
    m_consecutiveFrames.store(0, std::memory_order_relaxed);
  }
  m_lastBytesPerSample0 = BytesPerSampleField(report, 0);
}

bool QuellinControlObj::Start() {
  VLX_BEGIN_METHOD(entry, L"QuellinControlObj::Start");
  using State = ChannelCtrlObj::LinkState;
  bool everUp = false, saidWaiting = false, saidSetUpFailure = false;
  for (;;) {
    if (m_stopRequested) return true;  // stopped while no engine was connected
    if (m_cancelled) return false;
    const ConnectResult connected = Connect(m_channel - 1);
    if (connected == ConnectResult::NoLibrary) {
      entry.LogError(E_FAIL, kSource, __LINE__,
                     L"C%d: Failed to connect rtp proxy server: the link library Vastrel.dll or its export "
                     L"VastrelCreateByChan is missing",
                     m_channel);
      m_controller->SetLinkState(State::NoLibrary);
      return false;
    }
    if (connected == ConnectResult::NoEngine) {
      if (!saidWaiting) {
        entry.LogMsg(L"C%d: The media engine does not serve the frame-report link (PRMSOURCE %d); waiting for it",
                     m_channel, m_channel - 1);
        saidWaiting = true;
      }
      m_controller->SetLinkState(everUp ? State::Lost : State::WaitingForEngine);
      StopWithin(kEngineRetryMs);
      continue;
    }
    m_controller->SetLinkState(State::SettingUp);
    FrameReportMessage answer{};
    int got = 0;
    uint8_t announce[12] = {};
    std::memcpy(announce, &m_deviceAddress, 4);
    const uint32_t size = kDmaBufferBytes;
    std::memcpy(announce + 8, &size, 4);
    const bool setUp = WriteCommand(kCmdOpen) && ReadMessage(&answer, &got) &&
                       WriteCommand(kCmdBuffer, announce, sizeof announce) && ReadMessage(&answer, &got) &&
                       WriteCommand(kCmdRun) && ReadMessage(&answer, &got);
    if (!setUp) {
      CloseClient();
      if (m_cancelled) return false;
      if (!saidSetUpFailure) {
        entry.LogError(E_FAIL, kSource, __LINE__,
                       L"C%d: Quellin link set-up failed (read %d bytes); the link is closed and tried again", m_channel,
                       got);
        saidSetUpFailure = true;
      }
      m_controller->SetLinkState(State::Failed);
      StopWithin(4 * kEngineRetryMs);
      continue;
    }
    if (everUp) entry.LogMsg(L"C%d: The media engine serves the frame-report link again; frame reports flow", m_channel);
    saidWaiting = saidSetUpFailure = false;
    everUp = true;
    m_controller->SetLinkState(State::Up);
    // A stop or cancel that came while connecting: ask again now the link is up.
    if (m_stopRequested) WriteCommand(kCmdStop);
    if (m_cancelled) CancelRead();
    for (;;) {
      FrameReportMessage m{};
      FrameReport report{};
      got = m_client->Read(&m, sizeof m);
      const MessageKind kind = InterpretMessage(&m, got, &m, &report);
      if (kind == MessageKind::Short) {
        // End of file or a short read: the engine is gone or broke the link;
        // never replay old reports. The link is closed, so that an engine
        // still writing sees it, and the engine is waited for.
        CloseClient();
        if (m_cancelled) return false;
        entry.LogError(E_FAIL, kSource, __LINE__,
                       L"C%d: Quellin link closed (read %d bytes); waiting for the media engine to serve it again",
                       m_channel, got);
        m_controller->SetLinkState(State::Lost);
        break;
      }
      m_controller->NoteLinkMessage();
      if (kind == MessageKind::BadTag) {
        entry.LogError(E_FAIL, kSource, __LINE__, L"C%d: Quellin read invalid frame report message. tag=%d CmdCode = %d",
                       m_channel, static_cast<int>(m.tag), static_cast<int>(m.command));
      } else if (kind == MessageKind::Frame) {
        PutReport(report);
      } else if (kind == MessageKind::StopAck) {
        entry.Trace(L"C%d: Quellin Stop %s. Read thread quits", m_channel, m.status == 0 ? L"Ok" : L"Failed!");
        CloseClient();
        return true;
      }
    }
  }
  VLX_END_METHOD(entry);
  return false;
}

bool QuellinControlObj::Stop() {
  VLX_BEGIN_METHOD(entry, L"QuellinControlObj::Stop");
  m_stopRequested = true;
  if (m_wake != nullptr) SetEvent(m_wake);
  WriteCommand(kCmdStop);
  return true;
  VLX_END_METHOD(entry);
  return false;
}

void QuellinControlObj::CancelRead() {
  m_cancelled = true;
  if (m_wake != nullptr) SetEvent(m_wake);
  std::lock_guard<std::mutex> guard(m_clientLock);
  if (m_client != nullptr && m_cancel != nullptr) m_cancel(m_client);
}
