// The filter graph manager: filters and their names, direct connections,
// state changes in downstream-first order, the event queue and its handle,
// EC_COMPLETE from all renderers, the reference clock, and tearing a running
// graph down.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "testfilters.h"
#include "testhelpers.h"
#include "win/kernel.h"

namespace {

using namespace dshowtest;
using namespace std::chrono_literals;

Ptr<IGraphBuilder> NewGraph() {
  Ptr<IGraphBuilder> graph;
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             reinterpret_cast<void**>(&graph)),
            S_OK);
  return graph;
}

std::wstring NameOf(IBaseFilter* f) {
  FILTER_INFO info{};
  EXPECT_EQ(f->QueryFilterInfo(&info), S_OK);
  if (info.pGraph) info.pGraph->Release();
  return info.achName;
}

// ---- A filter that logs its state changes -------------------------------------------------

std::mutex g_logLock;
std::vector<std::wstring> g_log;

void Log(const std::wstring& entry) {
  std::lock_guard<std::mutex> lk(g_logLock);
  g_log.push_back(entry);
}

std::vector<std::wstring> TakeLog() {
  std::lock_guard<std::mutex> lk(g_logLock);
  std::vector<std::wstring> out;
  out.swap(g_log);
  return out;
}

class CLoggingFilter : public CBaseFilter {
 public:
  class In : public CBaseInputPin {
   public:
    In(CLoggingFilter* f, HRESULT* phr) : CBaseInputPin(L"In", f, &f->lock_, phr, L"In") {}
    HRESULT CheckMediaType(const CMediaType* mt) override { return *mt->Type() == MEDIATYPE_Stream ? S_OK : S_FALSE; }
  };
  class Out : public CBaseOutputPin {
   public:
    Out(CLoggingFilter* f, HRESULT* phr) : CBaseOutputPin(L"Out", f, &f->lock_, phr, L"Out") {}
    HRESULT CheckMediaType(const CMediaType* mt) override { return *mt->Type() == MEDIATYPE_Stream ? S_OK : S_FALSE; }
    HRESULT GetMediaType(int i, CMediaType* mt) override {
      if (i > 0) return VFW_S_NO_MORE_ITEMS;
      mt->InitMediaType();
      mt->SetType(&MEDIATYPE_Stream);
      return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
      p->cBuffers = 1;
      p->cbBuffer = 16;
      ALLOCATOR_PROPERTIES actual{};
      return a->SetProperties(p, &actual);
    }
  };

  CLoggingFilter(const wchar_t* tag, bool input, bool output)
      : CBaseFilter(L"CLoggingFilter", nullptr, &lock_, GUID_NULL), tag_(tag) {
    HRESULT hr = S_OK;
    if (input) in_ = std::make_unique<In>(this, &hr);
    if (output) out_ = std::make_unique<Out>(this, &hr);
  }
  static Ptr<IBaseFilter> New(const wchar_t* tag, bool input, bool output) {
    auto* f = new CLoggingFilter(tag, input, output);
    Ptr<IBaseFilter> p;
    f->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&p));
    return p;
  }

  int GetPinCount() override { return (in_ ? 1 : 0) + (out_ ? 1 : 0); }
  CBasePin* GetPin(int n) override {
    if (n == 0) return in_ ? static_cast<CBasePin*>(in_.get()) : out_.get();
    if (n == 1 && in_) return out_.get();
    return nullptr;
  }
  STDMETHODIMP Stop() override {
    Log(tag_ + L".Stop");
    return CBaseFilter::Stop();
  }
  STDMETHODIMP Pause() override {
    Log(tag_ + L".Pause");
    return CBaseFilter::Pause();
  }
  STDMETHODIMP Run(REFERENCE_TIME t) override {
    Log(tag_ + L".Run");
    return CBaseFilter::Run(t);
  }

 private:
  CCritSec lock_;
  std::wstring tag_;
  std::unique_ptr<In> in_;
  std::unique_ptr<Out> out_;
};

