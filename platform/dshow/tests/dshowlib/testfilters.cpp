// The test filters: source, transform and sink.
#include "testfilters.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Fills mt with the one type every pin here offers: video, the VlxTest subtype, and a VideoInfo2
// block describing 64 x 32 frames of kDuration each. InitMediaType first drops any earlier block
// and pUnk the caller's type held.
HRESULT TestMediaType(CMediaType* mt) {
  mt->InitMediaType();
  mt->SetType(&MEDIATYPE_Video);
  mt->SetSubtype(&MEDIASUBTYPE_VlxTest);
  mt->SetFormatType(&FORMAT_VideoInfo2);
  // AllocFormatBuffer returns null on failure, and the pin then reports E_OUTOFMEMORY.
  auto* vih = reinterpret_cast<VIDEOINFOHEADER2*>(mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
  if (!vih) return E_OUTOFMEMORY;
  vih->rcSource = {0, 0, 64, 32};
  vih->rcTarget = vih->rcSource;
  vih->AvgTimePerFrame = testpattern::kDuration;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = 64;
  vih->bmiHeader.biHeight = 32;
  vih->bmiHeader.biCompression = MAKEFOURCC('V', 'T', 'S', 'T');
  // Variable size, because testpattern::Length gives each sample its own length.
  mt->SetVariableSize();
  return S_OK;
}

// Null-safe. It also requires a block of at least sizeof(VIDEOINFOHEADER2), so a VideoInfo2 type
// with a short block is refused before anyone reads its fields; the frame size is not checked.
bool IsTestType(const CMediaType* mt) {
  return mt && *mt->Type() == MEDIATYPE_Video && *mt->Subtype() == MEDIASUBTYPE_VlxTest &&
         *mt->FormatType() == FORMAT_VideoInfo2 && mt->FormatLength() >= sizeof(VIDEOINFOHEADER2);
}

// Asks for buffers and insists on getting at least them.
HRESULT AskFor(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request, LONG cBuffers, LONG cbBuffer, LONG cbPrefix,
               ALLOCATOR_PROPERTIES* granted) {
  if (!alloc || !request) return E_POINTER;
  request->cBuffers = cBuffers;
  request->cbBuffer = cbBuffer;
  request->cbPrefix = cbPrefix;
  // cbAlign is left as the peer set it in request; only a value of 0 or less is replaced by 1.
  if (request->cbAlign <= 0) request->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = alloc->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  // The allocator may grant other values than those asked for. Larger ones are accepted, smaller
  // ones fail: asking for 4 x 1024 and getting 4 x 2048 succeeds, getting 3 buffers gives E_FAIL.
  if (actual.cBuffers < cBuffers || actual.cbBuffer < cbBuffer || actual.cbPrefix < cbPrefix) return E_FAIL;
  // granted is written only on success, so callers keep their old value on failure.
  if (granted) *granted = actual;
  return S_OK;
}

// ---- Source ---------------------------------------------------------------------

class CTestSource;

// An output pin that owns a delivery thread: Active starts a run on it and Inactive joins it.
class CTestSourcePin : public CBaseOutputPin {
 public:
  CTestSourcePin(CTestSource* filter, CCritSec* lock, HRESULT* phr);
  // A joinable std::thread must never be destroyed, or std::terminate runs, so the thread is
  // joined here as well.
  ~CTestSourcePin() override { JoinThread(); }

  HRESULT CheckMediaType(const CMediaType* mt) override { return IsTestType(mt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0 || !mt) return E_INVALIDARG;
    // Only position 0 holds a type, and VFW_S_NO_MORE_ITEMS is a success code that ends the
    // enumeration.
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    return TestMediaType(mt);
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override;
  HRESULT Active() override;
  HRESULT Inactive() override {
    HRESULT hr = CBaseOutputPin::Inactive();  // wakes a thread waiting for a buffer
    // The join comes after the base Inactive because joining first would wait forever on a thread
    // blocked in GetDeliveryBuffer.
    JoinThread();
    return hr;
  }

  void JoinThread() {
    if (thread_.joinable()) thread_.join();
  }
  void Deliverer();

  CTestSource* source_;
  std::thread thread_;
};

class CTestSource : public CBaseFilter, public ITestSource {
 public:
  explicit CTestSource(IUnknown* outer, HRESULT* phr)
      : CBaseFilter(L"CTestSource", outer, &lock_, CLSID_VlxTestSource), pin_(this, &lock_, phr) {}
  ~CTestSource() override { pin_.JoinThread(); }

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_ITestSource) return GetInterface(static_cast<ITestSource*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }

  // Configure only stores the values under mutex_; DecideBufferSize uses the buffer values at the
  // next connection, and Deliverer reads all of them when the next run starts. Nothing is
  // validated.
  STDMETHODIMP Configure(LONG samples, LONG cBuffers, LONG cbBuffer, LONG cbPrefix) override {
    std::lock_guard<std::mutex> lk(mutex_);
    samples_ = samples;
    cBuffers_ = cBuffers;
    cbBuffer_ = cbBuffer;
    cbPrefix_ = cbPrefix;
    return S_OK;
  }
  // Each out pointer may be null; the three values are read together under one lock, so they come
  // from the same moment.
  STDMETHODIMP GetProgress(LONG* delivered, HRESULT* lastResult, BOOL* endOfStream) override {
    std::lock_guard<std::mutex> lk(mutex_);
    if (delivered) *delivered = delivered_;
    if (lastResult) *lastResult = lastResult_;
    if (endOfStream) *endOfStream = endOfStream_;
    return S_OK;
  }
  STDMETHODIMP GetGranted(ALLOCATOR_PROPERTIES* props) override {
    if (!props) return E_POINTER;
    std::lock_guard<std::mutex> lk(mutex_);
    *props = granted_;
    return S_OK;
  }
  STDMETHODIMP WaitForRunEnd(DWORD ms) override {
    std::unique_lock<std::mutex> lk(mutex_);
    // The predicate guards against spurious wakeups and returns at once when no run is active,
    // including before the first run.
    return ended_.wait_for(lk, std::chrono::milliseconds(ms), [&] { return !running_; }) ? S_OK : E_ABORT;
  }

  CCritSec lock_;
  CTestSourcePin pin_;
  // mutex_ guards the configuration and progress fields shared by the caller's thread and the
  // delivery thread; lock_ is the filter lock of the base classes.
  std::mutex mutex_;
  std::condition_variable ended_;
  LONG samples_ = 10, cBuffers_ = 4, cbBuffer_ = 1024, cbPrefix_ = 8;
  ALLOCATOR_PROPERTIES granted_{};
  LONG delivered_ = 0;
  HRESULT lastResult_ = S_OK;
  BOOL endOfStream_ = FALSE;
  // Set by Active before the thread starts and cleared by Deliverer as its last step, under mutex_
  // both times.
  bool running_ = false;
};

CTestSourcePin::CTestSourcePin(CTestSource* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(L"CTestSourcePin", filter, lock, phr, L"Out"), source_(filter) {}

// Reads the configuration under the mutex but calls the allocator without holding it, and records
// the granted properties only when AskFor succeeds.
HRESULT CTestSourcePin::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) {
  LONG count, size, prefix;
  {
    std::lock_guard<std::mutex> lk(source_->mutex_);
    count = source_->cBuffers_;
    size = source_->cbBuffer_;
    prefix = source_->cbPrefix_;
  }
  ALLOCATOR_PROPERTIES granted{};
  HRESULT hr = AskFor(alloc, props, count, size, prefix, &granted);
  if (SUCCEEDED(hr)) {
    std::lock_guard<std::mutex> lk(source_->mutex_);
    source_->granted_ = granted;
  }
  return hr;
}

HRESULT CTestSourcePin::Active() {
  // The base Active must succeed first; only then is a thread started that asks it for buffers.
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  // Reaps the thread of the previous run, which has already ended after Inactive, so thread_ can
  // be assigned again.
  JoinThread();
  {
    std::lock_guard<std::mutex> lk(source_->mutex_);
    source_->delivered_ = 0;
    source_->lastResult_ = S_OK;
    source_->endOfStream_ = FALSE;
    // Progress is reset and running_ set before the thread exists, so WaitForRunEnd called right
    // after Active cannot return early with stale results.
    source_->running_ = true;
  }
  thread_ = std::thread(&CTestSourcePin::Deliverer, this);
  return S_OK;
}

void CTestSourcePin::Deliverer() {
  // The configuration is read once at the start, so a Configure during a run only affects the next
  // one.
  LONG samples, cbBuffer, cbPrefix;
  {
    std::lock_guard<std::mutex> lk(source_->mutex_);
    samples = source_->samples_;
    cbBuffer = source_->cbBuffer_;
    cbPrefix = source_->cbPrefix_;
  }
  HRESULT hr = S_OK;
  LONG i = 0;
  for (; i < samples; ++i) {
    IMediaSample* sample = nullptr;
    hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    // GetDeliveryBuffer fails once the allocator is decommitted on stop, which ends the run.
    if (FAILED(hr)) break;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // Length is 1 + (i * 13) % cbBuffer, so it stays between 1 and the configured cbBuffer: sample
    // 3 with 1024 gives 40 bytes.
    const LONG length = testpattern::Length(i, cbBuffer);
    for (LONG k = 0; k < length; ++k) data[k] = testpattern::DataByte(i, k);
    // The 8 marker bytes go into the prefix area in front of the data, and only when at least 8
    // prefix bytes were asked for; AskFor ensured the grant is not smaller.
    if (cbPrefix >= 8) testpattern::Prefix(i, data - 8);
    sample->SetActualDataLength(length);
    // Sample 2 runs from 2000 to 3000.
    REFERENCE_TIME start = i * testpattern::kDuration, stop = start + testpattern::kDuration;
    sample->SetTime(&start, &stop);
    // Media times carry the sample number; the sink uses mediaStart to rebuild the expected bytes.
    LONGLONG mStart = i, mStop = i + 1;
    sample->SetMediaTime(&mStart, &mStop);
    sample->SetSyncPoint(testpattern::Sync(i));
    sample->SetPreroll(testpattern::Preroll(i));
    sample->SetDiscontinuity(testpattern::Discontinuity(i));
    IMediaSample2* s2 = nullptr;
    if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&s2)))) {
      // cbData = 8 covers only cbData and dwTypeSpecificFlags, the short form of the property
      // block.
      DWORD shortForm[2] = {8, testpattern::TypeFlags(i)};
      s2->SetProperties(8, reinterpret_cast<const BYTE*>(shortForm));
      s2->Release();
    }
    hr = Deliver(sample);
    sample->Release();
    // Any result but S_OK ends the run, including S_FALSE from a peer that wants no more samples.
    if (hr != S_OK) break;
    std::lock_guard<std::mutex> lk(source_->mutex_);
    // delivered_ counts only samples that were delivered with S_OK.
    source_->delivered_ = i + 1;
  }
  BOOL eos = FALSE;
  // End of stream is sent only after all samples went out with S_OK. With samples = 0 the loop is
  // skipped, i == 0 == samples, so end of stream goes out at once.
  if (hr == S_OK && i == samples) eos = SUCCEEDED(DeliverEndOfStream());
  std::lock_guard<std::mutex> lk(source_->mutex_);
  source_->lastResult_ = hr;
  source_->endOfStream_ = eos;
  source_->running_ = false;
  // The results are published and waiters woken under the same lock that WaitForRunEnd's predicate
  // reads.
  source_->ended_.notify_all();
}

