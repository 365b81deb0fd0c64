#include "QuellinControlObj.h"

#include <cstring>

#include "ChannelCtrlObj.h"
#include "LibraryLoader.h"
#include "entrypoint/EntryPoint.h"

using namespace tarvex;

namespace {
const wchar_t kSource[] = L"QuellinControlObj";
}

QuellinControlObj::QuellinControlObj(int channel, uint32_t deviceAddress, HANDLE reportReady,
                                     ChannelCtrlObj* controller)
    : m_channel(channel), m_deviceAddress(deviceAddress), m_reportReady(reportReady), m_controller(controller) {}

QuellinControlObj::~QuellinControlObj() {
  std::lock_guard<std::mutex> guard(m_clientLock);
  delete m_client;
  m_client = nullptr;
}

bool QuellinControlObj::Connect(int channelIndex) {
  try {
    if (m_library == nullptr) {
      m_library = LoadLibraryByName(L"Vastrel.dll");
      m_create = reinterpret_cast<VastrelCreateByChanFn>(LibraryExport(m_library, "VastrelCreateByChan"));
      m_cancel = reinterpret_cast<VastrelCancelReadFn>(LibraryExport(m_library, "VastrelCancelRead"));
    }
    std::lock_guard<std::mutex> guard(m_clientLock);
    if (m_client == nullptr && m_create != nullptr) m_client = m_create(72, 3, channelIndex, "PRMSOURCE", -1);
    return m_client != nullptr;
  } catch (...) {
    return false;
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
  // The client is not deleted while the reader runs; reading without the
  // lock lets Stop write while a read is pending.
  *got = m_client->Read(message, sizeof *message);
  return *got == static_cast<int>(sizeof *message);
}

void QuellinControlObj::PutReport(const FrameReport& report) {
  CVlxEntry entry(L"QuellinControlObj::Start");
  if (m_controller->Ring().Put(report)) {
    entry.Trace(L"C%d: The Quellin Frame Report Queue is full. proxyEncode=%s, audioMon[0]=%s, audioMon[1]=%s",
                m_channel, m_controller->EncodersRunning() ? L"true" : L"false",
                m_controller->MonitorRunning(0) ? L"true" : L"false",
                m_controller->MonitorRunning(1) ? L"true" : L"false");
  }
  if (!ReleaseSemaphore(m_reportReady, 1, nullptr)) {
    entry.LogError(E_FAIL, kSource, __LINE__, L"C%d: Release QuellinFrameReadySem failed", m_channel);
  }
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
  if (m_stopRequested) return true;  // stopped before it ever connected
  if (!Connect(m_channel - 1)) {
    entry.LogError(E_FAIL, kSource, __LINE__, L"C%d: Failed to connect rtp proxy server", m_channel);
    return false;
  }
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
    entry.LogError(E_FAIL, kSource, __LINE__, L"C%d: Quellin link set-up failed (read %d bytes). Read thread quits",
                   m_channel, got);
    return false;
  }
  // A stop or cancel that came while connecting: ask again now the link is up.
  if (m_stopRequested) WriteCommand(kCmdStop);
  if (m_cancelled) CancelRead();
  const wchar_t* result = L"Failed!";
  for (;;) {
    FrameReportMessage m{};
    if (!ReadMessage(&m, &got)) {
      // End of file or a short read: the engine is gone; never replay old reports.
      entry.LogError(E_FAIL, kSource, __LINE__, L"C%d: Quellin link closed (read %d bytes). Read thread quits",
                     m_channel, got);
      return false;
    }
    if (m.tag != kFrameReportTag) {
      entry.LogError(E_FAIL, kSource, __LINE__, L"C%d: Quellin read invalid frame report message. tag=%d CmdCode = %d",
                     m_channel, static_cast<int>(m.tag), static_cast<int>(m.command));
      continue;
    }
    if (m.command == kCmdFrame) {
      FrameReport report;
      std::memcpy(&report, m.payload, sizeof report);
      PutReport(report);
    } else if (m.command == kCmdStop) {
      result = m.status == 0 ? L"Ok" : L"Failed!";
      break;
    }
  }
  entry.Trace(L"C%d: Quellin Stop %s. Read thread quits", m_channel, result);
  return true;
  VLX_END_METHOD(entry);
  return false;
}

bool QuellinControlObj::Stop() {
  VLX_BEGIN_METHOD(entry, L"QuellinControlObj::Stop");
  m_stopRequested = true;
  WriteCommand(kCmdStop);
  return true;
  VLX_END_METHOD(entry);
  return false;
}

void QuellinControlObj::CancelRead() {
  m_cancelled = true;
  std::lock_guard<std::mutex> guard(m_clientLock);
  if (m_client != nullptr && m_cancel != nullptr) m_cancel(m_client);
}
