// The muxer in a graph of push sources and recording sinks: the proxy file's
// pieces in file order, the index file byte for byte, fragment sets across
// tracks that start apart, gaps, lost frames, pool exhaustion, the end of
// stream in every order and the dirty-proxy event.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <thread>

#include "MuxerRig.h"
#include "vlxtest/com.h"
#include "vlxtest/vol.h"
#include "win/objbase.h"

namespace {

using muxtest::Bytes;
using muxtest::Layout;
using muxtest::Le32;
using muxtest::Rig;

class MuxerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vlxtest::RegisterComLibrary(VLX_COMLIB_CORVALE), S_OK);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  }
  void TearDown() override {
    rig.Dismantle();
    CoUninitialize();
  }
  Rig rig;
  sourcetest::Log log;
};

// 50 frames at 25 fps: two full sets, in the order the muxer writes them, and
// the index file against a hand-made copy.
TEST_F(MuxerTest, TwoSetsMakeTheFileAndTheIndexByteForByte) {
  rig.BuildDefault(true);
  ASSERT_EQ(rig.Run(), S_OK);
  rig.PushDefault(0, 50, true);
  rig.EndAll();
  ASSERT_TRUE(rig.mp4Sink->WaitForEndOfStream(1));
  ASSERT_TRUE(rig.idxSink->WaitForEndOfStream(1));
  EXPECT_EQ(rig.DirtyEvents(), 0) << log.Dump();

  const Bytes file = rig.Mp4();
  const Layout layout(file);
  ASSERT_EQ(layout.Types(), "ftyp moov moof mdat moof mdat mfra ") << log.Dump();
  EXPECT_EQ(layout.boxes[0].size, 20u);
  EXPECT_EQ(layout.sequences, (std::vector<uint32_t>{1, 2}));
  // Each mdat holds the tracks' bytes in track order: video, audio, timecode.
  const auto& mdat = layout.boxes[3];
  Bytes expected;
  for (LONGLONG n = 0; n < 25; ++n) {
    const Bytes p = muxtest::Payload(0, n, 100);
    expected.insert(expected.end(), p.begin(), p.end());
  }
  for (LONGLONG n = 0; n < 47; ++n) {
    const Bytes p = muxtest::Payload(1, n, 40);
    expected.insert(expected.end(), p.begin(), p.end());
  }
  for (LONGLONG n = 0; n < 25; ++n) {
    const Bytes p = muxtest::Payload(2, n, 8);
    expected.insert(expected.end(), p.begin(), p.end());
  }
  EXPECT_EQ(Bytes(file.begin() + mdat.Body(), file.begin() + mdat.End()), expected);
  // The duration written back into the mehd: 50 frames of 100 units.
  const auto mehd = boxbytes::Find(file, {"moov", "mvex", "mehd"});
  ASSERT_GT(mehd.size, 0u);
  EXPECT_EQ(boxbytes::Be(&file[mehd.Body() + 4], 8), 5000u);

  const Bytes index = rig.Index();
  ASSERT_EQ(index.size(), 8192u);
  Bytes want(8192, 0);
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) want[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(4, 252);
  put(8, 100);
  put(16, 2);
  put(20, 3);
  const uint32_t records[3][5] = {{0x101, 0, 50, 132, 84}, {0x201, 0, 94, 20, 216}, {0x301, 0, 50, 16, 236}};
  for (int t = 0; t < 3; ++t) {
    for (int f = 0; f < 5; ++f) put(24 + 20 * t + 4 * f, records[t][f]);
  }
  const auto video = muxtest::VideoFormat(true);
  const auto audio = muxtest::AudioFormat();
  const auto timecode = muxtest::TimecodeFormat(400000);
  std::memcpy(&want[84], video.type.Format(), 132);
  std::memcpy(&want[216], audio.type.Format(), 20);
  std::memcpy(&want[236], timecode.type.Format(), 16);
  for (int k = 0; k < 2; ++k) {
    const auto& moof = layout.moofs[k];
    put(4096 + 16 * k, static_cast<uint32_t>(moof.pos));
    put(4096 + 16 * k + 8, static_cast<uint32_t>(moof.size + layout.boxes[3 + 2 * k].size));
  }
  for (size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(index[i], want[i]) << "index byte " << i;
  }
}

