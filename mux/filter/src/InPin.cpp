// The muxer's input pins: each sample is checked against the pin's media type
// and queued into fragments for the mux thread.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "Muxer.h"
#include "NotCodedVop.h"
#include "mux/FragmentGrid.h"
#include "vlx/output_file.h"
#include "vlx/AacTiming.h"
#include "vlx/Mpeg4Vol.h"
#include "vlx/ProxyMediaTypes.h"
#include "win/format.h"
#include "win/kernel.h"
#include "win/text.h"

using namespace vlx::mp4;

namespace {
// Maximum count of each pin's fragment semaphore, created in CompleteConnect. QueueFragData
// signals it once for every queued fragment, so if the mux thread falls 200 fragments behind,
// ReleaseSemaphore fails and that failure is logged.
constexpr LONG kMaxQueuedFragments = 200;
constexpr DWORD kVideoHeaderBytes = sizeof(VIDEOINFOHEADER2);
constexpr DWORD kWaveHeaderBytes = sizeof(WAVEFORMATEX);
// Every timecode sample is exactly this many bytes. It is written at slot * 8 in the fragment
// buffer rather than appended, so slot 29 ends at byte 240.
constexpr DWORD kTimecodeBytes = 8;
// 25 fps: a video fragment of 25 frames lasts one second, 48000 / 1024 =
// 375 / 8 AAC frames; audio fragment n starts at the first AAC frame at or
// after second n.
bool IsNtscFrameTime(LONGLONG t) { return t == 333667 || t == 333671 || t == 333865; }
}  // namespace

CInPin::CInPin(CMuxer* muxer, const wchar_t* name, HRESULT* phr)
    : CBaseInputPin(L"CInPin", muxer, &m_pinLock, phr, name), m_muxer(muxer) {
  // Bit value 2 of the muxer's debug flags turns on the elementary video dump. CoalesceVideo opens
  // the dump file at the first intra frame it sees.
  m_dump = (muxer->DebugFlags() & 2) != 0 ? 1 : 0;
}

// Teardown order: queued and current fragment buffers go back first, then the dump file is closed,
// then the semaphore handle from CompleteConnect. Each step copes with the resource never having
// been created.
CInPin::~CInPin() {
  ReleaseFragments();
  CloseDump();
  if (m_fragSemaphore != nullptr) CloseHandle(m_fragSemaphore);
}

// Accepts null. The record owns one reference on its buffer, which is dropped before the record
// itself is freed.
void CInPin::ReleaseRecord(FragmentRecord* record) {
  if (record == nullptr) return;
  if (record->buffer != nullptr) record->buffer->Release();
  delete record;
}

// Runs under the queue lock that PeekFragment and PopFragment also take, so the mux thread never
// sees a record freed under it. The open fragment's buffer is released too and nulled, so a second
// call does nothing.
void CInPin::ReleaseFragments() {
  CAutoLock queue(&m_queueLock);
  for (FragmentRecord* r : m_queue) ReleaseRecord(r);
  m_queue.clear();
  if (m_current.buffer != nullptr) m_current.buffer->Release();
  m_current.buffer = nullptr;
}

// Nulls the handle after closing, so EndOfStream and the destructor can both call this without a
// double close.
void CInPin::CloseDump() {
  if (m_dumpFile != nullptr) std::fclose(m_dumpFile);
  m_dumpFile = nullptr;
}

