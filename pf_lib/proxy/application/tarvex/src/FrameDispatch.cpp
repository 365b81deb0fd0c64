// The frame-dispatch thread of a channel: every report of the ring goes, as
// video and two audio tracks straight out of the DMA buffer, to each
// stream's encoding graph and to the audio monitor.
#include <algorithm>
#include <cstring>

#include "AudioMonitor.h"
#include "ChannelCtrlObj.h"
#include "HandOver.h"
#include "MonitorChoice.h"
#include "ProxyEncoder.h"
#include "QuellinControlObj.h"
#include "ReportCheck.h"
#include "entrypoint/EntryPoint.h"

using namespace tarvex;

namespace {
const wchar_t kSource[] = L"ChannelCtrlObj";
constexpr int kUnread = 100;
}  // namespace

struct ChannelCtrlObj::DispatchState {
  DWORD monitoredChannel = kUnread;
  DWORD monitoredStream = kUnread;
  int monitorSkip = 300;
  bool mayStartMonitor = true;
  MonitorChoiceReader* choices = nullptr;  // asked every 200 reports
  int registryCounter = 0;
  int bytesPerSample[2] = {2, 2};
  int encoderSkip = 200;
  int lastStreamCount = 0;
  int oneStreamReports = 0;
  // Reports taken from the ring in a row with a frame mode, counted as the
  // link counts them, so that only reports lost between the two differ.
  int receivedRun = 0;
  int tracedLoss = 0;  // the loss the diagnostic last said
  // The frame index each stream's video source last took (0: none yet): a
  // source puts an empty sample before a frame for every index it missed.
  unsigned lastQueued[2] = {0, 0};
  bool refusing = false;  // inside a run of refused reports
  bool droppingAudio[2] = {false, false};  // inside a run of reports whose audio is dropped
  bool audioDropped[2] = {false, false};   // the current report's audio is dropped
  bool stopping = false;  // the stop came while a hand-over waited
};

// What became of a report taken from the ring: it is counted in exactly one place.
enum class ChannelCtrlObj::ReportOutcome { Refused, Idle, Skipped, Dropped, Dispatched };

DWORD ChannelCtrlObj::WaitForNewFrameThread(void* param) {
  static_cast<ChannelCtrlObj*>(param)->DispatchLoop();
  return 0;
}

void ChannelCtrlObj::DispatchLoop() {
  VLX_BEGIN_METHOD(entry, L"WaitForNewFrameThread");
  MonitorChoiceReader choices(m_channel);
  DispatchState st;
  st.choices = &choices;
  HANDLE handles[2] = {m_reportReady, m_stopSemaphore};
  for (;;) {
    const DWORD wait = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    CheckSyncRun(st);
    if (wait == WAIT_OBJECT_0 + 1) break;
    if (wait != WAIT_OBJECT_0) {
      entry.LogError(E_FAIL, kSource, __LINE__, L"C%d: WaitForNewFrame Thread wait result is unknown. Value = %d !!!",
                     m_channel, static_cast<int>(wait));
      continue;
    }
    FrameReport report;
    const ReportRing::TakeResult taken = m_ring.Take(&report, m_frame.data());
    if (taken != ReportRing::TakeResult::Taken) continue;
    st.receivedRun = FrameMode(report) != 0 ? st.receivedRun + 1 : 0;
    switch (HandleReport(st, report)) {
      case ReportOutcome::Refused: ++m_refused; break;
      case ReportOutcome::Idle: ++m_idle; break;
      case ReportOutcome::Skipped: ++m_skipped; break;
      case ReportOutcome::Dropped: ++m_droppedReports; break;
      case ReportOutcome::Dispatched: ++m_dispatchedReports; break;
    }
    if (st.stopping) break;
  }
  entry.Trace(L"C%d: WaitForNewFrame Thread quits", m_channel);
  entry.Trace(L"C%d: WaitForNewFrameThread finished", m_channel);
  VLX_END_METHOD(entry);
}

