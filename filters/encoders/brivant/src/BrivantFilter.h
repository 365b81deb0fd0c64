// CBrivantFilter, "Zq AAC Encoder": up to eight mono PCM tracks in, one raw
// AAC-LC access unit of 1024 samples per channel in each output sample.
//
// Data path:
//   input pins (sources' delivery threads) -> one queue per track of pooled
//   entries -> Muxing thread: lines the tracks up by packet index, interleaves
//   one packet of every track into a ring of 50 slots of 1024 frames, filling
//   index gaps with silence -> Process thread: encodes each completed slot into
//   an output buffer, stamps it with its access-unit number and delivers it.
//
// A run starts at Pause from stopped (ring set up, threads started) and ends
// with end of stream, or with Stop or destruction: every thread of a run has
// ended before Stop returns, and a later Pause starts a fresh run.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "AacEncoderCore.h"
#include "AacStream.h"
#include "DebugDump.h"
#include "entrypoint/EntryPoint.h"
#include "vlx/IBrivantConfig.h"
#include "win/dshow/streams.h"
#include "win/kernel.h"

class CBrivantInputPin;
class CBrivantOutputPin;

namespace brivant {

constexpr int kPoolEntries = 480;
constexpr int kRingSlots = 50;
constexpr int kSilenceBytes = 2048;

// A queued input sample (or a track's end of stream).
struct SampleEntry {
  IMediaSample* pSample = nullptr;  // holds one reference; or EndOfStreamMarker()
  int bitsPerSample = 16;           // 16 or 24: the pin's width when queued
  uint32_t mediaIndex = 0;          // low 32 bits of the media start; 0xFFFFFFFF at end of stream
  std::atomic<uint8_t> inUse{0};
};

// The pointer value that marks an end-of-stream entry; never released.
inline IMediaSample* EndOfStreamMarker() { return reinterpret_cast<IMediaSample*>(static_cast<intptr_t>(-3)); }
constexpr uint32_t kEndOfStreamIndex = 0xFFFFFFFFu;

// Entries of one track in arrival order; fixed capacity (every pool entry plus
// the track's own end-of-stream entry), so queuing never allocates. Guarded
// by the filter's queue lock.
class CEntryQueue {
 public:
  static constexpr int kCapacity = kPoolEntries + 1;
  bool Push(SampleEntry* e) {
    if (m_count == kCapacity) return false;
    m_items[(m_head + m_count) % kCapacity] = e;
    ++m_count;
    return true;
  }
  SampleEntry* Head() const { return m_count == 0 ? nullptr : m_items[m_head]; }
  SampleEntry* Pop() {
    if (m_count == 0) return nullptr;
    SampleEntry* e = m_items[m_head];
    m_head = (m_head + 1) % kCapacity;
    --m_count;
    return e;
  }
  bool Empty() const { return m_count == 0; }
  int Count() const { return m_count; }

 private:
  std::array<SampleEntry*, kCapacity> m_items{};
  int m_head = 0;
  int m_count = 0;
};

}  // namespace brivant