// Position of an entry in the log (or -1).
int At(const std::vector<std::wstring>& log, const std::wstring& entry) {
  for (size_t i = 0; i < log.size(); ++i)
    if (log[i] == entry) return static_cast<int>(i);
  return -1;
}

// ---- Filters and names --------------------------------------------------------------------

TEST(DshowGraph, CreatedByClassIdWithItsInterfaces) {
  Ptr<IGraphBuilder> graph = NewGraph();
  ASSERT_NE(graph.p, nullptr);
  for (const IID* iid : {&IID_IFilterGraph, &IID_IMediaControl, &IID_IMediaEvent, &IID_IMediaEventEx,
                         &IID_IMediaEventSink, &IID_IUnknown}) {
    IUnknown* unk = nullptr;
    EXPECT_EQ(graph->QueryInterface(*iid, reinterpret_cast<void**>(&unk)), S_OK);
    if (unk) unk->Release();
  }
}

TEST(DshowGraph, FilterNamesAreMadeUnique) {
  Ptr<IGraphBuilder> graph = NewGraph();
  Ptr<IBaseFilter> a = Make(CreateTestSink), b = Make(CreateTestSink), c = Make(CreateTestSink);
  Ptr<IBaseFilter> d = Make(CreateTestSink);
  EXPECT_EQ(graph->AddFilter(a, L"Proxy Writer"), S_OK);
  EXPECT_EQ(graph->AddFilter(b, L"Proxy Writer"), VFW_S_DUPLICATE_NAME);
  EXPECT_EQ(graph->AddFilter(c, L"Proxy Writer"), VFW_S_DUPLICATE_NAME);
  EXPECT_EQ(graph->AddFilter(a, L"Again"), E_INVALIDARG);  // already in the graph
  std::wstring longName(200, L'x');
  EXPECT_EQ(graph->AddFilter(d, longName.c_str()), S_OK);

  EXPECT_EQ(NameOf(a), L"Proxy Writer");
  EXPECT_EQ(NameOf(b), L"Proxy Writer 0001");
  EXPECT_EQ(NameOf(c), L"Proxy Writer 0002");
  EXPECT_EQ(NameOf(d), longName.substr(0, MAX_FILTER_NAME - 1));

  FILTER_INFO info{};
  ASSERT_EQ(b->QueryFilterInfo(&info), S_OK);
  Ptr<IFilterGraph> fg = Query<IFilterGraph>(graph, IID_IFilterGraph);
  EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(fg));
  info.pGraph->Release();

  Ptr<IBaseFilter> found;
  ASSERT_EQ(graph->FindFilterByName(L"Proxy Writer 0001", &found), S_OK);
  EXPECT_EQ(static_cast<IBaseFilter*>(found), static_cast<IBaseFilter*>(b));
  Ptr<IBaseFilter> missing;
  EXPECT_EQ(graph->FindFilterByName(L"Proxy Writer 0003", &missing), VFW_E_NOT_FOUND);

  Ptr<IEnumFilters> e;
  ASSERT_EQ(graph->EnumFilters(&e), S_OK);
  IBaseFilter* all[5] = {};
  ULONG n = 0;
  EXPECT_EQ(e->Next(5, all, &n), S_FALSE);
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(all[0], static_cast<IBaseFilter*>(a));
  EXPECT_EQ(all[3], static_cast<IBaseFilter*>(d));
  for (ULONG i = 0; i < n; ++i) all[i]->Release();
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Skip(3), S_OK);
  EXPECT_EQ(e->Skip(2), S_FALSE);

  // Once removed, the name is free again.
  EXPECT_EQ(graph->RemoveFilter(a), S_OK);
  EXPECT_EQ(graph->RemoveFilter(a), VFW_E_NOT_FOUND);
  Ptr<IBaseFilter> e2 = Make(CreateTestSink);
  EXPECT_EQ(graph->AddFilter(e2, L"Proxy Writer"), S_OK);
}