// ---- Transform ---------------------------------------------------------------------

class CTestTransform : public CTransformFilter, public ITestTransform {
 public:
  explicit CTestTransform(IUnknown* outer) : CTransformFilter(L"CTestTransform", outer, CLSID_VlxTestTransform) {}

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_ITestTransform) return GetInterface(static_cast<ITestTransform*>(this), ppv);
    return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT CheckInputType(const CMediaType* mt) override { return IsTestType(mt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    // Both sides must carry the test type; the output type is not compared with the input type.
    return IsTestType(in) && IsTestType(out) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0 || !mt) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    return TestMediaType(mt);
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
    // Uses the ConfigureOutput values and asks for nothing to be recorded about the grant.
    return AskFor(alloc, props, cBuffers_, cbBuffer_, cbPrefix_, nullptr);
  }
  HRESULT StartStreaming() override {
    ++started_;
    return S_OK;
  }
  HRESULT StopStreaming() override {
    ++stopped_;
    return S_OK;
  }
  // Copies the data and the 8 prefix bytes; every n-th sample is skipped.
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    ++seen_;
    // seen_ counts skipped inputs as well: with n = 3, inputs 3, 6 and 9 answer S_FALSE and the
    // base class delivers no output sample for them.
    if (skipEvery_ > 0 && seen_ % skipEvery_ == 0) return S_FALSE;
    BYTE *src = nullptr, *dst = nullptr;
    in->GetPointer(&src);
    out->GetPointer(&dst);
    LONG length = in->GetActualDataLength();
    // Data larger than the output buffer is refused rather than truncated.
    if (length > out->GetSize()) return VFW_E_BUFFER_OVERFLOW;
    std::memcpy(dst, src, static_cast<size_t>(length));
    if (cbPrefix_ >= 8) std::memcpy(dst - 8, src - 8, 8);
    ++transformed_;
    // The output length is set only after the copy, and its result becomes the result of
    // Transform.
    return out->SetActualDataLength(length);
  }

  // The values take effect at the next DecideBufferSize, that is, at the next connection.
  STDMETHODIMP ConfigureOutput(LONG cBuffers, LONG cbBuffer, LONG cbPrefix) override {
    cBuffers_ = cBuffers;
    cbBuffer_ = cbBuffer;
    cbPrefix_ = cbPrefix;
    return S_OK;
  }
  STDMETHODIMP SkipEvery(LONG n) override {
    skipEvery_ = n;
    return S_OK;
  }
  STDMETHODIMP GetCounts(LONG* started, LONG* stopped, LONG* transformed) override {
    if (started) *started = started_;
    if (stopped) *stopped = stopped_;
    if (transformed) *transformed = transformed_;
    return S_OK;
  }

 private:
  // Defaults: 3 output buffers of 2048 bytes with an 8-byte prefix.
  LONG cBuffers_ = 3, cbBuffer_ = 2048, cbPrefix_ = 8;
  std::atomic<LONG> skipEvery_{0}, seen_{0}, started_{0}, stopped_{0}, transformed_{0};
};

