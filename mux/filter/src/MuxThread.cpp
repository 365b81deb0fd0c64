// The mux thread: every byte of the proxy file and of its index file is
// written here, in file order, through the output pins.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "Muxer.h"
#include "win/kernel.h"
#include "win/objbase.h"

using namespace vlx::mp4;

namespace {
// Releases a delivery buffer when the step that took it ends.
struct HeldSample {
  IMediaSample* sample = nullptr;
  ~HeldSample() {
    if (sample != nullptr) sample->Release();
  }
};
}  // namespace

DWORD CMuxer::MuxThread(void* self) { return static_cast<DWORD>(static_cast<CMuxer*>(self)->Mux()); }

HRESULT CMuxer::Mux() {
  bool comInitialized = false;
  VLX_BEGIN_METHOD(entry, L"CMuxer::Mux");
  entry = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  comInitialized = true;
  const int n = TrackCount();
  if (n == 0) ThrowError(entry, E_UNEXPECTED, VLX_HERE, L"Cannot mux zero tracks!");
  if (n > kMaxTracks) ThrowError(entry, E_UNEXPECTED, VLX_HERE, L"More than 5 tracks: please fix this code!");
  m_trackCount = n;
  HANDLE handles[kMaxTracks] = {};
  for (int i = 0; i < n; ++i) handles[i] = m_inputs[static_cast<size_t>(i)]->FragmentSemaphore();
  for (;;) {
    const DWORD r = WaitForMultipleObjectsEx(static_cast<DWORD>(n), handles, TRUE, kMuxWaitMs, TRUE);
    if (r < WAIT_OBJECT_0 + static_cast<DWORD>(n)) {
      if (!m_movie) {
        const HRESULT hr = InsertMoovHdr();
        if (hr == VFW_E_TIMEOUT) {
          // No buffer for the header: this set goes, the next one tries again.
          CVlxEntry overrun(L"CMuxer::InsertMoovHdr");
          overrun.LogError(hr, VLX_HERE, L"'%s' Buffer overrun delivering the movie header", ProxyName());
          const bool all[kMaxTracks] = {true, true, true, true, true};
          TossHeads(all, L"overrun");
          continue;
        }
        entry = hr;
      }
      GenerateFragment(FALSE);
    } else if (r == WAIT_IO_COMPLETION) {
      HandleMuxDone();
      break;
    } else if (r == WAIT_TIMEOUT) {
      HandleMuxTimeout();
    } else {
      // A wait that cannot succeed would fail again at once: end instead of spinning.
      ThrowError(entry, HRESULT_FROM_WIN32(GetLastError()), VLX_HERE, L"'%s' Mux wait failed", ProxyName());
    }
  }
  VLX_END_METHOD(entry);
  CVlxEntry done(L"CMuxer::Mux");
  if (FAILED(entry.GetError())) {
    done.LogError(entry.GetError(), VLX_HERE, L"'%s' Error generating proxy file: Incomplete/invalid proxy.",
                  ProxyName());
    SetProxyDirty();
  }
  for (IMediaSample** s : {&m_indexHeaderSample, &m_indexBlockSample}) {
    if (*s != nullptr) (*s)->Release();
    *s = nullptr;
  }
  m_indexHeader = nullptr;
  m_indexBlock = nullptr;
  if (comInitialized) CoUninitialize();
  if (Debug()) done.Trace(L"'%s' MP4 muxer thread quitting", ProxyName());
  return entry.GetError();
}

HRESULT CMuxer::GetMp4Buffer(IMediaSample** sample, bool wait) {
  *sample = nullptr;
  HRESULT hr = m_mp4Pin->GetDeliveryBuffer(sample, nullptr, nullptr, AM_GBF_NOWAIT);
  // Waiting makes sense only for buffers the writer will give back: those
  // in the inputs' queues come back only through this thread.
  if (FAILED(hr) && wait && hr != VFW_E_NOT_COMMITTED) {
    DWORD queued = 0;
    for (int i = 0; i < m_trackCount; ++i) queued += m_inputs[static_cast<size_t>(i)]->QueuedFragments();
    if (queued < m_mp4Pin->PoolSize()) hr = m_mp4Pin->GetDeliveryBuffer(sample, nullptr, nullptr, 0);
  }
  if (SUCCEEDED(hr) && *sample == nullptr) return E_POINTER;
  return hr;
}

