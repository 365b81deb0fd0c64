// The encoding side: preparing and resetting the AAC encoder, and the Process
// thread that encodes each completed ring slot into an output buffer, stamps
// it with its access-unit number and delivers it.
#include <algorithm>
#include <cstring>

#include "BrivantPins.h"

using namespace brivant;

namespace {

// Gives the output sample back to its allocator however a pass ends.
class OutputSample {
 public:
  OutputSample() = default;
  ~OutputSample() {
    if (sample_ != nullptr) sample_->Release();
  }
  OutputSample(const OutputSample&) = delete;
  OutputSample& operator=(const OutputSample&) = delete;
  IMediaSample** operator&() { return &sample_; }
  IMediaSample* operator->() const { return sample_; }
  IMediaSample* get() const { return sample_; }

 private:
  IMediaSample* sample_ = nullptr;
};

constexpr size_t kTinyAccessUnitBytes = 20;
constexpr int kTinyUnitsBeforeReset = 10;

}  // namespace

// ---- Encoder set-up ---------------------------------------------------------------------------

HRESULT CBrivantFilter::BuildEncoder(CVlxEntry& entry, bool reset) {
  const int ch = Channel();
  const int st = Stream();
  const int tracks = std::min(ConnectedTracks(), kMaxTracks);
  AacEncoderParams params;
  if (tracks == 0) {
    entry.LogError(E_FAIL, VLX_HERE,
                   reset ? L"C%d S%d: ResetAACEncoder:: There is no input audio pin connected"
                         : L"C%d S%d: There is no input audio pin connected",
                   ch, st);
    return E_FAIL;
  }
  // Tracks are coded independently of each other, never jointly.
  params.objectType = 2;
  params.stereoMode = tracks == 1 ? StereoMode::Mono : StereoMode::Independent;
  params.channels = tracks;
  params.sampleRate = m_inputSampleRate;
  params.bitsPerSample = 16;
  params.inputBitRate = params.sampleRate * 16;
  params.outputBitRate = m_totalBitRate;
  entry.Trace(reset ? L"C%d S%d: ResetAACEncoder: Config encoder to %d channels, and total bit rate %d"
                    : L"C%d S%d: Config AACEncoder: %d channels, and total bit rate %d",
              ch, st, tracks, params.outputBitRate);
  if (reset && m_encoder) {
    const int status = m_encoder->Close();
    if (status != 0) {
      entry.LogError(E_FAIL, VLX_HERE, L"C%d S%d: ResetAACEncoder :: Closing AACEnc core failed. Status=%d", ch, st,
                     status);
    }
  }
  m_encoder.reset();
  // A new encoder starts a stream of its own: what the old one held is gone.
  ForgetFedSlots();
  m_encoder = m_encoderFactory ? m_encoderFactory() : nullptr;
  if (!m_encoder || m_encoder->Init(params) != 0) {
    entry.LogError(E_FAIL, VLX_HERE,
                   reset ? L"C%d S%d: ResetAACEncoder: Init AAC Encoder with parameters failed"
                         : L"C%d S%d: Init AAC Encoder with parameters failed",
                   ch, st);
    return E_FAIL;
  }
  if (m_encoder->GetParams(&params) != 0) {
    entry.LogError(E_FAIL, VLX_HERE,
                   reset ? L"C%d S%d: ResetAACEncoder: Get AAC Encoder parameters failed"
                         : L"C%d S%d: Get AAC Encoder parameters failed",
                   ch, st);
    return E_FAIL;
  }
  m_bitRateChanged = false;
  return S_OK;
}

HRESULT CBrivantFilter::PrepareAACEncoder() {
  VLX_BEGIN_METHOD(entry, L"CBrivantFilter::PrepareAACEncoder");
  return BuildEncoder(entry, false);
  VLX_END_METHOD(entry);
  return entry.GetError();
}

HRESULT CBrivantFilter::ResetAACEncoder() {
  VLX_BEGIN_METHOD(entry, L"CBrivantFilter::ResetAACEncoder");
  return BuildEncoder(entry, true);
  VLX_END_METHOD(entry);
  return entry.GetError();
}

// ---- Process thread ---------------------------------------------------------------------------

DWORD CBrivantFilter::ProcessThread(void* self) { return static_cast<CBrivantFilter*>(self)->Process(); }