// ---- Sink ---------------------------------------------------------------------------

class CTestSink;

class CTestSinkPin : public CBaseInputPin {
 public:
  CTestSinkPin(CTestSink* filter, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* mt) override { return IsTestType(mt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP EndOfStream() override;
  // S_FALSE says Receive does not block, even while the sink is holding samples.
  STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }
  // Exposes the allocator that the upstream pin notified, for GetNotifiedAllocator.
  IMemAllocator* Allocator() { return m_pAllocator; }
  CTestSink* sink_;
};

class CTestSink : public CBaseFilter, public ITestSink {
 public:
  explicit CTestSink(IUnknown* outer, HRESULT* phr)
      : CBaseFilter(L"CTestSink", outer, &lock_, CLSID_VlxTestSink), pin_(this, &lock_, phr) {}
  // Held samples are released so their buffers go back to their allocator before the filter is
  // gone.
  ~CTestSink() override { ReleaseHeldSamples(); }

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_ITestSink) return GetInterface(static_cast<ITestSink*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }

  STDMETHODIMP_(LONG) ReceivedCount() override {
    std::lock_guard<std::mutex> lk(mutex_);
    return static_cast<LONG>(records_.size());
  }
  STDMETHODIMP GetRecord(LONG index, TestSampleRecord* record) override {
    if (!record) return E_POINTER;
    std::lock_guard<std::mutex> lk(mutex_);
    // Indices run from 0 to ReceivedCount() - 1 in arrival order.
    if (index < 0 || index >= static_cast<LONG>(records_.size())) return E_INVALIDARG;
    *record = records_[static_cast<size_t>(index)];
    return S_OK;
  }
  STDMETHODIMP_(LONG) EndOfStreamCount() override {
    std::lock_guard<std::mutex> lk(mutex_);
    return eosCount_;
  }
  // Clear resets the records and the end-of-stream count but leaves held samples held.
  STDMETHODIMP Clear() override {
    std::lock_guard<std::mutex> lk(mutex_);
    records_.clear();
    eosCount_ = 0;
    return S_OK;
  }
  STDMETHODIMP SetRequirements(const ALLOCATOR_PROPERTIES* props) override {
    std::lock_guard<std::mutex> lk(mutex_);
    // A null props switches the requirements off, and GetAllocatorRequirements then answers
    // E_NOTIMPL.
    hasRequirements_ = props != nullptr;
    if (props) requirements_ = *props;
    return S_OK;
  }
  STDMETHODIMP GetNotifiedAllocator(IMemAllocator** allocator, BOOL* readOnly) override {
    if (!allocator) return E_POINTER;
    // Reads the pin's allocator under the filter lock and AddRefs it for the caller, who must
    // Release it; S_FALSE and null mean no allocator has been notified.
    CAutoLock lock(&lock_);
    *allocator = pinAllocator();
    if (*allocator) (*allocator)->AddRef();
    if (readOnly) *readOnly = pin_.IsReadOnly();
    return *allocator ? S_OK : S_FALSE;
  }
  STDMETHODIMP RaiseEvent(LONG code, LONG_PTR p1, LONG_PTR p2) override { return NotifyEvent(code, p1, p2); }
  STDMETHODIMP SetSignalCompletion(BOOL signal) override {
    // Atomic because EndOfStream reads it on the streaming thread without mutex_.
    signalCompletion_ = signal != FALSE;
    return S_OK;
  }
  STDMETHODIMP SetHoldSamples(BOOL hold) override {
    std::lock_guard<std::mutex> lk(mutex_);
    hold_ = hold != FALSE;
    return S_OK;
  }
  STDMETHODIMP ReleaseHeldSamples() override {
    std::vector<IMediaSample*> held;
    {
      std::lock_guard<std::mutex> lk(mutex_);
      // The list is swapped out under the lock, and the Releases run after it is dropped, so
      // returning buffers never happens with mutex_ held.
      held.swap(held_);
    }
    for (IMediaSample* s : held) s->Release();
    return S_OK;
  }

