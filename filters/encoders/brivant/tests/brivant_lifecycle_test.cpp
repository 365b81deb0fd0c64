// The AAC encoder filter's pins and connection rules, the life of a run (stop
// and destruction without end of stream, a second run after Stop, the
// statistics thread beside the encoding thread) and the debug dump files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "BrivantRig.h"
#include "vlxtest/machine.h"
#include "win/machine.h"

namespace {

using namespace brivanttest;
using sourcetest::Log;

// Returns the pin's id, or "?" when QueryId fails; the id string comes from COM task memory, so it
// is copied and then freed with CoTaskMemFree.
std::wstring PinId(IPin* pin) {
  LPWSTR id = nullptr;
  if (pin->QueryId(&id) != S_OK) return L"?";
  std::wstring s(id);
  CoTaskMemFree(id);
  return s;
}

// Returns the pin's display name, or "?" when QueryPinInfo fails; QueryPinInfo hands back a
// referenced owning filter, which is released here so each call leaves the filter's reference
// count unchanged.
std::wstring PinName(IPin* pin) {
  PIN_INFO info{};
  if (pin->QueryPinInfo(&info) != S_OK) return L"?";
  if (info.pFilter) info.pFilter->Release();
  return info.achName;
}

// Builds a PCM audio media type with a WAVEFORMATEX block of formatBytes bytes, zero-padded or cut
// short. For example, 1 channel, 16 bits and 48000 Hz gives nBlockAlign 2 and nAvgBytesPerSec
// 96000. formatBytes 10 copies only the first 10 bytes, and withFormat false sets the format type
// but attaches no block.
CMediaType TrackType(WORD channels, WORD bits, DWORD rate, bool withFormat = true, ULONG formatBytes = 18) {
  CMediaType t;
  t.SetType(&MEDIATYPE_Audio);
  t.SetSubtype(&MEDIASUBTYPE_PCM);
  t.SetFormatType(&FORMAT_WaveFormatEx);
  if (withFormat) {
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = channels;
    wfx.nSamplesPerSec = rate;
    wfx.wBitsPerSample = bits;
    wfx.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    wfx.nAvgBytesPerSec = rate * wfx.nBlockAlign;
    std::vector<BYTE> block(formatBytes, 0);
    std::memcpy(block.data(), &wfx, std::min<size_t>(formatBytes, sizeof(wfx)));
    t.SetFormat(block.data(), formatBytes);
  }
  return t;
}

// Returns the whole file as bytes; a file that cannot be opened yields an empty vector.
std::vector<BYTE> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Builds the filter alone, without a rig or graph. It has one input and the output, and the
// input's name In0 differs from its id In.
TEST_F(ComTest, PinsNamesAndBounds) {
  HRESULT hr = S_OK;
  auto log = std::make_shared<FakeEncoderLog>();
  CBrivantFilter* filter = CBrivantFilter::CreateWithEncoder(nullptr, &hr, FakeFactory(log));
  ASSERT_NE(filter, nullptr);
  // Takes the test's own reference, which the Release at the end of the test gives back.
  filter->NonDelegatingAddRef();
  ASSERT_EQ(hr, S_OK);
  IBaseFilter* base = filter;
  EXPECT_EQ(filter->GetPinCount(), 2);
  EXPECT_EQ(filter->GetPin(-1), nullptr);
  EXPECT_EQ(filter->GetPin(2), nullptr);
  ASSERT_NE(filter->GetPin(0), nullptr);
  ASSERT_NE(filter->GetPin(1), nullptr);
  EXPECT_EQ(PinName(filter->GetPin(0)), L"In0");
  EXPECT_EQ(PinId(filter->GetPin(0)), L"In");
  EXPECT_EQ(PinName(filter->GetPin(1)), L"Out");
  EXPECT_EQ(PinId(filter->GetPin(1)), L"Out");
  Ptr<IPin> out;
  EXPECT_EQ(base->FindPin(L"Out", &out), S_OK);
  Ptr<IPin> in;
  EXPECT_EQ(base->FindPin(L"In0", &in), S_OK);
  Ptr<IBrivantConfig> config = Query<IBrivantConfig>(base, IID_IBrivantConfig);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->ConfigChanInfo(2, 1), S_OK);
  EXPECT_EQ(config->ConfigStandard(FALSE), S_OK);
  EXPECT_EQ(config->ConfigBitRate(96000), S_OK);
  // A negative bit rate is refused, while 96000 is taken.
  EXPECT_EQ(config->ConfigBitRate(-8), E_INVALIDARG);
  CLSID clsid{};
  EXPECT_EQ(base->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_BrivantFilter);