DWORD CBrivantFilter::Process() {
  VLX_BEGIN_METHOD(entry, L"CBrivantFilter::Process");
  const int tracks = ConnectedTracks();
  m_totalBitRate = tracks * m_bitRatePerTrack;
  if (m_bitRatePerTrack == 0) {
    entry.LogError(E_FAIL, VLX_HERE,
                   L"C%d S%d: AACEncoder: The bitrate per track from Configuration is 0Kbits, default back to 64KBits",
                   Channel(), Stream());
    m_totalBitRate = tracks * kDefaultBitRatePerTrack;
  }
  entry = PrepareAACEncoder();

  bool endFlag = false;
  for (;;) {
    PassResult r = PassResult::Continue;
    try {
      r = ProcessPass(entry, &endFlag);
    } catch (...) {
      entry.Trace(L"C%d S%d: Process() throws exception. continue for now.", Channel(), Stream());
    }
    if (r == PassResult::End) break;
  }
  return 0;
  VLX_END_METHOD(entry);
  return static_cast<DWORD>(entry.GetError());
}

void CBrivantFilter::ForgetFedSlots() {
  m_fedAu.clear();
  m_fedBase = 0;
  m_unitsOut = 0;
}

int64_t CBrivantFilter::StampOfNextUnit() {
  // Unit p decodes to the audio fed L calls before it (its first L units to
  // the encoder's priming), so it goes L units after the slot whose audio it
  // carries: decoded audio lags the stamps by exactly L units, and a gap in
  // the slot numbers stays a gap of the same length in the stamps.
  const int64_t lag = m_encoder ? m_encoder->OutputLagUnits() : 0;
  const int64_t p = m_unitsOut++;
  if (p < lag) return m_fedAu.front() + p;
  const int64_t source = p - lag;
  while (m_fedBase < source && m_fedAu.size() > 1) {
    m_fedAu.pop_front();
    ++m_fedBase;
  }
  const size_t index = static_cast<size_t>(std::max<int64_t>(0, source - m_fedBase));
  return (index < m_fedAu.size() ? m_fedAu[index] : m_fedAu.back()) + lag;
}

void CBrivantFilter::SlotConsumed() {
  m_readIndex = (m_readIndex + 1) % kRingSlots;
  if (m_slotFree != nullptr) ReleaseSemaphore(m_slotFree, 1, nullptr);
}

CBrivantFilter::PassResult CBrivantFilter::ProcessPass(CVlxEntry& entry, bool* endFlag) {
  const int ch = Channel();
  const int st = Stream();
  // End of stream: every slot completed before it is still encoded and
  // delivered, one per pass and in order, so a recording keeps its last audio;
  // then downstream learns of the end after the last unit. The slots are all
  // counted already (the interleaver counts a slot before it signals the end),
  // so nothing here waits. A stop still ends the thread at once.
  if (*endFlag) {
    if (m_quit || WaitForSingleObject(m_quitEvent, 0) == WAIT_OBJECT_0) return PassResult::End;
    if (WaitForSingleObject(m_dataReady, 0) == WAIT_OBJECT_0) {
      EncodeSlot(entry, false);
      return PassResult::Continue;
    }
    // Then the units the encoder holds for its look-ahead: the audio of the
    // last slots, so that the stream ends with its input.
    if (!m_drained) {
      if (!EncodeSlot(entry, true)) m_drained = true;
      return PassResult::Continue;
    }
    try {
      m_outputPin->DeliverEndOfStream();
    } catch (...) {
      entry.Trace(L"C%d S%d: Process Thread: Send EndOfStream() failed", ch, st);
    }
    return PassResult::End;
  }
  // Stop first, then end of stream, then data; lowest index wins.
  const HANDLE waits[3] = {m_quitEvent, m_endSignal, m_dataReady};
  const DWORD w = WaitForMultipleObjects(3, waits, FALSE, 500);
  if (w == WAIT_OBJECT_0 || m_quit) return PassResult::End;
  if (w == WAIT_OBJECT_0 + 1) {
    *endFlag = true;
    return PassResult::Continue;
  }
  if (w == WAIT_FAILED) {
    entry.LogError(E_FAIL, VLX_HERE, L"C%d S%d: Process Thread: waiting for uncompressed audio failed", ch, st);
    return PassResult::End;
  }
  if (w != WAIT_OBJECT_0 + 2) return PassResult::Continue;
  EncodeSlot(entry, false);
  return PassResult::Continue;
}

