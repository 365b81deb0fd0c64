// The interleaving side: the pool of queue entries, the Muxing thread that
// lines the tracks up by packet index, and MuxAudio, which interleaves one
// packet of every track into the uncompressed-audio ring, 24-bit samples cut
// to 16 bits, gaps in the index filled with silence.
#include <algorithm>
#include <cstring>

#include "BrivantPins.h"
#include "win/registry.h"

using namespace brivant;

// ---- Pool and queues ---------------------------------------------------------------------

SampleEntry* CBrivantFilter::TakeFreeEntry() {
  if (!m_sampleEntryPool) return nullptr;
  for (SampleEntry& e : *m_sampleEntryPool) {
    uint8_t expected = 0;
    if (e.inUse.load(std::memory_order_relaxed) == 0 &&
        e.inUse.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
      return &e;
    }
  }
  return nullptr;
}

void CBrivantFilter::ReleaseMediaSampleEntry(SampleEntry* e) {
  VLX_BEGIN_METHOD(entry, L"CBrivantFilter::ReleaseMediaSampleEntry");
  if (e == nullptr) return;
  if (e->pSample != nullptr && e->pSample != EndOfStreamMarker()) e->pSample->Release();
  e->pSample = nullptr;
  e->inUse.store(0, std::memory_order_release);
  return;
  VLX_END_METHOD(entry);
}

HRESULT CBrivantFilter::ReleaseAllPendingSamples() {
  for (auto& queue : m_sampleQueues) {
    if (!queue) continue;
    while (SampleEntry* e = queue->Pop()) ReleaseMediaSampleEntry(e);
  }
  return S_OK;
}