// Builds a track description and the fragment length from a media type without touching pin state.
// Only three shapes pass: MP4V video with VIDEOINFOHEADER2, raw AAC with WAVEFORMATEX, and proxy
// timecode with at least 16 format bytes. A soft refusal, such as a bad frame rate or missing
// configuration bytes, still fills *track but returns VFW_E_NO_ACCEPTABLE_TYPES, so callers must
// look at the result first.
HRESULT CInPin::DescribeType(const CMediaType* type, std::unique_ptr<TrackDescription>* track,
                             int* samplesPerFragment) {
  if (type == nullptr) return VFW_E_NO_ACCEPTABLE_TYPES;
  const GUID& major = *type->Type();
  const GUID& sub = *type->Subtype();
  const GUID& format = *type->FormatType();
  const BYTE* block = type->Format();
  const ULONG length = type->FormatLength();
  // Soft refusals are collected here so that every problem gets logged before the single return at
  // the end.
  bool refused = false;
  if (major == MEDIATYPE_Video && sub == MEDIASUBTYPE_MP4V && format == FORMAT_VideoInfo2 && block != nullptr &&
      length >= kVideoHeaderBytes) {
    VLX_BEGIN_METHOD(entry, L"CInPin::CheckMediaType");
    VIDEOINFOHEADER2 vih;
    std::memcpy(&vih, block, sizeof vih);
    auto video = std::unique_ptr<VideoTrackDescription>(new (std::nothrow) VideoTrackDescription(L""));
    if (!video) return E_OUTOFMEMORY;
    video->height = static_cast<uint32_t>(vih.bmiHeader.biHeight);
    video->width = static_cast<uint32_t>(vih.bmiHeader.biWidth);
    video->codedWidth = video->width;
    video->SetBitRate(vih.dwBitRate, 375000);
    // Only an exact 16:9 picture ratio picks the first aspect; any other pair, including zeros,
    // takes the second.
    video->SetAspect(vih.dwPictAspectRatioX == 16 && vih.dwPictAspectRatioY == 9 ? L"9x16" : L"3x4");
    video->SetConstantSize(false);
    video->SetType("mp4v");
    // The branch already guarantees length >= the header size, so this test means exactly the
    // header with no decoder configuration after it.
    if (length <= kVideoHeaderBytes) {
      entry.LogError(E_UNEXPECTED, VLX_HERE, L"'%s' No Extra bytes for videoinfoheader", m_muxer->ProxyName());
      refused = true;
    } else {
      if (m_muxer->Debug()) {
        entry.Trace(L"'%s' Video DecoderSpecificInfo %d bytes", m_muxer->ProxyName(),
                    static_cast<int>(length - kVideoHeaderBytes));
      }
      video->SetDecoderSpecificInfo(block + kVideoHeaderBytes, length - kVideoHeaderBytes);
      // The stream's own header is what players decode: a size the media type
      // gives otherwise would squeeze the picture in the track header.
      vlx::mpeg4::VolHeader vol;
      // The track size changes only when a VOL header is found and it disagrees. For example, a
      // type of 720x576 against a VOL of 704x576 makes the track 704x576.
      if (vlx::mpeg4::FindVolHeader(block + kVideoHeaderBytes, length - kVideoHeaderBytes, &vol) &&
          (vol.width != video->width || vol.height != video->height)) {
        entry.LogMsg(L"'%s' Video size %ux%u of the media type differs from the stream's VOL header, %ux%u: "
                     L"the track takes the stream's",
                     m_muxer->ProxyName(), video->width, video->height, vol.width, vol.height);
        video->width = vol.width;
        video->height = vol.height;
        video->codedWidth = vol.width;
      }
    }
    // AvgTimePerFrame is in 100 ns units, so 400000 is 40 ms, i.e. 25 frames. A fragment then
    // holds 25 samples, one second. The NTSC frame times below give 30-sample fragments.
    if (vih.AvgTimePerFrame == 400000) {
      video->standard = kPalInterlaced;
      video->timeScale = 2500;
      *samplesPerFragment = 25;
    } else if (IsNtscFrameTime(vih.AvgTimePerFrame)) {
      video->standard = kNtscInterlaced;
      video->timeScale = 2997;
      *samplesPerFragment = 30;
    } else {
      // The description is still handed back, but CheckMediaType drops it because of the refusal.
      entry.LogError(VFW_E_TYPE_NOT_ACCEPTED, VLX_HERE, L"'%s' Unsupported proxy video frame rate %I64d detected.",
                     m_muxer->ProxyName(), static_cast<LONGLONG>(vih.AvgTimePerFrame));
      refused = true;
    }
    *track = std::move(video);
    VLX_END_METHOD(entry);
  } else if (major == MEDIATYPE_Audio && sub == MEDIASUBTYPE_RAW_AAC1 && format == FORMAT_WaveFormatEx &&
             block != nullptr && length >= kWaveHeaderBytes) {
    VLX_BEGIN_METHOD(entry, L"CInPin::CheckMediaType");
    WAVEFORMATEX wfx;
    std::memcpy(&wfx, block, sizeof wfx);
    auto audio = std::unique_ptr<AudioTrackDescription>(new (std::nothrow) AudioTrackDescription(L""));
    if (!audio) return E_OUTOFMEMORY;
    audio->channels = wfx.nChannels;
    audio->SetConstantSize(false);
    // The media clock ticks once per audio sample, so each 1024-sample AAC frame advances 1024
    // ticks, e.g. 48000 ticks per second at 48 kHz.
    audio->SetMediaTimeScale(wfx.nSamplesPerSec);
    audio->SetType("mp4a");
    audio->SetSamplesPerFrame(1024);
    // The AAC encoder's lead is skipped, so the audio plays in sync with the video.
    audio->leadingMediaTime = vlx::aac::kFirstInputSampleDelay;
    *samplesPerFragment = 46;
    if (length <= kWaveHeaderBytes) {
      entry.LogError(E_UNEXPECTED, VLX_HERE, L"'%s' No Extra bytes for waveformat", m_muxer->ProxyName());
      refused = true;
    } else {
      if (m_muxer->Debug()) {
        entry.Trace(L"'%s' Audio DecoderSpecificInfo %d bytes", m_muxer->ProxyName(),
                    static_cast<int>(length - kWaveHeaderBytes));
      }
      // nAvgBytesPerSec is turned into bits per second.
      audio->SetBitRate(wfx.nAvgBytesPerSec * 8, 6144);
      audio->SetDecoderSpecificInfo(block + kWaveHeaderBytes, length - kWaveHeaderBytes);
    }
    *track = std::move(audio);
    VLX_END_METHOD(entry);
  } else if (major == MEDIATYPE_Timecode && sub == MEDIASUBTYPE_PTCF && format == FORMAT_ProxyTimecode &&
             block != nullptr && length >= 16) {
    VLX_BEGIN_METHOD(entry, L"CInPin::CheckMediaType");
    LONGLONG duration = 0;
    std::memcpy(&duration, block + 8, sizeof duration);
    auto tc = std::unique_ptr<TimecodeTrackDescription>(new (std::nothrow) TimecodeTrackDescription(L"", true));
    if (!tc) return E_OUTOFMEMORY;
    // Integer division gives the time scale: 400000 gives 2500, and 333667 gives 2997. A duration
    // of zero or less keeps the default and is then refused below, since it matches no known rate.
    if (duration > 0) tc->timeScale = static_cast<uint32_t>(1000000000LL / duration);
    if (IsNtscFrameTime(duration)) {
      *samplesPerFragment = 30;
    } else if (duration == 400000) {
      *samplesPerFragment = 25;
    } else {
      entry.LogError(VFW_E_TYPE_NOT_ACCEPTED, VLX_HERE, L"'%s' Unsupported timecode frame rate %I64d detected.",
                     m_muxer->ProxyName(), duration);
      refused = true;
    }
    tc->SetType("tmcd");
    *track = std::move(tc);
    VLX_END_METHOD(entry);
  } else {
    return VFW_E_NO_ACCEPTABLE_TYPES;
  }
  return refused ? VFW_E_NO_ACCEPTABLE_TYPES : S_OK;
}