  IMemAllocator* pinAllocator();

  CCritSec lock_;
  CTestSinkPin pin_;
  std::mutex mutex_;
  std::vector<TestSampleRecord> records_;
  // Each entry holds one reference taken in Receive.
  std::vector<IMediaSample*> held_;
  LONG eosCount_ = 0;
  bool hasRequirements_ = false;
  ALLOCATOR_PROPERTIES requirements_{};
  std::atomic<bool> signalCompletion_{true};
  bool hold_ = false;
};

IMemAllocator* CTestSink::pinAllocator() { return pin_.Allocator(); }

CTestSinkPin::CTestSinkPin(CTestSink* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(L"CTestSinkPin", filter, lock, phr, L"In"), sink_(filter) {}

STDMETHODIMP CTestSinkPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) {
  if (!props) return E_POINTER;
  std::lock_guard<std::mutex> lk(sink_->mutex_);
  // Without requirements set it answers E_NOTIMPL, as an input pin with none does.
  if (!sink_->hasRequirements_) return E_NOTIMPL;
  *props = sink_->requirements_;
  return S_OK;
}

STDMETHODIMP CTestSinkPin::Receive(IMediaSample* sample) {
  // The base Receive checks the streaming state and fills SampleProps; any result but S_OK, such
  // as while flushing or stopped, returns without a record.
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  TestSampleRecord r{};
  // The result is kept, so a sample without media times stays visible, with mediaStart left at 0
  // from r{}.
  r.mediaResult = sample->GetMediaTime(&r.mediaStart, &r.mediaStop);
  r.timeResult = sample->GetTime(&r.tStart, &r.tStop);
  r.sync = sample->IsSyncPoint() == S_OK;
  r.preroll = sample->IsPreroll() == S_OK;
  r.discontinuity = sample->IsDiscontinuity() == S_OK;
  r.typeFlags = SampleProps()->dwTypeSpecificFlags;
  r.length = sample->GetActualDataLength();
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  r.dataMatches = TRUE;
  for (LONG k = 0; k < r.length; ++k)
    if (data[k] != testpattern::DataByte(static_cast<LONG>(r.mediaStart), k)) r.dataMatches = FALSE;
  ALLOCATOR_PROPERTIES props{};
  // The prefix is copied only when the allocator in use grants at least 8 prefix bytes; otherwise
  // it stays zero.
  if (m_pAllocator && SUCCEEDED(m_pAllocator->GetProperties(&props)) && props.cbPrefix >= 8)
    std::memcpy(r.prefix, data - 8, 8);
  std::lock_guard<std::mutex> lk(sink_->mutex_);
  sink_->records_.push_back(r);
  // Holding AddRefs the sample so its buffer stays out of the allocator until ReleaseHeldSamples,
  // which can starve the source of buffers.
  if (sink_->hold_) {
    sample->AddRef();
    sink_->held_.push_back(sample);
  }
  return S_OK;
}