// The encoder core gave tiny units from sound too often in a row: it starts over.
void CBrivantFilter::ResetStuckEncoder(CVlxEntry& entry) {
  const int ch = Channel(), st = Stream();
  entry.Trace(L"C%d S%d: AACEnc core needs to be reset", ch, st);
  try {
    const HRESULT hr = ResetAACEncoder();
    if (FAILED(hr)) {
      entry.LogError(hr, VLX_HERE, L"C%d S%d: Resetting AACEncoder failed. hr = 0x%x.", ch, st, hr);
    }
  } catch (...) {
  }
  m_tinyAuCount = 0;
}

// Counts tiny units coded from sound (silence codes small by nature).
void CBrivantFilter::CountTinyUnit(CVlxEntry& entry, const BYTE* pcm, int slot, size_t bytes, IMediaSample* out) {
  const int ch = Channel(), st = Stream();
  if (bytes >= kTinyAccessUnitBytes) {
    m_tinyAuCount = 0;
    return;
  }
  const bool silent = m_silence && std::memcmp(pcm, m_silence.get(), kSilenceBytes) == 0;
  if (!silent) {
    ++m_tinyAuCount;
  } else {
    m_tinyAuCount = 0;
  }
  if (m_debugAAC) {
    entry.Trace(silent ? L"C%d S%d: Debug: AAC Encoded audio data size is %d, outSampLen %d, the first 2K bytes "
                         L"source (0x%x at idx %d) is silent"
                       : L"C%d S%d: Debug: AAC Encoded audio data size is %d, outSampLen %d, the first 2K bytes "
                         L"source (0x%x at idx %d) is NOT silent",
                ch, st, bytes, out->GetActualDataLength(), static_cast<unsigned>(reinterpret_cast<uintptr_t>(pcm)),
                slot);
    m_checkSilence = silent;
  }
}

// The unit's length and times on the output sample; false (logged) drops the unit.
bool CBrivantFilter::StampUnit(CVlxEntry& entry, IMediaSample* out, size_t bytes) {
  const int ch = Channel(), st = Stream();
  HRESULT hr = bytes > static_cast<size_t>(CBrivantOutputPin::kBufferBytes)
           ? VFW_E_BUFFER_OVERFLOW
           : out->SetActualDataLength(static_cast<LONG>(bytes));
  if (FAILED(hr)) {
    entry.LogError(hr, VLX_HERE, L"C%d S%d: SetDataLength on Output Sample returns 0x%x. Drop one AU", ch, st, hr);
    return false;
  }
  hr = out->SetTime(&m_sampleStart, &m_sampleStop);
  if (FAILED(hr)) {
    entry.LogError(hr, VLX_HERE, L"C%d S%d: SetTime on Output Sample returns 0x%x. Drop one AU", ch, st, hr);
    return false;
  }
  LONGLONG mediaStart = m_mediaStart;
  LONGLONG mediaStop = m_mediaStop;
  hr = out->SetMediaTime(&mediaStart, &mediaStop);
  if (FAILED(hr)) {
    entry.LogError(hr, VLX_HERE, L"C%d S%d: SetMediaTime() on output sample failed. hr = 0x%x. Drop one AU", ch, st,
                   hr);
    return false;
  }
  return true;
}

// Hands the unit downstream, counting it for the streaming statistics.
void CBrivantFilter::DeliverUnit(CVlxEntry& entry, IMediaSample* out, int64_t n) {
  const int ch = Channel(), st = Stream();
  if (m_debugForStreaming) {
    if (m_totalAuCount == 0 && m_statThread.load() == nullptr) {
      HANDLE h = CreateThread(nullptr, 0, &CBrivantFilter::TimerThread, this, 0, nullptr);
      if (h == nullptr) {
        entry.Trace(L"C%d S%d: AAC Create Timer Thread failed", ch, st);
      } else {
        m_statThread = h;
      }
    }
    ++m_windowAuCount;
    ++m_totalAuCount;
  }
  const HRESULT hr = m_outputPin->Deliver(out);
  if (FAILED(hr)) {
    if (!m_deliverFailing) {
      entry.LogError(hr, VLX_HERE, L"C%d S%d: Deliver() on output sample failed. hr = 0x%x. Drop AU #%d", ch, st, hr,
                     n);
      m_deliverFailing = true;
    }
  } else if (m_deliverFailing) {
    entry.Trace(L"C%d S%d: Deliver() on output sample succeeded again at AU #%d", ch, st, n);
    m_deliverFailing = false;
  }
}

