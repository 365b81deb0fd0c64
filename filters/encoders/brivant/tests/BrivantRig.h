// Test rig for the AAC encoder filter built in process with a recording
// stand-in encoder: PCM test source -> filter -> recording sink in a graph,
// plus helpers that turn the delivered samples back into the PCM time line
// the encoder saw.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "BrivantFilter.h"
#include "BrivantPins.h"
#include "FakeAacEncoder.h"
#include "PcmTestSource.h"
#include "RecordingSink.h"
#include "SourceTestSupport.h"
#include "vlxtest/registry.h"
#include "win/registry.h"

namespace brivanttest {

using sourcetest::Ptr;
using sourcetest::Query;

// Polls the predicate every 2 ms and returns true as soon as it holds, or false once the limit (20
// s by default) has passed, so a test can assert on the wait instead of hanging.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Counts the process's threads as the entries of /proc/self/task, skipping any name that starts
// with '.'. It returns 0 if the directory cannot be opened.
inline size_t ThreadCount() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
  }
  return n;
}

// ASSERT_EQ in a void helper only returns from the helper on failure, so a caller that must stop
// has to check for a fatal failure itself.
inline void SetProxySwitch(const wchar_t* name, DWORD value) {
  ASSERT_EQ(vlxtest::SetRegDword(HKEY_LOCAL_MACHINE, L"Software\\Marquent Group\\Proxy", name, value), ERROR_SUCCESS);
}

// The unit's tag: the stand-in encoder's call number.
inline uint32_t CallOf(const ReceivedSample& s) {
  // A unit shorter than four bytes gets 0xFFFFFFFF, the same value as the log's priming tag.
  // Rebuild then finds no matching call for it and reports it.
  uint32_t tag = 0xFFFFFFFFu;
  if (s.data.size() >= 4) std::memcpy(&tag, s.data.data(), 4);
  return tag;
}

// Owns one graph of PCM source, filter (built with the recording encoder) and recording sink.
// Build comes first; Run and the Send helpers only work on a built rig. Dismantle runs from the
// destructor as well.
class Rig {
 public:
  // By default one 16-bit track and 64 source buffers of 11520 bytes each. configure runs on the
  // filter's config interface before the filter joins the graph or any pin connects.
  struct Options {
    int tracks = 1;
    int bits = 16;
    LONG sourceBuffers = 64;
    LONG sourceBufferBytes = 11520;
    bool connectOutput = true;
    std::function<void(IBrivantConfig*)> configure;
  };

  // The log is shared with the encoder factory, so encoders made by the filter record into the
  // same log the test reads.
  Rig() : log(std::make_shared<FakeEncoderLog>()) {}
  ~Rig() { Dismantle(); }

