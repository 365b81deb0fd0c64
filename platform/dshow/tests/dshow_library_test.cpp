// The whole road with filters from a registered library: a source, a
// transform and a sink created by class id, connected as the system's graph
// owners connect them, run twice, stopped and dismantled, after which nothing
// of the graph or the library is left.
#include <gtest/gtest.h>

#include "testhelpers.h"
#include "vlxtest/com.h"
#include "win/kernel.h"
#include "win/text.h"

namespace {

using namespace dshowtest;

Ptr<IBaseFilter> Load(IGraphBuilder* graph, REFCLSID clsid, const wchar_t* name) {
  Ptr<IBaseFilter> f;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&f)),
            S_OK)
      << vlx::text::ToUtf8(vlx::com::LastActivationError());
  if (f) {
    EXPECT_EQ(graph->AddFilter(f, name), S_OK);
  }
  return f;
}

bool IsFreeOutputPin(IPin* pin) {
  PIN_DIRECTION dir;
  if (FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) return false;
  IPin* peer = nullptr;
  if (pin->ConnectedTo(&peer) == S_OK) {
    peer->Release();
    return false;
  }
  return true;
}

// Every free output pin of source to the first input pin of destination that accepts it.
HRESULT ConnectFilters(IGraphBuilder* graph, IBaseFilter* source, IBaseFilter* destination) {
  Ptr<IEnumPins> outs;
  HRESULT hr = source->EnumPins(&outs);
  if (FAILED(hr)) return hr;
  bool connected = false;
  IPin* out = nullptr;
  while (outs->Next(1, &out, nullptr) == S_OK) {
    Ptr<IPin> o(out);
    if (!IsFreeOutputPin(o)) continue;
    Ptr<IEnumPins> ins;
    destination->EnumPins(&ins);
    IPin* in = nullptr;
    while (ins->Next(1, &in, nullptr) == S_OK) {
      Ptr<IPin> i(in);
      if (SUCCEEDED(graph->ConnectDirect(o, i, nullptr))) {
        connected = true;
        break;
      }
    }
  }
  return connected ? S_OK : VFW_E_CANNOT_CONNECT;
}

// Disconnects every connected input pin of a filter (peer first), through the graph.
void DisconnectInputPins(IGraphBuilder* graph, IBaseFilter* filter) {
  Ptr<IEnumPins> pins;
  filter->EnumPins(&pins);
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    Ptr<IPin> p(pin);
    PIN_DIRECTION dir;
    p->QueryDirection(&dir);
    Ptr<IPin> peer;
    if (dir != PINDIR_INPUT || p->ConnectedTo(&peer) != S_OK) continue;
    EXPECT_EQ(graph->Disconnect(peer), S_OK);
    EXPECT_EQ(graph->Disconnect(p), S_OK);
  }
}

// As a graph owner's event thread does: wait on the handle, take events until EC_COMPLETE.
bool WaitForComplete(IMediaEvent* events, HANDLE handle) {
  for (;;) {
    if (WaitForSingleObject(handle, 10000) != WAIT_OBJECT_0) return false;
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    if (events->GetEvent(&code, &p1, &p2, 0) != S_OK) continue;
    events->FreeEventParams(code, p1, p2);
    if (code == EC_COMPLETE) return p1 == S_OK;
  }
}

TEST(DshowLibrary, SourceTransformSinkGraphByClassId) {
  ASSERT_EQ(vlxtest::RegisterComLibrary(VLX_COMLIB_VLX_TEST_DSHOWLIB), S_OK);
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  const LONG objectsBefore = CBaseObject::ObjectsActive();

  // The library's filters are registered with their set-up data.
  bool listed = false;
  for (const auto& f : vlx::com::ListRegisteredFilters()) {
    if (f.clsid != CLSID_VlxTestTransform) continue;
    listed = true;
    EXPECT_EQ(f.name, L"Vlx Test Transform");
    EXPECT_EQ(f.merit, MERIT_DO_NOT_USE);
    EXPECT_EQ(f.pins.size(), 2u);
  }
  EXPECT_TRUE(listed);

  {
    Ptr<IGraphBuilder> graph;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&graph)),
              S_OK);
    Ptr<IMediaControl> control = Query<IMediaControl>(graph, IID_IMediaControl);
    Ptr<IMediaEventEx> events = Query<IMediaEventEx>(graph, IID_IMediaEventEx);
    OAEVENT h = 0;
    ASSERT_EQ(events->GetEventHandle(&h), S_OK);

    Ptr<IBaseFilter> source = Load(graph, CLSID_VlxTestSource, L"Test Source");
    Ptr<IBaseFilter> xform = Load(graph, CLSID_VlxTestTransform, L"Test Transform");
    Ptr<IBaseFilter> sink = Load(graph, CLSID_VlxTestSink, L"Test Sink");
    ASSERT_TRUE(source && xform && sink);
    Ptr<ITestSource> src = Query<ITestSource>(source, IID_ITestSource);
    Ptr<ITestTransform> tf = Query<ITestTransform>(xform, IID_ITestTransform);
    Ptr<ITestSink> snk = Query<ITestSink>(sink, IID_ITestSink);
    ASSERT_EQ(src->Configure(40, 6, 4096, 8), S_OK);
    ASSERT_EQ(tf->ConfigureOutput(3, 4096, 8), S_OK);

    ASSERT_EQ(ConnectFilters(graph, source, xform), S_OK);
    ASSERT_EQ(ConnectFilters(graph, xform, sink), S_OK);
    ALLOCATOR_PROPERTIES granted{};
    ASSERT_EQ(src->GetGranted(&granted), S_OK);
    EXPECT_EQ(granted.cBuffers, 6);
    EXPECT_EQ(granted.cbBuffer, 4096);
    EXPECT_EQ(granted.cbPrefix, 8);

    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      ASSERT_EQ(snk->Clear(), S_OK);
      ASSERT_EQ(control->Run(), S_OK);
      ASSERT_TRUE(WaitForComplete(events, reinterpret_cast<HANDLE>(h)));
      ASSERT_EQ(control->Stop(), S_OK);
      ExpectPattern(snk, 40, 4096, true);
      EXPECT_EQ(snk->EndOfStreamCount(), 1);
    }

    // Dismantled as the graph owners do: inputs disconnected, filters removed.
    for (IBaseFilter* f : {sink.p, xform.p, source.p}) {
      DisconnectInputPins(graph, f);
      EXPECT_EQ(graph->RemoveFilter(f), S_OK);
    }
  }
  EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore);
  CoFreeUnusedLibrariesEx(0, 0);  // unused now: unloaded without the usual delay
  EXPECT_EQ(vlx::com::LoadedLibraryCount(), 0u);
  CoUninitialize();
}

}  // namespace