// Tracks connected video, timecode, audio: the blobs of a later pass follow a
// 12-byte gap.
TEST_F(MuxerTest, IndexBlobsOfALaterPassFollowAGap) {
  rig.Create();
  rig.ConnectSinks();
  ASSERT_EQ(rig.AddSource(muxtest::VideoFormat(true)), S_OK);
  ASSERT_EQ(rig.AddSource(muxtest::TimecodeFormat(400000)), S_OK);
  ASSERT_EQ(rig.AddSource(muxtest::AudioFormat()), S_OK);
  ASSERT_EQ(rig.Run(), S_OK);
  for (LONGLONG n = 0; n < 25; ++n) {
    ASSERT_EQ(rig.PushVideo(0, n, 25), S_OK);
    ASSERT_EQ(rig.PushTimecode(1, n), S_OK);
  }
  for (LONGLONG a = 0; a < 47; ++a) ASSERT_EQ(rig.PushAudio(2, a), S_OK);
  rig.EndAll();
  ASSERT_TRUE(rig.idxSink->WaitForEndOfStream(1));
  const Bytes index = rig.Index();
  EXPECT_EQ(Le32(index, 4), 252u);
  EXPECT_EQ(Le32(index, 24 + 16), 84u);
  EXPECT_EQ(Le32(index, 44), 0x301u);
  EXPECT_EQ(Le32(index, 44 + 16), 216u);
  EXPECT_EQ(Le32(index, 64), 0x201u);
  EXPECT_EQ(Le32(index, 64 + 16), 244u);
  for (size_t i = 232; i < 244; ++i) EXPECT_EQ(index[i], 0) << i;
}

// At 25 fps audio fragment n ends where video fragment n ends: 375 AAC frames
// in 8 seconds, 47 seven times and 46 once, so the tracks never drift apart.
TEST_F(MuxerTest, PalAudioFragmentsFollowTheVideoFragments) {
  rig.BuildDefault(true);
  ASSERT_EQ(rig.Run(), S_OK);
  rig.PushDefault(0, 200, true);
  rig.EndAll();
  ASSERT_TRUE(rig.mp4Sink->WaitForEndOfStream(1));
  const Bytes file = rig.Mp4();
  const Layout layout(file);
  ASSERT_EQ(layout.moofs.size(), 8u) << layout.Types();
  std::vector<uint32_t> audio;
  for (const auto& moof : layout.moofs) audio.push_back(muxtest::TrunCounts(file, moof)[2]);
  EXPECT_EQ(audio, (std::vector<uint32_t>{47, 47, 47, 47, 47, 47, 47, 46}));
  EXPECT_EQ(rig.DirtyEvents(), 0) << log.Dump();
}

// Audio that starts one fragment late: only the lagging video fragment is
// dropped, every later set is written (the file is dirty once).
TEST_F(MuxerTest, TracksStartingApartLoseOnlyTheLaggingFragment) {
  rig.BuildDefault(false);
  ASSERT_EQ(rig.Run(), S_OK);
  for (LONGLONG n = 0; n < 150; ++n) {
    ASSERT_EQ(rig.PushVideo(0, n, 30), S_OK);
    ASSERT_EQ(rig.PushTimecode(2, n), S_OK);
  }
  // Audio from the start of fragment 1 (frame 46) to the end of fragment 4.
  for (LONGLONG a = 46; a < 46 + 4 * 47; ++a) ASSERT_EQ(rig.PushAudio(1, a), S_OK);
  rig.EndAll();
  ASSERT_TRUE(rig.mp4Sink->WaitForEndOfStream(1));
  const Layout layout(rig.Mp4());
  EXPECT_EQ(layout.sequences, (std::vector<uint32_t>{2, 3, 4, 5})) << log.Dump();
  EXPECT_EQ(rig.DirtyEvents(), 1);
}