  void Build(const Options& o) {
    options = o;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, builder.out()),
              S_OK);
    control = Query<IMediaControl>(builder, IID_IMediaControl);
    HRESULT hr = S_OK;
    filter = CBrivantFilter::CreateWithEncoder(nullptr, &hr, FakeFactory(log));
    ASSERT_NE(filter, nullptr);
    // The rig takes this reference before the hr check, so the Release in Dismantle is matched
    // even when that check fails.
    filter->NonDelegatingAddRef();
    ASSERT_EQ(hr, S_OK);
    config = Query<IBrivantConfig>(static_cast<IBaseFilter*>(filter), IID_IBrivantConfig);
    if (o.configure) o.configure(config);
    ASSERT_EQ(builder->AddFilter(filter, L"AAC Audio Encoder"), S_OK);
    source = CPcmTestSource::Create(o.tracks, o.bits, o.sourceBuffers, o.sourceBufferBytes);
    ASSERT_EQ(builder->AddFilter(source, L"Source"), S_OK);
    sink = CRecordingSink::Create();
    ASSERT_EQ(builder->AddFilter(sink, L"Sink"), S_OK);
    for (int t = 0; t < o.tracks; ++t) {
      Ptr<IPin> in = PinNamed(L"In" + std::to_wstring(t));
      ASSERT_TRUE(in) << "no input pin " << t;
      ASSERT_EQ(builder->ConnectDirect(source->OutputPin(t), in, nullptr), S_OK) << "track " << t;
    }
    // With connectOutput false, the output pin stays unconnected.
    if (o.connectOutput) {
      Ptr<IPin> out = PinNamed(L"Out");
      ASSERT_EQ(builder->ConnectDirect(out, sink->InputPin(), nullptr), S_OK);
    }
  }

  Ptr<IPin> PinNamed(const std::wstring& name) {
    Ptr<IPin> pin;
    static_cast<IBaseFilter*>(filter)->FindPin(name.c_str(), &pin);
    return pin;
  }

  void Run() { ASSERT_EQ(control->Run(), S_OK); }
  void Stop() { ASSERT_EQ(control->Stop(), S_OK); }

  // Packets of `frames` samples per track whose values carry their place in
  // the stream: track t, stream sample k -> Value(t, k).
  static int16_t Value(int track, int64_t k) { return static_cast<int16_t>(1 + track * 8000 + k % 7000); }
  // Example: Value(1, 7005) = 1 + 8000 + 5 = 8006. Values start at 1, so a zero in the rebuilt
  // time line is always inserted silence.
  void SendRamp(int track, uint32_t index, int64_t firstSample, size_t frames) {
    std::vector<int16_t> v(frames);
    for (size_t i = 0; i < frames; ++i) v[i] = Value(track, firstSample + static_cast<int64_t>(i));
    ASSERT_EQ(source->SendIndexed(track, index, Pcm16(v)), S_OK);
  }
  // Packet `index` of every track, `frames` samples each, following on from the last.
  void SendSet(uint32_t index, size_t frames) {
    // All tracks get the same index and the same stream samples, and streamSample_ advances once
    // per set, so the tracks stay aligned.
    for (int t = 0; t < options.tracks; ++t) SendRamp(t, index, streamSample_, frames);
    streamSample_ += static_cast<int64_t>(frames);
  }

  // Delivered units, waiting (generously) for at least n.
  std::vector<ReceivedSample> WaitSamples(size_t n) {
    // A shortfall is a non-fatal failure; the units that did arrive are still returned.
    EXPECT_TRUE(sink->WaitForCount(n)) << "only " << sink->Count() << " of " << n << " units arrived";
    return sink->Samples();
  }

  // The PCM the encoder saw, placed by each delivered unit's access-unit
  // number: frame f of unit n at n * 1024 + f; units never delivered stay
  // silent and are marked absent.
  struct Timeline {
    int channels = 1;
    std::vector<int16_t> pcm;  // interleaved
    std::vector<bool> present;
    int16_t At(int64_t frame, int channel) const {
      return pcm[static_cast<size_t>(frame) * static_cast<size_t>(channels) + static_cast<size_t>(channel)];
    }
    int64_t Frames() const { return static_cast<int64_t>(pcm.size()) / channels; }
  };
  // The line is sized from the highest mediaStart. For example, a last unit of 8 gives 9 * 1024
  // frames. With no samples, last stays -1 and the timeline is empty. Each unit's tag picks the
  // logged call, whose interleaved PCM is copied to frame mediaStart * 1024.
  Timeline Rebuild(const std::vector<ReceivedSample>& samples) {
    Timeline t;
    t.channels = options.tracks;
    const auto calls = log->Calls();
    int64_t last = -1;
    for (const auto& s : samples) last = std::max<int64_t>(last, s.mediaStart);
    t.pcm.assign(static_cast<size_t>(last + 1) * 1024 * static_cast<size_t>(t.channels), 0);
    t.present.assign(static_cast<size_t>(last + 1), false);
    for (const auto& s : samples) {
      const uint32_t call = CallOf(s);
      // This catches priming units, short units and negative starts; each is reported and skipped.
      if (call >= calls.size() || s.mediaStart < 0) {
        ADD_FAILURE() << "unit without a matching encoder call";
        continue;
      }
      std::copy(calls[call].pcm.begin(), calls[call].pcm.end(),
                t.pcm.begin() + static_cast<ptrdiff_t>(s.mediaStart * 1024 * t.channels));
      t.present[static_cast<size_t>(s.mediaStart)] = true;
    }
    return t;
  }

  // Stopping first means no streaming thread is delivering while pins are disconnected. Disconnect
  // acts on one pin only, so each peer and each pin is disconnected separately. The interface
  // pointers are reset before the raw references are released. Nulling the pointers, with builder
  // reset, makes a second call a no-op.
  void Dismantle() {
    if (!builder) return;
    if (control) control->Stop();
    auto disconnectAll = [&](IBaseFilter* f) {
      Ptr<IEnumPins> pins;
      if (FAILED(f->EnumPins(&pins))) return;
      IPin* pin = nullptr;
      while (pins->Next(1, &pin, nullptr) == S_OK) {
        Ptr<IPin> p(pin);
        Ptr<IPin> peer;
        if (p->ConnectedTo(&peer) == S_OK) {
          builder->Disconnect(peer);
          builder->Disconnect(p);
        }
      }
    };
    if (filter) disconnectAll(filter);
    for (IBaseFilter* f : {static_cast<IBaseFilter*>(filter), static_cast<IBaseFilter*>(source),
                           static_cast<IBaseFilter*>(sink)}) {
      if (f) builder->RemoveFilter(f);
    }
    config.Reset();
    control.Reset();
    builder.Reset();
    if (filter) static_cast<IBaseFilter*>(filter)->Release();
    if (source) static_cast<IBaseFilter*>(source)->Release();
    if (sink) static_cast<IBaseFilter*>(sink)->Release();
    filter = nullptr;
    source = nullptr;
    sink = nullptr;
  }

  std::shared_ptr<FakeEncoderLog> log;
  Options options;
  Ptr<IGraphBuilder> builder;
  Ptr<IMediaControl> control;
  Ptr<IBrivantConfig> config;
  CBrivantFilter* filter = nullptr;
  CPcmTestSource* source = nullptr;
  CRecordingSink* sink = nullptr;

 private:
  // The first stream sample of the next SendSet. Only SendSet advances it; SendRamp callers give
  // their own first sample.
  int64_t streamSample_ = 0;
};

// Every test gets COM on its thread.
class ComTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
  void TearDown() override { CoUninitialize(); }
};

}  // namespace brivanttest