STDMETHODIMP CTestSinkPin::EndOfStream() {
  // CheckStreaming rejects end of stream while stopped or flushing, before anything is counted.
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  {
    std::lock_guard<std::mutex> lk(sink_->mutex_);
    // The count is raised before the event is sent, so a waiter woken by EC_COMPLETE already sees
    // it.
    ++sink_->eosCount_;
  }
  if (sink_->signalCompletion_) sink_->NotifyEvent(EC_COMPLETE, S_OK, 0);
  return S_OK;
}

const AMOVIESETUP_MEDIATYPE kTestTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_VlxTest}};
// Position by position: name, rendered, output, zero, many, no connect-to filter or pin, then one
// media type.
const AMOVIESETUP_PIN kSourcePins[] = {{L"Output", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, kTestTypes}};
const AMOVIESETUP_PIN kTransformPins[] = {
    {L"Input", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, kTestTypes},
    {L"Output", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, kTestTypes},
};
// Only the sink's pin is marked as rendered.
const AMOVIESETUP_PIN kSinkPins[] = {{L"Input", TRUE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, kTestTypes}};

}  // namespace

// MERIT_DO_NOT_USE keeps graph building from picking these filters on its own; they are only added
// by class id.
const AMOVIESETUP_FILTER sudTestSource = {&CLSID_VlxTestSource, L"Vlx Test Source", MERIT_DO_NOT_USE, 1, kSourcePins};
const AMOVIESETUP_FILTER sudTestTransform = {&CLSID_VlxTestTransform, L"Vlx Test Transform", MERIT_DO_NOT_USE, 2,
                                             kTransformPins};
const AMOVIESETUP_FILTER sudTestSink = {&CLSID_VlxTestSink, L"Vlx Test Sink", MERIT_DO_NOT_USE, 1, kSinkPins};

CUnknown* CreateTestSource(IUnknown* outer, HRESULT* phr) {
  // new (std::nothrow) returns null instead of throwing. The base-class constructors may also set
  // *phr, so callers check both the pointer and *phr.
  auto* f = new (std::nothrow) CTestSource(outer, phr);
  if (!f) *phr = E_OUTOFMEMORY;
  return f;
}

CUnknown* CreateTestTransform(IUnknown* outer, HRESULT* phr) {
  auto* f = new (std::nothrow) CTestTransform(outer);
  if (!f) *phr = E_OUTOFMEMORY;
  return f;
}

CUnknown* CreateTestSink(IUnknown* outer, HRESULT* phr) {
  auto* f = new (std::nothrow) CTestSink(outer, phr);
  if (!f) *phr = E_OUTOFMEMORY;
  return f;
}