HRESULT CMuxer::InsertMoovHdr() {
  VLX_BEGIN_METHOD(entry, L"CMuxer::InsertMoovHdr");
  std::unique_ptr<CFragMpeg4Movie> movie(new (std::nothrow) CFragMpeg4Movie());
  if (!movie) return E_OUTOFMEMORY;
  {
    std::lock_guard<std::mutex> description(m_descriptionLock);
    std::lock_guard<std::mutex> metadata(m_metadataLock);
    entry = movie->BuildFragmented(m_movieDescription.get(), m_metadata.empty() ? nullptr : m_metadata.c_str());
  }
  movie->SetMdatSize(m_filePosition);
  const uint64_t size = movie->GetMoovSize();
  HeldSample held;
  // While the inputs still run the header does not wait: their fragments may
  // hold every buffer (the caller drops the set instead).
  const HRESULT got = GetMp4Buffer(&held.sample, m_eosRequested.load());
  if (FAILED(got)) return got;
  const uint64_t capacity = static_cast<uint64_t>(held.sample->GetSize());
  if (capacity < size + 100) {
    ThrowError(entry, E_OUTOFMEMORY, VLX_HERE, L"'%s' Moov header size %u > delivery buffer size %u", ProxyName(),
               static_cast<DWORD>(size), static_cast<DWORD>(capacity));
  }
  BYTE* p = nullptr;
  entry = held.sample->GetPointer(&p);
  uint64_t a = 0, b = 0;
  entry = movie->WriteHeader(p, capacity, &a);
  entry = movie->WriteMoov(p + a, capacity - a, &b);
  m_movie = std::move(movie);
  m_ftypSize = a;
  const HRESULT hr = m_mp4Pin->Write(held.sample, m_filePosition, static_cast<DWORD>(a + b));
  if (FAILED(hr)) {
    // The thread goes on, dropping every set, so that the clip still ends.
    entry.LogError(hr, VLX_HERE, L"'%s' Error writing ftyp+moov MP4 headers", ProxyName());
    StopWriting(m_filePosition, 0, nullptr);
    return S_FALSE;
  }
  m_filePosition += a + b;
  if (m_indexPin->IsConnected()) GenerateIdxFileHdr();
  VLX_END_METHOD(entry);
  return entry.GetError();
}

void CMuxer::StopWriting(ULONGLONG start, ULONGLONG stored, IMediaSample* buffer) {
  CVlxEntry entry(L"CMuxer::StopWriting");
  m_writeFailed = true;
  SetProxyDirty();
  entry.LogMsg(L"'%s' Writing stopped: the proxy file ends at offset 0x%I64x, after its last whole fragment",
               ProxyName(), start);
  BYTE* p = nullptr;
  if (stored < 8 || buffer == nullptr || FAILED(buffer->GetPointer(&p)) || p == nullptr || stored > 0xFFFFFFFFULL) {
    return;
  }
  const DWORD size = static_cast<DWORD>(stored);
  const BYTE header[8] = {static_cast<BYTE>(size >> 24), static_cast<BYTE>(size >> 16), static_cast<BYTE>(size >> 8),
                          static_cast<BYTE>(size), 'f', 'r', 'e', 'e'};
  std::memcpy(p, header, sizeof header);
  // Within what the file already holds: a full disk still takes it.
  m_mp4Pin->Write(buffer, start, sizeof header);
}

void CMuxer::DropHead(int track) {
  CInPin* pin = m_inputs[static_cast<size_t>(track)];
  FragmentRecord* rec = pin->PeekFragment();
  pin->PopFragment();
  CInPin::ReleaseRecord(rec);
}

void CMuxer::RestoreCount(int track) {
  ReleaseSemaphore(m_inputs[static_cast<size_t>(track)]->FragmentSemaphore(), 1, nullptr);
}

