// The filter graph manager (CLSID_FilterGraph): the graph's filters and their
// names, direct connections, state changes in downstream-first order, the
// reference clock, and the event queue that filters feed through
// IMediaEventSink and applications read through IMediaEventEx.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "win/comobj.h"
#include "win/dshow/clock.h"
#include "win/dshow/events.h"
#include "win/dshow/mtype.h"
#include "win/dshow/sync.h"
#include "win/dshow/uuids.h"
#include "win/kernel.h"

namespace {

template <typename T>
void SafeRelease(T*& p) {
  if (p) {
    p->Release();
    p = nullptr;
  }
}

// The object identity of an interface pointer (its IUnknown).
IUnknown* Identity(IUnknown* p) {
  if (!p) return nullptr;
  IUnknown* unk = nullptr;
  if (FAILED(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk))) || !unk) return p;
  unk->Release();  // the caller keeps the object alive
  return unk;
}

// Every pin of a filter, each with a reference.
std::vector<IPin*> PinsOf(IBaseFilter* filter) {
  std::vector<IPin*> pins;
  IEnumPins* e = nullptr;
  if (FAILED(filter->EnumPins(&e)) || !e) return pins;
  for (int attempt = 0; attempt < 4; ++attempt) {
    pins.clear();
    IPin* pin = nullptr;
    ULONG got = 0;
    HRESULT hr;
    while ((hr = e->Next(1, &pin, &got)) == S_OK && got == 1) pins.push_back(pin);
    if (hr != VFW_E_ENUM_OUT_OF_SYNC) break;
    for (IPin* p : pins) p->Release();
    pins.clear();
    e->Reset();
  }
  e->Release();
  return pins;
}

void ReleaseAll(std::vector<IPin*>& pins) {
  for (IPin* p : pins) p->Release();
  pins.clear();
}

PIN_DIRECTION DirectionOf(IPin* pin) {
  PIN_DIRECTION dir = PINDIR_INPUT;
  pin->QueryDirection(&dir);
  return dir;
}

// The filter a pin belongs to (no reference kept).
IBaseFilter* FilterOf(IPin* pin) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) return nullptr;
  IBaseFilter* f = info.pFilter;
  if (f) f->Release();  // the pin's filter outlives this call
  return f;
}

struct GraphEvent {
  LONG code;
  LONG_PTR param1;
  LONG_PTR param2;
};