// The type is accepted whenever DescribeType returns S_OK. The description and fragment length are
// kept only while the pin is not yet a track.
HRESULT CInPin::CheckMediaType(const CMediaType* type) {
  std::unique_ptr<TrackDescription> track;
  int samplesPerFragment = 0;
  const HRESULT hr = DescribeType(type, &track, &samplesPerFragment);
  if (hr != S_OK) return hr;
  // Once the pin is a track of the movie its description stays: a type
  // checked later (QueryAccept, a type on a sample) must not replace it.
  if (!m_isTrack) {
    m_track = std::move(track);
    m_samplesPerFragment = samplesPerFragment;
  }
  return S_OK;
}

// Only one type is offered, the current connection type at position 0, and only once that type is
// valid.
HRESULT CInPin::GetMediaType(int position, CMediaType* type) {
  if (type == nullptr || position < 0) return E_INVALIDARG;
  if (position > 0 || !m_mt.IsValid()) return VFW_S_NO_MORE_ITEMS;
  return type->Set(m_mt);
}

// Order matters here. The connection type is rechecked so m_track matches it, then the semaphore
// is created (count 0, maximum 200), the pin is registered with the muxer, and m_isTrack is set,
// which freezes the description against later type checks. Only after that is the pin renamed.
HRESULT CInPin::CompleteConnect(IPin* receivePin) {
  VLX_BEGIN_METHOD(entry, L"CInPin::CompleteConnect");
  entry = CBaseInputPin::CompleteConnect(receivePin);
  // The connection type is the one checked last.
  entry = CheckMediaType(&m_mt);
  if (!m_track) ThrowError(entry, E_UNEXPECTED, VLX_HERE, L"'%s' No track for '%s'", m_muxer->ProxyName(), Name());
  m_fragSemaphore = CreateSemaphoreW(nullptr, 0, kMaxQueuedFragments, nullptr);
  if (m_fragSemaphore == nullptr) {
    ThrowError(entry, HRESULT_FROM_WIN32(GetLastError()), VLX_HERE, L"'%s' Unable to create frag semaphore on '%s'",
               m_muxer->ProxyName(), Name());
  }
  m_muxer->AddTrack(this);
  m_isTrack = true;
  entry = m_muxer->AddInputPin();
  // The pin name becomes its kind plus the muxer's track count, for example "Audio 2". The base
  // pin's name buffer is replaced by one sized for the new name and its terminator.
  const wchar_t* kind = IsVideo() ? L"Video" : IsAudio() ? L"Audio" : L"Timecode";
  const std::wstring name = vlx::Format(MAX_PIN_NAME - 1, L"%s %d", kind, m_muxer->TrackCount());
  delete[] m_pName;
  m_pName = new WCHAR[name.size() + 1];
  std::wmemcpy(m_pName, name.c_str(), name.size() + 1);
  VLX_END_METHOD(entry);
  return entry.GetError();
}

HRESULT CInPin::Active() {
  // The exact AAC fragment grid is used only for audio pins in a PAL movie. The fragment length of
  // the fragment about to start is computed here, before streaming begins.
  m_exactAudioGrid = IsAudio() && m_muxer->IsPalMovie();
  if (IsAudio()) m_samplesPerFragment = AudioFragmentSamples(m_fragmentCounter);
  return CBaseInputPin::Active();
}

int CInPin::AudioFragmentSamples(LONGLONG fragment) const {
  // The number of AAC frames in fragment n on the grid chosen in Active.
  return static_cast<int>(AacFragment(static_cast<uint64_t>(fragment), m_exactAudioGrid).samples);
}

// Maps a sample number to its fragment and that fragment's first sample. Audio uses the AAC grid;
// other tracks use fixed lengths, e.g. 25 per fragment with s = 60 gives index 2 and first sample
// 50. A length of zero or less is treated as 1.
void CInPin::FragmentOfSample(LONGLONG s, LONGLONG* fragmentIndex, LONGLONG* fragmentFirst) {
  if (IsAudio()) {
    const FragmentSpan span = AacFragmentOfSample(static_cast<uint64_t>(s), m_exactAudioGrid);
    *fragmentIndex = static_cast<LONGLONG>(span.fragment);
    *fragmentFirst = static_cast<LONGLONG>(span.firstSample);
    return;
  }
  const LONGLONG per = m_samplesPerFragment > 0 ? m_samplesPerFragment : 1;
  *fragmentIndex = s / per;
  *fragmentFirst = *fragmentIndex * per;
}