void CMuxer::TossHeads(const bool* chosen, const wchar_t* why) {
  CVlxEntry entry(L"CMuxer::TossFragment");
  SetProxyDirty();
  entry.Trace(L"'%s' Dropping data for frag %u (%s)", ProxyName(), m_fragmentCounter + 1, why);
  for (int i = 0; i < m_trackCount; ++i) {
    if (!chosen[i]) continue;
    CInPin* pin = m_inputs[static_cast<size_t>(i)];
    FragmentRecord* rec = pin->PeekFragment();
    pin->PopFragment();
    CInPin::ReleaseRecord(rec);
  }
}

std::vector<size_t> CMuxer::RandomAccessCounts() {
  std::vector<size_t> counts;
  Mfra* mfra = m_movie ? m_movie->GetMfra() : nullptr;
  for (size_t i = 0; mfra != nullptr && i < mfra->ChildCount(); ++i) {
    auto* tfra = dynamic_cast<Tfra*>(mfra->Child(i));
    counts.push_back(tfra != nullptr ? tfra->Entries().size() : 0);
  }
  return counts;
}

// A fragment that did not reach the file must not be named by the mfra: the
// tables are rebuilt with the entries they held before it, in their order.
void CMuxer::TrimRandomAccess(const std::vector<size_t>& counts) {
  Mfra* mfra = m_movie ? m_movie->GetMfra() : nullptr;
  if (mfra == nullptr || counts != RandomAccessCounts()) {
    std::vector<std::unique_ptr<BaseAtom>> kept;
    while (mfra != nullptr && mfra->ChildCount() > 0) kept.push_back(mfra->RemoveChild(mfra->Child(0)));
    for (size_t i = 0; i < kept.size(); ++i) {
      auto* tfra = dynamic_cast<Tfra*>(kept[i].get());
      if (tfra != nullptr && i < counts.size() && tfra->Entries().size() > counts[i]) {
        auto trimmed = std::make_unique<Tfra>(tfra->GetTrackId());
        for (size_t e = 0; e < counts[i]; ++e) {
          const Tfra::Entry& x = tfra->Entries()[e];
          trimmed->AddEntry(x.time, x.moofOffset, x.trafNumber);
        }
        kept[i] = std::move(trimmed);
      }
      mfra->AddChild(std::move(kept[i]));
    }
  }
}

// The head fragment of every track; *number is the set to mux: the highest
// number (lagging heads are dropped), or at the end the lowest (in order).
// False when no track has one.
bool CMuxer::PeekHeads(FragmentRecord** heads, bool final, DWORD* number) {
  const int n = m_trackCount;
  bool anyHead = false;
  for (int i = 0; i < n; ++i) {
    heads[i] = m_inputs[static_cast<size_t>(i)]->PeekFragment();
    if (heads[i] == nullptr) continue;
    if (!anyHead || (final ? heads[i]->fragmentNumber < *number : heads[i]->fragmentNumber > *number)) {
      *number = heads[i]->fragmentNumber;
    }
    anyHead = true;
  }
  return anyHead;
}

// While running every track must have a head of the set's number: a missing
// one throws, lagging ones are dropped (E_UNEXPECTED), the others wait.
HRESULT CMuxer::CheckAlignment(CVlxEntry& entry, FragmentRecord* const* heads, const bool* chosen, DWORD number) {
  const int n = m_trackCount;
  for (int i = 0; i < n; ++i) {
    if (heads[i] == nullptr) {
      SetProxyDirty();
      for (int k = 0; k < n; ++k) {
        if (heads[k] != nullptr) RestoreCount(k);
      }
      ThrowError(entry, E_UNEXPECTED, VLX_HERE, L"'%s' Empty frag for trak %d (%s) muxing frag %u, frag dropped",
                 ProxyName(), i, m_inputs[static_cast<size_t>(i)]->Name(), m_fragmentCounter + 1);
    }
  }
  bool aligned = true;
  for (int i = 0; i < n; ++i) aligned = aligned && chosen[i];
  if (!aligned) {
    // Only the lagging heads go; the others keep their place (and the
    // count the wait took for them) for the next set.
    bool lagging[kMaxTracks] = {};
    for (int i = 0; i < n; ++i) {
      lagging[i] = !chosen[i];
      if (chosen[i]) RestoreCount(i);
    }
    for (int i = 0; i < n; ++i) {
      if (!lagging[i]) continue;
      entry.LogError(E_UNEXPECTED, VLX_HERE, L"'%s' Track frags do not align for '%s'(Track1 %u, Track%d %u) "
                     L"muxing frag %u, fragment dropped", ProxyName(), m_inputs[static_cast<size_t>(i)]->Name(),
                     number + 1, i + 1, heads[i]->fragmentNumber + 1, m_fragmentCounter + 1);
    }
    TossHeads(lagging, L"misaligned");
    return E_UNEXPECTED;
  }
  return S_OK;
}