  // What an input pin accepts.
  struct Case {
    const char* what;
    CMediaType type;
    bool accepted;
  };
  CMediaType wrongSubtype = TrackType(1, 16, 48000);
  wrongSubtype.SetSubtype(&MEDIASUBTYPE_RAW_AAC1);
  // Of these cases only mono 16-bit and 24-bit PCM at 48000 Hz with a full format block are
  // accepted. A 10-byte block, no block or a non-PCM subtype are all refused.
  const Case cases[] = {
      {"mono 16-bit", TrackType(1, 16, 48000), true},
      {"mono 24-bit", TrackType(1, 24, 48000), true},
      {"stereo", TrackType(2, 16, 48000), false},
      {"8-bit", TrackType(1, 8, 48000), false},
      {"32-bit", TrackType(1, 32, 48000), false},
      {"44.1 kHz", TrackType(1, 16, 44100), false},
      {"no format block", TrackType(1, 16, 48000, false), false},
      {"short format block", TrackType(1, 16, 48000, true, 10), false},
      {"not PCM", wrongSubtype, false},
  };
  for (const Case& c : cases) {
    // A refused type yields S_FALSE, not a failure code.
    EXPECT_EQ(filter->GetPin(0)->QueryAccept(&c.type), c.accepted ? S_OK : S_FALSE) << c.what;
  }
  // The smart pointers give up their references first, so the Release that follows drops the
  // test's last one.
  out.Reset();
  in.Reset();
  config.Reset();
  base->Release();
}

TEST_F(ComTest, InputsConnectOnlyBeforeTheOutputAndCountOnce) {
  Rig rig;
  rig.Build({});
  // The rig connects one track and the output, which leaves In0, a spare In1 and Out.
  EXPECT_EQ(rig.filter->GetPinCount(), 3);  // In0, spare In1, Out
  Ptr<IPin> spare = rig.PinNamed(L"In1");
  ASSERT_TRUE(spare);
  const CMediaType track = TrackType(1, 16, 48000);
  // The spare input refuses even the type that In0 accepts, and the direct connect below fails
  // without adding a pin.
  EXPECT_EQ(spare->QueryAccept(&track), S_FALSE);
  CPcmTestSource* other = CPcmTestSource::Create(1, 16);
  ASSERT_EQ(rig.builder->AddFilter(other, L"Other"), S_OK);
  EXPECT_TRUE(FAILED(rig.builder->ConnectDirect(other->OutputPin(0), spare, nullptr)));
  EXPECT_EQ(rig.filter->GetPinCount(), 3);

  // Reconnecting a track does not count it twice.
  Ptr<IPin> out = rig.PinNamed(L"Out");
  Ptr<IPin> in0 = rig.PinNamed(L"In0");
  // Everything is taken apart from the sink back to the source. It is then rebuilt with the input
  // first and the output second, the order in which inputs may still connect.
  ASSERT_EQ(rig.builder->Disconnect(rig.sink->InputPin()), S_OK);
  ASSERT_EQ(rig.builder->Disconnect(out), S_OK);
  ASSERT_EQ(rig.builder->Disconnect(rig.source->OutputPin(0)), S_OK);
  ASSERT_EQ(rig.builder->Disconnect(in0), S_OK);
  ASSERT_EQ(rig.builder->ConnectDirect(rig.source->OutputPin(0), in0, nullptr), S_OK);
  ASSERT_EQ(rig.builder->ConnectDirect(out, rig.sink->InputPin(), nullptr), S_OK);
  // Reconnecting In0 adds no pin and leaves one counted track, and the output type still carries a
  // 20-byte format with one channel.
  EXPECT_EQ(rig.filter->GetPinCount(), 3);
  EXPECT_EQ(rig.filter->ConnectedTracks(), 1);
  const CMediaType type = rig.sink->ConnectionType();
  ASSERT_EQ(type.cbFormat, 20u);
  EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat)->nChannels, 1);
  rig.builder->RemoveFilter(other);
  // RemoveFilter drops the graph's reference; this Release drops the test's.
  static_cast<IBaseFilter*>(other)->Release();
}