// Opens the fragment that sample s falls in, using a buffer taken from the muxer. No buffer means
// E_OUTOFMEMORY, which FragmentOpenFor treats as an overrun. At the end m_nextFirstSample moves
// past this fragment, so QueueFragData can carry it into the next record.
HRESULT CInPin::InitCurrFrag(LONGLONG s) {
  VLX_BEGIN_METHOD(entry, L"CInPin::InitCurrFrag");
  m_current = FragmentRecord{};
  m_current.buffer = m_muxer->GetFragBuffer();
  if (m_current.buffer == nullptr) return E_OUTOFMEMORY;
  m_current.firstSample = m_nextFirstSample;
  m_current.fragmentNumber = m_fragmentCounter;
  // If s lies inside the expected fragment, only its leading entries are missing (a sparse
  // fragment) and FillMissing covers them later. Otherwise the grid jumps. For example, with 25
  // per fragment, expected 50 and s = 130, the fragment is index 5 starting at 125, and the next
  // expected first sample becomes 150.
  if (s != m_nextFirstSample) {
    LONGLONG index = 0, first = 0;
    FragmentOfSample(s, &index, &first);
    if (IsAudio()) m_samplesPerFragment = AudioFragmentSamples(index);
    if (first == m_nextFirstSample) {
      entry.LogMsg(L"WARNING: '%s' %s: First sample in frag %u is %I64d (expected %I64d): sparse frag",
                   m_muxer->ProxyName(), Name(), m_fragmentCounter + 1, s, m_nextFirstSample);
    } else {
      entry.Trace(L"WARNING: '%s' %s: First sample in frag %I64d (exp %I64d): discont frag %I64d (expected frag %u, "
                  L"last frag %u)",
                  m_muxer->ProxyName(), Name(), s, m_nextFirstSample, index + 1, m_fragmentCounter + 1,
                  m_lastQueuedFragment);
      m_nextFirstSample = first;
      m_current.firstSample = first;
      m_fragmentCounter = static_cast<DWORD>(index);
      m_current.fragmentNumber = m_fragmentCounter;
      // The muxer is told which fragment was queued last and which one follows it.
      m_muxer->RegisterDiscontinuity(m_lastQueuedFragment, m_fragmentCounter);
    }
  }
  m_nextFirstSample += m_samplesPerFragment;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

// The sample's media type may carry the decoder configuration behind the
// VIDEOINFOHEADER2: the track's description takes it.
void CInPin::TakeDecoderInfo(CVlxEntry& entry, IMediaSample* sample) {
  AM_MEDIA_TYPE* type = nullptr;
  // This yields S_OK and a type only when the sample carries a changed media type. The copy is
  // freed with DeleteMediaType on both paths.
  if (sample->GetMediaType(&type) == S_OK && type != nullptr) {
    if (type->cbFormat <= kVideoHeaderBytes || type->pbFormat == nullptr) {
      entry.LogError(E_UNEXPECTED, VLX_HERE, L"'%s' No Extra bytes for videoinfoheader", m_muxer->ProxyName());
    } else {
      if (m_muxer->Debug()) {
        entry.Trace(L"'%s' Video DecoderSpecificInfo-Recv() %d bytes", m_muxer->ProxyName(),
                    static_cast<int>(type->cbFormat - kVideoHeaderBytes));
      }
      // The decoder configuration is replaced under the description lock that the muxer's index
      // and this pin's readers also take.
      std::lock_guard<std::mutex> description(m_muxer->DescriptionLock());
      m_track->SetDecoderSpecificInfo(type->pbFormat + kVideoHeaderBytes, type->cbFormat - kVideoHeaderBytes);
    }
    DeleteMediaType(type);
  }
}

// The fragment the sample at tStart belongs in: a full one is queued when the
// sample jumps past it, a new one is opened. False while an overrun drops samples.
bool CInPin::FragmentOpenFor(CVlxEntry& entry, LONGLONG tStart) {
  // Sample numbers are counted from the open fragment's first sample. An entry at or past the
  // fragment length means the sample belongs to a later fragment, so the current one is queued as
  // it stands, partly filled.
  const LONGLONG entryNumber = tStart - m_current.firstSample;
  if (m_current.buffer != nullptr && entryNumber >= m_samplesPerFragment) {
    entry.Trace(L"JUMP on '%s': nEntry %d, tStart %I64d, frag %u, frag 1st sample %I64d", Name(),
                static_cast<int>(entryNumber), tStart, m_current.fragmentNumber + 1, m_current.firstSample);
    QueueFragData();
  }
  if (m_current.buffer == nullptr) {
    const HRESULT hr = InitCurrFrag(tStart);
    if (FAILED(hr)) {
      // Only the first dropped sample of an overrun is logged and marks the proxy dirty. Later
      // drops are just counted until a buffer comes free again.
      if (m_overrunDrops++ == 0) {
        entry.LogError(hr, VLX_HERE, L"'%s' Overrun on '%s', dropping samples from %I64d, %d samples in frag %u",
                       m_muxer->ProxyName(), Name(), tStart, static_cast<int>(m_current.sampleCount),
                       m_fragmentCounter + 1);
        m_muxer->SetProxyDirty();
      }
      return false;
    }
    // After an overrun, the first sample to get a buffer logs how many samples were lost and
    // resets the count.
    if (m_overrunDrops != 0) {
      entry.LogMsg(L"'%s' Overrun recovery on '%s' @ sample %I64d, dropped %u samples. %d samples in frag %u",
                   m_muxer->ProxyName(), Name(), tStart, m_overrunDrops, static_cast<int>(m_current.sampleCount),
                   m_fragmentCounter + 1);
      m_overrunDrops = 0;
    }
  }
  return true;
}

STDMETHODIMP CInPin::Receive(IMediaSample* sample) {
  VLX_BEGIN_METHOD(entry, L"CInPin::Receive");
  // This lock serialises Receive with EndOfStream and IsEndOfStream, so a fragment is never
  // flushed while a sample is being written into it.
  CAutoLock lock(&m_receiveLock);
  if (sample == nullptr) return E_POINTER;
  LONGLONG tStart = 0, tStop = 0;
  // The media time is the sample number; negative numbers are refused below.
  HRESULT hr = sample->GetMediaTime(&tStart, &tStop);
  if (FAILED(hr)) {
    entry.LogError(E_UNEXPECTED, VLX_HERE, L"'%s' GetMediaTime error on sample %I64d on '%s', dropping sample!",
                   m_muxer->ProxyName(), tStart, Name());
    return hr;
  }
  if (m_endOfStream) {
    entry.LogError(E_UNEXPECTED, VLX_HERE, L"'%s' Receiving sample %I64d after EOS on '%s', dropping sample!",
                   m_muxer->ProxyName(), tStart, Name());
    return E_UNEXPECTED;
  }
  hr = CheckStreaming();
  if (hr != S_OK) {
    entry.LogError(E_UNEXPECTED, VLX_HERE, L"Not streaming @ sample %I64d, errored on '%s', dropping sample!", tStart,
                   Name());
    return hr;
  }
  if (tStart < 0) {
    entry.LogError(E_INVALIDARG, VLX_HERE, L"'%s' Negative sample number %I64d on '%s', dropping sample!",
                   m_muxer->ProxyName(), tStart, Name());
    return E_INVALIDARG;
  }
  if (IsVideo()) TakeDecoderInfo(entry, sample);
  HRESULT result = S_OK;
  if (!FragmentOpenFor(entry, tStart)) return S_OK;  // dropped: an overrun, said once
  const LONGLONG entryNumber = tStart - m_current.firstSample;
  // A negative entry means a sample older than the open fragment's first sample; it has nowhere to
  // go.
  if (entryNumber < 0 || entryNumber >= m_samplesPerFragment) {
    entry.LogError(E_UNEXPECTED, VLX_HERE, L"'%s': '%s' Fragment entry %d out of bounds (0-%d)!",
                   m_muxer->ProxyName(), Name(), static_cast<int>(entryNumber), m_samplesPerFragment);
    return E_UNEXPECTED;
  }
  const DWORD slot = static_cast<DWORD>(entryNumber);
  // Bytes are appended in sample order: a sample at or before the last entry
  // cannot take its place any more (its bytes would land after later ones).
  if (slot < m_current.sampleCount) {
    // Entries that were skipped and not filled stay at size 0, which marks a late sample. A
    // non-zero size means the same slot was received twice. Only late samples mark the proxy
    // dirty.
    const bool late = m_current.sizes[slot] == 0;
    entry.LogError(E_UNEXPECTED, VLX_HERE, L"'%s' %s sample %I64d on '%s' in frag %u, dropping sample!",
                   m_muxer->ProxyName(), late ? L"Late" : L"Repeated", tStart, Name(), m_current.fragmentNumber + 1);
    if (late) m_muxer->SetProxyDirty();
    return E_UNEXPECTED;
  }
  IMediaSample* buffer = m_current.buffer;
  const DWORD capacity = static_cast<DWORD>(buffer->GetSize());
  BYTE* target = nullptr;
  hr = buffer->GetPointer(&target);
  if (FAILED(hr) || target == nullptr) {
    entry.LogError(E_UNEXPECTED, VLX_HERE, L"'%s' Unable to get track buffer for sample %I64d errored on '%s', "
                   L"dropping sample!", m_muxer->ProxyName(), tStart, Name());
    m_muxer->SetProxyDirty();
    return FAILED(hr) ? hr : E_POINTER;
  }
  // Gaps before this slot are filled first, so bytes stay in entry order. Timecode is left out
  // because its slots are positional and are padded in FillTimecodeSlots.
  if (!IsTimecode() && slot > m_current.sampleCount) FillMissing(m_current.sampleCount, slot, sample, target, capacity);
  // Read after FillMissing, so this sample lands behind any filler.
  const DWORD used = static_cast<DWORD>(buffer->GetActualDataLength());
  DWORD len = static_cast<DWORD>(std::max<LONG>(sample->GetActualDataLength(), 0));
  // A lost video frame keeps its place as a not-coded picture: an empty
  // sample would make readers refuse the whole file.
  std::vector<uint8_t> standIn;
  // A zero-size sample still takes its slot. Video writes a not-coded picture if one can be built
  // and fits. Audio falls through to the repeat below. Otherwise the entry stays at size 0. In
  // every case the call reports E_INVALIDARG.
  if (len == 0) {
    result = E_INVALIDARG;
    entry.LogError(E_INVALIDARG, VLX_HERE, L"'%s' zero-sized sample %I64d recvd on '%s', frag %u",
                   m_muxer->ProxyName(), tStart, Name(), m_fragmentCounter + 1);
    m_muxer->SetProxyDirty();
    if (IsVideo()) standIn = NotCodedPicture();
    if (!standIn.empty() && used + standIn.size() <= capacity) {
      std::memcpy(target + used, standIn.data(), standIn.size());
      len = static_cast<DWORD>(standIn.size());
      buffer->SetActualDataLength(static_cast<LONG>(used + len));
    }
  } else if (IsTimecode() && len != kTimecodeBytes) {
    result = E_INVALIDARG;
    entry.LogError(E_INVALIDARG, VLX_HERE, L"'%s' Incorrect TC sample sz (%u instead of %u bytes), dropping sample "
                   L"%I64d, frag %u!", m_muxer->ProxyName(), len, kTimecodeBytes, tStart, m_fragmentCounter + 1);
    len = 0;
  } else if (IsTimecode() ? (slot + 1) * kTimecodeBytes > capacity : used + len > capacity) {
    result = E_OUTOFMEMORY;
    entry.LogError(E_OUTOFMEMORY, VLX_HERE, L"'%s' Insufficient coal-mem on '%s', dropping sample %I64d (sz "
                   L"%ubytes, frag sz %ubytes, max frag sz %ubytes, #samples in frag %u)!",
                   m_muxer->ProxyName(), Name(), tStart, len, used, capacity, m_current.sampleCount);
    len = 0;
    m_muxer->SetProxyDirty();
  }
  // Reached for audio when the sample was empty, had no room, or was refused. The last good unit
  // is repeated only if it fits.
  if (len == 0 && IsAudio() && !m_lastUnit.empty() && used + m_lastUnit.size() <= capacity) {
    // An empty audio unit would make readers refuse the file: repeat the last one.
    std::memcpy(target + used, m_lastUnit.data(), m_lastUnit.size());
    len = static_cast<DWORD>(m_lastUnit.size());
    buffer->SetActualDataLength(static_cast<LONG>(used + len));
  } else if (len > 0 && standIn.empty()) {
    BYTE* data = nullptr;
    hr = sample->GetPointer(&data);
    if (FAILED(hr) || data == nullptr) {
      entry.LogError(E_UNEXPECTED, VLX_HERE, L"'%s' Insample's GetPointer for sample %I64d errored on '%s', dropping "
                     L"sample!", m_muxer->ProxyName(), tStart, Name());
      return FAILED(hr) ? hr : E_POINTER;
    }
    if (IsTimecode()) {
      if (m_muxer->Debug()) LogSmpteTc(reinterpret_cast<const SmpteTimecode*>(data));
      std::memcpy(target + kTimecodeBytes * slot, data, kTimecodeBytes);
      if (m_muxer->Debug()) {
        entry.Trace(L"    '%s' Frag %d, %s (%I64d, %I64d): Coalescing TC @ fragslot %d, %d samples",
                    m_muxer->ProxyName(), static_cast<int>(m_fragmentCounter + 1), Name(), tStart, tStop,
                    static_cast<int>(slot), static_cast<int>(m_current.sampleCount));
      }
    } else {
      if (IsVideo()) {
        // A failed intra check or dump still lets the frame be muxed; only the result carries the
        // error.
        hr = CoalesceVideo(sample, data, len, tStart);
        if (FAILED(hr)) result = hr;
      }
      std::memcpy(target + used, data, len);
      buffer->SetActualDataLength(static_cast<LONG>(used + len));
      // A copy of this unit is kept, ready to fill later gaps or replace empty units.
      if (IsAudio()) m_lastUnit.assign(data, data + len);
      if (m_muxer->Debug()) {
        entry.Trace(L"    '%s' Frag %d, %s (%I64d, %I64d): Coalescing %u bytes, trackfrag data %u bytes, %d samples",
                    m_muxer->ProxyName(), static_cast<int>(m_fragmentCounter + 1), Name(), tStart, tStop, len,
                    used + len, static_cast<int>(m_current.sampleCount));
      }
    }
  }
  // Dropped entries are recorded too, with size 0. Setting the count to slot + 1 makes any later
  // sample at or before this slot count as late or repeated. A fragment whose last slot is now
  // filled is queued at once.
  m_lastSampleTime = tStart;
  m_anySample = true;
  m_current.sizes[slot] = len;
  m_current.sampleCount = slot + 1;
  if (static_cast<int>(m_current.sampleCount) == m_samplesPerFragment) result = QueueFragData();
  return result;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

// A not-coded picture for this track's stream (empty without a VOL header).
std::vector<uint8_t> CInPin::NotCodedPicture() {
  // The configuration is read under the description lock, because TakeDecoderInfo can replace it.
  std::lock_guard<std::mutex> description(m_muxer->DescriptionLock());
  const uint8_t* info = nullptr;
  size_t infoLength = 0;
  m_track->GetDecoderSpecificInfo(&info, &infoLength);
  return vlx::mux::NotCodedVop(info, infoLength);
}

// Entries a fragment never received (samples lost upstream or dropped while
// no buffer was free) must not stay empty: readers refuse a whole file over
// one empty sample. Video gets a not-coded picture, audio the last unit again
// (or this one when none came before), as far as the buffer holds them.
void CInPin::FillMissing(DWORD from, DWORD to, IMediaSample* sample, BYTE* target, DWORD capacity) {
  // Filler is chosen per track kind. An empty result, such as video without a VOL header or audio
  // with no earlier unit and an empty sample, leaves the gaps at size 0.
  std::vector<uint8_t> fill;
  if (IsVideo()) {
    fill = NotCodedPicture();
  } else if (!m_lastUnit.empty()) {
    fill = m_lastUnit;
  } else {
    BYTE* data = nullptr;
    const LONG length = sample->GetActualDataLength();
    if (length > 0 && SUCCEEDED(sample->GetPointer(&data)) && data != nullptr) fill.assign(data, data + length);
  }
  if (fill.empty()) return;
  IMediaSample* buffer = m_current.buffer;
  // Entries from and up to but not including to are filled, e.g. 3 to 6 fills entries 3, 4 and 5.
  // Filling stops at the first one that no longer fits, and the rest stay at 0.
  for (DWORD k = from; k < to; ++k) {
    const DWORD used = static_cast<DWORD>(buffer->GetActualDataLength());
    if (used + fill.size() > capacity) return;
    std::memcpy(target + used, fill.data(), fill.size());
    buffer->SetActualDataLength(static_cast<LONG>(used + fill.size()));
    m_current.sizes[k] = static_cast<DWORD>(fill.size());
  }
}

// The I-frame check of a video sample and the elementary dump.
HRESULT CInPin::CoalesceVideo(IMediaSample* sample, const BYTE* data, DWORD length, LONGLONG tStart) {
  VLX_BEGIN_METHOD(entry, L"CInPin::Receive");
  IMediaSample2* sample2 = nullptr;
  // The type-specific flags needed for the intra test are only available through IMediaSample2.
  HRESULT hr = sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2));
  if (FAILED(hr) || sample2 == nullptr) return FAILED(hr) ? hr : E_NOINTERFACE;
  AM_SAMPLE2_PROPERTIES props{};
  hr = sample2->GetProperties(sizeof props, reinterpret_cast<BYTE*>(&props));
  sample2->Release();
  if (FAILED(hr)) return hr;
  // Only the two bit patterns 0x10 and 0x20 of these flag bits count as non-intra; every other
  // value is treated as intra.
  const DWORD type = props.dwTypeSpecificFlags & 0x30;
  const bool intra = type != 0x10 && type != 0x20;
  // Each fragment must open on an intra frame. With 25 per fragment, an intra frame at 37 is
  // flagged and the proxy marked dirty, but the frame is still muxed.
  if (intra && tStart % m_samplesPerFragment != 0) {
    entry.LogError(E_UNEXPECTED, VLX_HERE, L"'%s': Expected frame %I64d to be 'I' (Mod %d); invalid fragment %u",
                   m_muxer->ProxyName(), tStart, m_samplesPerFragment, m_fragmentCounter + 1);
    m_muxer->SetProxyDirty();
  }
  // The dump opens lazily at an intra frame, so the file starts with something a decoder can begin
  // on.
  if (intra && m_dump != 0 && m_dumpFile == nullptr) {
    std::wstring name = m_muxer->ProxyName().substr(0, 259);
    const size_t dot = name.find_last_of(L'.');
    // The name keeps up to 259 characters and the extension is swapped: "clip.mp4" becomes
    // "clip.m4v" and "clip" becomes "clip.m4v".
    name = (dot == std::wstring::npos ? name + L"." : name.substr(0, dot + 1)) + L"m4v";
    entry.Trace(L"Elementary proxy video dump file: '%s'", name);
    // A new file of its own at the name, written as the clip records.
    vlx::cli::CReplacingOutput dump(vlx::text::ToUtf8(name), 0644);
    std::string why;
    // A descriptor is only obtained if both Open and Publish succeed. If fdopen fails, the
    // descriptor is closed here so it does not leak.
    const int fd = dump.Open(&why) && dump.Publish(&why) ? dump.ReleaseFd() : -1;
    if (fd >= 0) {
      m_dumpFile = fdopen(fd, "wb");
      if (m_dumpFile == nullptr) close(fd);
    }
  }
  if (m_dumpFile != nullptr) {
    // The decoder configuration goes in front of every intra frame, so each one can be decoded
    // from that point on.
    if (intra) {
      std::lock_guard<std::mutex> description(m_muxer->DescriptionLock());
      const uint8_t* info = nullptr;
      size_t infoLength = 0;
      m_track->GetDecoderSpecificInfo(&info, &infoLength);
      if (infoLength > 0) std::fwrite(info, 1, infoLength, m_dumpFile);
    }
    std::fwrite(data, 1, length, m_dumpFile);
  }
  VLX_END_METHOD(entry);
  return entry.GetError();
}