// The movie fragment's header: one track fragment per track, empty for the
// tracks without a head in the set.
void CMuxer::AddTrackFragments(CVlxEntry& entry, FragmentRecord* const* heads, const bool* chosen) {
  const int n = m_trackCount;
  entry = m_movie->BeginFragment(m_fragmentCounter + 1);
  Trun* firstTrun = nullptr;
  Tfhd* firstTfhd = nullptr;
  uint64_t mediaSize = 0;
  for (int i = 0; i < n; ++i) {
    const FragmentRecord* rec = chosen[i] ? heads[i] : nullptr;
    TrackDescription* track = m_inputs[static_cast<size_t>(i)]->GetTrackDescription();
    track->SetFragmentFirstSample(rec != nullptr ? rec->firstSample : -1);
    Trun* trun = nullptr;
    Tfhd* tfhd = nullptr;
    entry = m_movie->AddTrackFragment(track, rec != nullptr ? reinterpret_cast<const uint32_t*>(rec->sizes) : nullptr,
                                      rec != nullptr ? rec->sampleCount : 0, m_filePosition, &trun, &tfhd);
    if (firstTfhd == nullptr && tfhd != nullptr) {
      firstTfhd = tfhd;
      firstTrun = trun;
    }
    if (rec != nullptr) mediaSize += static_cast<uint64_t>(rec->buffer->GetActualDataLength());
  }
  entry = m_movie->FinishFragment(m_filePosition, mediaSize, firstTrun, firstTfhd);
}

void CMuxer::IndexWholeFragment(FragmentRecord* indexed, const bool* chosen, ULONGLONG moofAt, uint64_t header) {
  const int n = m_trackCount;
  for (int i = 0; i < n; ++i) {
    if (chosen[i]) IndexTrackFragment(i, &indexed[i]);
  }
  IndexFragment(m_fragmentCounter, moofAt, static_cast<DWORD>(header));
  IndexAddTrackBytes(static_cast<DWORD>(m_filePosition - moofAt - header));
  if (m_indexBlock != nullptr) FlushIdxBlock();
}

