// Outside readers on proxy files the muxer writes through the file writer
// from encoded streams (30 s at 29.97 and at 25, and a run with a lost frame),
// with the timecode source stand-in: ffprobe packets and times (also through
// the mfra), ffmpeg decoding every frame with -xerror, GStreamer's qtdemux
// with both decoders, mediainfo; the index names every moof with its size, and
// while the file grows it names exactly the fragments the file already holds.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <iterator>
#include <sstream>

#include "MuxerFileGraph.h"
#include "TestStreams.h"
#include "decode_util.h"
#include "vlx/AacTiming.h"
#include "vlx/IProxyMeta.h"
#include "vlxtest/com.h"
#include "vlxtest/machine.h"
#include "win/objbase.h"
#include "win/text.h"

namespace {

using muxtest::Bytes;

struct RunCase {
  const char* name;
  bool ntsc;
  size_t lostFrame;  // 0: none
};

Bytes ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

std::string Tool(const char* name) {
  const std::string path = codectest::FindProgram(name);
  EXPECT_FALSE(path.empty()) << name << " is not installed (tools/setup.sh installs it)";
  return path;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

struct IndexEntry {
  uint64_t offset;
  uint32_t size;
};

std::vector<IndexEntry> IndexEntries(const Bytes& index) {
  std::vector<IndexEntry> out;
  if (index.size() < 4096) return out;
  const uint32_t muxed = muxtest::Le32(index, 16);
  for (uint32_t k = 0; k < muxed && 4096 + 16 * (k + 1) <= index.size(); ++k) {
    const size_t at = 4096 + 16 * k;
    out.push_back({muxtest::Le32(index, at) | static_cast<uint64_t>(muxtest::Le32(index, at + 4)) << 32,
                   muxtest::Le32(index, at + 8)});
  }
  return out;
}

// Every entry is a moof followed by its mdat, ending where the entry says.
void ExpectEntriesMatchFile(const std::vector<IndexEntry>& entries, const Bytes& file) {
  for (size_t k = 0; k < entries.size(); ++k) {
    const auto boxes = boxbytes::Children(file, entries[k].offset, std::min<uint64_t>(file.size(), entries[k].offset + entries[k].size));
    ASSERT_EQ(boxes.size(), 2u) << "entry " << k;
    EXPECT_EQ(boxes[0].type, "moof") << k;
    EXPECT_EQ(boxes[1].type, "mdat") << k;
    EXPECT_EQ(boxes[1].End(), entries[k].offset + entries[k].size) << k;
  }
}

int CountVideoPackets(const std::string& path) {
  std::string out;
  EXPECT_EQ(codectest::RunCommand(Tool("ffprobe") + " -v error -select_streams v:0 -count_packets -show_entries "
                                  "stream=nb_read_packets -of csv=p=0 '" + path + "' 2>&1", &out), 0) << out;
  return std::atoi(out.c_str());
}

// Encoded test streams of 320 x 176 pictures and AAC, made in `dir`.
void OpenTestStreams(const std::string& dir, bool ntsc, double seconds, muxtest::EncodedStreams* streams) {
  mp4test::TestStreamSpec wanted;
  wanted.ntsc = ntsc;
  wanted.seconds = seconds;
  wanted.width = 320;
  wanted.height = 176;
  mp4test::TestStreams made;
  std::string error;
  ASSERT_TRUE(mp4test::MakeTestStreams(dir + "/clip", wanted, &made, &error)) << error;
  ASSERT_TRUE(streams->Open(made.videoPath, made.audioPath, &error)) << error;
}

class MuxerValidate : public ::testing::TestWithParam<RunCase> {
 protected:
  void SetUp() override {
    ASSERT_EQ(vlxtest::RegisterComLibrary(VLX_COMLIB_CORVALE), S_OK);
    ASSERT_EQ(vlxtest::RegisterComLibrary(VLX_COMLIB_VLX_FILEWRITER), S_OK);
    ASSERT_EQ(vlxtest::RegisterComLibrary(VLX_COMLIB_VLX_TIMECODESOURCE), S_OK);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  }
  void TearDown() override {
    graph.Dismantle();
    CoUninitialize();
  }
  muxtest::FileGraph graph;
  sourcetest::Log log;
};

TEST_P(MuxerValidate, OutsideReadersReadEveryFrameAndTheIndexMatches) {
  const RunCase run = GetParam();
  const int fps = run.ntsc ? 30 : 25;
  const int scale = run.ntsc ? 2997 : 2500;
  const std::string dir = vlxtest::MachineDir();
  muxtest::EncodedStreams streams;
  ASSERT_NO_FATAL_FAILURE(OpenTestStreams(dir, run.ntsc, run.ntsc ? 30.03 : 30.0, &streams));
  const size_t frames = streams.video.samples.size();
  ASSERT_EQ(frames, static_cast<size_t>(30 * fps));

  const std::string file = dir + "/proxy.mp4";
  const std::string indexFile = dir + "/proxy_mp4.idx";
  ASSERT_EQ(graph.Build(streams, run.ntsc, vlx::text::FromUtf8(file), vlx::text::FromUtf8(indexFile)), S_OK);
  ASSERT_EQ(graph.control->Run(), S_OK);
  const std::vector<size_t> lost = run.lostFrame != 0 ? std::vector<size_t>(1, run.lostFrame) : std::vector<size_t>();
  // Pushed like a live source: a fragment at a time, never more than a few
  // fragments ahead of the file. While recording, after each third of the
  // clip, the index names only fragments that the file holds in full, and a
  // reader of the file cut there sees all their frames.
  auto muxed = [&] {
    const Bytes index = ReadAll(indexFile);
    return index.size() >= 24 ? muxtest::Le32(index, 16) : 0u;
  };
  auto waitMuxed = [&](uint32_t atLeast) {
    for (int i = 0; i < 1000 && muxed() < atLeast; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return muxed() >= atLeast;
  };
  for (size_t fragment = 0; fragment < 30; ++fragment) {
    ASSERT_EQ(graph.Push(fragment * fps, (fragment + 1) * fps, lost), S_OK);
    if (fragment >= 3) {
      ASSERT_TRUE(waitMuxed(static_cast<uint32_t>(fragment - 2))) << fragment;
    }
    if (fragment != 9 && fragment != 19) continue;
    const auto entries = IndexEntries(ReadAll(indexFile));
    const Bytes growing = ReadAll(file);
    ASSERT_FALSE(entries.empty());
    ExpectEntriesMatchFile(entries, growing);
    const std::string cut = dir + "/cut.mp4";
    std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(growing.data()),
                                               static_cast<std::streamsize>(entries.back().offset + entries.back().size));
    EXPECT_EQ(CountVideoPackets(cut), static_cast<int>(entries.size()) * fps);
  }
  graph.End();
  const size_t audioFrames = graph.AudioPushed();

  const Bytes data = ReadAll(file);
  const muxtest::Layout layout(data);
  // 30 fragments, and one with only the AAC frames past the last video fragment.
  EXPECT_GE(layout.moofs.size(), 30u) << log.Dump();
  EXPECT_LE(layout.moofs.size(), 31u) << log.Dump();
  EXPECT_EQ(layout.boxes.back().type, "mfra");
  EXPECT_EQ(log.Count(L"Overrun"), 0u) << log.Dump();
  const auto entries = IndexEntries(ReadAll(indexFile));
  ASSERT_EQ(entries.size(), layout.moofs.size());
  for (size_t k = 0; k < entries.size(); ++k) EXPECT_EQ(entries[k].offset, layout.moofs[k].pos) << k;
  ExpectEntriesMatchFile(entries, data);

  // ffprobe: every packet at its time, the same through the mfra.
  auto packets = [&](const std::string& extra) {
    std::string out;
    EXPECT_EQ(codectest::RunCommand(Tool("ffprobe") + " -v error " + extra +
                                        " -show_entries packet=stream_index,pts,size -of csv=p=0 '" + file + "' 2>&1",
                                    &out),
              0)
        << out;
    return Lines(out);
  };
  const auto plain = packets("");
  EXPECT_EQ(plain, packets("-use_mfra_for pts"));
  size_t video = 0, audio = 0;
  for (const std::string& line : plain) {
    long long stream = -1, pts = -1;
    std::sscanf(line.c_str(), "%lld,%lld", &stream, &pts);
    if (stream == 0) {
      EXPECT_EQ(pts, 100LL * static_cast<long long>(video)) << "video packet " << video;
      ++video;
    } else if (stream == 1) {
      // The edit list skips the AAC encoder's lead: the recording's first sample plays at 0.
      EXPECT_EQ(pts, 1024LL * static_cast<long long>(audio) - vlx::aac::kFirstInputSampleDelay)
          << "audio packet " << audio;
      ++audio;
    }
  }
  EXPECT_EQ(video, frames);
  EXPECT_EQ(audio, audioFrames);

  // ffmpeg decodes every frame without an error.
  std::string out;
  const std::string err = dir + "/ffmpeg.err";
  ASSERT_EQ(codectest::RunCommand(Tool("ffmpeg") + " -v error -xerror -i '" + file +
                                      "' -map 0:v -map 0:a -f framemd5 - 2>'" + err + "'",
                                  &out),
            0);
  const Bytes errors = ReadAll(err);
  EXPECT_TRUE(errors.empty()) << std::string(errors.begin(), errors.end());
  size_t decodedVideo = 0, decodedAudio = 0;
  for (const std::string& line : Lines(out)) {
    if (line.rfind("0,", 0) == 0) ++decodedVideo;
    if (line.rfind("1,", 0) == 0) ++decodedAudio;
  }
  EXPECT_EQ(decodedVideo, frames - lost.size());
  EXPECT_EQ(decodedAudio, audioFrames);

  // GStreamer's demuxer with both decoders, and mediainfo.
  EXPECT_EQ(codectest::RunCommand("timeout 60 " + Tool("gst-launch-1.0") + " filesrc location='" + file +
                                      "' ! qtdemux name=d d.video_0 ! queue ! avdec_mpeg4 ! fakesink d.audio_0 ! queue !"
                                      " avdec_aac ! fakesink 2>&1",
                                  &out),
            0)
      << out;
  EXPECT_NE(out.find("Got EOS from element"), std::string::npos) << out;
  ASSERT_EQ(codectest::RunCommand(Tool("mediainfo") + " --Inform='Video;%Format%|%Duration%' '" + file + "'", &out), 0);
  EXPECT_EQ(out.substr(0, out.find('|')), "MPEG-4 Visual");
  EXPECT_NEAR(std::stod(out.substr(out.find('|') + 1)), frames * 100.0 / scale * 1000, 1.5) << out;
}

// A clip that ends inside a fragment (310 frames at 29.97: 10.34 s), with
// the proxy metadata. Every outside reader finds the movie as long as its
// video (a timecode track padded to the whole fragment made it 11.01 s), and
// every reader walks the meta box and on into the fragments.
class MuxerValidateEnd : public MuxerValidate {};

TEST_P(MuxerValidateEnd, AClipEndingInsideAFragmentLastsAsLongAsItsVideo) {
  const RunCase run = GetParam();
  const int fps = run.ntsc ? 30 : 25;
  const int scale = run.ntsc ? 2997 : 2500;
  const size_t frames = static_cast<size_t>(10 * fps + 10);
  const std::string dir = vlxtest::MachineDir();
  mp4test::TestStreamSpec wanted;
  wanted.ntsc = run.ntsc;
  wanted.seconds = static_cast<double>(frames) * 100 / scale + 0.001;
  wanted.width = 160;
  wanted.height = 96;
  mp4test::TestStreams made;
  std::string error;
  ASSERT_TRUE(mp4test::MakeTestStreams(dir + "/clip", wanted, &made, &error)) << error;
  muxtest::EncodedStreams streams;
  ASSERT_TRUE(streams.Open(made.videoPath, made.audioPath, &error)) << error;
  ASSERT_GE(streams.video.samples.size(), frames);

  const std::string file = dir + "/proxy.mp4";
  ASSERT_EQ(graph.Build(streams, run.ntsc, vlx::text::FromUtf8(file), vlx::text::FromUtf8(dir + "/proxy_mp4.idx")), S_OK);
  sourcetest::Ptr<IProxyMeta> meta = sourcetest::Query<IProxyMeta>(graph.muxer, IID_IProxyMeta);
  ASSERT_EQ(meta->SetMetadataXml(L"<?xml version=\"1.0\" encoding=\"UTF-8\"?><ZqProxyMetadata version=\"1\">"
                                 L"<ProxyFile><Name>Clip001</Name></ProxyFile></ZqProxyMetadata>"),
            S_OK);
  ASSERT_EQ(graph.control->Run(), S_OK);
  // A fragment at a time, as a live source, never far ahead of the file.
  const std::string indexFile = dir + "/proxy_mp4.idx";
  auto muxed = [&] {
    const Bytes index = ReadAll(indexFile);
    return index.size() >= 24 ? muxtest::Le32(index, 16) : 0u;
  };
  for (size_t first = 0; first < frames; first += static_cast<size_t>(fps)) {
    ASSERT_EQ(graph.Push(first, std::min(frames, first + static_cast<size_t>(fps)), {}), S_OK);
    const uint32_t pushed = static_cast<uint32_t>(first / static_cast<size_t>(fps));
    for (int i = 0; i < 1000 && pushed >= 2 && muxed() < pushed - 1; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  graph.End();
  EXPECT_EQ(log.Count(L"Overrun"), 0u) << log.Dump();
  const double seconds = static_cast<double>(frames) * 100 / scale;
  const double frame = 100.0 / scale;

  std::string out;
  // ffprobe shows the AAC lead that the edit list skips as negative times:
  // the movie starts there, and ends where the video ends.
  ASSERT_EQ(codectest::RunCommand(Tool("ffprobe") + " -v error -show_entries format=start_time,duration"
                                      " -of csv=p=0 '" + file + "' 2>&1",
                                  &out),
            0)
      << out;
  double start = 0, length = 0;
  ASSERT_EQ(std::sscanf(out.c_str(), "%lf,%lf", &start, &length), 2) << out;
  EXPECT_NEAR(start + length, seconds, frame) << out;
  EXPECT_NEAR(start, -vlx::aac::kFirstInputSampleDelay / 48000.0, 0.001) << out;
  ASSERT_EQ(codectest::RunCommand(Tool("mediainfo") + " --Inform='General;%Duration%' '" + file + "'", &out), 0);
  EXPECT_NEAR(std::stod(out) / 1000, seconds, frame) << out;
  EXPECT_EQ(codectest::RunCommand(Tool("ffmpeg") + " -v error -xerror -i '" + file + "' -f null - 2>&1", &out), 0)
      << out;
  EXPECT_EQ(codectest::RunCommand("timeout 60 " + Tool("gst-launch-1.0") + " filesrc location='" + file +
                                      "' ! qtdemux name=d d.video_0 ! queue ! avdec_mpeg4 ! fakesink d.audio_0 ! queue !"
                                      " avdec_aac ! fakesink 2>&1",
                                  &out),
            0)
      << out;
  // AtomicParsley reads meta as the full box it is in an ISO file, then the
  // fragments after the movie header.
  ASSERT_EQ(codectest::RunCommand(Tool("AtomicParsley") + " '" + file + "' -T 2>&1", &out), 0) << out;
  EXPECT_NE(out.find("Atom meta @"), std::string::npos) << out;
  EXPECT_NE(out.find("Atom xml  @"), std::string::npos) << out;
  EXPECT_NE(out.find("Atom moof @"), std::string::npos) << out;
  EXPECT_NE(out.find("Atom mfra @"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Runs, MuxerValidate,
                         ::testing::Values(RunCase{"Ntsc2997", true, 0}, RunCase{"Pal25", false, 0},
                                           RunCase{"Ntsc2997LostFrame", true, 97}),
                         [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });

// A disk that fills up while a clip records (the file writer's
// VLX_FILEWRITER_DISK_FULL: the bytes the two files may still grow by, and the
// space back after the first failed write). From the failed write on nothing
// more is appended: the proxy file ends with its last whole fragment (what
// reached the file of the unfinished one is a free box), the index names
// exactly those fragments, the proxy is marked dirty, and players read every
// frame of those fragments without an error. Where the disk fills up is found
// from a clip written without a limit: its bytes come out the same every time.
class MuxerDiskFull : public MuxerValidate {
 protected:
  struct Clip {
    Bytes file, index;
    int dirty = 0;
  };
  Clip Record(const muxtest::EncodedStreams& streams, const std::string& name, const char* space) {
    Clip clip;
    const std::string dir = vlxtest::MachineDir();
    const std::string file = dir + "/" + name + ".mp4";
    const std::string index = dir + "/" + name + "_mp4.idx";
    if (space != nullptr) setenv("VLX_FILEWRITER_DISK_FULL", space, 1);
    muxtest::FileGraph g;
    EXPECT_EQ(g.Build(streams, true, vlx::text::FromUtf8(file), vlx::text::FromUtf8(index)), S_OK);
    EXPECT_EQ(g.control->Run(), S_OK);
    for (size_t fragment = 0; fragment < kFragments; ++fragment) g.Push(fragment * 30, (fragment + 1) * 30);
    g.End();
    sourcetest::Ptr<IMediaEvent> events = sourcetest::Query<IMediaEvent>(g.builder, IID_IMediaEvent);
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (events->GetEvent(&code, &p1, &p2, 200) == S_OK) {
      if (code == EC_PROXY_DIRTY) ++clip.dirty;
      events->FreeEventParams(code, p1, p2);
    }
    g.Dismantle();
    unsetenv("VLX_FILEWRITER_DISK_FULL");
    clip.file = ReadAll(file);
    clip.index = ReadAll(index);
    return clip;
  }
  static constexpr size_t kFragments = 5;
};

TEST_F(MuxerDiskFull, TheFileEndsWithItsLastWholeFragmentAndTheIndexNamesOnlyThose) {
  const std::string dir = vlxtest::MachineDir();
  muxtest::EncodedStreams streams;
  ASSERT_NO_FATAL_FAILURE(OpenTestStreams(dir, true, 5.005, &streams));

  const Clip whole = Record(streams, "whole", nullptr);
  const muxtest::Layout layout(whole.file);
  // Five fragments, and one with the AAC frames past the last video frame.
  const size_t all = layout.moofs.size();
  ASSERT_GE(all, kFragments) << layout.Types();
  ASSERT_EQ(layout.boxes.back().type, "mfra");
  EXPECT_EQ(whole.dirty, 0);
  // The writes grow the files in this order: ftyp and moov, the index header
  // (4096), fragment 1, the index's first block (4096), then each fragment.
  const auto grownBy = [&](uint64_t proxyBytes) { return proxyBytes + 8192; };
  const boxbytes::BoxRef& moof3 = layout.moofs[2];
  const uint64_t moof3Header = moof3.size + 8;  // with the mdat header
  struct Case {
    const char* name;
    uint64_t space;       // the bytes the files may grow by
    size_t wholeFragments;
    uint64_t freeBytes;   // of the free box after them (0: none)
  };
  const Case cases[] = {
      {"full inside the third fragment's media", grownBy(moof3.pos + moof3Header + 50), 2, moof3Header},
      {"full at the third fragment's header", grownBy(moof3.pos + 10), 2, 0},
      {"full at the mfra", grownBy(layout.boxes.back().pos), all, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const Clip clip = Record(streams, "case" + std::to_string(i), (std::to_string(c.space) + ":1").c_str());
    EXPECT_EQ(clip.dirty, 1);
    const muxtest::Layout got(clip.file);
    ASSERT_EQ(got.moofs.size(), c.wholeFragments) << got.Types();
    // The same fragments as the whole clip up to its last whole one (the
    // movie header differs by its creation time) ...
    const uint64_t end = c.wholeFragments < all ? layout.moofs[c.wholeFragments].pos : layout.boxes.back().pos;
    ASSERT_EQ(clip.file.size(), end + c.freeBytes) << got.Types();
    const auto first = static_cast<long>(layout.moofs[0].pos);
    EXPECT_TRUE(std::equal(clip.file.begin() + first, clip.file.begin() + static_cast<long>(end),
                           whole.file.begin() + first));
    // ... then at most the free box over what reached the file of the next.
    EXPECT_EQ(got.boxes.back().type, c.freeBytes != 0 ? "free" : "mdat");
    EXPECT_EQ(got.boxes.back().End(), clip.file.size());
    const auto entries = IndexEntries(clip.index);
    ASSERT_EQ(entries.size(), c.wholeFragments);
    ExpectEntriesMatchFile(entries, clip.file);

    const std::string file = dir + "/checked.mp4";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(clip.file.data()), static_cast<std::streamsize>(clip.file.size()));
    EXPECT_EQ(CountVideoPackets(file), static_cast<int>(30 * std::min(c.wholeFragments, kFragments)));
    std::string out;
    const std::string err = dir + "/ffmpeg.err";
    EXPECT_EQ(codectest::RunCommand(Tool("ffmpeg") + " -v error -xerror -i '" + file + "' -f null - 2>'" + err + "'",
                                    &out),
              0);
    const Bytes errors = ReadAll(err);
    EXPECT_TRUE(errors.empty()) << std::string(errors.begin(), errors.end());
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, MuxerValidateEnd,
                         ::testing::Values(RunCase{"Ntsc2997", true, 0}, RunCase{"Pal25", false, 0}),
                         [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });

}  // namespace