TEST_F(ComTest, StopWithoutEndOfStreamEndsEveryThread) {
  // Thread count before the filter exists; every thread the run starts must be gone after the rig
  // is destroyed.
  const size_t baseline = ThreadCount();
  {
    Rig rig;
    Rig::Options o;
    o.tracks = 2;
    rig.Build(o);
    rig.Run();
    rig.WaitSamples(2);
    // Track 1 never delivers: the interleaver waits for it, the encoder for data.
    for (uint32_t i = 0; i < 5; ++i) rig.SendRamp(0, i, 0, 1920);
    rig.Stop();
    EXPECT_EQ(rig.sink->EndOfStreamCount(), 0);
  }
  // The rig's destructor has run; WaitUntil polls until the count falls back to the baseline.
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= baseline; })) << ThreadCount() << " > " << baseline;
}

TEST_F(ComTest, DestroyingARunningFilterEndsItsThreads) {
  const size_t baseline = ThreadCount();
  HRESULT hr = S_OK;
  auto log = std::make_shared<FakeEncoderLog>();
  CBrivantFilter* filter = CBrivantFilter::CreateWithEncoder(nullptr, &hr, FakeFactory(log));
  ASSERT_NE(filter, nullptr);
  filter->NonDelegatingAddRef();
  CPcmTestSource* source = CPcmTestSource::Create(1, 16);
  ASSERT_EQ(source->OutputPin(0)->Connect(filter->GetPin(0), nullptr), S_OK);
  ASSERT_EQ(static_cast<IBaseFilter*>(source)->Pause(), S_OK);
  ASSERT_EQ(static_cast<IBaseFilter*>(filter)->Pause(), S_OK);
  for (uint32_t i = 0; i < 4; ++i) {
    std::vector<int16_t> v(1920, static_cast<int16_t>(i + 1));
    ASSERT_EQ(source->SendIndexed(0, i, Pcm16(v)), S_OK);
  }
  // The encoder's first Init is logged once its thread has started encoding.
  ASSERT_TRUE(WaitUntil([&] { return log->Inits().size() == 1; }));
  EXPECT_GT(ThreadCount(), baseline);
  // Only the source side is stopped and let go; the filter goes while paused.
  static_cast<IBaseFilter*>(source)->Stop();
  source->OutputPin(0)->Disconnect();
  // The filter loses its last reference while still paused, without ever being stopped.
  static_cast<IBaseFilter*>(filter)->Release();
  static_cast<IBaseFilter*>(source)->Release();
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= baseline; })) << ThreadCount() << " > " << baseline;
}

TEST_F(ComTest, PauseAfterStopStartsAFreshRun) {
  Rig rig;
  rig.Build({});
  rig.Run();
  for (uint32_t i = 0; i < 3; ++i) rig.SendSet(i, 1920);
  // Two silent units come first, then the packets from frame 64 of the third slot on: 2 + (64 +
  // 5760) / 1024 = 2 + 5 = 7 units.
  const size_t first = 2 + (64 + 3 * 1920) / 1024;
  rig.WaitSamples(first);
  rig.Stop();
  rig.Run();
  for (uint32_t i = 0; i < 3; ++i) rig.SendRamp(0, i, 0, 1920);
  const auto samples = rig.WaitSamples(2 * first);
  ASSERT_EQ(samples.size(), 2 * first);
  for (size_t i = 0; i < first; ++i) {
    // The second run numbers its units from 0 again, each 1024 frames at 48 kHz long, which is
    // 213333 in 100 ns units.
    EXPECT_EQ(samples[first + i].mediaStart, static_cast<LONGLONG>(i));
    EXPECT_EQ(samples[first + i].start, static_cast<REFERENCE_TIME>(i) * 213333);
  }
  // Init of encoder 0, its Close at Stop, then Init of a new encoder 1 for the second run.
  EXPECT_EQ(rig.log->Events(), (std::vector<std::string>{"I0", "C0", "I1"}));
  const auto calls = rig.log->Calls();
  ASSERT_EQ(calls.size(), 2 * first);
  // The first two units of the second run are whole slots of silence, as in a fresh run.
  for (size_t c : {first, first + 1}) {
    EXPECT_EQ(std::count(calls[c].pcm.begin(), calls[c].pcm.end(), 0), 1024) << c;
  }
  // Frame 64 of the third slot holds the first ramp sample, so the second run's audio starts where
  // a first run's would.
  EXPECT_EQ(calls[first + 2].pcm[64], Rig::Value(0, 0));
}