HRESULT CBrivantFilter::WaitForProcessToQuit() {
  VLX_BEGIN_METHOD(entry, L"CBrivantFilter::WaitForProcessToQuit");
  const int inputs = InputPinCount();
  for (int n = 0; n < inputs; ++n) {
    CBrivantInputPin* pin = InputPin(n);
    if (pin != nullptr && pin->IsConnected() && !pin->EndOfStreamReceived()) return S_OK;
  }
  HANDLE process = m_processThread.load();
  if (process != nullptr && WaitForSingleObject(process, 5000) == WAIT_TIMEOUT) {
    entry.Trace(L"C%d S%d: %s is quitting before Process thread quits", Channel(), Stream(),
                L"CBrivantFilter::WaitForProcessToQuit");
  }
  return S_OK;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

// ---- Muxing thread ---------------------------------------------------------------------------

DWORD CBrivantFilter::MuxingThread(void* self) { return static_cast<CBrivantFilter*>(self)->Muxing(); }

DWORD CBrivantFilter::Muxing() {
  VLX_BEGIN_METHOD(entry, L"CBrivantFilter::Muxing");
  const int ch = Channel();
  const int st = Stream();
  int tracks = ConnectedTracks();
  if (tracks > kMaxTracks) {
    entry.LogError(E_FAIL, VLX_HERE, L"C%d S%d: Muxing() Thread: connected Input Pin count %d is greater than 8", ch,
                   st, tracks);
  }
  if (tracks == 0 || m_runTracks == 0) {
    entry.LogError(E_FAIL, VLX_HERE, L"C%d S%d: Muxing() Thread quit because there is no audio pin", ch, st);
    return 0;
  }
  // Never past the queues that exist: the ring was set up for this many.
  tracks = m_runTracks;

  HANDLE semaphores[kMaxTracks] = {};
  for (int i = 0; i < tracks; ++i) {
    if (m_trackSemaphores[i] == nullptr || !m_sampleQueues[i]) {
      entry.LogError(E_FAIL, VLX_HERE, L"C%d S%d: Muxing() Thread: trying to assign a Sem which is NULL. i = %d", ch,
                     st, i);
      return 0;
    }
    semaphores[i] = m_trackSemaphores[i];
  }

  SampleEntry* set[kMaxTracks] = {};
  while (!m_quit) {
    // One count from every track at once: a packet waits on every track.
    const DWORD w = WaitForMultipleObjectsEx(static_cast<DWORD>(tracks), semaphores, TRUE, INFINITE, TRUE);
    if (w == WAIT_IO_COMPLETION) continue;  // woken to see the quit flag
    if (w >= WAIT_OBJECT_0 + static_cast<DWORD>(tracks)) {
      entry.LogError(E_FAIL, VLX_HERE, L"C%d S%d: Muxing() Thread: waiting for the tracks failed", ch, st);
      return 0;
    }
    bool abandoned = false;
    {
      std::lock_guard<std::mutex> queues(m_queueLock);
      uint32_t newest = 0;
      for (int i = 0; i < tracks && !abandoned; ++i) {
        const SampleEntry* head = m_sampleQueues[i]->Head();
        if (head == nullptr) {
          abandoned = true;
        } else {
          newest = std::max(newest, head->mediaIndex);
        }
      }
      if (!abandoned) {
        // Tracks that lag behind the newest head lose their older packets, so
        // that every track continues with the same index where it can.
        for (int i = 0; i < tracks; ++i) {
          CEntryQueue& q = *m_sampleQueues[i];
          while (q.Head() != nullptr && q.Head()->mediaIndex < newest) {
            ReleaseMediaSampleEntry(q.Pop());
            WaitForSingleObject(semaphores[i], 0);
          }
          const SampleEntry* head = q.Head();
          if (head != nullptr && head->pSample == EndOfStreamMarker()) {
            m_endOfStream = true;
            break;
          }
        }
        if (m_endOfStream) ReleaseAllPendingSamples();
        for (int i = 0; i < tracks && !abandoned; ++i) abandoned = m_sampleQueues[i]->Empty();
        if (!abandoned) {
          for (int i = 0; i < tracks; ++i) set[i] = m_sampleQueues[i]->Pop();
        }
      }
      if (abandoned) {
        // Each track semaphore keeps counting the entries queued on its track.
        for (int i = 0; i < tracks; ++i) {
          if (!m_sampleQueues[i]->Empty()) ReleaseSemaphore(semaphores[i], 1, nullptr);
        }
      }
    }
    if (m_endOfStream) {
      // The audio of the last packets is in the slot being filled: it is
      // completed with silence, so that it is encoded before the end.
      FinishLastSlot(entry);
      SetEvent(m_endSignal);
      return 0;
    }
    if (abandoned) continue;

    const HRESULT hr = MuxAudio(set, tracks);
    for (int i = 0; i < tracks; ++i) {
      ReleaseMediaSampleEntry(set[i]);
      set[i] = nullptr;
    }
    if (hr == E_ABORT && m_quit) break;
    if (FAILED(hr)) {
      entry.LogError(E_FAIL, VLX_HERE, L"C%d S%d: Muxing() Thread: MuxAudio failed. Hr = 0x%x", ch, st, hr);
    }
  }
  return 0;
  VLX_END_METHOD(entry);
  return static_cast<DWORD>(entry.GetError());
}

void CBrivantFilter::ReadDebugSwitch(CVlxEntry& entry) {
  const bool on = vlx::reg::ReadDword(HKEY_LOCAL_MACHINE, L"Software\\Marquent Group\\Proxy", L"DebugAAC", 0) != 0;
  const bool was = m_debugAAC.exchange(on);
  if (on && !was) {
    entry.Trace(L"C%d S%d: AACEncoder has been configured to Total %d channels, and total bit rate %d", Channel(),
                Stream(), m_runTracks, m_totalBitRate.load());
  } else if (!on && was) {
    m_checkSilence = false;
  }
}

HRESULT CBrivantFilter::CompleteSlot(CVlxEntry& entry) {
  const int w = m_writeIndex;
  m_slotAuNumber[w] = m_auCounter;
  ++m_auCounter;
  m_writeIndex = (w + 1) % kRingSlots;
  if (!ReleaseSemaphore(m_dataReady, 1, nullptr)) {
    const DWORD err = GetLastError();
    entry.LogError(E_FAIL, VLX_HERE, L"C%d S%d: release data ready sem failed. return code %d", Channel(), Stream(),
                   err);
    return HRESULT_FROM_WIN32(err);
  }
  // The slot now to be filled must have been encoded (or dropped) first: a
  // writer that ran 50 slots ahead would overwrite audio not yet encoded. It
  // waits for the encoding thread, unless that thread has ended (then nothing
  // reads the ring any more), and gives up when the run ends.
  const HANDLE waits[2] = {m_slotFree, m_processThread.load()};
  const DWORD count = waits[1] != nullptr ? 2 : 1;
  for (;;) {
    if (m_quit) return E_ABORT;
    const DWORD r = WaitForMultipleObjectsEx(count, waits, FALSE, INFINITE, TRUE);
    if (r == WAIT_IO_COMPLETION) continue;
    if (r == WAIT_OBJECT_0 || r == WAIT_OBJECT_0 + 1) return S_OK;
    return E_FAIL;
  }
}

void CBrivantFilter::FinishLastSlot(CVlxEntry& entry) {
  if (m_lastIdx == -1 || m_encoderInputBufOffset == 0 || m_slots[m_writeIndex] == nullptr) return;
  std::memset(m_slots[m_writeIndex] + m_encoderInputBufOffset, 0,
              static_cast<size_t>(m_encoderInputSize - m_encoderInputBufOffset));
  m_encoderInputBufOffset = 0;
  CompleteSlot(entry);
}

// Checks one packet of every track (present, 16 or 24 bits, all of one
// sample count) and takes its data.
HRESULT CBrivantFilter::GatherPackets(CVlxEntry& entry, SampleEntry* const* entries, int T, const BYTE** data,
                                      int* width, int64_t* samples) {
  const int ch = Channel(), st = Stream();
  int64_t& count0 = *samples;
  for (int i = 0; i < T; ++i) {
    if (entries[i] == nullptr || entries[i]->pSample == nullptr || entries[i]->pSample == EndOfStreamMarker()) {
      entry.Trace(L"C%d S%d: One of the pIn is NULL, i = %d", ch, st, i);
      return E_FAIL;
    }
    IMediaSample* sample = entries[i]->pSample;
    width[i] = entries[i]->bitsPerSample;
    if (width[i] != 16 && width[i] != 24) {
      entry.Trace(L"C%d S%d: Track%d: %d bits per sample cannot be muxed", ch, st, i, width[i]);
      return E_FAIL;
    }
    const int64_t length = std::max<LONG>(sample->GetActualDataLength(), 0);
    const int64_t count = length / (width[i] / 8);
    if (i == 0) count0 = count;
    if (count != count0) {
      entry.Trace(L"C%d S%d: Trying to mux audio with different size. size[0]=%d, size[%d]=%d", ch, st, count0, i,
                  count);
      return E_FAIL;
    }
    BYTE* p = nullptr;
    entry = sample->GetPointer(&p);
    data[i] = p;
    if (m_checkSilence && m_silence) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(length, kSilenceBytes));
      if (std::memcmp(p, m_silence.get(), n) == 0) {
        entry.Trace(L"C%d S%d: Track%d: Audio input sample first %d bytes are all 0", ch, st, i, n);
      } else {
        entry.Trace(L"C%d S%d: Track%d: Audio input sample first %d bytes are not all 0", ch, st, i, n);
      }
    }
  }
  return S_OK;
}