// Fails when no fragment is open or its buffer has no pointer.
HRESULT CInPin::FillTimecodeSlots() {
  if (m_current.buffer == nullptr) return E_FAIL;
  BYTE* p = nullptr;
  if (FAILED(m_current.buffer->GetPointer(&p)) || p == nullptr) return E_FAIL;
  // The last fragment ends with the last frame recorded: slots past it would
  // make the timecode track, and so the movie, longer than the video.
  const int slots = m_endOfStream ? static_cast<int>(m_current.sampleCount) : m_samplesPerFragment;
  for (int i = 0; i < slots; ++i) {
    // Slots that never got a timecode are filled with 0xFF bytes.
    if (m_current.sizes[i] == 0) std::memset(p + kTimecodeBytes * i, 0xFF, kTimecodeBytes);
  }
  // The length is set by slot count, not by bytes appended: 30 slots give 240 bytes.
  m_current.buffer->SetActualDataLength(static_cast<LONG>(slots * kTimecodeBytes));
  m_current.sampleCount = static_cast<DWORD>(slots);
  return S_OK;
}

HRESULT CInPin::QueueFragData() {
  VLX_BEGIN_METHOD(entry, L"CInPin::QueueFragData");
  // When the muxer's check returns true, the fragment's buffer is released and counted instead of
  // queued. A log line marks where such a run starts and where it ends.
  if (m_muxer->OkToAddTrackFrag(m_current.fragmentNumber)) {
    if (m_droppedFragments == 0) {
      entry.LogMsg(L"WARNING: '%s' %s: Dropping fragments from frag %u", m_muxer->ProxyName(), Name(),
                   m_current.fragmentNumber + 1);
    }
    ++m_droppedFragments;
    if (m_current.buffer != nullptr) m_current.buffer->Release();
  } else {
    if (m_droppedFragments != 0) {
      entry.LogMsg(L"WARNING: '%s' %s: Stopped dropping fragments @ frag %u, %u frag dropped", m_muxer->ProxyName(),
                   Name(), m_current.fragmentNumber + 1, m_droppedFragments);
      m_droppedFragments = 0;
    }
    if (IsTimecode()) FillTimecodeSlots();
    // The queue owns the copy and its buffer reference. m_current.buffer is nulled below, so that
    // reference is not released twice.
    auto* copy = new (std::nothrow) FragmentRecord(m_current);
    if (copy == nullptr) return E_OUTOFMEMORY;
    {
      CAutoLock queue(&m_queueLock);
      m_queue.push_back(copy);
      m_lastQueuedFragment = m_current.fragmentNumber;
    }
    // One release per queued fragment lets the mux thread wait once for every fragment.
    if (!ReleaseSemaphore(m_fragSemaphore, 1, nullptr)) {
      entry.LogError(HRESULT_FROM_WIN32(GetLastError()), VLX_HERE, L"'%s' Unable to release track frag semphore on '%s'",
                     m_muxer->ProxyName(), Name());
    }
  }
  // The next fragment starts where InitCurrFrag's advance left m_nextFirstSample. For audio, its
  // length is recomputed from the grid.
  m_current.buffer = nullptr;
  m_current.sampleCount = 0;
  std::memset(m_current.sizes, 0, sizeof m_current.sizes);
  m_current.firstSample = m_nextFirstSample;
  ++m_fragmentCounter;
  if (IsAudio()) m_samplesPerFragment = AudioFragmentSamples(m_fragmentCounter);
  VLX_END_METHOD(entry);
  return entry.GetError();
}