void ChannelCtrlObj::CheckSyncRun(DispatchState& st) {
  CVlxEntry entry(L"WaitForNewFrameThread");
  std::lock_guard<std::mutex> guard(m_linkLock);
  if (!m_encodersRunning || m_link == nullptr) return;
  // The link counts a report once it is in the ring: what waits there counts as received.
  const int reported = m_link->ConsecutiveFrames();
  const int received = st.receivedRun + static_cast<int>(m_ring.Waiting());
  // Said once per loss of more than 10 reports, not on every frame after it.
  // (A report put while this looks counts as received: a loss is never seen larger than it is.)
  const int lost = reported - received;
  if (lost <= 10) {
    st.tracedLoss = 0;
  } else if (lost > st.tracedLoss + 10) {
    entry.Trace(L"C%d: ChanCtrlObj: Quellin reported %d frames, but we only received %d frames.", m_channel, reported,
                received);
    st.tracedLoss = lost;
  }
}

ChannelCtrlObj::ReportOutcome ChannelCtrlObj::HandleReport(DispatchState& st, const FrameReport& report) {
  CVlxEntry entry(L"WaitForNewFrameThread");
  // Nothing is read from the buffer on a report's word until its fields are checked.
  const ReportVerdict verdict = CheckReport(report, st.bytesPerSample);
  if (verdict.picture != ReportProblem::None) {
    if (!st.refusing) {
      entry.LogError(E_INVALIDARG, kSource, __LINE__,
                     L"C%d: Frame report %u refused: %s (flags 0x%08x, size %ux%u, slot %u); later ones of this run "
                     L"are refused silently",
                     m_channel, report.frameIndex, ProblemText(verdict.picture), report.flags,
                     static_cast<unsigned>(Width(report)), static_cast<unsigned>(Height(report)), report.slot);
    }
    st.refusing = true;
    return ReportOutcome::Refused;
  }
  if (st.refusing) entry.Trace(L"C%d: Frame reports are accepted again from %u", m_channel, report.frameIndex);
  st.refusing = false;
  // A bad audio field costs only that stream's audio: silence goes in its place.
  bool audioDropped[2] = {false, false};
  for (int s = 0; s < 2; ++s) {
    audioDropped[s] = verdict.audio[s] != ReportProblem::None;
    if (audioDropped[s]) {
      ++m_audioDropped;
      if (!st.droppingAudio[s]) {
        entry.LogError(E_INVALIDARG, kSource, __LINE__,
                       L"C%d S%d: Audio of frame report %u dropped: %s (flags 0x%08x); its picture is delivered with "
                       L"silence in place of the audio; later ones of this run are dropped silently",
                       m_channel, s, report.frameIndex, ProblemText(verdict.audio[s]), report.flags);
      }
      st.droppingAudio[s] = true;
      continue;
    }
    if (st.droppingAudio[s] && (s == 0 || TwoStreams(report))) {
      entry.Trace(L"C%d S%d: Audio of frame reports is accepted again from %u", m_channel, s, report.frameIndex);
      st.droppingAudio[s] = false;
    }
  }
  TakeBytesPerSample(report, verdict, st.bytesPerSample);
  st.audioDropped[0] = audioDropped[0];
  st.audioDropped[1] = audioDropped[1];

  if (st.registryCounter == 0) st.choices->Request();
  st.registryCounter = (st.registryCounter + 1) % 200;
  if (std::optional<MonitorChoice> choice = st.choices->Take()) ApplyMonitorChoice(st, *choice);
  ControlMonitors(st, report);

  const bool two = TwoStreams(report);
  if (two) {
    st.oneStreamReports = 0;
    if (st.lastStreamCount == 1) {
      entry.Trace(L"C%d: Quellin reports 2 stream now", m_channel);
      st.lastStreamCount = 2;
      // Only running encoders are restarted for the new stream count.
      if (!m_restartRequested && m_encodersRunning) {
        m_restartRequested = true;
        m_stoppedForRestart = false;
        m_restarted = false;
        StopEncoder();
        return ReportOutcome::Idle;
      }
    }
    st.lastStreamCount = 2;
  } else if (st.lastStreamCount == 2) {
    entry.Trace(L"C%d: Quellin reports 1 stream now", m_channel);
    if (++st.oneStreamReports >= 10) st.lastStreamCount = 1;
  }

  if (m_restartRequested) {
    if (!m_stoppedForRestart) return ReportOutcome::Idle;
    if (!m_restarted) {
      StartEncoders();
      return ReportOutcome::Idle;
    }
    m_restartRequested = m_stoppedForRestart = m_restarted = false;
  }
  if (!m_encodersRunning) return ReportOutcome::Idle;
  if (st.encoderSkip > 0) {
    --st.encoderSkip;
    return ReportOutcome::Skipped;
  }
  const int streams = two ? 2 : 1;
  PaceHandOver(st, streams, report);
  std::lock_guard<std::recursive_mutex> feed(m_feedLock);
  bool all = true;
  for (int s = 0; s < streams; ++s) all = DispatchStream(st, s, report) && all;
  return all ? ReportOutcome::Dispatched : ReportOutcome::Dropped;
}