bool CBrivantFilter::EncodeSlot(CVlxEntry& entry, bool drain) {
  const int ch = Channel();
  const int st = Stream();
  // A drained unit comes from the encoder alone: no ring slot is read.
  auto slotDone = [&] {
    if (!drain) SlotConsumed();
    return !drain;
  };
  if (m_bitRateChanged) {
    entry.LogError(E_FAIL, VLX_HERE,
                   L"C%d S%d: AACEncoder: Encoder configuration changed. new bitrate: %d. But at this point, change "
                   L"on the fly is not implemented!!",
                   ch, st, m_totalBitRate.load());
    m_bitRateChanged = false;
  }

  // Never wait for a buffer: a stalled downstream costs units, not time.
  OutputSample out;
  const HRESULT got = m_outputPin->GetDeliveryBuffer(&out, nullptr, nullptr, AM_GBF_NOWAIT);
  if (FAILED(got) || out.get() == nullptr) {
    if (!m_bufferFailing) {
      entry.Trace(L"C%d S%d: AACEncoder GetDeliveryBuffer returns ep = 0x%x. Starts dropping AU at #%d", ch, st, got,
                  m_mediaStop);
      m_bufferFailing = true;
    }
    return slotDone();
  }
  if (m_bufferFailing) {
    m_bufferFailing = false;
    entry.Trace(L"C%d S%d: AACEncoder GetDeliveryBuffer is fine starting AU #%d", ch, st, m_mediaStop);
  }

  BYTE* buffer = nullptr;
  HRESULT hr = out->GetPointer(&buffer);
  if (FAILED(hr)) {
    entry.LogError(hr, VLX_HERE, L"C%d S%d: GetPointer on Output Sample returns 0x%x. Drop one AU", ch, st, hr);
    return slotDone();
  }

  const int slot = m_readIndex;
  const BYTE* pcm = drain ? nullptr : m_slots[slot];

  // Debug: the slot as it is encoded.
  if (!drain && m_debugAAC) {
    m_muxedDump.Append(DumpName("rawAudioMuxedData.wav"), pcm, static_cast<size_t>(m_encoderInputSize));
  } else if (!m_debugAAC) {
    m_muxedDump.Close();
  }

  if (!drain && m_tinyAuCount == kTinyUnitsBeforeReset) ResetStuckEncoder(entry);

  // Straight from the ring slot into the delivery buffer.
  size_t bytes = 0;
  const LONG capacity = out->GetSize();
  const size_t room = capacity > 0 ? static_cast<size_t>(capacity) : 0;
  const int status = !m_encoder ? -1
                     : drain    ? m_encoder->Drain(buffer, room, &bytes)
                                : m_encoder->EncodeFrame(reinterpret_cast<const int16_t*>(pcm), buffer, room, &bytes);
  if (drain && status == kNoUnitYet) return false;
  if (status != 0 && status != kNoUnitYet) {
    entry.LogError(E_FAIL, VLX_HERE, L"C%d S%d: Encoding failed. status = %d. Drop one AU", ch, st, status);
    return slotDone();
  }
  if (!drain) m_fedAu.push_back(m_slotAuNumber[slot]);
  if (status == kNoUnitYet) {
    // The encoder keeps this slot for its look-ahead; its unit comes later.
    return slotDone();
  }
  // Times in 64 bits: N x 213333 passes 32 bits after a few minutes.
  const int64_t n = StampOfNextUnit();
  m_mediaStart = n;
  m_mediaStop = n + 1;
  m_sampleStart = AccessUnitStart(n);
  m_sampleStop = AccessUnitStart(n + 1);

  // Tiny units from sound mean a stuck encoder core (drained units have no
  // slot of their own to judge by).
  if (!drain) {
    CountTinyUnit(entry, pcm, slot, bytes, out.get());
  } else {
    m_tinyAuCount = 0;
  }

  if (bytes > static_cast<size_t>(CBrivantOutputPin::kBufferBytes)) {
    entry.Trace(L"C%d S%d: AACEncode output sample size %d is bigger than 16384", ch, st, bytes);
  } else if (bytes == 0) {
    entry.Trace(L"C%d S%d: AAC output sample is 0 size", ch, st);
  }

  // Debug: the unit as encoded.
  if (m_debugAAC) {
    m_aacDump.Append(DumpName("aacAudioData.aac"), buffer, bytes);
  } else {
    m_aacDump.Close();
  }

  if (!StampUnit(entry, out.get(), bytes)) return slotDone();

  DeliverUnit(entry, out.get(), n);
  return slotDone() || drain;
}
