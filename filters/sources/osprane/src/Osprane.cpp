// The uncompressed audio source: at most eight mono tracks; a track without a
// free buffer drops its audio and says so once per run.
#include "Osprane.h"

#include <cstring>
#include <cwchar>
#include <new>

#include "AudioOutputPin.h"
#include "win/comptr.h"

namespace {

constexpr const wchar_t* kSource = L".\\Osprane";

}  // namespace

CUnknown* COsprane::CreateInstance(IUnknown* outer, HRESULT* phr) {
  auto* filter = new (std::nothrow) COsprane(outer, phr);
  if (filter == nullptr) *phr = E_OUTOFMEMORY;
  return filter;
}

COsprane::COsprane(IUnknown* outer, HRESULT* phr) : CSource(L"COsprane", outer, CLSID_Osprane, phr) {
  VLX_BEGIN_METHOD(entry, L"COsprane::COsprane");
  for (int i = 0; i < osprane::kMaxTracks; ++i) {
    m_haltEvents[i] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (m_haltEvents[i] == nullptr) {
      ThrowError(entry, HRESULT_FROM_WIN32(GetLastError()), kSource, 107,
                 L"Unable to create halt event [%d] for ZqUncomAudio filter!", i);
    }
  }
  return;
  VLX_END_METHOD(entry);
  *phr = entry.GetError();
}

COsprane::~COsprane() {
  for (int t = 0; t < osprane::kMaxTracks; ++t) {
    // The delivery thread delivers what is still queued and ends; the pin's
    // destructor waits for it.
    if (m_haltEvents[t] != nullptr) SetEvent(m_haltEvents[t]);
    delete m_tracks[t].pin.exchange(nullptr);
    if (auto& queue = m_tracks[t].queue) {
      // Samples queued without a thread to take them go back to their allocator.
      while (queue->GetCount() > 0) {
        IMediaSample* sample = nullptr;
        if (queue->Get(&sample) != S_OK) break;
        if (sample != nullptr) sample->Release();
      }
      queue.reset();
    }
    if (m_haltEvents[t] != nullptr) CloseHandle(m_haltEvents[t]);
    m_haltEvents[t] = nullptr;
  }
}

STDMETHODIMP COsprane::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IOspraneConfig) return GetInterface(static_cast<IOspraneConfig*>(this), ppv);
  if (riid == IID_IVlxFrameInjector) return GetInterface(static_cast<IVlxFrameInjector*>(this), ppv);
  return CSource::NonDelegatingQueryInterface(riid, ppv);
}

int COsprane::GetPinCount() { return m_trackCount.load(std::memory_order_acquire); }

CBasePin* COsprane::GetPin(int n) {
  if (n < 0 || n >= GetPinCount()) return nullptr;
  return m_tracks[n].pin.load(std::memory_order_acquire);
}

void COsprane::LogTrackCountTooBig(CVlxEntry& entry, int channel, int stream, int count) {
  entry.LogError(E_FAIL, kSource, 180, L"C%d S%d: Audio Track Count %d is bigger than MAX_TRACK_COUNT", channel, stream,
                 count);
}

HRESULT COsprane::AddTrack(int bits, int esIndex, bool keepFailedSlot, CAudioOutputPin** created) {
  const int t = m_trackCount.load();
  wchar_t name[20];
  std::swprintf(name, 20, L"Out%d", t);
  HRESULT hr = S_OK;
  auto* pin = new (std::nothrow) CAudioOutputPin(this, pStateLock(), &hr, name, bits, esIndex, t);
  if (pin == nullptr) return E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete pin;
    pin = nullptr;
    if (!keepFailedSlot) return hr;
  }
  m_tracks[t].bitsPerSample = bits;
  m_tracks[t].queue = std::make_unique<CJobQueue<IMediaSample*>>(&m_haltEvents[t]);
  m_tracks[t].pin.store(pin, std::memory_order_release);
  m_trackCount.store(t + 1, std::memory_order_release);
  IncrementPinVersion();
  if (created != nullptr) *created = pin;
  return hr;
}