void ChannelCtrlObj::PaceHandOver(DispatchState& st, int streams, const FrameReport& report) {
  HandOverGate gate;
  gate.sourcesHaveBuffer = [&] {
    std::lock_guard<std::recursive_mutex> feed(m_feedLock);
    for (int s = 0; s < streams; ++s) {
      ProxyEncoder* enc = m_encoder[s];
      // The frame and an empty sample for each index the source missed since its last frame.
      const long needed = st.lastQueued[s] == 0 || report.frameIndex <= st.lastQueued[s]
                              ? 1
                              : static_cast<long>(std::min<unsigned>(report.frameIndex - st.lastQueued[s], 1000u));
      if (enc != nullptr && enc->IsRunning() && enc->SourcesReady() && !enc->VideoBuffersFree(needed)) return false;
    }
    return true;
  };
  gate.ringNearlyFull = [&] { return m_ring.Waiting() + 1 >= m_ring.Entries(); };
  HANDLE handles[2] = {m_stopSemaphore, m_handOverWake};
  gate.waitForChange = [&](DWORD ms) { return WaitForMultipleObjects(2, handles, FALSE, ms) == WAIT_OBJECT_0; };
  // Ready, the ring about to give up, or the stop due: the frame goes on (a
  // source without a buffer drops it, and the dispatch counts it).
  AwaitSourceBuffers(gate, &st.stopping);
}

void ChannelCtrlObj::ApplyMonitorChoice(DispatchState& st, const MonitorChoice& choice) {
  CVlxEntry entry(L"WaitForNewFrameThread");
  if (choice.channel) {
    if (*choice.channel != st.monitoredChannel || st.monitoredChannel == kUnread) {
      st.monitoredChannel = *choice.channel;
      st.monitorSkip = 300;
      st.mayStartMonitor = true;
      entry.Trace(L"C%d: AudioMonitor will monitor channel %d", m_channel, static_cast<int>(*choice.channel));
    }
  } else if (st.monitoredChannel != 1) {
    entry.Trace(L"C%d: AudioMonitor will monitor default channel 1", m_channel);
    st.monitoredChannel = 1;
  }
  if (choice.stream) {
    if (*choice.stream != st.monitoredStream || st.monitoredStream == kUnread) {
      st.monitoredStream = *choice.stream;
      st.monitorSkip = 300;
      st.mayStartMonitor = true;
      entry.Trace(L"C%d: AudioMonitor will monitor stream %d", m_channel, static_cast<int>(*choice.stream));
    }
  } else if (st.monitoredStream != 0) {
    entry.Trace(L"C%d: AudioMonitor will monitor default stream 0", m_channel);
    st.monitoredStream = 0;
  }
  if (choice.skipFrames) {
    st.monitorSkip = static_cast<int>(*choice.skipFrames > 1000000 ? 1000000 : *choice.skipFrames);
    if (*choice.skipFrames != 0) entry.Trace(L"C%d: Will skip %d frames of audio data", m_channel, st.monitorSkip);
  }
}