TEST(DshowGraph, ConnectionsNeedFiltersOfTheGraphAndAStoppedGraph) {
  Ptr<IGraphBuilder> graph = NewGraph();
  Ptr<IBaseFilter> source = Make(CreateTestSource), sink = Make(CreateTestSink), stranger = Make(CreateTestSink);
  ASSERT_EQ(graph->AddFilter(source, L"Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(sink, L"Sink"), S_OK);
  Ptr<IPin> out = Pin(source, L"Out"), in = Pin(sink, L"In"), strangerIn = Pin(stranger, L"In");
  EXPECT_EQ(graph->ConnectDirect(out, strangerIn, nullptr), VFW_E_NOT_IN_GRAPH);
  EXPECT_EQ(graph->ConnectDirect(in, out, nullptr), VFW_E_INVALID_DIRECTION);
  ASSERT_EQ(graph->ConnectDirect(out, in, nullptr), S_OK);

  Ptr<IMediaControl> control = Query<IMediaControl>(graph, IID_IMediaControl);
  ASSERT_EQ(control->Pause(), S_OK);
  EXPECT_EQ(graph->Disconnect(in), VFW_E_NOT_STOPPED);
  EXPECT_EQ(graph->RemoveFilter(sink), VFW_E_NOT_STOPPED);
  ASSERT_EQ(control->Stop(), S_OK);

  // Reconnect keeps the connection's type.
  ASSERT_EQ(graph->Reconnect(out), S_OK);
  Ptr<IPin> peer;
  ASSERT_EQ(out->ConnectedTo(&peer), S_OK);
  EXPECT_EQ(static_cast<IPin*>(peer), static_cast<IPin*>(in));
  peer.Reset();

  // Disconnect through the graph: each side separately.
  EXPECT_EQ(graph->Disconnect(in), S_OK);
  EXPECT_EQ(graph->Disconnect(out), S_OK);
  EXPECT_EQ(graph->Connect(out, in), S_OK);  // direct connection only, no type given

  // Removing a filter breaks its connections on both sides and takes it out of the graph.
  ASSERT_EQ(graph->RemoveFilter(sink), S_OK);
  EXPECT_EQ(out->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(in->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  Ptr<ITestSink> snk = Query<ITestSink>(sink, IID_ITestSink);
  EXPECT_EQ(snk->RaiseEvent(EC_USER, 0, 0), E_NOTIMPL);
}

// ---- State changes -------------------------------------------------------------------------

TEST(DshowGraph, StateChangesGoDownstreamFirst) {
  Ptr<IGraphBuilder> graph = NewGraph();
  // Added sources first, so that the order of addition is not the answer.
  Ptr<IBaseFilter> src = CLoggingFilter::New(L"src", false, true);
  Ptr<IBaseFilter> src2 = CLoggingFilter::New(L"src2", false, true);
  Ptr<IBaseFilter> mid = CLoggingFilter::New(L"mid", true, true);
  Ptr<IBaseFilter> sink = CLoggingFilter::New(L"sink", true, false);
  Ptr<IBaseFilter> sink2 = CLoggingFilter::New(L"sink2", true, false);
  for (auto* f : {src.p, src2.p, mid.p, sink.p, sink2.p}) ASSERT_TRUE(SUCCEEDED(graph->AddFilter(f, nullptr)));
  ASSERT_EQ(graph->ConnectDirect(Pin(src, L"Out"), Pin(mid, L"In"), nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(Pin(mid, L"Out"), Pin(sink, L"In"), nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(Pin(src2, L"Out"), Pin(sink2, L"In"), nullptr), S_OK);
  TakeLog();

  Ptr<IMediaControl> control = Query<IMediaControl>(graph, IID_IMediaControl);
  for (const wchar_t* step : {L"Pause", L"Run", L"Stop"}) {
    std::wstring s = step;
    HRESULT hr = s == L"Pause" ? control->Pause() : s == L"Run" ? control->Run() : control->Stop();
    ASSERT_EQ(hr, S_OK) << s;
    auto log = TakeLog();
    SCOPED_TRACE(step);
    for (const wchar_t* f : {L"src", L"mid", L"sink", L"src2", L"sink2"}) ASSERT_GE(At(log, f + (L"." + s)), 0) << f;
    EXPECT_LT(At(log, L"sink." + s), At(log, L"mid." + s));
    EXPECT_LT(At(log, L"mid." + s), At(log, L"src." + s));
    EXPECT_LT(At(log, L"sink2." + s), At(log, L"src2." + s));
  }

  // Run from stopped pauses every filter first, downstream first too.
  ASSERT_EQ(control->Run(), S_OK);
  auto log = TakeLog();
  EXPECT_LT(At(log, L"sink.Pause"), At(log, L"src.Pause"));
  EXPECT_LT(At(log, L"src.Pause"), At(log, L"sink.Run"));
  OAFilterState state = -1;
  ASSERT_EQ(control->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Running);
  ASSERT_EQ(control->Stop(), S_OK);
}

TEST(DshowGraph, RunStopRunDeliversEveryTime) {
  Ptr<IGraphBuilder> graph = NewGraph();
  Ptr<IBaseFilter> source = Make(CreateTestSource), xform = Make(CreateTestTransform), sink = Make(CreateTestSink);
  ASSERT_EQ(graph->AddFilter(source, L"Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(xform, L"Transform"), S_OK);
  ASSERT_EQ(graph->AddFilter(sink, L"Sink"), S_OK);
  Ptr<ITestSource> src = Query<ITestSource>(source, IID_ITestSource);
  Ptr<ITestSink> snk = Query<ITestSink>(sink, IID_ITestSink);
  ASSERT_EQ(src->Configure(25, 2, 300, 8), S_OK);
  ASSERT_EQ(graph->ConnectDirect(Pin(source, L"Out"), Pin(xform, L"In"), nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(Pin(xform, L"Out"), Pin(sink, L"In"), nullptr), S_OK);
  Ptr<IMediaControl> control = Query<IMediaControl>(graph, IID_IMediaControl);
  Ptr<IMediaEvent> events = Query<IMediaEvent>(graph, IID_IMediaEvent);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(snk->Clear(), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    ASSERT_EQ(control->Stop(), S_OK);
    EXPECT_EQ(snk->ReceivedCount(), 25);
    EXPECT_EQ(snk->EndOfStreamCount(), 1);
  }
}

// ---- Events ----------------------------------------------------------------------------------

struct DshowGraphEvents : ::testing::Test {
  void SetUp() override {
    for (int i = 0; i < 2; ++i) {
      sources[i] = Make(CreateTestSource);
      sinks[i] = Make(CreateTestSink);
      snk[i] = Query<ITestSink>(sinks[i], IID_ITestSink);
      Ptr<ITestSource> src = Query<ITestSource>(sources[i], IID_ITestSource);
      src->Configure(0, 1, 16, 0);
      snk[i]->SetSignalCompletion(FALSE);
      ASSERT_EQ(graph->AddFilter(sources[i], nullptr), S_OK + (i ? VFW_S_DUPLICATE_NAME : 0));
      ASSERT_EQ(graph->AddFilter(sinks[i], nullptr), VFW_S_DUPLICATE_NAME);
      ASSERT_EQ(graph->ConnectDirect(Pin(sources[i], L"Out"), Pin(sinks[i], L"In"), nullptr), S_OK);
    }
    OAEVENT h = 0;
    ASSERT_EQ(events->GetEventHandle(&h), S_OK);
    handle = reinterpret_cast<HANDLE>(h);
    ASSERT_NE(handle, nullptr);
  }
  void TearDown() override { control->Stop(); }
  bool Signalled() { return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0; }

  Ptr<IGraphBuilder> graph = NewGraph();
  Ptr<IMediaControl> control = Query<IMediaControl>(graph, IID_IMediaControl);
  Ptr<IMediaEventEx> events = Query<IMediaEventEx>(graph, IID_IMediaEventEx);
  Ptr<IBaseFilter> sources[2], sinks[2];
  Ptr<ITestSink> snk[2];
  HANDLE handle = nullptr;
};

TEST_F(DshowGraphEvents, HandleIsSignalledWhileEventsAreQueued) {
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  EXPECT_FALSE(Signalled());
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 30), E_ABORT);

  ASSERT_EQ(snk[0]->RaiseEvent(EC_USER + 201, 1234, 5678), S_OK);
  ASSERT_EQ(snk[1]->RaiseEvent(EC_USER + 200, 0, 0), S_OK);
  EXPECT_TRUE(Signalled());
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, 0x80C9);
  EXPECT_EQ(p1, 1234);
  EXPECT_EQ(p2, 5678);
  EXPECT_EQ(events->FreeEventParams(code, p1, p2), S_OK);
  EXPECT_TRUE(Signalled());  // one more is queued
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, 0x80C8);
  EXPECT_FALSE(Signalled());
}

TEST_F(DshowGraphEvents, WaitingReaderGetsALaterEvent) {
  std::thread raiser([&] {
    std::this_thread::sleep_for(50ms);
    snk[0]->RaiseEvent(EC_USER + 7, 7, 0);
  });
  // Like the plug-in's event thread: wait on the handle, then take the event.
  EXPECT_EQ(WaitForSingleObject(handle, 10000), WAIT_OBJECT_0);
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, INFINITE), S_OK);
  EXPECT_EQ(code, EC_USER + 7);
  raiser.join();
}

TEST_F(DshowGraphEvents, CompleteComesOnceEveryRendererHasSentIt) {
  ASSERT_EQ(control->Pause(), S_OK);
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  ASSERT_EQ(snk[0]->RaiseEvent(EC_COMPLETE, S_OK, 0), S_OK);
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
  EXPECT_FALSE(Signalled());
  ASSERT_EQ(snk[0]->RaiseEvent(EC_COMPLETE, S_OK, 0), S_OK);  // the same renderer again counts once
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
  ASSERT_EQ(snk[1]->RaiseEvent(EC_COMPLETE, S_OK, 0), S_OK);
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(p1, S_OK);
  EXPECT_EQ(p2, 0);

  // Without default handling every renderer's EC_COMPLETE reaches the application.
  ASSERT_EQ(control->Stop(), S_OK);
  ASSERT_EQ(events->CancelDefaultHandling(EC_COMPLETE), S_OK);
  ASSERT_EQ(control->Pause(), S_OK);
  ASSERT_EQ(snk[0]->RaiseEvent(EC_COMPLETE, S_OK, 0), S_OK);
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(p2, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(sinks[0])));
  EXPECT_EQ(events->CancelDefaultHandling(EC_PAUSED), E_INVALIDARG);
}

TEST_F(DshowGraphEvents, NoNotifyDropsEvents) {
  ASSERT_EQ(snk[0]->RaiseEvent(EC_USER, 0, 0), S_OK);
  ASSERT_EQ(events->SetNotifyFlags(AM_MEDIAEVENT_NONOTIFY), S_OK);
  EXPECT_FALSE(Signalled());
  ASSERT_EQ(snk[0]->RaiseEvent(EC_USER, 0, 0), S_OK);
  LONG code = 0, flags = 0;
  LONG_PTR p1 = 0, p2 = 0;
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
  EXPECT_EQ(events->GetNotifyFlags(&flags), S_OK);
  EXPECT_EQ(flags, AM_MEDIAEVENT_NONOTIFY);
  ASSERT_EQ(events->SetNotifyFlags(0), S_OK);
  ASSERT_EQ(snk[0]->RaiseEvent(EC_USER, 0, 0), S_OK);
  EXPECT_TRUE(Signalled());
  EXPECT_EQ(events->SetNotifyFlags(2), E_INVALIDARG);
}

TEST_F(DshowGraphEvents, CompletionAfterRealEndOfStream) {
  for (auto& s : snk) s->SetSignalCompletion(TRUE);
  ASSERT_EQ(control->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(snk[0]->EndOfStreamCount(), 1);
  EXPECT_EQ(snk[1]->EndOfStreamCount(), 1);
  EXPECT_EQ(events->WaitForCompletion(0, &code), E_ABORT);
}

// ---- Clock ------------------------------------------------------------------------------------

TEST(DshowClock, GraphGivesEveryFilterOneClock) {
  Ptr<IGraphBuilder> graph = NewGraph();
  Ptr<IBaseFilter> a = Make(CreateTestSource), b = Make(CreateTestSink);
  ASSERT_EQ(graph->AddFilter(a, L"A"), S_OK);
  ASSERT_EQ(graph->AddFilter(b, L"B"), S_OK);
  ASSERT_EQ(graph->SetDefaultSyncSource(), S_OK);
  Ptr<IReferenceClock> ca, cb;
  ASSERT_EQ(a->GetSyncSource(&ca), S_OK);
  ASSERT_EQ(b->GetSyncSource(&cb), S_OK);
  ASSERT_NE(ca.p, nullptr);
  EXPECT_EQ(ca.p, cb.p);
  REFERENCE_TIME t1 = 0, t2 = 0;
  ASSERT_EQ(ca->GetTime(&t1), S_OK);
  std::this_thread::sleep_for(5ms);
  ASSERT_EQ(ca->GetTime(&t2), S_OK);
  EXPECT_GT(t2, t1);
}

TEST(DshowClock, AdvisesSignalEventsAndSemaphores) {
  Ptr<IReferenceClock> clock;
  ASSERT_EQ(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                             reinterpret_cast<void**>(&clock)),
            S_OK);
  REFERENCE_TIME now = 0;
  ASSERT_EQ(clock->GetTime(&now), S_OK);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE sem = CreateSemaphoreW(nullptr, 0, 100, nullptr);
  DWORD_PTR once = 0, periodic = 0, never = 0;
  ASSERT_EQ(clock->AdviseTime(now, 20 * 10000, event, &once), S_OK);  // 20 ms from now
  ASSERT_EQ(clock->AdvisePeriodic(now + 10000, 10 * 10000, sem, &periodic), S_OK);
  ASSERT_EQ(clock->AdviseTime(now, 3600LL * 10000000, event, &never), S_OK);
  EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(sem, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(sem, 10000), WAIT_OBJECT_0);  // periodic: again
  EXPECT_EQ(clock->Unadvise(periodic), S_OK);
  EXPECT_EQ(clock->Unadvise(periodic), S_FALSE);
  EXPECT_EQ(clock->Unadvise(never), S_OK);
  EXPECT_EQ(clock->Unadvise(once), S_FALSE);  // a one-shot advise is gone once it fired
  EXPECT_EQ(clock->AdvisePeriodic(now, 0, sem, &periodic), E_INVALIDARG);
  clock.Reset();
  CloseHandle(event);
  CloseHandle(sem);
}

// ---- Tear-down ----------------------------------------------------------------------------------

TEST(DshowGraph, ReleasingARunningGraphStopsAndFreesEverything) {
  const LONG before = CBaseObject::ObjectsActive();
  {
    Ptr<IGraphBuilder> graph = NewGraph();
    Ptr<IBaseFilter> source = Make(CreateTestSource), xform = Make(CreateTestTransform), sink = Make(CreateTestSink);
    Ptr<ITestSource> src = Query<ITestSource>(source, IID_ITestSource);
    Ptr<ITestSink> snk = Query<ITestSink>(sink, IID_ITestSink);
    ASSERT_EQ(src->Configure(1000000, 2, 64, 8), S_OK);  // still delivering at the end
    ASSERT_EQ(snk->SetHoldSamples(TRUE), S_OK);           // and holding buffers
    ASSERT_EQ(graph->AddFilter(source, L"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(xform, L"Transform"), S_OK);
    ASSERT_EQ(graph->AddFilter(sink, L"Sink"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(Pin(source, L"Out"), Pin(xform, L"In"), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(Pin(xform, L"Out"), Pin(sink, L"In"), nullptr), S_OK);
    Ptr<IMediaControl> control = Query<IMediaControl>(graph, IID_IMediaControl);
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_TRUE(WaitFor([&] { return snk->ReceivedCount() >= 2; }));
    // The application lets go of everything, the graph last, while it runs.
  }
  EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

}  // namespace