// The graph stops the encoder before its source, so the source may still
// deliver a packet or its end of stream after the encoder's Stop. Neither may
// reach the next run: the packet would be encoded at its start, the end of
// stream would end it at once.
TEST_F(ComTest, WhatArrivesWhileStoppedStaysOutOfTheNextRun) {
  Rig rig;
  rig.Build({});
  rig.Run();
  for (uint32_t i = 0; i < 3; ++i) rig.SendRamp(0, i, 0, 1920);
  const size_t first = 2 + (64 + 3 * 1920) / 1024;
  rig.WaitSamples(first);
  // The source took its buffer while the encoder still ran.
  Ptr<IMemInputPin> in = Query<IMemInputPin>(rig.PinNamed(L"In0"), IID_IMemInputPin);
  Ptr<IMemAllocator> allocator;
  ASSERT_EQ(in->GetAllocator(&allocator), S_OK);
  IMediaSample* stale = nullptr;
  ASSERT_EQ(allocator->GetBuffer(&stale, nullptr, nullptr, 0), S_OK);
  const auto staleBytes = Pcm16(std::vector<int16_t>(1920, 4321));
  BYTE* data = nullptr;
  ASSERT_EQ(stale->GetPointer(&data), S_OK);
  std::memcpy(data, staleBytes.data(), staleBytes.size());
  stale->SetActualDataLength(static_cast<LONG>(staleBytes.size()));
  REFERENCE_TIME start = 9000000, stop = 9400000;
  LONGLONG mediaStart = 3, mediaStop = 4;
  stale->SetTime(&start, &stop);
  stale->SetMediaTime(&mediaStart, &mediaStop);

  // The graph has stopped the encoder; its source delivers before it stops too.
  rig.Stop();
  // After Stop both the packet and the end of stream are refused with VFW_E_WRONG_STATE.
  EXPECT_EQ(in->Receive(stale), VFW_E_WRONG_STATE);
  stale->Release();
  EXPECT_EQ(rig.source->SendEndOfStream(0), VFW_E_WRONG_STATE);

  rig.Run();
  for (uint32_t i = 0; i < 3; ++i) rig.SendRamp(0, i, 0, 1920);
  const auto samples = rig.WaitSamples(2 * first);
  ASSERT_EQ(samples.size(), 2 * first);
  EXPECT_EQ(rig.sink->EndOfStreamCount(), 0);
  const auto calls = rig.log->Calls();
  ASSERT_EQ(calls.size(), 2 * first);
  for (size_t c = first; c < 2 * first; ++c) {
    // None of the second run's encoder calls may contain the stale value.
    EXPECT_EQ(std::count(calls[c].pcm.begin(), calls[c].pcm.end(), 4321), 0) << "stale packet encoded in unit " << c;
  }
  EXPECT_EQ(calls[first + 2].pcm[64], Rig::Value(0, 0));
  // The second run still ends on its own end of stream.
  ASSERT_EQ(rig.source->SendEndOfStream(0), S_OK);
  EXPECT_TRUE(rig.sink->WaitForEndOfStream(1, std::chrono::seconds(10)));
}

TEST_F(ComTest, StatisticsThreadLeavesTheEndOfStreamToTheEncoder) {
  // With this switch set, the statistics timer starts and logs under the C4 S0 prefix taken from
  // ConfigChanInfo(4, 0).
  SetProxySwitch(L"DebugForStreaming", 1);
  Rig rig;
  Rig::Options o;
  o.tracks = 2;
  o.configure = [](IBrivantConfig* c) { c->ConfigChanInfo(4, 0); };
  rig.Build(o);
  Log log;
  rig.Run();
  for (uint32_t i = 0; i < 3; ++i) rig.SendSet(i, 1920);
  rig.WaitSamples(2 + (64 + 3 * 1920) / 1024);
  ASSERT_TRUE(WaitUntil([&] { return log.Count(L"C4 S0: AAC Timer started") == 1; }));
  // Both threads wait for the end; both must see it.
  ASSERT_EQ(rig.source->SendEndOfStream(0), S_OK);
  ASSERT_EQ(rig.source->SendEndOfStream(1), S_OK);
  EXPECT_TRUE(rig.sink->WaitForEndOfStream(1, std::chrono::seconds(10)));
  // No message may report one thread quitting ahead of the other.
  EXPECT_EQ(log.Count(L"is quitting before Process thread quits"), 0u);
}