STDMETHODIMP CInPin::EndOfStream() {
  VLX_BEGIN_METHOD(entry, L"CInPin::EndOfStream");
  {
    CAutoLock lock(&m_receiveLock);
    // Repeated end-of-stream calls return at once. Setting the flag makes later Receive calls
    // refuse their samples.
    if (m_endOfStream) return S_OK;
    if (m_muxer->Debug()) {
      entry.Trace(L"    '%s' Frag %d, '%s': EOS recvd, flushing %d samples", m_muxer->ProxyName(),
                  static_cast<int>(m_fragmentCounter + 1), Name(), static_cast<int>(m_current.sampleCount));
    }
    m_endOfStream = true;
    CloseDump();
    if (IsVideo() && m_anySample) {
      std::lock_guard<std::mutex> description(m_muxer->DescriptionLock());
      // The video end count is the last sample number plus one, e.g. 749 gives 750.
      m_track->SetEndCount(static_cast<uint32_t>(m_lastSampleTime + 1));
    }
    // A partly filled last fragment is flushed; timecode pads only the slots it actually received.
    if (m_current.sampleCount != 0) QueueFragData();
  }
  // Not under the receive lock: the wait for the mux thread may last 10 s.
  m_muxer->DribbleEos();
  VLX_END_METHOD(entry);
  return S_OK;
}