void ChannelCtrlObj::ControlMonitors(DispatchState& st, const FrameReport& report) {
  if (st.monitorSkip > 0) {
    --st.monitorSkip;
    return;
  }
  if (st.monitoredChannel != static_cast<DWORD>(m_channel)) {
    for (int s = 0; s < 2; ++s) {
      if (m_monitorRunning[s]) StopAudioMonitor(s);
    }
    return;
  }
  for (int s = 0; s < 2; ++s) {
    // While a stop runs on its own thread the stream's monitor entries are its own.
    if (m_monitorStopper[s].joinable()) {
      if (!m_stopperDone[s]) continue;
      JoinMonitorStopper(s);
    }
    if (static_cast<DWORD>(s) != st.monitoredStream) {
      if (m_monitorRunning[s]) StopAudioMonitor(s);
      continue;
    }
    // A monitor whose start failed has ended on its own: a new choice may start one again.
    if (m_monitorThread[s] != nullptr && !m_monitorRunning[s] && st.mayStartMonitor &&
        WaitForSingleObject(m_monitorThread[s], 0) == WAIT_OBJECT_0) {
      CloseHandle(m_monitorThread[s]);
      m_monitorThread[s] = nullptr;
    }
    if (m_monitorThread[s] == nullptr) {
      if (st.mayStartMonitor) {
        st.mayStartMonitor = false;
        StartAudioMonitor(s);
      }
    } else if (m_monitorRunning[s]) {
      std::lock_guard<std::recursive_mutex> feed(m_feedLock);
      if (m_monitor[s] != nullptr && m_monitor[s]->IsReady()) FeedMonitor(st, s, report);
    }
  }
}

void ChannelCtrlObj::FeedMonitor(DispatchState& st, int s, const FrameReport& r) {
  CVlxEntry entry(L"WaitForNewFrameThread");
  const int b = st.bytesPerSample[s];
  const int n = st.audioDropped[s] ? 0 : SampleCount(r);
  const BYTE* a = NoAudio(r, s) || n == 0 ? nullptr : m_frame.data() + AudioOffset(s, 0, static_cast<int>(r.slot));
  // One sample fewer than the frame holds.
  const int length = (n == 0 ? m_defaultSamples : n) * b - b;
  if (!m_monitor[s]->SetAudioFrame(a, length, 0, r.frameIndex, 8 * b)) {
    entry.LogError(E_FAIL, kSource, __LINE__, L"C%d S%d: Set Track 0 Audio Frame data to audio monitor failed",
                   m_channel, s);
  }
  const BYTE* a1 = a == nullptr ? nullptr : m_frame.data() + AudioOffset(s, 1, static_cast<int>(r.slot));
  if (!m_monitor[s]->SetAudioFrame(a1, length, 1, r.frameIndex, 8 * b)) {
    entry.LogError(E_FAIL, kSource, __LINE__, L"C%d S%d: Set Track 1 Audio Frame data to audio monitor failed",
                   m_channel, s);
  }
}