TEST_F(ComTest, DebugSwitchIsReadAgainEvery200Units) {
  Rig rig;
  Rig::Options o;
  o.sourceBuffers = 300;
  o.configure = [](IBrivantConfig* c) { c->ConfigChanInfo(2, 0); };
  rig.Build(o);
  Log log;
  rig.Run();
  const std::string raw = vlx::machine::DumpFolder() + "/C2_S0_rawAudioData.wav";
  // Sixty packets give 2 + (64 + 115200) / 1024 = 114 units, short of unit 200, so no dump file
  // exists yet.
  for (uint32_t i = 0; i < 60; ++i) rig.SendSet(i, 1920);  // up to unit 114
  rig.WaitSamples(2 + (64 + 60 * 1920) / 1024);
  EXPECT_NE(::access(raw.c_str(), F_OK), 0);
  // The switch is turned on only now; it takes effect when it is read again at unit 200.
  SetProxySwitch(L"DebugAAC", 1);
  // 120 packets give 2 + (64 + 230400) / 1024 = 227 units, past unit 200.
  for (uint32_t i = 60; i < 120; ++i) rig.SendSet(i, 1920);  // past unit 200
  rig.WaitSamples(2 + (64 + 120 * 1920) / 1024);
  EXPECT_EQ(log.Count(L"C2 S0: AACEncoder has been configured to Total 1 channels, and total bit rate 65536"), 1u);
  // From the packet that found unit 200 on: 1920 samples per packet.
  const auto dumped = ReadFile(raw);
  EXPECT_GT(dumped.size(), 0u);
  // Each dumped packet is 1920 mono 16-bit samples, or 3840 bytes. Fewer than the 60 later packets
  // were dumped, so dumping began at unit 200, not when the switch was set.
  EXPECT_EQ(dumped.size() % 3840, 0u);
  EXPECT_LT(dumped.size(), 60u * 3840);
}

TEST_F(ComTest, DebugDumpsGoToTheDumpFolderAndFollowNoLinks) {
  SetProxySwitch(L"DebugAAC", 1);
  const std::string folder = vlx::machine::DumpFolder();
  const std::string victim = vlxtest::MachineDir() + "/victim";
  { std::ofstream(victim) << "keep"; }
  const std::string aacDump = folder + "/C3_S1_aacAudioData.aac";
  // A symbolic link to the victim file sits where the AAC dump will be written, placed there
  // before the filter exists.
  ASSERT_EQ(::symlink(victim.c_str(), aacDump.c_str()), 0);

  Rig rig;
  Rig::Options o;
  o.configure = [](IBrivantConfig* c) { c->ConfigChanInfo(3, 1); };
  rig.Build(o);
  rig.Run();
  std::vector<BYTE> sent;
  for (uint32_t i = 0; i < 3; ++i) {
    std::vector<int16_t> v(1920);
    // Each sample gets a distinct nonzero value, so the dumps can be compared with the input byte
    // for byte.
    for (size_t k = 0; k < v.size(); ++k) v[k] = static_cast<int16_t>(i * 1920 + k + 1);
    const auto bytes = Pcm16(v);
    sent.insert(sent.end(), bytes.begin(), bytes.end());
    ASSERT_EQ(rig.source->SendIndexed(0, i, bytes), S_OK);
  }
  const size_t units = 2 + (64 + 3 * 1920) / 1024;
  rig.WaitSamples(units);
  ASSERT_EQ(rig.source->SendEndOfStream(0), S_OK);
  ASSERT_TRUE(rig.sink->WaitForEndOfStream(1));
  const auto samples = rig.sink->Samples();  // with the last, padded slot's unit

  // The victim keeps its contents, because the link was not followed.
  EXPECT_EQ(ReadFile(victim), (std::vector<BYTE>{'k', 'e', 'e', 'p'}));
  for (const char* name : {"C3_S1_rawAudioData.wav", "C3_S1_rawAudioMuxedData.wav", "C3_S1_aacAudioData.aac"}) {
    struct stat st {};
    // lstat does not follow links, so a link left in place would fail the S_ISREG check; each dump
    // must also carry mode 0600.
    ASSERT_EQ(::lstat((folder + "/" + name).c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  // The raw dump holds exactly the input bytes as sent.
  EXPECT_EQ(ReadFile(folder + "/C3_S1_rawAudioData.wav"), sent);
  std::vector<BYTE> units_bytes;
  for (const auto& s : samples) units_bytes.insert(units_bytes.end(), s.data.begin(), s.data.end());
  // The AAC dump is every delivered unit in order, including the padded last one.
  EXPECT_EQ(ReadFile(aacDump), units_bytes);
  std::vector<BYTE> muxed;
  for (const auto& c : rig.log->Calls()) {
    const auto* b = reinterpret_cast<const BYTE*>(c.pcm.data());
    // The muxed dump holds the PCM passed to each encoder call, at 2 bytes per sample.
    muxed.insert(muxed.end(), b, b + c.pcm.size() * 2);
  }
  EXPECT_EQ(ReadFile(folder + "/C3_S1_rawAudioMuxedData.wav"), muxed);
}

}  // namespace
