// Filter and pin base classes without a graph: connection and type agreement,
// allocator negotiation, commit and decommit with the filter state, the
// transform filter's per-sample path, flushing, end of stream, the output
// queue, pin enumeration and events outside a graph.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "testfilters.h"
#include "testhelpers.h"

namespace {

using namespace std::chrono_literals;

using namespace dshowtest;

// ---- Connection -------------------------------------------------------------------------

struct DshowPins : ::testing::Test {
  // Each test gets a fresh source and sink. The members are initialised in declaration order, so
  // `source` and `sink` must stay above the `Query` and `Pin` lines that read them.
  Ptr<IBaseFilter> source = Make(CreateTestSource);
  Ptr<IBaseFilter> sink = Make(CreateTestSink);
  Ptr<ITestSource> src = Query<ITestSource>(source, IID_ITestSource);
  Ptr<ITestSink> snk = Query<ITestSink>(sink, IID_ITestSink);
  Ptr<IPin> out = Pin(source, L"Out");
  Ptr<IPin> in = Pin(sink, L"In");

  // Both filters are stopped before any pin is disconnected, because a connected pin refuses to
  // disconnect while its filter is not stopped. Both ends are disconnected because freeing one
  // side leaves the other connected. Results are ignored because a test may have left the pins
  // unconnected.
  void TearDown() override {
    sink->Stop();
    source->Stop();
    in->Disconnect();
    out->Disconnect();
  }
};

TEST_F(DshowPins, AgreesTheTypeAndNegotiatesTheAllocator) {
  // The first argument is the number of samples to deliver, so with 0 a run sends only end of
  // stream. The other three ask for 4 buffers of 1000 bytes with a prefix of 8.
  ASSERT_EQ(src->Configure(0, 4, 1000, 8), S_OK);
  // The fields are cBuffers, cbBuffer, cbAlign and cbPrefix in that order, so the sink asks only
  // for an alignment of 64 and leaves the rest to the output pin.
  ALLOCATOR_PROPERTIES needs{0, 0, 64, 0};
  ASSERT_EQ(snk->SetRequirements(&needs), S_OK);
  ASSERT_EQ(out->Connect(in, nullptr), S_OK);

  // The output pin asked the input pin's allocator for 4 x 1000 with a prefix
  // of 8 and the input's alignment of 64; 8 + 1000 rounds up to 1024.
  ALLOCATOR_PROPERTIES granted{};
  ASSERT_EQ(src->GetGranted(&granted), S_OK);
  EXPECT_EQ(granted.cBuffers, 4);
  // The prefix counts inside the aligned block: 1024 minus the prefix of 8 leaves 1016 usable
  // bytes.
  EXPECT_EQ(granted.cbBuffer, 1016);
  EXPECT_EQ(granted.cbAlign, 64);
  EXPECT_EQ(granted.cbPrefix, 8);
  Ptr<IMemAllocator> notified;
  BOOL readOnly = TRUE;
  // `readOnly` starts as TRUE, so FALSE proves the output pin passed a writable allocator through
  // NotifyAllocator.
  ASSERT_EQ(snk->GetNotifiedAllocator(&notified, &readOnly), S_OK);
  EXPECT_FALSE(readOnly);
  ALLOCATOR_PROPERTIES now{};
  ASSERT_EQ(notified->GetProperties(&now), S_OK);
  // The notified allocator reports exactly what the source was granted, so it is the allocator the
  // negotiation set up.
  EXPECT_EQ(std::memcmp(&now, &granted, sizeof(now)), 0);

  // Both ends report the connection and its type.
  Ptr<IPin> peer;
  ASSERT_EQ(in->ConnectedTo(&peer), S_OK);
  // Both sides are compared as raw IPin pointers, so the peer is the same object as the output
  // pin.
  EXPECT_EQ(static_cast<IPin*>(peer), static_cast<IPin*>(out));
  CMediaType a, b;
  ASSERT_EQ(out->ConnectionMediaType(&a), S_OK);
  ASSERT_EQ(in->ConnectionMediaType(&b), S_OK);
  EXPECT_TRUE(a == b);
  EXPECT_EQ(*a.Subtype(), MEDIASUBTYPE_VlxTest);
  // A pin that is already connected refuses a second Connect even to the same peer.
  EXPECT_EQ(out->Connect(in, nullptr), VFW_E_ALREADY_CONNECTED);

  // Disconnecting one side leaves the other as it was.
  EXPECT_EQ(in->Disconnect(), S_OK);
  // A second Disconnect finds nothing to undo and returns S_FALSE rather than an error.
  EXPECT_EQ(in->Disconnect(), S_FALSE);
  AM_MEDIA_TYPE none;
  EXPECT_EQ(in->ConnectionMediaType(&none), VFW_E_NOT_CONNECTED);
  // Even on failure the pin leaves a null format pointer in the otherwise uninitialised type.
  EXPECT_EQ(none.pbFormat, nullptr);
  EXPECT_EQ(out->Disconnect(), S_OK);
}

TEST_F(DshowPins, RefusedConnectionsLeaveBothPinsFree) {
  Ptr<IBaseFilter> other = Make(CreateTestSource);
  Ptr<IPin> otherOut = Pin(other, L"Out");
  // Two output pins are refused on direction before any media type is tried.
  EXPECT_EQ(out->Connect(otherOut, nullptr), VFW_E_INVALID_DIRECTION);

  CMediaType audio(&MEDIATYPE_Audio);  // partial: no type of either pin matches
  // The two refusals give distinct codes, which tell whether the types were filtered or a full
  // type was rejected.
  EXPECT_EQ(out->Connect(in, &audio), VFW_E_NO_ACCEPTABLE_TYPES);
  audio.SetSubtype(&MEDIASUBTYPE_PCM);
  audio.SetFormatType(&FORMAT_WaveFormatEx);  // fully specified: tried as it is
  EXPECT_EQ(out->Connect(in, &audio), VFW_E_TYPE_NOT_ACCEPTED);

  ASSERT_EQ(src->Configure(0, -1, 1000, 8), S_OK);  // the allocator refuses these
  EXPECT_TRUE(FAILED(out->Connect(in, nullptr)));
  Ptr<IPin> peer;
  // A failure after the type was agreed undoes the connection on both ends.
  EXPECT_EQ(out->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(in->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);

  ASSERT_EQ(src->Configure(0, 2, 100, 0), S_OK);
  // After a refused attempt, a valid configuration connects the same pins.
  EXPECT_EQ(out->Connect(in, nullptr), S_OK);  // and the pins still work
}

TEST_F(DshowPins, ActiveCommitsAndInactiveDecommitsAcrossRunStopRun) {
  ASSERT_EQ(src->Configure(0, 2, 100, 0), S_OK);
  ASSERT_EQ(out->Connect(in, nullptr), S_OK);
  Ptr<IMemAllocator> allocator;
  ASSERT_EQ(snk->GetNotifiedAllocator(&allocator, nullptr), S_OK);
  IMediaSample* s = nullptr;
  // Before the first run the allocator is not committed, so a non-waiting GetBuffer fails at once
  // instead of blocking.
  EXPECT_EQ(allocator->GetBuffer(&s, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_NOT_COMMITTED);
  for (int round = 0; round < 2; ++round) {
    // The sink runs before the source so it is ready when delivery starts.
    ASSERT_EQ(sink->Run(0), S_OK);
    ASSERT_EQ(source->Run(0), S_OK);
    ASSERT_EQ(allocator->GetBuffer(&s, nullptr, nullptr, AM_GBF_NOWAIT), S_OK) << round;
    s->Release();
    // The source delivers 0 samples, so the run ends after end of stream. The wait is at most
    // 10000 ms.
    ASSERT_EQ(src->WaitForRunEnd(10000), S_OK);
    EXPECT_EQ(sink->Stop(), S_OK);
    EXPECT_EQ(source->Stop(), S_OK);
    // Stopping decommits the allocator again, and a second round proves that it recommits.
    EXPECT_EQ(allocator->GetBuffer(&s, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_NOT_COMMITTED) << round;
  }
  // One end of stream is counted per run: two rounds give 2.
  EXPECT_EQ(snk->EndOfStreamCount(), 2);
}

TEST_F(DshowPins, ConnectedPinsRefuseChangesWhileRunning) {
  ASSERT_EQ(src->Configure(0, 2, 100, 0), S_OK);
  ASSERT_EQ(out->Connect(in, nullptr), S_OK);
  // Paused is already not stopped, which is enough for the input pin to refuse Disconnect.
  ASSERT_EQ(sink->Pause(), S_OK);
  EXPECT_EQ(in->Disconnect(), VFW_E_NOT_STOPPED);
  ASSERT_EQ(sink->Stop(), S_OK);
}

TEST_F(DshowPins, SampleWithRefusedTypeEndsTheStream) {
  ASSERT_EQ(src->Configure(0, 2, 100, 0), S_OK);
  ASSERT_EQ(out->Connect(in, nullptr), S_OK);
  ASSERT_EQ(sink->Pause(), S_OK);
  Ptr<IMemAllocator> allocator;
  ASSERT_EQ(snk->GetNotifiedAllocator(&allocator, nullptr), S_OK);
  // The allocator is committed by hand so a buffer can be taken without running the source.
  ASSERT_EQ(allocator->Commit(), S_OK);
  Ptr<IMediaSample> sample;
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  CMediaType audio(&MEDIATYPE_Audio);
  // The sample carries a type change to audio, which the sink's input pin refuses.
  sample->SetMediaType(&audio);
  Ptr<IMemInputPin> input = Query<IMemInputPin>(in, IID_IMemInputPin);
  // The sink signals end of stream itself and counts nothing as received.
  EXPECT_EQ(input->Receive(sample), VFW_E_INVALIDMEDIATYPE);
  EXPECT_EQ(snk->EndOfStreamCount(), 1);
  EXPECT_EQ(snk->ReceivedCount(), 0);
  // The pin refuses further samples until it is stopped or flushed.
  sample->SetMediaType(nullptr);
  // Clearing the type does not help, because the refusal leaves the pin in an error state.
  EXPECT_EQ(input->Receive(sample), VFW_E_RUNTIME_ERROR);
}

TEST(DshowEvents, NotifyEventFailsOutsideAGraph) {
  Ptr<IBaseFilter> sink = Make(CreateTestSink);
  Ptr<ITestSink> snk = Query<ITestSink>(sink, IID_ITestSink);
  // Outside a graph there is no sink for events, so raising one fails with E_NOTIMPL.
  EXPECT_EQ(snk->RaiseEvent(EC_USER + 1, 1, 2), E_NOTIMPL);
  FILTER_INFO info{};
  ASSERT_EQ(sink->QueryFilterInfo(&info), S_OK);
  // A filter never added to a graph reports no graph and an empty name.
  EXPECT_EQ(info.pGraph, nullptr);
  EXPECT_STREQ(info.achName, L"");
}

// ---- Transform ----------------------------------------------------------------------------

struct DshowTransform : ::testing::Test {
  // The same declaration-order rule holds here: the filters come first, then the interfaces and
  // pins taken from them.
  Ptr<IBaseFilter> source = Make(CreateTestSource);
  Ptr<IBaseFilter> xform = Make(CreateTestTransform);
  Ptr<IBaseFilter> sink = Make(CreateTestSink);
  Ptr<ITestSource> src = Query<ITestSource>(source, IID_ITestSource);
  Ptr<ITestTransform> tf = Query<ITestTransform>(xform, IID_ITestTransform);
  Ptr<ITestSink> snk = Query<ITestSink>(sink, IID_ITestSink);
  Ptr<IPin> srcOut = Pin(source, L"Out");
  Ptr<IPin> xIn = Pin(xform, L"In");
  Ptr<IPin> xOut = Pin(xform, L"Out");
  Ptr<IPin> sinkIn = Pin(sink, L"In");

  // Source to transform comes first, because the transform's output cannot connect before its
  // input is.
  void Connect() {
    ASSERT_EQ(srcOut->Connect(xIn, nullptr), S_OK);
    ASSERT_EQ(xOut->Connect(sinkIn, nullptr), S_OK);
  }
  // Downstream first, as the graph does.
  void RunAll() {
    ASSERT_EQ(sink->Run(0), S_OK);
    ASSERT_EQ(xform->Run(0), S_OK);
    ASSERT_EQ(source->Run(0), S_OK);
  }
  // Results are ignored because TearDown calls this again after tests that have already stopped.
  void StopAll() {
    sink->Stop();
    xform->Stop();
    source->Stop();
  }
  void TearDown() override {
    StopAll();
    for (IPin* p : {static_cast<IPin*>(srcOut), static_cast<IPin*>(xIn), static_cast<IPin*>(xOut),
                    static_cast<IPin*>(sinkIn)})
      p->Disconnect();
  }
};

// A pin's name and id differ, and FindPin looks up the id, so searching by the name fails.
TEST_F(DshowTransform, PinsHaveTheirNamesAndIds) {
  PIN_INFO info{};
  ASSERT_EQ(xIn->QueryPinInfo(&info), S_OK);
  EXPECT_STREQ(info.achName, L"XForm In");
  EXPECT_EQ(info.dir, PINDIR_INPUT);
  // QueryPinInfo hands back a reference to the filter that the caller must release.
  info.pFilter->Release();
  ASSERT_EQ(xOut->QueryPinInfo(&info), S_OK);
  EXPECT_STREQ(info.achName, L"XForm Out");
  info.pFilter->Release();
  LPWSTR id = nullptr;
  ASSERT_EQ(xOut->QueryId(&id), S_OK);
  EXPECT_STREQ(id, L"Out");
  // The id is allocated for the caller, who frees it with CoTaskMemFree.
  CoTaskMemFree(id);
  Ptr<IPin> none;
  EXPECT_EQ(xform->FindPin(L"XForm In", &none), VFW_E_NOT_FOUND);
  // FindPin leaves its out-pointer null when it fails.
  EXPECT_EQ(static_cast<IPin*>(none), nullptr);
}

TEST_F(DshowTransform, OutputWaitsForTheInput) {
  // With its input unconnected, the transform's output offers no types and refuses to connect.
  EXPECT_EQ(xOut->Connect(sinkIn, nullptr), E_UNEXPECTED);
  Ptr<IEnumMediaTypes> types;
  ASSERT_EQ(xOut->EnumMediaTypes(&types), S_OK);
  AM_MEDIA_TYPE* mt = nullptr;
  ULONG got = 0;
  EXPECT_EQ(types->Next(1, &mt, &got), S_FALSE);
  EXPECT_EQ(got, 0u);
  // The pins connect once the input side comes first, so the refusal left nothing behind.
  Connect();
}

TEST_F(DshowTransform, OutputSamplesCarryTheInputProperties) {
  // 12 samples of 500 bytes go in through 3 buffers. The transform writes each into one of 2
  // output buffers of 600 bytes with the same prefix of 8.
  ASSERT_EQ(src->Configure(12, 3, 500, 8), S_OK);
  ASSERT_EQ(tf->ConfigureOutput(2, 600, 8), S_OK);
  Connect();
  RunAll();
  ASSERT_EQ(src->WaitForRunEnd(10000), S_OK);
  StopAll();
  LONG delivered = 0;
  HRESULT last = E_FAIL;
  BOOL eos = FALSE;
  // This reports how many samples were delivered, the last Receive result and whether end of
  // stream was sent.
  ASSERT_EQ(src->GetProgress(&delivered, &last, &eos), S_OK);
  EXPECT_EQ(delivered, 12);
  EXPECT_EQ(last, S_OK);
  EXPECT_TRUE(eos);
  // Times, media times, sync point, preroll, discontinuity and type-specific
  // flags all made it through InitializeOutputSample; the data and the prefix
  // through Transform.
  ExpectPattern(snk, 12, 500, true);
  EXPECT_EQ(snk->EndOfStreamCount(), 1);
  LONG started = 0, stopped = 0;
  // Streaming started and stopped once for the single run. The third count is not wanted.
  ASSERT_EQ(tf->GetCounts(&started, &stopped, nullptr), S_OK);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(stopped, 1);
}

TEST_F(DshowTransform, SkippedSampleMakesTheNextADiscontinuity) {
  ASSERT_EQ(src->Configure(9, 3, 100, 0), S_OK);
  ASSERT_EQ(tf->ConfigureOutput(2, 200, 0), S_OK);
  // The 9 inputs carry media times 0 to 8, so 6 outputs remain: 0, 1, 3, 4, 6 and 7.
  ASSERT_EQ(tf->SkipEvery(3), S_OK);  // inputs 2, 5 and 8 are dropped
  Connect();
  RunAll();
  ASSERT_EQ(src->WaitForRunEnd(10000), S_OK);
  StopAll();
  ASSERT_EQ(snk->ReceivedCount(), 6);
  const LONG expectedMedia[] = {0, 1, 3, 4, 6, 7};
  // Media 3 and 6 each follow a dropped input and carry the flag. The flag on media 1 does not
  // follow a drop.
  const bool expectedDisc[] = {false, true, true, false, true, false};
  for (LONG k = 0; k < 6; ++k) {
    TestSampleRecord r{};
    ASSERT_EQ(snk->GetRecord(k, &r), S_OK);
    EXPECT_EQ(r.mediaStart, expectedMedia[k]);
    EXPECT_EQ(r.discontinuity != FALSE, expectedDisc[k]) << k;
  }
}

TEST_F(DshowTransform, FlushReachesTheSinkAndEndsThere) {
  ASSERT_EQ(src->Configure(0, 2, 100, 0), S_OK);
  Connect();
  RunAll();
  ASSERT_EQ(src->WaitForRunEnd(10000), S_OK);
  EXPECT_EQ(snk->EndOfStreamCount(), 1);  // end of stream went through the transform

  Ptr<IMemAllocator> allocator;
  ASSERT_EQ(snk->GetNotifiedAllocator(&allocator, nullptr), S_OK);
  Ptr<IMediaSample> sample;
  // The filters are still running, so the allocator is committed and a non-waiting GetBuffer
  // succeeds.
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
  LONGLONG a = 0, b = 1;
  sample->SetMediaTime(&a, &b);
  sample->SetActualDataLength(0);
  Ptr<IMemInputPin> input = Query<IMemInputPin>(sinkIn, IID_IMemInputPin);

  // BeginFlush on the transform's input reaches the sink's input. There both a sample and end of
  // stream are refused with S_FALSE.
  ASSERT_EQ(xIn->BeginFlush(), S_OK);
  EXPECT_EQ(input->Receive(sample), S_FALSE);
  EXPECT_EQ(sinkIn->EndOfStream(), S_FALSE);
  ASSERT_EQ(xIn->EndFlush(), S_OK);
  EXPECT_EQ(input->Receive(sample), S_OK);
  // The zero-sample run and the flushed sample added nothing, so only the sample after EndFlush
  // counts.
  EXPECT_EQ(snk->ReceivedCount(), 1);
}

TEST_F(DshowTransform, ReceiveCanBlockFollowsDownstream) {
  Connect();
  Ptr<IMemInputPin> input = Query<IMemInputPin>(xIn, IID_IMemInputPin);
  // The transform answers with what the pin downstream of it reports.
  EXPECT_EQ(input->ReceiveCanBlock(), S_FALSE);  // the test sink never blocks
  Ptr<IMemInputPin> last = Query<IMemInputPin>(sinkIn, IID_IMemInputPin);
  EXPECT_EQ(last->ReceiveCanBlock(), S_FALSE);
}

// ---- Output queue ----------------------------------------------------------------------------

struct DshowOutputQueue : DshowPins {
  void SetUp() override {
    // The queue tests use 4 buffers of 64 bytes, committed directly, with both filters stopped.
    ASSERT_EQ(src->Configure(0, 4, 64, 0), S_OK);
    ASSERT_EQ(out->Connect(in, nullptr), S_OK);
    ASSERT_EQ(snk->GetNotifiedAllocator(&allocator, nullptr), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
  }
  // The returned reference passes to the queue's Receive. ExpectAllReturned later checks that
  // every such sample was released.
  IMediaSample* Sample(LONG i) {
    IMediaSample* s = nullptr;
    EXPECT_EQ(allocator->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    BYTE* p = nullptr;
    s->GetPointer(&p);
    LONG length = testpattern::Length(i, 64);
    for (LONG k = 0; k < length; ++k) p[k] = testpattern::DataByte(i, k);
    s->SetActualDataLength(length);
    LONGLONG a = i, b = i + 1;
    s->SetMediaTime(&a, &b);
    return s;
  }
  // All buffers are back once nothing holds a sample.
  void ExpectAllReturned() {
    // Taking all 4 buffers without waiting succeeds only if none is still held. They are then
    // released again.
    IMediaSample* s[4] = {};
    for (auto& one : s) EXPECT_EQ(allocator->GetBuffer(&one, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    for (auto* one : s)
      if (one) one->Release();
  }
  Ptr<IMemAllocator> allocator;
};

TEST_F(DshowOutputQueue, ThreadedQueueDeliversInOrderThenEndOfStream) {
  ASSERT_EQ(sink->Pause(), S_OK);
  HRESULT hr = S_OK;
  {
    // The arguments are not automatic, queued, so delivery runs on the queue's own thread whatever
    // the pin reports.
    COutputQueue queue(in, &hr, FALSE, TRUE);
    ASSERT_EQ(hr, S_OK);
    EXPECT_TRUE(queue.IsQueued());
    // GetBuffer in Sample waits, so 20 samples pass through 4 buffers as the thread delivers and
    // releases them.
    for (LONG i = 0; i < 20; ++i) EXPECT_EQ(queue.Receive(Sample(i)), S_OK);  // 4 buffers: recycled on the way
    queue.EOS();
    ASSERT_TRUE(WaitFor([&] { return snk->EndOfStreamCount() == 1; }));
    // The test waits until the thread is idle before the queue is destroyed at the end of the
    // scope.
    EXPECT_TRUE(WaitFor([&] { return queue.IsIdle() != FALSE; }));
  }
  ASSERT_EQ(snk->ReceivedCount(), 20);
  for (LONG i = 0; i < 20; ++i) {
    TestSampleRecord r{};
    snk->GetRecord(i, &r);
    EXPECT_EQ(r.mediaStart, i);
    EXPECT_TRUE(r.dataMatches);
  }
  ExpectAllReturned();
}

TEST_F(DshowOutputQueue, AutoModeDeliversDirectlyToAPinThatCannotBlock) {
  ASSERT_EQ(sink->Pause(), S_OK);
  HRESULT hr = S_OK;
  // By default the queue chooses for itself. The sink's pin reports that it cannot block, so no
  // thread is used.
  COutputQueue queue(in, &hr);
  ASSERT_EQ(hr, S_OK);
  EXPECT_FALSE(queue.IsQueued());
  EXPECT_EQ(queue.Receive(Sample(0)), S_OK);
  EXPECT_EQ(snk->ReceivedCount(), 1);  // delivered before Receive returned
  queue.NewSegment(0, 100, 1.0);
  queue.EOS();
  // End of stream is also passed on directly, before EOS returns.
  EXPECT_EQ(snk->EndOfStreamCount(), 1);
  ExpectAllReturned();
}

TEST_F(DshowOutputQueue, FailedDeliveryIsReportedUntilEndFlush) {
  HRESULT hr = S_OK;
  COutputQueue queue(in, &hr, FALSE, FALSE);  // direct
  ASSERT_EQ(hr, S_OK);
  // The sink is stopped: the delivery fails and the queue remembers it.
  EXPECT_EQ(queue.Receive(Sample(0)), VFW_E_WRONG_STATE);
  ASSERT_EQ(sink->Pause(), S_OK);
  // The remembered failure refuses this sample even though the sink is now paused.
  EXPECT_EQ(queue.Receive(Sample(1)), VFW_E_WRONG_STATE);  // refused without delivery
  EXPECT_EQ(snk->ReceivedCount(), 0);
  // Flushing clears the remembered failure.
  queue.BeginFlush();
  queue.EndFlush();
  EXPECT_EQ(queue.Receive(Sample(2)), S_OK);
  EXPECT_EQ(snk->ReceivedCount(), 1);
  ExpectAllReturned();
}

TEST_F(DshowOutputQueue, DestroyingTheQueueReleasesWhatItHolds) {
  // Nothing is delivered to a stopped sink by a queue that is torn down at once;
  // every sample still returns to the allocator.
  HRESULT hr = S_OK;
  {
    // Two samples never fill an exact batch of 3, so both are still held when the queue is
    // destroyed.
    COutputQueue queue(in, &hr, FALSE, TRUE, 3, TRUE);  // exact batches of 3
    ASSERT_EQ(hr, S_OK);
    queue.Receive(Sample(0));
    queue.Receive(Sample(1));
  }
  ExpectAllReturned();
}

// ---- Pin enumeration and CSource ------------------------------------------------------------

class CTwoPinSource : public CSource {
 public:
  // The filter has no pins until Create or a test adds them.
  CTwoPinSource() : CSource(L"CTwoPinSource", nullptr, GUID_NULL) {}
  class Out : public CBaseOutputPin {
   public:
    // Every pin gets the same first argument, so only `name` tells them apart.
    Out(CSource* f, const wchar_t* name, HRESULT* phr) : CBaseOutputPin(L"Out", f, f->pStateLock(), phr, name) {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return S_OK; }
  };
  // AddPin's result is not checked, and a failure in the pin constructor reaches the caller only
  // through `phr`.
  static CUnknown* Create(IUnknown*, HRESULT* phr) {
    auto* f = new CTwoPinSource;
    f->AddPin(new Out(f, L"Video", phr));
    return f;
  }
};

TEST(DshowEnumPins, EnumeratorsNoticeAddedPins) {
  Ptr<IBaseFilter> f = Make(CTwoPinSource::Create);
  Ptr<IEnumPins> pins;
  ASSERT_EQ(f->EnumPins(&pins), S_OK);
  IPin* got[3] = {};
  ULONG n = 0;
  // Asking for 3 with one pin present returns S_FALSE and a count of 1.
  ASSERT_EQ(pins->Next(3, got, &n), S_FALSE);
  ASSERT_EQ(n, 1u);
  got[0]->Release();

  // The cast goes through CBaseFilter to reach the concrete type behind the interface pointer.
  auto* source = static_cast<CTwoPinSource*>(static_cast<CBaseFilter*>(f.p));
  HRESULT hr = S_OK;
  ASSERT_EQ(source->AddPin(new CTwoPinSource::Out(source, L"Thumbnail", &hr)), S_OK);
  // Adding a pin invalidates the enumerator until it is Reset.
  EXPECT_EQ(pins->Next(1, got, &n), VFW_E_ENUM_OUT_OF_SYNC);
  ASSERT_EQ(pins->Reset(), S_OK);
  ASSERT_EQ(pins->Next(3, got, &n), S_FALSE);
  ASSERT_EQ(n, 2u);
  PIN_INFO info{};
  got[1]->QueryPinInfo(&info);
  EXPECT_STREQ(info.achName, L"Thumbnail");
  info.pFilter->Release();
  // The added pin comes second, at index 1.
  EXPECT_EQ(source->FindPinNumber(got[1]), 1);
  got[0]->Release();
  got[1]->Release();
  Ptr<IPin> thumb;
  EXPECT_EQ(f->FindPin(L"Thumbnail", &thumb), S_OK);
  // Indices outside 0 to 1 give null.
  EXPECT_EQ(source->GetPin(2), nullptr);
  EXPECT_EQ(source->GetPin(-1), nullptr);
}

}  // namespace