// Fills the samples a gap in track 0's packet indices stands for with silence.
HRESULT CBrivantFilter::FillIndexGap(CVlxEntry& entry, uint32_t newIdx, int T) {
  const int ch = Channel(), st = Stream();
  const int64_t slotBytes = m_encoderInputSize;
  const int64_t frameBytes = int64_t{T} * 2;
  entry.Trace(L"C%d S%d: AACEnc Hole happened, BufOffset=%d, inputSize=%d, lastIdx=%d, newIdx=%d", ch, st,
              m_encoderInputBufOffset, m_encoderInputSize, m_lastIdx, newIdx);
  int64_t gap = int64_t{newIdx} - m_lastIdx - 1;
  if (gap < 0) {
    entry.LogError(E_FAIL, VLX_HERE, L"C%d S%d: Audio gap happened, but the gap is a negative value, reset it to 0",
                   ch, st);
    gap = 0;
  }
  const int64_t silent = SilentSamplesForGap(gap, m_standard60, m_fieldIndices);
  const int64_t left = slotBytes - m_encoderInputBufOffset;
  if (silent * frameBytes < left) {
    std::memset(m_slots[m_writeIndex] + m_encoderInputBufOffset, 0, static_cast<size_t>(silent * frameBytes));
    m_encoderInputBufOffset += static_cast<int>(silent * frameBytes);
  } else {
    std::memset(m_slots[m_writeIndex] + m_encoderInputBufOffset, 0, static_cast<size_t>(left));
    const HRESULT hr = CompleteSlot(entry);
    if (FAILED(hr)) return hr;
    int64_t rest = silent - (left / 2) / T;
    if (rest < 0) {
      entry.LogError(E_FAIL, VLX_HERE,
                     L"C%d S%d: Audio gap happened, but the lost media sample count is less than 0. Reset it to 0",
                     ch, st);
      rest = 0;
    }
    // Whole access units of silence are not written: their numbers are
    // skipped, which leaves a gap of the same length in the time line.
    m_encoderInputBufOffset = static_cast<int>((rest % kFramesPerAccessUnit) * frameBytes);
    std::memset(m_slots[m_writeIndex], 0, static_cast<size_t>(m_encoderInputBufOffset));
    m_auCounter += rest / kFramesPerAccessUnit;
  }
  return S_OK;
}