class CBrivantFilter : public CBaseFilter, public IBrivantConfig {
 public:
  // The class factory's creation function: the production encoder.
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);
  // A filter whose encoders come from `factory` (tests pass a stand-in).
  static CBrivantFilter* CreateWithEncoder(IUnknown* outer, HRESULT* phr, brivant::AacEncoderFactory factory);

  CBrivantFilter(IUnknown* outer, HRESULT* phr, brivant::AacEncoderFactory factory);
  ~CBrivantFilter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IBrivantConfig
  STDMETHODIMP ConfigStandard(BOOL standard60) override;
  STDMETHODIMP ConfigBitRate(int bitRatePerTrack) override;
  STDMETHODIMP ConfigChanInfo(int channel, int stream) override;

  // Pins: the input pins "In0".."In7" (as many as exist), then "Out".
  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  // A pin by its name ("In3", "Out") or, failing that, by its id.
  STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;

  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;

  // Used by the pins.
  HRESULT BreakConnectHook(PIN_DIRECTION dir);
  HRESULT BeginFlush();
  HRESULT EndFlush();
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

  int Channel() const { return m_channel.load(std::memory_order_relaxed); }
  int Stream() const { return m_stream.load(std::memory_order_relaxed); }
  int ConnectedTracks() const { return m_connectedTracks.load(); }
  int BitRatePerTrack() const { return m_bitRatePerTrack.load(); }
  CBrivantOutputPin* OutputPin() const { return m_outputPin; }

 private:
  friend class CBrivantInputPin;
  friend class CBrivantOutputPin;

  // ---- Pins ----
  // Creates input pin n = m_inputPinCount with its semaphore and queue and
  // appends it; nullptr when it cannot be made.
  CBrivantInputPin* CreateInputPin();
  CBrivantInputPin* InputPin(int n) const;
  int InputPinCount() const { return m_inputPinCount.load(std::memory_order_acquire); }
  bool OutputConnected();

  // ---- Runs ----
  // Ring set-up at Pause: the first two slots are silence, the first sample
  // lands 64 frames into the third.
  HRESULT SetUpRing(CVlxEntry& entry);
  HRESULT StartThreads();
  // Ends every thread of the run (stop signal, APC) and waits for each.
  void EndThreads();
  // After the threads ended: pending entries released, counts cleared, the
  // ring freed, thread handles closed; the next Pause starts afresh.
  void ResetRun();
  // Releases every queued entry and clears the track counts.
  void EmptyQueues();
  // Whether the input pins take samples and ends: from a run's set-up until Stop.
  bool AcceptsInput() const { return m_acceptInput.load(); }

  // ---- Queues (input side) ----
  brivant::SampleEntry* TakeFreeEntry();
  void ReleaseMediaSampleEntry(brivant::SampleEntry* e);
  HRESULT ReleaseAllPendingSamples();  // under the queue lock
  HRESULT WaitForProcessToQuit();      // under the receive lock

  // ---- Muxing thread ----
  static DWORD MuxingThread(void* self);
  DWORD Muxing();
  HRESULT MuxAudio(brivant::SampleEntry* const* entries, int tracks);
  // MuxAudio's steps.
  HRESULT GatherPackets(CVlxEntry& entry, brivant::SampleEntry* const* entries, int T, const BYTE** data, int* width,
                        int64_t* samples);
  HRESULT FillIndexGap(CVlxEntry& entry, uint32_t newIdx, int T);
  HRESULT Interleave(CVlxEntry& entry, const BYTE* const* data, const int* width, int T, int64_t count0);
  // Completes the slot being filled and waits until the next one is free.
  HRESULT CompleteSlot(CVlxEntry& entry);
  // At end of stream: pads the partly filled slot with silence and completes it.
  void FinishLastSlot(CVlxEntry& entry);
  void ReadDebugSwitch(CVlxEntry& entry);

  // ---- Process thread ----
  static DWORD ProcessThread(void* self);
  DWORD Process();
  enum class PassResult { Continue, End };
  PassResult ProcessPass(CVlxEntry& entry, bool* endFlag);
  // Encodes and delivers the slot at the read position (or drops it), then
  // moves on; its count on m_dataReady has been taken. With drain, delivers
  // the next unit the encoder still holds instead; false when none is left.
  bool EncodeSlot(CVlxEntry& entry, bool drain);
  // EncodeSlot's steps.
  void ResetStuckEncoder(CVlxEntry& entry);
  void CountTinyUnit(CVlxEntry& entry, const BYTE* pcm, int slot, size_t bytes, IMediaSample* out);
  bool StampUnit(CVlxEntry& entry, IMediaSample* out, size_t bytes);
  void DeliverUnit(CVlxEntry& entry, IMediaSample* out, int64_t n);
  HRESULT PrepareAACEncoder();
  HRESULT ResetAACEncoder();
  HRESULT BuildEncoder(CVlxEntry& entry, bool reset);
  void SlotConsumed();
  // The access-unit number of the unit the encoder has just given, from the
  // numbers of the slots fed to it (see IAacEncoderCore::OutputLagUnits).
  int64_t StampOfNextUnit();
  void ForgetFedSlots();

  // ---- Statistics thread ----
  static DWORD TimerThread(void* self);
  DWORD TimerProc();

  std::string DumpName(const char* suffix) const;

  brivant::AacEncoderFactory m_encoderFactory;

  std::unique_ptr<std::array<brivant::SampleEntry, brivant::kPoolEntries>> m_sampleEntryPool;
  std::array<brivant::SampleEntry, brivant::kMaxTracks> m_eosEntries;  // one per track, never from the pool
  std::atomic<int> m_inputPinCount{0};
  std::array<std::atomic<CBrivantInputPin*>, brivant::kMaxTracks> m_inputPins{};
  std::array<std::unique_ptr<brivant::CEntryQueue>, brivant::kMaxTracks> m_sampleQueues;
  std::atomic<int> m_connectedTracks{0};

  REFERENCE_TIME m_sampleStart = 0;
  REFERENCE_TIME m_sampleStop = 0;
  std::atomic<int> m_windowAuCount{0};
  std::atomic<int> m_totalAuCount{0};
  std::atomic<int> m_statPeriods{0};

  std::atomic<int> m_bitRatePerTrack{brivant::kDefaultBitRatePerTrack};
  std::atomic<bool> m_bitRateChanged{false};
  std::atomic<int> m_channel{0};
  std::atomic<int> m_stream{0};
  std::atomic<bool> m_standard60{true};
  std::atomic<bool> m_fieldIndices{false};
  std::atomic<bool> m_debugAAC{false};
  bool m_debugForStreaming = false;
  std::atomic<bool> m_checkSilence{false};
  brivant::CDebugDump m_rawDump;    // Muxing thread
  brivant::CDebugDump m_aacDump;    // Process thread
  brivant::CDebugDump m_muxedDump;  // Process thread
  int m_tinyAuCount = 0;
  std::atomic<bool> m_flushing{false};
  std::atomic<int> m_inputSampleRate{brivant::kOutputSampleRate};
  int64_t m_mediaStart = 0;
  int64_t m_mediaStop = 0;
  std::atomic<int> m_totalBitRate{0};
  std::atomic<bool> m_endOfStream{false};
  // The encoder's look-ahead has been drained after end of stream.
  bool m_drained = false;

  CCritSec m_filterLock;
  CCritSec m_receiveLock;
  std::mutex m_queueLock;

  // The uncompressed-audio ring: Muxing writes slots and m_writeIndex,
  // Process reads slots and m_readIndex; m_dataReady counts completed slots
  // and m_slotFree the slots the writer may still move into.
  std::array<BYTE*, brivant::kRingSlots> m_slots{};
  std::unique_ptr<BYTE[]> m_ringBuffer;
  std::array<int64_t, brivant::kRingSlots> m_slotAuNumber{};
  int64_t m_lastIdx = -1;
  int64_t m_auCounter = 0;
  int m_encoderInputSize = 0;
  int m_runTracks = 0;  // the track count the ring was set up for
  std::atomic<int> m_readIndex{0};
  std::atomic<int> m_writeIndex{0};
  int m_encoderInputBufOffset = 0;
  HANDLE m_dataReady = nullptr;
  HANDLE m_slotFree = nullptr;
  // End of stream, seen by Process and the statistics thread alike: a
  // manual-reset event that stays set, so no waiter can take it from another.
  HANDLE m_endSignal = nullptr;
  // Set by Stop and destruction: every thread of the run ends.
  HANDLE m_quitEvent = nullptr;
  std::atomic<bool> m_quit{false};
  std::atomic<bool> m_acceptInput{false};
  std::array<HANDLE, brivant::kMaxTracks> m_trackSemaphores{};

  std::unique_ptr<brivant::IAacEncoderCore> m_encoder;
  // Numbers of the slots fed to the current encoder that a later unit's stamp
  // may still need (Process thread); m_fedBase is the index of the first.
  std::deque<int64_t> m_fedAu;
  int64_t m_fedBase = 0;
  int64_t m_unitsOut = 0;  // units the current encoder has given
  CBrivantOutputPin* m_outputPin = nullptr;
  std::unique_ptr<BYTE[]> m_silence;
  bool m_muxExceptionLogged = false;
  bool m_deliverFailing = false;
  bool m_bufferFailing = false;

  std::atomic<HANDLE> m_processThread{nullptr};
  std::atomic<HANDLE> m_muxingThread{nullptr};
  std::atomic<HANDLE> m_statThread{nullptr};
};