STDMETHODIMP COsprane::configSource(int channel, int stream, int bitsPerSample, int trackCount) {
  VLX_BEGIN_METHOD(entry, L"COsprane::configSource");
  std::lock_guard<std::mutex> guard(m_tracksLock);
  const int existing = m_trackCount.load();
  if (trackCount > osprane::kMaxTracks || existing + trackCount > osprane::kMaxTracks) {
    LogTrackCountTooBig(entry, channel, stream, trackCount);
    return E_FAIL;
  }
  if (trackCount < 0 || !osprane::IsSupportedDepth(bitsPerSample)) {
    entry.LogError(E_INVALIDARG, kSource, __LINE__,
                   L"C%d S%d: Audio Track Count %d with %d bits per sample is not supported", channel, stream,
                   trackCount, bitsPerSample);
    return E_INVALIDARG;
  }
  m_channel = channel;
  m_stream = stream;
  if (bitsPerSample != m_tracks[0].bitsPerSample.load()) {
    std::lock_guard<std::mutex> data(m_dataLock);
    // The host's graphs have two tracks; only they take the new depth.
    m_tracks[0].bitsPerSample = bitsPerSample;
    m_tracks[1].bitsPerSample = bitsPerSample;
    for (Track& t : m_tracks) t.depthChanged = true;
  }
  // New tracks follow the existing ones.
  for (int j = 0; j < trackCount; ++j) {
    const HRESULT hr = AddTrack(bitsPerSample, existing + j, true, nullptr);
    if (hr == E_OUTOFMEMORY) return hr;
  }
  return S_OK;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

STDMETHODIMP COsprane::setChannelStream(int channel, int stream) {
  m_channel = channel;
  m_stream = stream;
  return S_OK;
}

STDMETHODIMP COsprane::CreateElementaryStream(const EsInfo* info, int esIndex, IPin** pin, AM_MEDIA_TYPE** type) {
  VLX_BEGIN_METHOD(entry, L"COsprane::CreateElementaryStream");
  if (info == nullptr || pin == nullptr || type == nullptr) {
    entry.LogError(E_POINTER, kSource, __LINE__,
                   L"C%d S%d: CreateElementaryStream without a stream descriptor or output pointers", Channel(),
                   Stream());
    return E_POINTER;
  }
  *pin = nullptr;
  *type = nullptr;
  std::lock_guard<std::mutex> guard(m_tracksLock);
  if (m_trackCount.load() >= osprane::kMaxTracks) {
    LogTrackCountTooBig(entry, Channel(), Stream(), osprane::kMaxTracks + 1);
    return E_FAIL;
  }
  CAudioOutputPin* created = nullptr;
  const HRESULT hr = AddTrack(vlx::fw::AudioBitsPerSample(info->type), esIndex, false, &created);
  if (FAILED(hr)) return hr;
  CMediaType mt;
  entry = created->GetMediaType(0, &mt);
  AM_MEDIA_TYPE* copy = CreateMediaType(&mt);
  if (copy == nullptr) entry = E_OUTOFMEMORY;
  *type = copy;
  *pin = created;
  created->AddRef();
  return S_OK;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

STDMETHODIMP COsprane::CloseElementaryStream(int, int) { return S_OK; }

STDMETHODIMP COsprane::setData(int track, const void* data, int length, unsigned int audioIndex, void*) {
  VLX_BEGIN_METHOD(entry, L"COsprane::setData");
  bool dropped = false;
  const HRESULT hr = QueuePacket(entry, track, data, length, audioIndex, &dropped);
  // The packet is lost: S_FALSE tells the caller, who counts it.
  return dropped ? S_FALSE : hr;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

HRESULT COsprane::QueuePacket(CVlxEntry& entry, int track, const void* data, int length, unsigned int audioIndex,
                              bool* dropped) {
  std::lock_guard<std::mutex> guard(m_dataLock);
  const int ch = Channel();
  const int st = Stream();
  if (m_endOfStream) {
    entry.Trace(L"C%d S%d T%d: setData is called after reached EOS, ignore the setData call", ch, st, track);
    return S_FALSE;
  }
  const int count = GetPinCount();
  CAudioOutputPin* pin = track >= 0 && track < count ? m_tracks[track].pin.load() : nullptr;
  if (pin == nullptr) {
    entry.LogError(E_INVALIDARG, kSource, __LINE__, L"C%d S%d T%d: setData: no audio pin for this track (%d tracks)",
                   ch, st, track, count);
    return E_INVALIDARG;
  }
  if (length < 0 || length > osprane::kPacketBufferBytes) {
    entry.LogError(E_INVALIDARG, kSource, __LINE__,
                   L"C%d S%d T%d: setData: packet of %d bytes does not fit the %d-byte sample buffer, audio index %u "
                   L"refused",
                   ch, st, track, length, osprane::kPacketBufferBytes, audioIndex);
    return E_INVALIDARG;
  }
  if (length > 0 && data == nullptr) {
    entry.LogError(E_POINTER, kSource, __LINE__, L"C%d S%d T%d: setData: no data for audio index %u", ch, st, track,
                   audioIndex);
    return E_POINTER;
  }
  if (!pin->IsActiveTrack()) return S_OK;

  Track& tr = m_tracks[track];
  IMediaSample* sample = nullptr;
  HRESULT hr = pin->GetDeliveryBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT);
  if (FAILED(hr) || sample == nullptr) {
    if (sample != nullptr) sample->Release();
    if (SUCCEEDED(hr)) hr = E_UNEXPECTED;
    if (!tr.dropping) {
      if (hr == VFW_E_TIMEOUT) {
        entry.LogError(hr, kSource, 285, L"C%d S%d: T%d GetDeliveryBuffer returns TIME_OUT.", ch, st, track);
      } else {
        entry.LogError(hr, kSource, 288, L"C%d S%d T%d: GetDeliveryBuffer failed.", ch, st, track);
      }
      entry.LogError(hr, kSource, 291, L"C%d S%d T%d: Starts dropping audio on AudioIndex %d .", ch, st, track,
                     audioIndex);
    }
    tr.dropping = true;
    *dropped = true;
    return hr;
  }
  // Released on every early return; the queue takes the reference over.
  CComPtr<IMediaSample> hold;
  hold.Attach(sample);
  if (tr.dropping) {
    entry.Trace(L"C%d S%d T%d: Stop dropping audio on AudioIndex %d.", ch, st, track, audioIndex);
    tr.dropping = false;
  }
  BYTE* buffer = nullptr;
  hr = sample->GetPointer(&buffer);
  if (FAILED(hr) || buffer == nullptr) {
    if (SUCCEEDED(hr)) hr = E_POINTER;
    entry.LogError(hr, kSource, 307, L"C%d S%d T%d: GetPointer failed.", ch, st, track);
    return hr;
  }
  if (length > sample->GetSize()) {
    entry.LogError(E_INVALIDARG, kSource, __LINE__,
                   L"C%d S%d T%d: setData: packet of %d bytes does not fit the %d-byte sample buffer, audio index %u "
                   L"refused",
                   ch, st, track, length, sample->GetSize(), audioIndex);
    return E_INVALIDARG;
  }
  if (length > 0) std::memcpy(buffer, data, static_cast<size_t>(length));
  hr = sample->SetActualDataLength(length);
  if (FAILED(hr)) {
    entry.LogError(hr, kSource, 315, L"C%d S%d T%d: Set %d DataLength to media sample failed.", ch, st, track,
                   length);
    return hr;
  }
  LONGLONG mediaStart = audioIndex;
  LONGLONG mediaStop = mediaStart + 1;
  hr = sample->SetMediaTime(&mediaStart, &mediaStop);
  if (FAILED(hr)) {
    entry.LogError(hr, kSource, 324, L"C%d S%d T%d: SetMediaTime() for audio index %d failed.", ch, st, track,
                   audioIndex);
    return hr;
  }
  AttachDepthChange(entry, track, sample);
  // The queue takes the sample even when it reports a failure, so from here
  // on it is the queue's.
  hr = tr.queue->Put(hold.Detach());
  if (FAILED(hr)) {
    entry.LogError(hr, kSource, 331, L"C%d S%d T%d: SetData: Insert media sample to queue failed. hr=0x%x", ch, st,
                   track, hr);
    return hr;
  }
  return S_OK;
}

void COsprane::AttachDepthChange(CVlxEntry& entry, int track, IMediaSample* sample) {
  Track& tr = m_tracks[track];
  const bool changed = tr.depthChanged.exchange(false);
  if (!changed && tr.typeSent) return;
  // The type rides on the first packet queued after the change, so that it
  // describes exactly the packets that follow, however far the delivery
  // thread lags behind.
  CMediaType type;
  HRESULT hr = tr.pin.load()->TypeForDepth(tr.bitsPerSample.load(), &type);
  if (SUCCEEDED(hr)) hr = sample->SetMediaType(&type);
  if (FAILED(hr)) {
    entry.LogError(hr, L".\\AudioOutputPin", 215, L"C%d S%d: CAudioOutputPin:SetMediaType failed.", Channel(),
                   Stream());
  }
  tr.typeSent = true;
}

HRESULT COsprane::TakeFrame(CVlxEntry& entry, FrameRequest* request) {
  const int ch = Channel();
  const int st = Stream();
  FILTER_STATE state;
  {
    CAutoLock lock(pStateLock());
    state = m_State;
  }
  if (state != State_Paused && state != State_Running) {
    entry.LogError(E_INVALIDARG, kSource, 415,
                   L"C%d S%d: Zq Uncompressed Audio Source Filter not yet active: COsprane error for field %u media %d "
                   L"idx %d",
                   ch, st, request->field, request->type, request->index);
    return E_INVALIDARG;
  }
  vlx::fw::AudioPcm pcm;
  HRESULT hr = vlx::fw::ReadAudioPacket(request, static_cast<uint32_t>(osprane::kPacketBufferBytes), &pcm);
  if (hr == E_INVALIDARG) {
    entry.LogError(hr, kSource, __LINE__,
                   L"C%d S%d: WriteFrame: %u bytes of audio at field %u media %d idx %d do not fit the %d-byte "
                   L"sample buffer",
                   ch, st, request->audio->bytes, request->field, request->type, request->index,
                   osprane::kPacketBufferBytes);
    return hr;
  }
  if (FAILED(hr)) {
    entry.LogError(hr, kSource, __LINE__, L"C%d S%d: WriteFrame: no audio data at field %u media %d idx %d", ch, st,
                   request->field, request->type, request->index);
    return hr;
  }
  if (pcm.bytes == 0) {
    entry.LogError(E_UNEXPECTED, kSource, 425,
                   L"C%d S%d: Zq Uncompressed Audio Source Filter: zero length data from WriteFrame at field %u media "
                   L"%d idx %d",
                   ch, st, request->field, request->type, request->index);
    return E_UNEXPECTED;
  }
  const int count = GetPinCount();
  int track = -1;
  for (int t = 0; t < count && track < 0; ++t) {
    CAudioOutputPin* pin = m_tracks[t].pin.load();
    if (pin != nullptr && pin->EsIndex() == request->index) track = t;
  }
  if (track < 0) {
    entry.LogError(E_FAIL, kSource, 432,
                   L"C%d S%d T%d: WriteFrame failed. Can't find audio pin associated to this track number.", ch, st,
                   request->index);
    return E_FAIL;
  }
  const uint32_t samples = pcm.bytes / static_cast<uint32_t>(m_tracks[track].bitsPerSample.load() / 8);
  // Packets of a field (at most 1000 samples) are numbered by field, packets
  // of a frame by frame.
  const unsigned int audioIndex = samples <= 1000 ? request->field : request->field / 2;
  // The framework's call lasts until the request is completed, so waiting
  // here for a buffer to come back holds the framework while the graph
  // catches up. Only a graph stuck for longer than the limit loses the packet.
  m_tracks[track].pin.load()->AwaitFreeBuffer(osprane::kFreeBufferWaitMs);
  bool dropped = false;
  hr = QueuePacket(entry, track, pcm.data, static_cast<int>(pcm.bytes), audioIndex, &dropped);
  if (dropped) {
    // A failure, so that the framework counts the packet as lost.
    entry.LogError(hr, kSource, __LINE__,
                   L"C%d S%d T%d: WriteFrame: audio of field %u lost: no free buffer (waited up to %d ms)", ch, st,
                   track, request->field, static_cast<int>(osprane::kFreeBufferWaitMs));
    return hr;
  }
  if (FAILED(hr)) {
    entry.LogError(hr, kSource, 450, L"C%d S%d: WriteFrame to Zq Uncompressed Audio Source Filter failed. hr = 0x%x",
                   ch, st, hr);
  }
  return hr;
}

STDMETHODIMP COsprane::WriteFrame(FrameRequest* request) {
  HRESULT result = E_UNEXPECTED;
  VLX_BEGIN_METHOD(entry, L"COsprane::WriteFrame");
  if (request == nullptr) {
    entry.LogError(E_POINTER, kSource, __LINE__, L"C%d S%d: WriteFrame without a frame request", Channel(), Stream());
    return E_POINTER;
  }
  result = TakeFrame(entry, request);
  VLX_END_METHOD(entry);
  // The outcome goes to the framework through the request, exactly once.
  CALLBACKVlx(request, result);
  return S_OK;
}

void COsprane::CALLBACKVlx(FrameRequest* request, HRESULT result) {
  VLX_BEGIN_METHOD(entry, L"COsprane::CALLBACKVlx");
  if (!vlx::fw::CompleteFrameRequest(request, result)) {
    entry.LogError(E_UNEXPECTED, kSource, 393, L"C%d S%d: Invalid frame release parameters!", Channel(), Stream());
  }
  VLX_END_METHOD(entry);
}

STDMETHODIMP COsprane::setEOS() {
  VLX_BEGIN_METHOD(entry, L"COsprane::setEOS");
  std::lock_guard<std::mutex> guard(m_dataLock);
  m_endOfStream = true;
  for (int t = 0; t < osprane::kMaxTracks; ++t) {
    if (!SetEvent(m_haltEvents[t])) {
      entry.LogError(E_FAIL, kSource, 235,
                     L"C%d S%d:Unable to set halt event [%d]: cannot request Uncom Audio Source filter to quit",
                     Channel(), Stream(), t);
      return E_FAIL;
    }
  }
  return S_OK;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

STDMETHODIMP COsprane::Flush() {
  VLX_BEGIN_METHOD(entry, L"COsprane::Flush");
  {
    // Packets are refused from here on, so none can slip in behind the end
    // of stream.
    std::lock_guard<std::mutex> guard(m_dataLock);
    if (m_endOfStream) return S_OK;
    m_endOfStream = true;
  }
  HRESULT result = S_OK;
  bool failed = false;
  const int count = GetPinCount();
  for (int t = 0; t < osprane::kMaxTracks; ++t) {
    CAudioOutputPin* pin = t < count ? m_tracks[t].pin.load() : nullptr;
    if (pin != nullptr && pin->IsConnected()) {
      const HRESULT hr = pin->DeliverEndOfStream();
      if (FAILED(hr)) entry.LogError(hr, kSource, 489, L"Error delivering EOS on audio pin index %d", t);
      // The first failure stays the result: a track that ended badly is not
      // hidden by the tracks after it.
      if (!failed) result = hr;
      if (FAILED(hr)) failed = true;
    }
    if (!SetEvent(m_haltEvents[t])) {
      entry.LogError(E_FAIL, kSource, 497,
                     L"C%d S%d: Unable to set halt event to audio track %d: cannot request Uncom audio Source filter "
                     L"to quit",
                     Channel(), Stream(), t);
    }
  }
  return result;
  VLX_END_METHOD(entry);
  return entry.GetError();
}