bool CInPin::IsEndOfStream() {
  CAutoLock lock(&m_receiveLock);
  // Read under the receive lock, so it agrees with a flush in progress.
  return m_endOfStream;
}

FragmentRecord* CInPin::PeekFragment() {
  CAutoLock queue(&m_queueLock);
  // Returns the oldest record without removing it; the queue still owns it.
  return m_queue.empty() ? nullptr : m_queue.front();
}

void CInPin::PopFragment() {
  CAutoLock queue(&m_queueLock);
  // Removes only the pointer. Neither the record nor its buffer is released here.
  if (!m_queue.empty()) m_queue.pop_front();
}

bool CInPin::HasPendingFragment() {
  CAutoLock queue(&m_queueLock);
  return !m_queue.empty();
}

DWORD CInPin::QueuedFragments() {
  CAutoLock queue(&m_queueLock);
  return static_cast<DWORD>(m_queue.size());
}

DWORD CInPin::PendingFragmentBytes() {
  CAutoLock queue(&m_queueLock);
  // The byte count of the oldest queued fragment, or 0 when the queue is empty or that record has
  // no buffer.
  if (m_queue.empty() || m_queue.front()->buffer == nullptr) return 0;
  return static_cast<DWORD>(m_queue.front()->buffer->GetActualDataLength());
}

void CInPin::LogSmpteTc(const SmpteTimecode* tc) {
  CVlxEntry entry(L"CInPin::LogSmpteTc");
  TimecodeDecoded d;
  // Always decoded at the 60 field rate, whatever the track's frame rate.
  vlx::timecode::Decode(tc, vlx::timecode::kFieldRate60, &d);
  entry.Trace(L"'%s' SMPTE TC %02d:%02d:%02d:%02d (%s)", m_muxer->ProxyName(), d.hours, d.minutes, d.seconds,
              d.frames, vlx::timecode::DropFrameBit(*tc) ? L"df" : L"ndf");
}
