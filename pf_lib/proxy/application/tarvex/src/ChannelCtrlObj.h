// ChannelCtrlObj: the engine of one channel. It owns the reader of the
// frame-report link, the frame-dispatch thread, one encoder thread per stream
// (each owning an encoding graph) and up to two audio-monitor threads.
//
// Locks: the control lock serialises starting, stopping and updating the
// encoders (client calls and the dispatch thread's restart); the feed lock is
// held by the dispatch thread for each report it hands over, and by whoever
// creates, stops, reconfigures or deletes an encoder or monitor, so a graph
// is never torn down or replaced while a frame is being handed to it. The
// control lock is always taken before the feed lock, and nobody waits for a
// thread while holding the feed lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AudioReconciler.h"
#include "ChannelConfig.h"
#include "FrameReport.h"
#include "MonitorChoice.h"
#include "ReportRing.h"
#include "win/kernel.h"
#include "win/oleauto.h"

class AudioMonitor;
class ProxyEncoder;
class QuellinControlObj;

class ChannelCtrlObj {
 public:
  ChannelCtrlObj(const ChannelConfig& settings, uint32_t deviceAddress, BYTE* buffer);
  ~ChannelCtrlObj();
  ChannelCtrlObj(const ChannelCtrlObj&) = delete;
  ChannelCtrlObj& operator=(const ChannelCtrlObj&) = delete;

  bool Start();
  bool StartThreads();
  bool StartEncoders();
  bool StopEncoder();
  bool StopQuellin();
  bool Stop();
  void StartAudioMonitor(int stream);
  void StopAudioMonitor(int stream);
  HRESULT SetConfigXml(const VARIANT& config);
  HRESULT Update(const ChannelConfig& settings);
  static void EncoderThreadQuitApc(ULONG_PTR param);

  // For the frame-report link.
  tarvex::ReportRing& Ring() { return m_ring; }
  // The reader has put a report into the ring: a waiting hand-over looks again.
  void WakeHandOver() { SetEvent(m_handOverWake); }
  // The channel's DmaFrameBuffer, which the reader copies each report's frame from.
  const BYTE* DmaBuffer() const { return m_buffer; }
  bool EncodersRunning() const { return m_encodersRunning; }
  bool MonitorRunning(int stream) const { return m_monitorRunning[stream & 1]; }

  // The frame-report link, as the reader thread finds it.
  enum class LinkState {
    Starting,          // the reader has not tried yet
    NoLibrary,         // the link library or its exports are missing: no link ever
    WaitingForEngine,  // nobody serves the link yet; the reader looks for the engine
    SettingUp,         // connected, the set-up commands are on their way
    Up,                // set up; reports flow
    Lost,              // the link closed after it was up; the reader waits for the engine
    Failed,            // the engine answered the set-up with something that is no message
  };
  void SetLinkState(LinkState state);
  LinkState GetLinkState() const { return m_linkState; }
  // A whole message came over the link.
  void NoteLinkMessage();
  // Called (on the reader's thread) at every change of the link's state.
  using LinkObserver = std::function<void(LinkState)>;
  void SetLinkObserver(LinkObserver observer) { m_linkObserver = std::move(observer); }
  static const wchar_t* LinkStateText(LinkState state);

  // After Start: waits, at most timeoutMs, until the channel has started or
  // failed: the link is up (and its first message, if one comes within a
  // second, is sound) or no engine serves it yet, and each encoder thread
  // started has built and run its graph or given up. S_OK, or the failure
  // (logged): TARVEX_E_LINK_LIBRARY, TARVEX_E_ENGINE_PROTOCOL, or E_FAIL for an
  // encoding graph that did not start or a start that did not finish in time.
  HRESULT AwaitStart(DWORD timeoutMs);

  // How long Stop waits for the engine's acknowledgement before it closes the link.
  static constexpr DWORD kStopAckTimeoutMs = 2000;

  // Measurements: called on the dispatch thread after each frame's video is handed over.
  using FrameObserver = std::function<void(const tarvex::FrameReport& report, int stream)>;
  void SetFrameObserver(FrameObserver observer) { m_observer = std::move(observer); }

  // Counts for tests and measurements. Every report the ring received ends
  // in exactly one of: given up by the ring (Ring().GivenUpCount()), idle
  // (IdleReports() and SkippedReports()), dropped (RefusedReports(),
  // DroppedReports() and LeftAtStop()) or dispatched (DispatchedReports()).
  uint64_t DispatchedFrames(int stream) const { return m_dispatched[stream & 1]; }
  // Reports whose frame every stream it carries took.
  uint64_t DispatchedReports() const { return m_dispatchedReports; }
  uint64_t RefusedReports() const { return m_refused; }
  // Stream audio packets dropped for a bad audio field (their pictures went on).
  uint64_t DroppedAudio() const { return m_audioDropped; }
  // Frames whose stream had no running encoder or source to take them.
  uint64_t NotReadyFrames() const { return m_notReady; }
  // Frames the video source did not take (no free buffer, or a failure).
  uint64_t SourceDroppedFrames() const { return m_sourceDropped; }
  // Frames whose sound the audio source did not take whole (a packet of either track).
  uint64_t AudioSourceDroppedFrames() const { return m_audioSourceDropped; }
  // Reports handed to the encoders of which some stream lost its picture or sound (the counts above).
  uint64_t DroppedReports() const { return m_droppedReports; }
  // Reports that came while no encoders ran or while they were restarted.
  uint64_t IdleReports() const { return m_idle; }
  // The reports the encoders let pass at their first start (encoder skip).
  uint64_t SkippedReports() const { return m_skipped; }
  // Reports still waiting in the ring when the channel stopped (known after Stop).
  uint64_t LeftAtStop() const { return m_leftAtStop; }
  int SampleThreshold() const { return m_sampleThreshold; }
  bool TraceTotals() const { return m_traceTotals; }