// A gap in the video numbering: the fragments after it keep their numbers
// (sequence numbers jump), the proxy is marked dirty once.
TEST_F(MuxerTest, AGapJumpsTheSequenceNumbers) {
  ASSERT_NO_FATAL_FAILURE(rig.BuildVideoOnly());
  for (LONGLONG n = 0; n < 50; ++n) ASSERT_EQ(rig.PushVideo(0, n, 25), S_OK);
  for (LONGLONG n = 100; n < 150; ++n) ASSERT_EQ(rig.PushVideo(0, n, 25), S_OK);
  rig.EndAll();
  ASSERT_TRUE(rig.mp4Sink->WaitForEndOfStream(1));
  const Bytes file = rig.Mp4();
  const Layout layout(file);
  EXPECT_EQ(layout.sequences, (std::vector<uint32_t>{1, 2, 5, 6})) << log.Dump();
  EXPECT_EQ(rig.DirtyEvents(), 1);
  EXPECT_EQ(log.Count(L"Proxy discontinuity, expected frag 3, actual frag 5"), 1u) << log.Dump();
  // The index names fragment 5 in its slot, 3 and 4 stay empty.
  const Bytes index = rig.Index();
  EXPECT_EQ(Le32(index, 4096 + 16 * 4), layout.moofs[2].pos);
  EXPECT_EQ(Le32(index, 4096 + 16 * 2), 0u);
  EXPECT_EQ(Le32(index, 16), 6u);
}

// A frame lost in the ring arrives as an empty sample: its entry stays with
// size 0, the fragment keeps its length, the proxy is dirty once.
TEST_F(MuxerTest, ALostFrameKeepsItsPlaceWithSizeZero) {
  ASSERT_NO_FATAL_FAILURE(rig.BuildVideoOnly());
  for (LONGLONG n = 0; n < 50; ++n) {
    const HRESULT hr = (n == 7 || n == 30) ? rig.Push(0, n, {}, muxtest::kP) : rig.PushVideo(0, n, 25);
    EXPECT_EQ(hr, (n == 7 || n == 30) ? E_INVALIDARG : S_OK) << n;
  }
  rig.EndAll();
  ASSERT_TRUE(rig.mp4Sink->WaitForEndOfStream(1));
  const Bytes file = rig.Mp4();
  const Layout layout(file);
  ASSERT_EQ(layout.moofs.size(), 2u);
  for (const auto& traf : boxbytes::Children(file, layout.moofs[0])) {
    if (traf.type != "traf") continue;
    for (const auto& c : boxbytes::Children(file, traf)) {
      if (c.type != "trun") continue;
      const uint32_t flags = static_cast<uint32_t>(boxbytes::Be(&file[c.Body()], 4)) & 0xFFFFFF;
      ASSERT_EQ(boxbytes::Be(&file[c.Body() + 4], 4), 25u);
      const size_t sizes = c.Body() + 8 + ((flags & 1) ? 4 : 0) + ((flags & 4) ? 4 : 0);
      EXPECT_EQ(boxbytes::Be(&file[sizes + 4 * 7], 4), 0u);
      EXPECT_EQ(boxbytes::Be(&file[sizes + 4 * 8], 4), 100u);
    }
  }
  EXPECT_EQ(rig.DirtyEvents(), 1);
  EXPECT_EQ(log.Count(L"zero-sized sample"), 2u);
}