// Interleaves the packets frame by frame, track 0 first, into the slots;
// 24-bit samples keep their two most significant bytes.
HRESULT CBrivantFilter::Interleave(CVlxEntry& entry, const BYTE* const* data, const int* width, int T,
                                   int64_t count0) {
  const int ch = Channel(), st = Stream();
  const int64_t slotBytes = m_encoderInputSize;
  const int64_t frameBytes = int64_t{T} * 2;
  int64_t done = 0;
  while (done < count0) {
    const int64_t room = (slotBytes - m_encoderInputBufOffset) / frameBytes;
    const int64_t frames = std::min(room, count0 - done);
    BYTE* out = m_slots[m_writeIndex] + m_encoderInputBufOffset;
    for (int i = 0; i < T; ++i) {
      const int step = width[i] / 8;
      const BYTE* in = data[i] + done * step + (step - 2);
      BYTE* o = out + i * 2;
      for (int64_t f = 0; f < frames; ++f) {
        o[0] = in[0];
        o[1] = in[1];
        in += step;
        o += frameBytes;
      }
    }
    done += frames;
    m_encoderInputBufOffset += static_cast<int>(frames * frameBytes);
    if (m_encoderInputBufOffset > m_encoderInputSize) {
      entry.LogError(E_FAIL, VLX_HERE,
                     L"C%d S%d: AACEnc: encoderInputBufOffset is over the size of m_encoderInputSize", ch, st);
      return E_FAIL;
    }
    if (m_encoderInputBufOffset == m_encoderInputSize) {
      if (m_debugAAC) {
        entry.Trace(L"C%d S%d: Debug: Muxed Audio written to 0x%x at index %d", ch, st,
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_slots[m_writeIndex])), m_writeIndex.load());
      }
      m_encoderInputBufOffset = 0;
      const HRESULT hr = CompleteSlot(entry);
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

HRESULT CBrivantFilter::MuxAudio(SampleEntry* const* entries, int tracks) {
  int stage = 0;
  VLX_BEGIN_METHOD(entry, L"CBrivantFilter::MuxAudio");
  const int ch = Channel();
  const int st = Stream();
  const int T = tracks;

  // One packet of every track, all of the same sample count.
  const BYTE* data[kMaxTracks] = {};
  int width[kMaxTracks] = {};
  int64_t count0 = 0;
  if (const HRESULT hr = GatherPackets(entry, entries, T, data, width, &count0); FAILED(hr)) return hr;

  // Debug: track 0 as it arrived.
  if (m_debugAAC) {
    m_rawDump.Append(DumpName("rawAudioData.wav"), data[0], static_cast<size_t>(count0 * (width[0] / 8)));
  } else {
    m_rawDump.Close();
  }
  // Packets of fewer than 1000 samples carry one field each: indices count fields.
  if (m_lastIdx == -1 && count0 < 1000) m_fieldIndices = true;
  stage = 1;
  // The debug switch can be turned on and off while running.
  if (m_auCounter % 200 == 0) ReadDebugSwitch(entry);

  // A gap in track 0's index is filled with the silence it stands for.
  const uint32_t newIdx = entries[0]->mediaIndex;
  if (m_lastIdx != -1 && int64_t{newIdx} != m_lastIdx + 1) {
    if (const HRESULT hr = FillIndexGap(entry, newIdx, T); FAILED(hr)) return hr;
  }

  stage = 2;
  m_lastIdx = newIdx;
  if (m_debugAAC) entry.Trace(L"C%d S%d: Muxing %d samples", ch, st, count0);

  if (const HRESULT hr = Interleave(entry, data, width, T, count0); FAILED(hr)) return hr;
  stage = 3;
  VLX_END_METHOD(entry);

  if (FAILED(entry.GetError())) {
    if (!m_muxExceptionLogged) {
      BYTE* fill = m_slots[m_writeIndex] != nullptr ? m_slots[m_writeIndex] + m_encoderInputBufOffset : nullptr;
      entry.LogError(entry.GetError(), VLX_HERE,
                     L"C%d S%d: MuxAudio throws exceptions. Stage=%d, WriteIndex=%d, ReadIndex=%d, BufOffset=%d, "
                     L"pOut=0x%x, inputBuf=0x%x",
                     Channel(), Stream(), stage, m_writeIndex.load(), m_readIndex.load(), m_encoderInputBufOffset,
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(fill)),
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_slots.data())));
      m_muxExceptionLogged = true;
    }
  } else {
    m_muxExceptionLogged = false;
  }
  return S_OK;
}