class CFilterGraph : public CUnknown,
                     public IGraphBuilder,
                     public IMediaControl,
                     public IMediaEventEx,
                     public IMediaEventSink {
 public:
  CFilterGraph(IUnknown* outer, HRESULT* phr) : CUnknown(L"CFilterGraph", outer) {
    eventHandle_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!eventHandle_ && phr) *phr = E_OUTOFMEMORY;
  }

  ~CFilterGraph() override {
    StopInternal();
    for (auto& entry : filters_) {
      DisconnectAll(entry.filter);
      entry.filter->SetSyncSource(nullptr);
      entry.filter->JoinFilterGraph(nullptr, nullptr);
      entry.filter->Release();
    }
    filters_.clear();
    SafeRelease(clock_);
    if (eventHandle_) CloseHandle(eventHandle_);
  }

  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr) {
    HRESULT hr = S_OK;
    auto* graph = new (std::nothrow) CFilterGraph(outer, &hr);
    if (!graph) {
      if (phr) *phr = E_OUTOFMEMORY;
      return nullptr;
    }
    if (FAILED(hr) && phr) *phr = hr;
    return graph;
  }

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IFilterGraph) return GetInterface(static_cast<IFilterGraph*>(this), ppv);
    if (riid == IID_IGraphBuilder) return GetInterface(static_cast<IGraphBuilder*>(this), ppv);
    if (riid == IID_IMediaControl) return GetInterface(static_cast<IMediaControl*>(this), ppv);
    if (riid == IID_IMediaEvent) return GetInterface(static_cast<IMediaEvent*>(this), ppv);
    if (riid == IID_IMediaEventEx) return GetInterface(static_cast<IMediaEventEx*>(this), ppv);
    if (riid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  // ---- IFilterGraph -----------------------------------------------------------------
  STDMETHODIMP AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override {
    if (!pFilter) return E_POINTER;
    CAutoLock lock(&graphLock_);
    IUnknown* id = Identity(pFilter);
    for (auto& entry : filters_)
      if (entry.identity == id) return E_INVALIDARG;  // already in this graph

    std::wstring base = (pName && *pName) ? pName : L"Filter";
    if (base.size() > static_cast<size_t>(MAX_FILTER_NAME - 1)) base.resize(MAX_FILTER_NAME - 1);
    std::wstring name = base;
    HRESULT result = S_OK;
    if (FindEntry(name)) {
      // Unique names: the base name with " 0001", " 0002", ... appended.
      std::wstring stem = base.substr(0, static_cast<size_t>(MAX_FILTER_NAME - 1 - 5));
      bool found = false;
      for (int i = 1; i <= 9999 && !found; ++i) {
        wchar_t suffix[8];
        std::swprintf(suffix, 8, L" %04d", i);
        name = stem + suffix;
        found = FindEntry(name) == nullptr;
      }
      if (!found) return VFW_E_DUPLICATE_NAME;
      result = VFW_S_DUPLICATE_NAME;
    }

    HRESULT hr = pFilter->JoinFilterGraph(static_cast<IFilterGraph*>(this), name.c_str());
    if (FAILED(hr)) return hr;
    pFilter->AddRef();
    filters_.push_back(Entry{pFilter, id, name});
    if (clock_) pFilter->SetSyncSource(clock_);
    return result;
  }

  STDMETHODIMP RemoveFilter(IBaseFilter* pFilter) override {
    if (!pFilter) return E_POINTER;
    CAutoLock lock(&graphLock_);
    IUnknown* id = Identity(pFilter);
    auto it = std::find_if(filters_.begin(), filters_.end(), [&](const Entry& e) { return e.identity == id; });
    if (it == filters_.end()) return VFW_E_NOT_FOUND;
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    IBaseFilter* filter = it->filter;
    filters_.erase(it);
    DisconnectAll(filter);
    filter->SetSyncSource(nullptr);
    filter->JoinFilterGraph(nullptr, nullptr);
    filter->Release();
    return S_OK;
  }

  STDMETHODIMP EnumFilters(IEnumFilters** ppEnum) override;

  STDMETHODIMP FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override {
    if (!pName || !ppFilter) return E_POINTER;
    CAutoLock lock(&graphLock_);
    *ppFilter = nullptr;
    const Entry* e = FindEntry(pName);
    if (!e) return VFW_E_NOT_FOUND;
    *ppFilter = e->filter;
    e->filter->AddRef();
    return S_OK;
  }

  STDMETHODIMP ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override {
    if (!ppinOut || !ppinIn) return E_POINTER;
    CAutoLock lock(&graphLock_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    if (!InGraph(FilterOf(ppinOut)) || !InGraph(FilterOf(ppinIn))) return VFW_E_NOT_IN_GRAPH;
    if (DirectionOf(ppinOut) != PINDIR_OUTPUT || DirectionOf(ppinIn) != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
    return ppinOut->Connect(ppinIn, pmt);
  }

  STDMETHODIMP Reconnect(IPin* ppin) override {
    if (!ppin) return E_POINTER;
    CAutoLock lock(&graphLock_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    IPin* peer = nullptr;
    if (ppin->ConnectedTo(&peer) != S_OK || !peer) return VFW_E_NOT_CONNECTED;
    CMediaType type;
    HRESULT hr = ppin->ConnectionMediaType(&type);
    if (SUCCEEDED(hr)) {
      IPin* out = DirectionOf(ppin) == PINDIR_OUTPUT ? ppin : peer;
      IPin* in = out == ppin ? peer : ppin;
      in->Disconnect();
      out->Disconnect();
      hr = out->Connect(in, &type);
    }
    peer->Release();
    return hr;
  }

  STDMETHODIMP Disconnect(IPin* ppin) override {
    if (!ppin) return E_POINTER;
    CAutoLock lock(&graphLock_);
    return ppin->Disconnect();
  }

  STDMETHODIMP SetDefaultSyncSource() override {
    CAutoLock lock(&graphLock_);
    return ChooseClock();
  }

  // ---- IGraphBuilder ----------------------------------------------------------------------
  // Direct connection only: the two pins must accept each other.
  STDMETHODIMP Connect(IPin* ppinOut, IPin* ppinIn) override { return ConnectDirect(ppinOut, ppinIn, nullptr); }
  STDMETHODIMP Render(IPin* ppinOut) override { return E_NOTIMPL; }
  STDMETHODIMP RenderFile(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) override { return E_NOTIMPL; }
  STDMETHODIMP AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP SetLogFile(DWORD_PTR hFile) override { return S_OK; }
  STDMETHODIMP Abort() override { return S_OK; }
  STDMETHODIMP ShouldOperationContinue() override { return S_OK; }

  // ---- IMediaControl -------------------------------------------------------------------------
  STDMETHODIMP Run() override {
    CAutoLock lock(&graphLock_);
    if (state_ == State_Running) return S_OK;
    if (state_ == State_Stopped) {
      HRESULT hr = PauseInternal();
      if (FAILED(hr)) return hr;
    }
    REFERENCE_TIME now = 0;
    if (clock_) clock_->GetTime(&now);
    // Stream time continues from where a pause left it.
    const REFERENCE_TIME start = now - pausedStreamTime_;
    for (IBaseFilter* f : DownstreamFirst()) {
      HRESULT hr = f->Run(start);
      if (FAILED(hr)) {
        StopInternal();
        return hr;
      }
    }
    runStart_ = start;
    state_ = State_Running;
    return S_OK;
  }

  STDMETHODIMP Pause() override {
    CAutoLock lock(&graphLock_);
    if (state_ == State_Paused) return S_OK;
    return PauseInternal();
  }

  STDMETHODIMP Stop() override {
    CAutoLock lock(&graphLock_);
    return StopInternal();
  }

  STDMETHODIMP GetState(LONG msTimeout, OAFilterState* pfs) override {
    if (!pfs) return E_POINTER;
    CAutoLock lock(&graphLock_);
    *pfs = state_;
    return S_OK;
  }

  STDMETHODIMP StopWhenReady() override { return Stop(); }

  // ---- IMediaEvent(Ex) -------------------------------------------------------------------------
  STDMETHODIMP GetEventHandle(OAEVENT* hEvent) override {
    if (!hEvent) return E_POINTER;
    *hEvent = reinterpret_cast<OAEVENT>(eventHandle_);
    return S_OK;
  }

  STDMETHODIMP GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) override {
    if (!lEventCode || !lParam1 || !lParam2) return E_POINTER;
    *lEventCode = 0;
    *lParam1 = 0;
    *lParam2 = 0;
    std::unique_lock<std::mutex> lk(eventLock_);
    if (!WaitForEvents(lk, msTimeout, [&] { return !events_.empty(); })) return E_ABORT;
    GraphEvent e = events_.front();
    events_.pop_front();
    if (events_.empty()) ResetEvent(eventHandle_);
    *lEventCode = e.code;
    *lParam1 = e.param1;
    *lParam2 = e.param2;
    return S_OK;
  }

  STDMETHODIMP WaitForCompletion(LONG msTimeout, LONG* pEvCode) override {
    if (!pEvCode) return E_POINTER;
    *pEvCode = 0;
    auto ending = [](LONG code) { return code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT; };
    std::unique_lock<std::mutex> lk(eventLock_);
    auto pending = [&] { return std::any_of(events_.begin(), events_.end(), [&](auto& e) { return ending(e.code); }); };
    if (!WaitForEvents(lk, msTimeout, pending)) return E_ABORT;
    auto it = std::find_if(events_.begin(), events_.end(), [&](auto& e) { return ending(e.code); });
    *pEvCode = it->code;
    events_.erase(it);
    if (events_.empty()) ResetEvent(eventHandle_);
    return S_OK;
  }

  STDMETHODIMP CancelDefaultHandling(LONG lEvCode) override {
    if (lEvCode != EC_COMPLETE) return E_INVALIDARG;
    std::lock_guard<std::mutex> lk(eventLock_);
    defaultComplete_ = false;
    return S_OK;
  }

  STDMETHODIMP RestoreDefaultHandling(LONG lEvCode) override {
    if (lEvCode != EC_COMPLETE) return E_INVALIDARG;
    std::lock_guard<std::mutex> lk(eventLock_);
    defaultComplete_ = true;
    return S_OK;
  }

  // No event of this graph carries parameters that the graph allocated;
  // application-defined events are freed by their receivers.
  STDMETHODIMP FreeEventParams(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) override { return S_OK; }

  // There are no windows: only clearing the notification window is accepted.
  STDMETHODIMP SetNotifyWindow(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) override {
    return hwnd == 0 ? S_OK : E_NOTIMPL;
  }

  STDMETHODIMP SetNotifyFlags(LONG lNoNotifyFlags) override {
    if (lNoNotifyFlags != 0 && lNoNotifyFlags != AM_MEDIAEVENT_NONOTIFY) return E_INVALIDARG;
    std::lock_guard<std::mutex> lk(eventLock_);
    notifyFlags_ = lNoNotifyFlags;
    if (notifyFlags_ & AM_MEDIAEVENT_NONOTIFY) {
      events_.clear();
      ResetEvent(eventHandle_);
    }
    return S_OK;
  }

  STDMETHODIMP GetNotifyFlags(LONG* lplNoNotifyFlags) override {
    if (!lplNoNotifyFlags) return E_POINTER;
    std::lock_guard<std::mutex> lk(eventLock_);
    *lplNoNotifyFlags = notifyFlags_;
    return S_OK;
  }

  // ---- IMediaEventSink ----------------------------------------------------------------------------
  // Called by filters on their own threads; takes only the event lock.
  STDMETHODIMP Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override {
    std::lock_guard<std::mutex> lk(eventLock_);
    if (EventCode == EC_COMPLETE && defaultComplete_) {
      // One EC_COMPLETE for the application once every renderer has sent its own.
      if (completeSent_) return S_OK;
      completed_.insert(EventParam2);
      if (FAILED(static_cast<HRESULT>(EventParam1)) && SUCCEEDED(completeResult_))
        completeResult_ = static_cast<HRESULT>(EventParam1);
      if (static_cast<int>(completed_.size()) < renderers_) return S_OK;
      completeSent_ = true;
      EventParam1 = completeResult_;
      EventParam2 = 0;
    }
    if (notifyFlags_ & AM_MEDIAEVENT_NONOTIFY) return S_OK;
    events_.push_back(GraphEvent{EventCode, EventParam1, EventParam2});
    SetEvent(eventHandle_);
    eventArrived_.notify_all();
    return S_OK;
  }

  // Snapshot of the filters for the enumerator, each with a reference.
  std::vector<IBaseFilter*> FilterSnapshot() {
    CAutoLock lock(&graphLock_);
    std::vector<IBaseFilter*> list;
    for (auto& e : filters_) {
      e.filter->AddRef();
      list.push_back(e.filter);
    }
    return list;
  }

 private:
  struct Entry {
    IBaseFilter* filter;  // holds a reference
    IUnknown* identity;
    std::wstring name;
  };

  const Entry* FindEntry(const std::wstring& name) const {
    for (auto& e : filters_)
      if (e.name == name) return &e;
    return nullptr;
  }

  bool InGraph(IBaseFilter* filter) const {
    if (!filter) return false;
    IUnknown* id = Identity(filter);
    return std::any_of(filters_.begin(), filters_.end(), [&](const Entry& e) { return e.identity == id; });
  }

  int IndexOf(IBaseFilter* filter) const {
    IUnknown* id = Identity(filter);
    for (size_t i = 0; i < filters_.size(); ++i)
      if (filters_[i].identity == id) return static_cast<int>(i);
    return -1;
  }

  // The filters ordered so that every filter comes before the filters that
  // feed it: renderers first, sources last.
  std::vector<IBaseFilter*> DownstreamFirst() const {
    const size_t n = filters_.size();
    std::vector<std::vector<int>> downstream(n);
    for (size_t i = 0; i < n; ++i) {
      std::vector<IPin*> pins = PinsOf(filters_[i].filter);
      for (IPin* pin : pins) {
        if (DirectionOf(pin) != PINDIR_OUTPUT) continue;
        IPin* peer = nullptr;
        if (pin->ConnectedTo(&peer) == S_OK && peer) {
          int j = IndexOf(FilterOf(peer));
          if (j >= 0) downstream[i].push_back(j);
          peer->Release();
        }
      }
      ReleaseAll(pins);
    }
    std::vector<IBaseFilter*> order;
    std::vector<int> mark(n, 0);  // 0 new, 1 in progress, 2 placed
    std::function<void(int)> visit = [&](int i) {
      if (mark[i]) return;  // placed, or a cycle: place it once
      mark[i] = 1;
      for (int d : downstream[i]) visit(d);
      mark[i] = 2;
      order.push_back(filters_[i].filter);
    };
    for (size_t i = 0; i < n; ++i) visit(static_cast<int>(i));
    return order;
  }

  // A renderer ends a stream: it says so (IAMFilterMiscFlags), or it has a
  // connected input pin and no output pin.
  int CountRenderers() const {
    int count = 0;
    for (auto& e : filters_) {
      IAMFilterMiscFlags* flags = nullptr;
      if (SUCCEEDED(e.filter->QueryInterface(IID_IAMFilterMiscFlags, reinterpret_cast<void**>(&flags))) && flags) {
        bool renderer = (flags->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER) != 0;
        flags->Release();
        if (renderer) {
          ++count;
          continue;
        }
      }
      std::vector<IPin*> pins = PinsOf(e.filter);
      bool output = false, connectedInput = false;
      for (IPin* pin : pins) {
        if (DirectionOf(pin) == PINDIR_OUTPUT) {
          output = true;
        } else {
          IPin* peer = nullptr;
          if (pin->ConnectedTo(&peer) == S_OK && peer) {
            connectedInput = true;
            peer->Release();
          }
        }
      }
      ReleaseAll(pins);
      if (connectedInput && !output) ++count;
    }
    return count;
  }

  HRESULT ChooseClock() {
    IReferenceClock* clock = nullptr;
    for (IBaseFilter* f : DownstreamFirst()) {
      if (SUCCEEDED(f->QueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&clock))) && clock) break;
      clock = nullptr;
    }
    if (!clock) {
      HRESULT hr = CreateSystemClock(&clock);
      if (FAILED(hr)) return hr;
    }
    SafeRelease(clock_);
    clock_ = clock;
    for (auto& e : filters_) e.filter->SetSyncSource(clock_);
    return S_OK;
  }

  HRESULT PauseInternal() {
    if (state_ == State_Stopped) {
      if (!clock_) {
        HRESULT hr = ChooseClock();
        if (FAILED(hr)) return hr;
      }
      int renderers = CountRenderers();
      std::lock_guard<std::mutex> lk(eventLock_);
      renderers_ = renderers;
      completed_.clear();
      completeSent_ = false;
      completeResult_ = S_OK;
    } else if (state_ == State_Running && clock_) {
      REFERENCE_TIME now = 0;
      clock_->GetTime(&now);
      pausedStreamTime_ = now - runStart_;
    }
    for (IBaseFilter* f : DownstreamFirst()) {
      HRESULT hr = f->Pause();
      if (FAILED(hr)) {
        StopInternal();
        return hr;
      }
    }
    state_ = State_Paused;
    return S_OK;
  }

  HRESULT StopInternal() {
    HRESULT result = S_OK;
    for (IBaseFilter* f : DownstreamFirst()) {
      HRESULT hr = f->Stop();
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    state_ = State_Stopped;
    pausedStreamTime_ = 0;
    return result;
  }

  // Disconnects every connected pin of a filter, and its peer.
  static void DisconnectAll(IBaseFilter* filter) {
    std::vector<IPin*> pins = PinsOf(filter);
    for (IPin* pin : pins) {
      IPin* peer = nullptr;
      if (pin->ConnectedTo(&peer) == S_OK && peer) {
        peer->Disconnect();
        peer->Release();
      }
      pin->Disconnect();
    }
    ReleaseAll(pins);
  }

  // Waits on the event queue; false on time-out (msTimeout < 0: no limit).
  template <typename Pred>
  bool WaitForEvents(std::unique_lock<std::mutex>& lk, LONG msTimeout, Pred ready) {
    if (msTimeout < 0) {
      eventArrived_.wait(lk, ready);
      return true;
    }
    return eventArrived_.wait_for(lk, std::chrono::milliseconds(msTimeout), ready);
  }

  CCritSec graphLock_;
  std::vector<Entry> filters_;
  FILTER_STATE state_ = State_Stopped;
  IReferenceClock* clock_ = nullptr;
  REFERENCE_TIME runStart_ = 0;
  REFERENCE_TIME pausedStreamTime_ = 0;

  std::mutex eventLock_;
  std::condition_variable eventArrived_;
  std::deque<GraphEvent> events_;
  HANDLE eventHandle_ = nullptr;  // manual reset, signalled while events_ is not empty
  LONG notifyFlags_ = 0;
  bool defaultComplete_ = true;
  int renderers_ = 0;
  std::set<LONG_PTR> completed_;
  bool completeSent_ = false;
  HRESULT completeResult_ = S_OK;
};

// Enumerates a snapshot of the graph's filters taken when it was created.
class CEnumFilters : public CUnknown, public IEnumFilters {
 public:
  explicit CEnumFilters(std::vector<IBaseFilter*> filters, size_t position = 0)
      : CUnknown(L"CEnumFilters", nullptr), filters_(std::move(filters)), position_(position) {}
  ~CEnumFilters() override {
    for (IBaseFilter* f : filters_) f->Release();
  }

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IEnumFilters) return GetInterface(static_cast<IEnumFilters*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  STDMETHODIMP Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) override {
    if (!ppFilter) return E_POINTER;
    if (!pcFetched && cFilters > 1) return E_INVALIDARG;
    ULONG got = 0;
    while (got < cFilters && position_ < filters_.size()) {
      ppFilter[got] = filters_[position_++];
      ppFilter[got]->AddRef();
      ++got;
    }
    if (pcFetched) *pcFetched = got;
    return got == cFilters ? S_OK : S_FALSE;
  }

  STDMETHODIMP Skip(ULONG cFilters) override {
    size_t left = filters_.size() - position_;
    if (cFilters > left) {
      position_ = filters_.size();
      return S_FALSE;
    }
    position_ += cFilters;
    return S_OK;
  }

  STDMETHODIMP Reset() override {
    position_ = 0;
    return S_OK;
  }

  STDMETHODIMP Clone(IEnumFilters** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    for (IBaseFilter* f : filters_) f->AddRef();
    auto* e = new (std::nothrow) CEnumFilters(filters_, position_);
    if (!e) {
      for (IBaseFilter* f : filters_) f->Release();
      *ppEnum = nullptr;
      return E_OUTOFMEMORY;
    }
    return e->NonDelegatingQueryInterface(IID_IEnumFilters, reinterpret_cast<void**>(ppEnum));
  }

 private:
  std::vector<IBaseFilter*> filters_;  // each with a reference
  size_t position_;
};

STDMETHODIMP CFilterGraph::EnumFilters(IEnumFilters** ppEnum) {
  if (!ppEnum) return E_POINTER;
  std::vector<IBaseFilter*> list = FilterSnapshot();
  auto* e = new (std::nothrow) CEnumFilters(list);
  if (!e) {
    for (IBaseFilter* f : list) f->Release();
    *ppEnum = nullptr;
    return E_OUTOFMEMORY;
  }
  return e->NonDelegatingQueryInterface(IID_IEnumFilters, reinterpret_cast<void**>(ppEnum));
}

[[maybe_unused]] const bool kRegistered = [] {
  vlx::com::RegisterBuiltinClass(CLSID_FilterGraph, &CFilterGraph::CreateInstance);
  return true;
}();

}  // namespace