 private:
  struct EncoderBlock {
    ChannelCtrlObj* controller;
    int stream;
    ChannelConfig settings;  // as they were when the thread started
  };
  struct MonitorBlock {
    ChannelCtrlObj* controller;
    int stream;
  };
  struct DispatchState;
  enum class ReportOutcome;

  static DWORD QuellinCtrlThread(void* param);
  static DWORD WaitForNewFrameThread(void* param);
  static DWORD EncoderThread(void* param);
  static DWORD AudioMonitorThread(void* param);

  void DispatchLoop();
  // One report through steps 4 to 10 of the dispatch (README.md).
  ReportOutcome HandleReport(DispatchState& st, const tarvex::FrameReport& report);
  void ApplyMonitorChoice(DispatchState& st, const tarvex::MonitorChoice& choice);
  void ControlMonitors(DispatchState& st, const tarvex::FrameReport& report);
  void FeedMonitor(DispatchState& st, int stream, const tarvex::FrameReport& report);
  // True when the stream's video source took the frame.
  bool DispatchStream(DispatchState& st, int stream, const tarvex::FrameReport& report);
  // Waits until the video sources of the streams to be fed have buffers for
  // the next frame (HandOver.h); sets st.stopping when the stop came meanwhile.
  void PaceHandOver(DispatchState& st, int streams, const tarvex::FrameReport& report);
  // The diagnostic of frames the link reported in a row against those this
  // thread received; traced when the difference grows beyond 10.
  void CheckSyncRun(DispatchState& st);
  void EndMonitor(int stream);
  void JoinMonitorStopper(int stream);
  void DeleteEncoders();

  // Read by every thread without a lock: the channel never changes.
  const int m_channel;
  // Written by Update and read under the control lock.
  ChannelConfig m_settings;
  int m_windowFrames;    // frames of the audio account's window
  int m_defaultSamples;  // the samples of a frame whose report gives none
  BYTE* m_buffer;
  uint32_t m_deviceAddress;
  VARIANT m_config;
  bool m_configReceived = false;

  tarvex::ReportRing m_ring;
  HANDLE m_reportReady = nullptr;
  HANDLE m_stopSemaphore = nullptr;
  // Auto-reset; set when a waiting hand-over may go on: a video source buffer
  // came back, a report was put into the ring, an encoder stops.
  HANDLE m_handOverWake = nullptr;
  HANDLE m_readerThread = nullptr;
  HANDLE m_dispatchThread = nullptr;
  HANDLE m_encoderThread[2] = {};
  ProxyEncoder* m_encoder[2] = {};
  EncoderBlock* m_encoderBlock[2] = {};
  HANDLE m_monitorThread[2] = {};
  AudioMonitor* m_monitor[2] = {};
  MonitorBlock m_monitorBlock[2] = {};
  std::atomic<bool> m_monitorRunning[2] = {false, false};
  std::thread m_monitorStopper[2];
  std::atomic<bool> m_stopperDone[2] = {false, false};

  std::mutex m_linkLock;
  QuellinControlObj* m_link = nullptr;
  bool m_stoppingLink = false;

  std::recursive_mutex m_controlLock;
  std::recursive_mutex m_feedLock;
  std::atomic<bool> m_encodersRunning{false};
  std::atomic<bool> m_restartRequested{false}, m_stoppedForRestart{false}, m_restarted{false};
  bool m_stopped = false;

  int m_sampleThreshold = 4800;
  bool m_traceTotals = false;
  std::unique_ptr<tarvex::AudioReconciler> m_reconciler[2];
  std::vector<BYTE> m_scratch;
  // The dispatch thread's copy of the frame it handles, laid out as the DmaFrameBuffer.
  std::vector<BYTE> m_frame;
  std::atomic<uint64_t> m_dispatched[2] = {0, 0};
  std::atomic<uint64_t> m_refused{0};
  std::atomic<uint64_t> m_audioDropped{0};
  FrameObserver m_observer;
  std::atomic<uint64_t> m_notReady{0};
  std::atomic<uint64_t> m_sourceDropped{0};
  std::atomic<uint64_t> m_audioSourceDropped{0};
  std::atomic<uint64_t> m_droppedReports{0};
  std::atomic<uint64_t> m_dispatchedReports{0};
  std::atomic<uint64_t> m_idle{0};
  std::atomic<uint64_t> m_skipped{0};
  std::atomic<uint64_t> m_leftAtStop{0};

  // The start's outcome: the link's state and each encoder thread's graph.
  enum class EncoderStart { None, Pending, Running, Failed };
  void SetEncoderStart(int stream, EncoderStart state);
  std::mutex m_startLock;
  std::condition_variable m_startChanged;
  std::atomic<LinkState> m_linkState{LinkState::Starting};
  std::chrono::steady_clock::time_point m_linkUpAt;
  bool m_linkMessage = false;  // a whole message since the link came up
  // The first failure of the link before the start was decided: the reader
  // goes on (and may be setting up again), the start has failed.
  LinkState m_linkFailure = LinkState::Starting;
  bool m_startDecided = false;
  EncoderStart m_encoderStart[2] = {EncoderStart::None, EncoderStart::None};
  LinkObserver m_linkObserver;
};