HRESULT CMuxer::GenerateFragment(BOOL final) {
  VLX_BEGIN_METHOD(entry, L"CMuxer::GenerateFragment");
  const int n = m_trackCount;
  FragmentRecord* heads[kMaxTracks] = {};
  bool chosen[kMaxTracks] = {};
  DWORD number = 0;
  const bool anyHead = PeekHeads(heads, final != FALSE, &number);
  if (!anyHead) return S_OK;
  if (m_writeFailed) {
    for (int i = 0; i < n; ++i) {
      if (heads[i] != nullptr) DropHead(i);
    }
    ++m_unwrittenFragments;
    ++m_fragmentCounter;
    return S_OK;
  }
  for (int i = 0; i < n; ++i) chosen[i] = heads[i] != nullptr && heads[i]->fragmentNumber == number;
  if (!final) {
    const HRESULT aligned = CheckAlignment(entry, heads, chosen, number);
    if (FAILED(aligned)) return aligned;
  }
  if (number < m_fragmentCounter) {
    entry.LogError(E_UNEXPECTED, VLX_HERE, L"'%s' Fragment retrace: expected frag %u, actual frag %u", ProxyName(),
                   m_fragmentCounter + 1, number + 1);
    TossHeads(chosen, L"retrace");
    return E_UNEXPECTED;
  }
  if (number > m_fragmentCounter) {
    entry.Trace(L"'%s' Clearing discontinuity @ muxed-frag %u", ProxyName(), number + 1);
    {
      CAutoLock lock(&m_discontinuityLock);
      m_breakActive = false;
      m_breakStart = m_breakEnd = 0xFFFFFFFF;
    }
    entry.LogMsg(L"'%s' Proxy discontinuity, expected frag %u, actual frag %u", ProxyName(), m_fragmentCounter + 1,
                 number + 1);
    SetProxyDirty();
    m_fragmentCounter = number;
  }
  // From here on the set is consumed, written or dropped, and the counter moves on.
  struct Advance {
    CMuxer* m;
    ~Advance() { ++m->m_fragmentCounter; }
  } advance{this};

  // The buffer first: a fragment without one leaves no trace in the movie.
  HeldSample held;
  HRESULT hr = GetMp4Buffer(&held.sample, final != FALSE);
  if (FAILED(hr)) {
    SetProxyDirty();
    if (m_moofOverruns++ == 0) {
      entry.LogError(hr, VLX_HERE, L"'%s' Buffer overrun delivering moof %u, offset 0x%I64x", ProxyName(),
                     m_fragmentCounter + 1, m_filePosition);
    }
    TossHeads(chosen, L"overrun");
    return hr;
  }
  if (m_moofOverruns != 0) {
    entry.Trace(L"'%s' Buffer overrun recovery delivering moof %u, offset 0x%I64x", ProxyName(), m_fragmentCounter + 1,
                m_filePosition);
    m_moofOverruns = 0;
  }

  const std::vector<size_t> counts = RandomAccessCounts();
  struct Undo {
    CMuxer* m;
    const std::vector<size_t>& counts;
    const bool* chosen;
    bool armed = true;
    ~Undo() {
      if (!armed) return;
      m->TrimRandomAccess(counts);
      m->TossHeads(chosen, L"not written");
    }
  } undo{this, counts, chosen};

  AddTrackFragments(entry, heads, chosen);
  const uint64_t header = m_movie->GetFragmentHeaderSize();
  const uint64_t capacity = static_cast<uint64_t>(held.sample->GetSize());
  if (capacity < header) {
    SetProxyDirty();
    ThrowError(entry, E_OUTOFMEMORY, VLX_HERE, L"'%s' Moof #%d box size %u > delivery buffer size %u", ProxyName(),
               static_cast<int>(m_fragmentCounter + 1), static_cast<DWORD>(header), static_cast<DWORD>(capacity));
  }
  BYTE* p = nullptr;
  if (FAILED(held.sample->GetPointer(&p)) || p == nullptr) {
    SetProxyDirty();
    ThrowError(entry, E_OUTOFMEMORY, VLX_HERE, L"'%s' Unable to get frag delivery buffer for frag %u", ProxyName(),
               m_fragmentCounter + 1);
  }
  uint64_t written = 0;
  entry = m_movie->WriteFragmentHeader(p, capacity, &written);
  if (Debug()) {
    entry.Trace(L"'%s' Moof: %d, moof box @ offset 0x%I64x, size %d", ProxyName(),
                static_cast<int>(m_fragmentCounter + 1), m_filePosition, static_cast<int>(header));
  }
  hr = m_mp4Pin->Write(held.sample, m_filePosition, static_cast<DWORD>(header));
  if (FAILED(hr)) {
    // Nothing of the fragment is in the file, and nothing more goes there.
    StopWriting(m_filePosition, 0, nullptr);
    ThrowError(entry, hr, VLX_HERE, L"'%s' Error delivering Moof: %d, moof box @ offset 0x%I64x, size %d",
               ProxyName(), static_cast<int>(m_fragmentCounter + 1), m_filePosition, static_cast<int>(header));
  }
  undo.armed = false;
  const ULONGLONG moofAt = m_filePosition;
  m_filePosition += header;
  FragmentRecord indexed[kMaxTracks] = {};  // what the index needs of the records the writes free
  for (int i = 0; i < n; ++i) {
    if (chosen[i]) indexed[i] = *heads[i];
  }
  for (int i = 0; i < n; ++i) {
    if (!chosen[i]) continue;
    if (m_writeFailed) {
      DropHead(i);
      continue;
    }
    const HRESULT r = InsertTrackData(i, heads[i]);
    if (FAILED(r)) {
      hr = r;
      StopWriting(moofAt, m_filePosition - moofAt, held.sample);
    }
  }
  // The index names the fragment once it is whole in the file.
  if (!m_writeFailed) IndexWholeFragment(indexed, chosen, moofAt, header);
  m_movie->FragmentDone();
  entry = hr;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

HRESULT CMuxer::InsertTrackData(int i, FragmentRecord* rec) {
  VLX_BEGIN_METHOD(entry, L"CMuxer::InsertTrackData");
  CInPin* pin = m_inputs[static_cast<size_t>(i)];
  pin->PopFragment();
  std::unique_ptr<FragmentRecord, void (*)(FragmentRecord*)> owned(rec, &CInPin::ReleaseRecord);
  const DWORD length = static_cast<DWORD>(rec->buffer->GetActualDataLength());
  if (Debug()) {
    entry.Trace(L"'%s' Moof: %d, Track %d, media @ offset 0x%I64x, size %d, first sample %I64d, samples %u",
                ProxyName(), static_cast<int>(m_fragmentCounter + 1), i + 1, m_filePosition,
                static_cast<int>(length), rec->firstSample, rec->sampleCount);
  }
  const ULONGLONG at = m_filePosition;
  // The coalescing buffer itself goes to the writer.
  const HRESULT r = m_mp4Pin->Write(rec->buffer, at, length);
  if (SUCCEEDED(r)) m_filePosition += length;
  if (FAILED(r)) {
    SetProxyDirty();
    ThrowError(entry, r, VLX_HERE, L"'%s' Error writing data for Moof: %d, Track %d, media @ offset 0x%I64x, size %d",
               ProxyName(), static_cast<int>(m_fragmentCounter + 1), i + 1, at, static_cast<int>(length));
  }
  VLX_END_METHOD(entry);
  return entry.GetError();
}

HRESULT CMuxer::TossAllPendingFragments() {
  CVlxEntry entry(L"CMuxer::TossAllPendingFragments");
  for (CInPin* pin : m_inputs) {
    while (FragmentRecord* rec = pin->PeekFragment()) {
      pin->PopFragment();
      entry.Trace(L"'%s' Tossing track frag %u @ %I64d on '%s'", ProxyName(), rec->fragmentNumber + 1,
                  rec->firstSample, pin->Name());
      SetProxyDirty();
      CInPin::ReleaseRecord(rec);
    }
  }
  return S_OK;
}

bool CMuxer::AnyPendingFragment() {
  for (int i = 0; i < m_trackCount; ++i) {
    if (m_inputs[static_cast<size_t>(i)]->HasPendingFragment()) return true;
  }
  return false;
}

HRESULT CMuxer::HandleMuxDone() {
  VLX_BEGIN_METHOD(entry, L"CMuxer::HandleMuxDone");
  if (!m_eosRequested.load()) {
    // Destruction without end of stream: what is pending is discarded.
    TossAllPendingFragments();
    return S_OK;
  }
  if (!m_movie) {
    // No complete set ever arrived: the file still gets its header, so that
    // what did arrive is readable.
    const HRESULT hr = InsertMoovHdr();
    if (FAILED(hr) || !m_movie) {
      TossAllPendingFragments();
      DeliverEndOfStreamDownstream();
      entry = FAILED(hr) ? hr : E_UNEXPECTED;
    }
  }
  // Every pending fragment, in fragment order.
  while (AnyPendingFragment()) GenerateFragment(TRUE);
  entry = HandleEndOfStream();
  VLX_END_METHOD(entry);
  return entry.GetError();
}

HRESULT CMuxer::HandleEndOfStream() {
  VLX_BEGIN_METHOD(entry, L"CMuxer::HandleEndOfStream");
  if (Debug()) entry.Trace(L"'%s' Handling EOS", ProxyName());
  if (m_writeFailed) {
    // Nothing is appended after a failed write: no mfra, no duration (the
    // fragments give it); the index gets its last chance to name them.
    if (m_unwrittenFragments != 0) {
      entry.LogMsg(L"'%s' %u fragments after the failed write were not written", ProxyName(), m_unwrittenFragments);
    }
    if (m_indexBlock != nullptr) FlushIdxBlock();
    DeliverEndOfStreamDownstream();
    return S_OK;
  }
  struct Finally {
    CMuxer* m;
    CVlxEntry& e;
    ~Finally() {
      if (FAILED(e.GetError())) {
        m->SetProxyDirty();
        e.LogError(e.GetError(), VLX_HERE, L"'%s' Error delivering EOS", m->ProxyName());
        // The writers complete their files whatever happened here.
        m->DeliverEndOfStreamDownstream();
      }
    }
  } finally{this, entry};
  const uint64_t size = m_movie->GetMfraSize();
  if (size == 0) ThrowError(entry, E_UNEXPECTED, VLX_HERE, L"'%s' zero-sized mfra!", ProxyName());
  std::vector<uint8_t> mfra;
  try {
    mfra.resize(size);
  } catch (...) {
    ThrowError(entry, E_OUTOFMEMORY, VLX_HERE, L"'%s' Unable to allocate %u bytes for mfra", ProxyName(),
               static_cast<DWORD>(size));
  }
  uint64_t total = 0;
  entry = m_movie->WriteMfra(mfra.data(), &total);
  uint64_t done = 0;
  const ULONGLONG mfraAt = m_filePosition;
  while (done < total) {
    HeldSample held;
    if (FAILED(GetMp4Buffer(&held.sample, true))) {
      ThrowError(entry, E_OUTOFMEMORY, VLX_HERE, L"'%s' Unable to get buffer for mfra", ProxyName());
    }
    const uint64_t piece = std::min<uint64_t>(total - done, static_cast<uint64_t>(held.sample->GetSize()));
    BYTE* p = nullptr;
    entry = held.sample->GetPointer(&p);
    std::memcpy(p, mfra.data() + done, piece);
    const HRESULT r = m_mp4Pin->Write(held.sample, m_filePosition, static_cast<DWORD>(piece));
    if (FAILED(r)) {
      StopWriting(mfraAt, done, held.sample);
      ThrowError(entry, r, VLX_HERE, L"'%s' Error delivering mfra box @ offset 0x%I64x, size %d", ProxyName(),
                 m_filePosition, static_cast<int>(piece));
    }
    m_filePosition += piece;
    done += piece;
  }
  UpdateDurations();
  if (m_indexBlock != nullptr) FlushIdxBlock();
  const HRESULT r = DeliverEndOfStreamDownstream();
  if (FAILED(r)) ThrowError(entry, r, VLX_HERE, L"'%s' Error delivering EOS downstream", ProxyName());
  if (Debug()) entry.Trace(L"'%s' Handling EOS complete", ProxyName());
  VLX_END_METHOD(entry);
  return entry.GetError();
}

HRESULT CMuxer::UpdateDurations() {
  VLX_BEGIN_METHOD(entry, L"CMuxer::UpdateDurations");
  uint8_t patch[8];
  {
    std::lock_guard<std::mutex> description(m_descriptionLock);
    m_movie->GetDurationPatch(patch);
  }
  const ULONGLONG position = m_movie->GetMehdOffset() + m_ftypSize;
  HeldSample held;
  const HRESULT hr = GetMp4Buffer(&held.sample, true);
  if (FAILED(hr)) ThrowError(entry, hr, VLX_HERE, L"'%s' Failed to get duration update buffer", ProxyName());
  BYTE* p = nullptr;
  entry = held.sample->GetPointer(&p);
  std::memcpy(p, patch, sizeof patch);
  const HRESULT r = m_mp4Pin->Write(held.sample, position, sizeof patch);
  if (FAILED(r)) {
    SetProxyDirty();
    ThrowError(entry, r, VLX_HERE, L"'%s' Failed to deliver duration update", ProxyName());
  }
  VLX_END_METHOD(entry);
  return entry.GetError();
}