// Audio units lost upstream (a gap in the numbering) or arriving empty: their
// entries repeat a unit rather than stay empty, since readers refuse a whole
// file over one empty sample.
TEST_F(MuxerTest, LostAudioUnitsNeverLeaveAnEmptySample) {
  ASSERT_NO_FATAL_FAILURE(rig.BuildDefault(true));
  ASSERT_EQ(rig.Run(), S_OK);
  for (LONGLONG n = 0; n < 50; ++n) {
    ASSERT_EQ(rig.PushVideo(0, n, 25), S_OK);
    ASSERT_EQ(rig.PushTimecode(2, n), S_OK);
  }
  for (LONGLONG a = 0; a < 94; ++a) {
    if (a >= 5 && a < 9) continue;  // never delivered
    const HRESULT hr = a == 20 ? rig.Push(1, a, {}) : rig.PushAudio(1, a);
    EXPECT_EQ(hr, a == 20 ? E_INVALIDARG : S_OK) << a;
  }
  rig.EndAll();
  ASSERT_TRUE(rig.mp4Sink->WaitForEndOfStream(1));
  const Bytes file = rig.Mp4();
  const Layout layout(file);
  ASSERT_EQ(layout.moofs.size(), 2u) << layout.Types();
  int audioRuns = 0;
  for (const auto& moof : layout.moofs) {
    for (const auto& traf : boxbytes::Children(file, moof)) {
      if (traf.type != "traf") continue;
      for (const auto& c : boxbytes::Children(file, traf)) {
        if (c.type != "trun") continue;
        const uint32_t flags = static_cast<uint32_t>(boxbytes::Be(&file[c.Body()], 4)) & 0xFFFFFF;
        if ((flags & 0x200) == 0) continue;  // one size for all: the timecode track
        const uint32_t count = static_cast<uint32_t>(boxbytes::Be(&file[c.Body() + 4], 4));
        const size_t perSample = 4 * (((flags & 0x100) ? 1 : 0) + 1 + ((flags & 0x400) ? 1 : 0) + ((flags & 0x800) ? 1 : 0));
        const size_t first = c.Body() + 8 + ((flags & 1) ? 4 : 0) + ((flags & 4) ? 4 : 0) + ((flags & 0x100) ? 4 : 0);
        for (uint32_t k = 0; k < count; ++k) {
          EXPECT_NE(boxbytes::Be(&file[first + k * perSample], 4), 0u) << "sample " << k;
        }
        if (count > 25) ++audioRuns;
      }
    }
  }
  EXPECT_EQ(audioRuns, 2);
  EXPECT_EQ(rig.DirtyEvents(), 1);
}

// A repeated media time: refused, its bytes are not appended a second time.
TEST_F(MuxerTest, ARepeatedSampleIsRefused) {
  ASSERT_NO_FATAL_FAILURE(rig.BuildVideoOnly());
  for (LONGLONG n = 0; n < 25; ++n) {
    ASSERT_EQ(rig.PushVideo(0, n, 25), S_OK);
    if (n == 3) {
      EXPECT_EQ(rig.PushVideo(0, n, 25), E_UNEXPECTED);
    }
  }
  rig.EndAll();
  ASSERT_TRUE(rig.mp4Sink->WaitForEndOfStream(1));
  const Layout layout(rig.Mp4());
  ASSERT_EQ(layout.boxes.size(), 5u) << layout.Types();
  EXPECT_EQ(layout.boxes[3].size, 8u + 25 * 100);
}