bool ChannelCtrlObj::DispatchStream(DispatchState& st, int s, const FrameReport& r) {
  CVlxEntry entry(L"WaitForNewFrameThread");
  ProxyEncoder* enc = m_encoder[s];
  if (enc == nullptr || !enc->IsRunning()) {
    ++m_notReady;
    return false;
  }
  if (!enc->SourcesReady()) {
    entry.Trace(L"C%d: Waiting for Video and Audio source filter to be ready, audioCfg=0x%x, videoCfg=0x%x",
                m_channel, static_cast<unsigned>(reinterpret_cast<uintptr_t>(enc->AudioConfig())),
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(enc->VideoConfig())));
    ++m_notReady;
    return false;
  }
  const int slot = static_cast<int>(r.slot);
  const ProxyEncoder::VideoFrameResult video = enc->SetVideoFrame(
      m_frame.data() + VideoOffset(s, slot), Width(r), Height(r), IsHd(r), r.frameIndex, &r.timecode, FrameMode(r));
  if (video == ProxyEncoder::VideoFrameResult::Failed) {
    entry.LogError(E_FAIL, kSource, __LINE__, L"C%d S%d: Set New Video Frame data to encoder failed", m_channel, s);
  }
  // A frame the source did not take is lost; its sound still goes on, beside
  // the empty sample the source puts in its place.
  const bool taken = video == ProxyEncoder::VideoFrameResult::Queued;
  if (taken) {
    st.lastQueued[s] = r.frameIndex;
    ++m_dispatched[s];
    if (m_observer) m_observer(r, s);
  } else {
    ++m_sourceDropped;
  }

  const int b = st.bytesPerSample[s];
  const bool hasAudio = !NoAudio(r, s) && !st.audioDropped[s];
  const AudioReconciler::Result res =
      m_reconciler[s]->Account({st.audioDropped[s] ? 0 : SampleCount(r), b, hasAudio});
  const int t = m_sampleThreshold;
  if (res.windowEnded && res.windowTotal != AudioReconciler::kWindowSamples && m_traceTotals) {
    entry.Trace(s == 0 ? L"C%d S%d: The past %d frames, got actual %d (expect %d) samples. Total diff is %d Samples"
                       : L"C%d S%d: The past %d frames, got actual %d (expect %d) samples. Total Diff is %d samples",
                m_channel, s, m_windowFrames, static_cast<long long>(res.windowTotal),
                static_cast<long long>(AudioReconciler::kWindowSamples),
                static_cast<long long>(res.difference));
  }
  const long long diff = res.difference;
  using M = AudioReconciler::Message;
  switch (res.action) {
    case AudioReconciler::Action::Drop:
      if (res.message == M::Normal) {
        entry.Trace(L"C%d S%d: Too much audio samples delivered. Will Drop this audio package (%d samples). Still %d "
                    L"extra samples",
                    m_channel, s, res.samples - 1, diff);
      } else if (res.message == M::Quiet) {
        entry.Trace(L"C%d S%d: Too much auSamples delivered. Will Drop this (%d samples). %d samples remain. No more "
                    L"this message till diff is below %d",
                    m_channel, s, res.samples - 1, diff, 3 * t);
      }
      break;
    case AudioReconciler::Action::Pad:
      if (res.message == M::Normal) {
        entry.Trace(L"C%d S%d: Too less auSam sent. Add %d samples to the beginning of this audio package. Still %d "
                    L"less samples",
                    m_channel, s, res.samples, diff);
      } else if (res.message == M::Quiet) {
        entry.Trace(L"C%d S%d: Too less auSam sent. Add %d samples to the beginning of this audio package. Still %d "
                    L"less samples. No more this message till diff is above %d",
                    m_channel, s, res.samples, diff, -3 * t);
      }
      break;
    case AudioReconciler::Action::CannotPad:
      if (res.message == M::Normal) {
        entry.Trace(L"C%d S%d: Too less audio samples delivered. Can't add extra data to the audio packets because "
                    L"addr is NULL. Still %d less samples",
                    m_channel, s, diff);
      } else if (res.message == M::Quiet) {
        entry.Trace(L"C%d S%d: Too less audio samples delivered. Can't add extra data to the audio packets because "
                    L"addr is NULL. Still %d less samples. No more this message till diff is above %d",
                    m_channel, s, diff, -3 * t);
      }
      break;
    case AudioReconciler::Action::Pass:
      break;
  }
  const bool padded = res.action == AudioReconciler::Action::Pad;
  const int half = res.length / 2;
  const BYTE* a = res.silent ? nullptr : m_frame.data() + AudioOffset(s, 0, slot);
  auto padFrom = [&](const BYTE* src) {
    std::memset(m_scratch.data(), 0, static_cast<size_t>(half));
    std::memcpy(m_scratch.data() + half, src, static_cast<size_t>(half));
    return m_scratch.data();
  };
  const BYTE* a0 = padded ? padFrom(a) : a;
  bool sound[2] = {false, false};
  if (!enc->SetAudioFrame(a0, res.length, 0, r.frameIndex, 8 * b, &sound[0])) {
    entry.LogError(E_FAIL, kSource, __LINE__, L"C%d S%d: Set New Track 0 Audio Frame data to encoder failed",
                   m_channel, s);
  }
  const BYTE* a1 = a == nullptr ? nullptr : m_frame.data() + AudioOffset(s, 1, slot);
  if (padded) a1 = padFrom(a1);
  if (!enc->SetAudioFrame(a1, res.length, 1, r.frameIndex, 8 * b, &sound[1])) {
    entry.LogError(E_FAIL, kSource, __LINE__, L"C%d S%d: Set New Track 1 Audio Frame data to encoder failed",
                   m_channel, s);
  }
  // A packet the audio source did not take (no free buffer, or a failure) loses the frame's sound.
  if (!(sound[0] && sound[1])) ++m_audioSourceDropped;
  return taken && sound[0] && sound[1];
}