// The end of stream in every order: the last one finishes the file with
// every pending fragment in fragment order, and only then returns.
TEST_F(MuxerTest, EndOfStreamInEveryOrderWritesEveryPendingFragment) {
  const int orders[3][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};
  for (const auto& order : orders) {
    SCOPED_TRACE(testing::Message() << "last to end: track " << order[2]);
    rig.BuildDefault(false);
    ASSERT_EQ(rig.Run(), S_OK);
    for (LONGLONG n = 0; n < 60; ++n) {
      ASSERT_EQ(rig.PushVideo(0, n, 30), S_OK);
      ASSERT_EQ(rig.PushTimecode(2, n), S_OK);
    }
    for (LONGLONG a = 0; a < 46 + 47; ++a) ASSERT_EQ(rig.PushAudio(1, a), S_OK);
    // The track that ends last delivers half of a third fragment.
    const int last = order[2];
    if (last == 0) {
      for (LONGLONG n = 60; n < 75; ++n) ASSERT_EQ(rig.PushVideo(0, n, 30), S_OK);
    } else if (last == 1) {
      for (LONGLONG a = 93; a < 110; ++a) ASSERT_EQ(rig.PushAudio(1, a), S_OK);
    } else {
      for (LONGLONG n = 60; n < 75; ++n) ASSERT_EQ(rig.PushTimecode(2, n), S_OK);
    }
    rig.sources[order[0]]->PushEndOfStream();
    rig.sources[order[1]]->PushEndOfStream();
    EXPECT_EQ(rig.mp4Sink->EndOfStreamCount(), 0);
    rig.sources[order[2]]->PushEndOfStream();
    EXPECT_EQ(rig.mp4Sink->EndOfStreamCount(), 1);  // the last end returns with the file complete
    const Bytes file = rig.Mp4();
    const Layout layout(file);
    EXPECT_EQ(layout.Types(), "ftyp moov moof mdat moof mdat moof mdat mfra ") << log.Dump();
    EXPECT_EQ(layout.sequences, (std::vector<uint32_t>{1, 2, 3}));
    ASSERT_EQ(layout.moofs.size(), 3u);
    const auto counts = muxtest::TrunCounts(file, layout.moofs[2]);
    EXPECT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts.begin()->first, static_cast<uint32_t>(last + 1));
    EXPECT_EQ(rig.DirtyEvents(), 0) << log.Dump();
    rig.Dismantle();
    rig.dirty = 0;
  }
}

// A track that never delivered: the header is built at the end, what arrived
// is written, and the writers get their end of stream.
TEST_F(MuxerTest, EndOfStreamWithATrackThatNeverDeliveredCompletesTheFile) {
  rig.BuildDefault(false);
  ASSERT_EQ(rig.Run(), S_OK);
  for (LONGLONG n = 0; n < 45; ++n) ASSERT_EQ(rig.PushVideo(0, n, 30), S_OK);
  rig.EndAll();
  EXPECT_EQ(rig.mp4Sink->EndOfStreamCount(), 1);
  EXPECT_EQ(rig.idxSink->EndOfStreamCount(), 1);
  const Layout layout(rig.Mp4());
  EXPECT_EQ(layout.Types(), "ftyp moov moof mdat moof mdat mfra ") << log.Dump();
}

// With the writer stalled the inputs overrun: one message and one dirty
// event for the series, then a recovery with the count.
TEST_F(MuxerTest, PoolExhaustionIsOneOverrunSeries) {
  ASSERT_NO_FATAL_FAILURE(rig.BuildVideoOnly());
  for (LONGLONG n = 0; n < 25; ++n) ASSERT_EQ(rig.PushVideo(0, n, 25), S_OK);
  ASSERT_TRUE(rig.mp4Sink->WaitForCount(3));
  rig.mp4Sink->SetGate(false);
  LONGLONG n = 25;
  for (; n < 40 * 25 && log.Count(L"Overrun on") == 0; ++n) ASSERT_EQ(rig.PushVideo(0, n, 25), S_OK);
  ASSERT_EQ(log.Count(L"Overrun on"), 1u) << log.Dump();
  for (int k = 0; k < 10; ++k, ++n) ASSERT_EQ(rig.PushVideo(0, n, 25), S_OK);
  rig.mp4Sink->SetGate(true);
  n = (n / 25 + 1) * 25;
  for (int k = 0; k < 50; ++k, ++n) {
    ASSERT_EQ(rig.PushVideo(0, n, 25), S_OK);
    if (k == 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the thread drains the queue
  }
  rig.EndAll();
  EXPECT_EQ(log.Count(L"Overrun on"), 1u);
  EXPECT_EQ(log.Count(L"Overrun recovery on"), 1u) << log.Dump();
  EXPECT_EQ(rig.DirtyEvents(), 1);
  EXPECT_EQ(rig.mp4Sink->EndOfStreamCount(), 1);
}

// A writer that blocks: the last end of stream returns after 10 seconds,
// marks the proxy dirty, and connection queries on the input are not held up.
TEST_F(MuxerTest, TheEndWaitsTenSecondsForABlockedWriter) {
  ASSERT_NO_FATAL_FAILURE(rig.BuildVideoOnly());
  for (LONGLONG n = 0; n < 25; ++n) ASSERT_EQ(rig.PushVideo(0, n, 25), S_OK);
  ASSERT_TRUE(rig.mp4Sink->WaitForCount(3));
  rig.mp4Sink->SetGate(false);
  for (LONGLONG n = 25; n < 50; ++n) ASSERT_EQ(rig.PushVideo(0, n, 25), S_OK);
  const auto start = std::chrono::steady_clock::now();
  auto ended = std::async(std::launch::async, [&] { return rig.sources[0]->PushEndOfStream(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  IPin* input = nullptr;
  ASSERT_EQ(rig.graph.filter->FindPin(L"Video 1", &input), S_OK);
  auto query = std::async(std::launch::async, [input] {
    AM_MEDIA_TYPE mt{};
    const HRESULT hr = input->ConnectionMediaType(&mt);
    FreeMediaType(mt);
    return hr;
  });
  ASSERT_EQ(query.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(query.get(), S_OK);
  input->Release();
  EXPECT_EQ(ended.get(), S_OK);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(9500));
  EXPECT_EQ(log.Count(L"Timing out (10sec) flushing proxy"), 1u);
  EXPECT_EQ(rig.DirtyEvents(), 1);
  rig.mp4Sink->SetGate(true);
  EXPECT_TRUE(rig.mp4Sink->WaitForEndOfStream(1));
}

// Destroyed without an end of stream: pending fragments are discarded, no
// mfra, no end of stream downstream, and every buffer goes back.
TEST_F(MuxerTest, DestructionWithoutEndOfStreamDiscardsWhatIsPending) {
  rig.BuildDefault(true);
  ASSERT_EQ(rig.Run(), S_OK);
  rig.PushDefault(0, 25, true);
  for (LONGLONG n = 25; n < 50; ++n) ASSERT_EQ(rig.PushVideo(0, n, 25), S_OK);
  ASSERT_TRUE(rig.mp4Sink->WaitForCount(2 + 3));
  CRecordingSink* sink = rig.mp4Sink;
  sink->AddRef();
  rig.Dismantle();
  const Layout layout(muxtest::FileImage(sink->Samples()));
  EXPECT_EQ(layout.Types(), "ftyp moov moof mdat ");
  EXPECT_EQ(sink->EndOfStreamCount(), 0);
  sink->Release();
}

}  // namespace

namespace {

// The three accepted forms and what is refused, asked of a free input pin.
TEST_F(MuxerTest, InputPinsAcceptTheThreeStreamTypes) {
  rig.Create();
  IPin* input = rig.FindPin(L"Input 0");
  ASSERT_NE(input, nullptr);
  struct Case {
    const char* what;
    CMediaType type;
    HRESULT expected;
    const wchar_t* logged;
  };
  const Case cases[] = {
      {"video 29.97", muxtest::VideoFormat(false).type, S_OK, nullptr},
      {"video 25", muxtest::VideoFormat(true).type, S_OK, nullptr},
      {"video 333666", muxtest::VideoFormat(false, 333666).type, S_FALSE, L"Unsupported proxy video frame rate 333666"},
      {"video 400001", muxtest::VideoFormat(false, 400001).type, S_FALSE, L"Unsupported proxy video frame rate 400001"},
      {"video without configuration", muxtest::VideoFormat(false, 0, {}).type, S_FALSE, L"No Extra bytes for videoinfoheader"},
      // The media type says 512 x 288; the stream's own header is what players decode.
      {"video whose header disagrees", muxtest::VideoFormat(false, 0, vlxtest::VolConfig(320, 240, 30000, 0)).type, S_OK,
       L"Video size 512x288 of the media type differs from the stream's VOL header, 320x240"},
      {"audio", muxtest::AudioFormat().type, S_OK, nullptr},
      {"audio without configuration", muxtest::AudioFormat({}).type, S_FALSE, L"No Extra bytes for waveformat"},
      {"timecode 29.97", muxtest::TimecodeFormat(333667).type, S_OK, nullptr},
      {"timecode 333671", muxtest::TimecodeFormat(333671).type, S_OK, nullptr},
      {"timecode 25", muxtest::TimecodeFormat(400000).type, S_OK, nullptr},
      {"timecode 24", muxtest::TimecodeFormat(416667).type, S_FALSE, L"Unsupported timecode frame rate 416667"},
  };
  for (const Case& c : cases) {
    log.Forget();
    EXPECT_EQ(input->QueryAccept(&c.type), c.expected) << c.what;
    if (c.logged != nullptr) {
      EXPECT_EQ(log.Count(c.logged), 1u) << c.what << log.Dump();
    }
  }
  CMediaType pcm;
  pcm.SetType(&MEDIATYPE_Audio);
  pcm.SetSubtype(&MEDIASUBTYPE_PCM);
  EXPECT_EQ(input->QueryAccept(&pcm), S_FALSE);
}

// One connected input: two inputs and the two outputs; the metadata text
// reaches the moov, null or empty text is refused.
TEST_F(MuxerTest, PinsAndMetadata) {
  rig.Create();
  rig.ConnectSinks();
  sourcetest::Ptr<IProxyMeta> meta = sourcetest::Query<IProxyMeta>(rig.graph.filter, IID_IProxyMeta);
  EXPECT_EQ(meta->SetMetadataXml(nullptr), E_INVALIDARG);
  EXPECT_EQ(meta->SetMetadataXml(L""), E_INVALIDARG);
  EXPECT_EQ(meta->SetMetadataXml(L"<ZqProxyMetadata/>"), S_OK);
  ASSERT_EQ(rig.AddSource(muxtest::VideoFormat(true)), S_OK);
  std::vector<std::wstring> names;
  sourcetest::Ptr<IEnumPins> pins;
  ASSERT_EQ(rig.graph.filter->EnumPins(&pins), S_OK);
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_INFO info{};
    pin->QueryPinInfo(&info);
    if (info.pFilter != nullptr) info.pFilter->Release();
    names.push_back(info.achName);
    pin->Release();
  }
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Video 1", L"Input 1", L"MP4 stream", L"index stream"}));
  ASSERT_EQ(rig.Run(), S_OK);
  for (LONGLONG n = 0; n < 25; ++n) ASSERT_EQ(rig.PushVideo(0, n, 25), S_OK);
  ASSERT_TRUE(rig.mp4Sink->WaitForCount(3));  // ftyp + moov, moof, media
  EXPECT_EQ(meta->SetMetadataXml(L"<later/>"), S_OK);  // too late for the file
  rig.EndAll();
  const Bytes file = rig.Mp4();
  const auto xml = boxbytes::Find(file, {"moov", "meta", "xml "});
  ASSERT_GT(xml.size, 12u);
  const std::string text(file.begin() + xml.Body() + 4, file.begin() + xml.End());
  EXPECT_EQ(text.rfind("<ZqProxyMetadata/>", 0), 0u) << text;
  EXPECT_EQ(text.find("later"), std::string::npos);
}

}  // namespace
