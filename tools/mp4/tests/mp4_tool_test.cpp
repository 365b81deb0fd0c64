// vlx-mp4's readers and writer: the elementary streams split into samples,
// bad input refused with a clear error, and a failed run that leaves an
// existing output file as it was.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "BoxBytes.h"
#include "ElementaryStreams.h"
#include "ProxyFileWriter.h"
#include "mux/FragmentGrid.h"
#include "TestStreams.h"
#include "vlxtest/machine.h"

using namespace mp4tool;
using boxbytes::Bytes;

namespace {

Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Adts(int rateIndex, int channels, size_t payload, uint8_t fill) {
  Bytes frame = mp4test::AdtsHeader(rateIndex, channels, payload);
  frame.insert(frame.end(), payload, fill);
  return frame;
}

TEST(ElementaryStreams, AdtsFramesBecomeRawUnits) {
  Bytes data = Adts(3, 2, 10, 1);
  const Bytes second = Adts(3, 2, 20, 2);
  data.insert(data.end(), second.begin(), second.end());
  AudioStream as;
  std::string error;
  ASSERT_TRUE(ParseAdts(data.data(), data.size(), &as, &error)) << error;
  EXPECT_EQ(as.sampleRate, 48000u);
  EXPECT_EQ(as.channels, 2u);
  EXPECT_EQ(as.audioSpecificConfig[0], 0x11);
  EXPECT_EQ(as.audioSpecificConfig[1], 0x90);
  ASSERT_EQ(as.units.size(), 2u);
  EXPECT_EQ(as.units[0].offset, 7u);
  EXPECT_EQ(as.units[0].size, 10u);
  EXPECT_EQ(as.units[1].offset, 24u);
  EXPECT_EQ(as.units[1].size, 20u);
  EXPECT_EQ(as.leftOut.bytes.size, 0u);
}

// A stream cut inside its last frame (a copy or a write that stopped) keeps
// its whole frames; what is left out is named with its bytes.
TEST(ElementaryStreams, AnAdtsStreamCutShortKeepsItsWholeFrames) {
  const Bytes whole = Cat(Cat(Adts(3, 2, 10, 1), Adts(3, 2, 20, 2)), Adts(3, 2, 30, 3));  // 17 + 27 + 37 bytes
  struct Case {
    size_t keep;
    size_t units;
    const char* what;
  };
  const Case cases[] = {
      {whole.size() - 1, 2, "its last ADTS frame, cut short (36 of its 37 bytes)"},
      {44 + 8, 2, "its last ADTS frame, cut short (8 of its 37 bytes)"},
      {44 + 3, 2, "its last ADTS frame, cut short (3 bytes of its 7-byte header)"},
      {44 + 1, 2, "its last ADTS frame, cut short (1 bytes of its 7-byte header)"},
      {17 + 20, 1, "its last ADTS frame, cut short (20 of its 27 bytes)"},
      {whole.size(), 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep);
    AudioStream as;
    std::string error;
    ASSERT_TRUE(ParseAdts(whole.data(), c.keep, &as, &error)) << error;
    EXPECT_EQ(as.units.size(), c.units);
    EXPECT_EQ(as.leftOut.what, c.what);
    const size_t end = as.units.back().offset + as.units.back().size;
    EXPECT_EQ(as.leftOut.bytes.offset, *c.what ? end : 0u);
    EXPECT_EQ(as.leftOut.bytes.size, c.keep - end);
  }
}

TEST(ElementaryStreams, BadAdtsIsRefusedWithItsOffset) {
  struct Case {
    const char* name;
    Bytes data;
    const char* message;
  };
  Bytes twoBlocks = Adts(3, 2, 10, 0);
  twoBlocks[6] |= 0x01;
  Bytes rateChange = Adts(3, 2, 10, 0);
  const Bytes other = Adts(4, 2, 10, 0);
  rateChange.insert(rateChange.end(), other.begin(), other.end());
  Bytes truncated = Adts(3, 2, 10, 0);
  truncated.resize(12);
  const Case cases[] = {
      {"garbage", Bytes(32, 0x47), "not an ADTS AAC stream: the file begins with the bytes 47 47 47 47"},
      {"garbage after a frame", Cat(Adts(3, 2, 10, 0), Bytes(32, 0x47)), "byte 17: no sync word"},
      {"two raw data blocks", twoBlocks, "more than one raw data block"},
      {"rate changes", rateChange, "byte 17: profile, sampling rate or channels change"},
      {"its one frame cut short", truncated,
       "no whole ADTS frame in the audio stream: its last ADTS frame, cut short (12 of its 17 bytes)"},
      {"empty", Bytes(), "no ADTS frame"},
  };
  for (const Case& c : cases) {
    AudioStream as;
    std::string error;
    EXPECT_FALSE(ParseAdts(c.data.data(), c.data.size(), &as, &error)) << c.name;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
  }
}

TEST(ElementaryStreams, EncoderStreamSplitsIntoPicturesWithTheirTypes) {
  mp4test::TestStreamSpec wanted;
  wanted.seconds = 2;
  wanted.width = 320;
  wanted.height = 176;
  wanted.extraIntraFrames = {7};
  mp4test::TestStreams streams;
  std::string error;
  ASSERT_TRUE(mp4test::MakeTestStreams(vlxtest::MachineDir() + "/s", wanted, &streams, &error)) << error;
  const Bytes data = ReadFile(streams.videoPath);
  VideoStream vs;
  ASSERT_TRUE(ParseMpeg4Video(data.data(), data.size(), &vs, &error)) << error;
  EXPECT_EQ(vs.width, 320u);
  EXPECT_EQ(vs.height, 176u);
  ASSERT_EQ(static_cast<int>(vs.samples.size()), streams.videoFrames);
  // The configuration is the headers ahead of the first picture; samples tile the rest.
  EXPECT_EQ(vs.samples[0].bytes.offset, vs.decoderConfig.size());
  for (size_t i = 0; i + 1 < vs.samples.size(); ++i) {
    EXPECT_EQ(vs.samples[i].bytes.offset + vs.samples[i].bytes.size, vs.samples[i + 1].bytes.offset);
    EXPECT_EQ(vs.samples[i].sync, i % 30 == 0 || i == 7) << i;
  }
  EXPECT_EQ(vs.samples.back().bytes.offset + vs.samples.back().bytes.size, data.size());

  // A B-VOP would be shown before the picture ahead of it in the stream, and
  // the proxy layout carries no composition offsets: the stream is refused,
  // naming the first B-VOP.
  for (size_t bAt : {size_t{5}, size_t{12}}) {
    Bytes withB = data;
    size_t vop = vs.samples[bAt].bytes.offset;
    while (!(withB[vop] == 0 && withB[vop + 1] == 0 && withB[vop + 2] == 1 && withB[vop + 3] == 0xB6)) ++vop;
    withB[vop + 4] = static_cast<uint8_t>((withB[vop + 4] & 0x3F) | 0x80);  // vop_coding_type 2
    if (bAt == 5) {  // a later B-VOP does not hide the first
      size_t later = vs.samples[12].bytes.offset;
      while (!(withB[later] == 0 && withB[later + 1] == 0 && withB[later + 2] == 1 && withB[later + 3] == 0xB6)) ++later;
      withB[later + 4] = static_cast<uint8_t>((withB[later + 4] & 0x3F) | 0x80);
    }
    VideoStream refused;
    EXPECT_FALSE(ParseMpeg4Video(withB.data(), withB.size(), &refused, &error)) << bAt;
    EXPECT_NE(error.find("B-VOP at byte " + std::to_string(vop) + ":"), std::string::npos) << error;
  }

  // Pictures without the layer header ahead of them cannot be described.
  VideoStream bare;
  EXPECT_FALSE(ParseMpeg4Video(data.data() + vs.decoderConfig.size(), data.size() - vs.decoderConfig.size(), &bare, &error));
  EXPECT_NE(error.find("video object layer"), std::string::npos) << error;
  const Bytes noPictures(vs.decoderConfig);
  EXPECT_FALSE(ParseMpeg4Video(noPictures.data(), noPictures.size(), &bare, &error));
}

// A picture carries no length: a stream cut inside its last picture splits
// into pictures all the same, and the decoder tells that the last one stops
// short. It is left out, and so are headers with no picture after them; the
// sequence's end code stays with the last picture.
TEST(ElementaryStreams, AVideoStreamCutShortKeepsItsWholePictures) {
  mp4test::TestStreamSpec wanted;
  wanted.seconds = 1.5;
  wanted.width = 320;
  wanted.height = 176;
  mp4test::TestStreams streams;
  std::string error;
  ASSERT_TRUE(mp4test::MakeTestStreams(vlxtest::MachineDir() + "/s", wanted, &streams, &error)) << error;
  const Bytes data = ReadFile(streams.videoPath);
  VideoStream whole;
  ASSERT_TRUE(ParseMpeg4Video(data.data(), data.size(), &whole, &error)) << error;
  const size_t n = whole.samples.size();
  ASSERT_EQ(static_cast<int>(n), streams.videoFrames);
  ASSERT_GT(n, 31u);
  EXPECT_EQ(whole.leftOut.bytes.size, 0u);
  // Picture 30 is an I-VOP with a group-of-VOP header ahead of it.
  const Range i30 = whole.samples[30].bytes;
  ASSERT_TRUE(whole.samples[30].sync);
  size_t vop30 = i30.offset + 4;
  while (!(data[vop30] == 0 && data[vop30 + 1] == 0 && data[vop30 + 2] == 1 && data[vop30 + 3] == 0xB6)) ++vop30;
  const Range last = whole.samples.back().bytes;
  struct Case {
    const char* what;
    Bytes stream;
    size_t pictures;
    Range leftOut;
    const char* said;
  };
  const auto cut = [&](size_t n) { return Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n)); };
  const Case cases[] = {
      {"in the last picture's header", cut(last.offset + 6), n - 1, {last.offset, 6}, "its last picture, cut short"},
      {"in the middle of the last picture", cut(last.offset + last.size / 2), n - 1, {last.offset, last.size / 2},
       "its last picture, cut short"},
      {"ten bytes before its end", cut(last.offset + last.size - 10), n - 1, {last.offset, last.size - 10},
       "its last picture, cut short"},
      {"in an I-VOP", cut(vop30 + 40), 30, {i30.offset, vop30 + 40 - i30.offset}, "its last picture, cut short"},
      {"after a group-of-VOP header", cut(vop30), 30, {i30.offset, vop30 - i30.offset},
       "headers after its last picture, with no picture of their own"},
      {"whole, with the sequence's end code", Cat(data, {0, 0, 1, 0xB1}), n, {0, 0}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VideoStream vs;
    ASSERT_TRUE(ParseMpeg4Video(c.stream.data(), c.stream.size(), &vs, &error)) << error;
    EXPECT_EQ(vs.samples.size(), c.pictures);
    EXPECT_EQ(vs.leftOut.bytes.offset, c.leftOut.offset);
    EXPECT_EQ(vs.leftOut.bytes.size, c.leftOut.size);
    EXPECT_EQ(vs.leftOut.what, c.said);
    const Range kept = vs.samples.back().bytes;
    EXPECT_EQ(kept.offset + kept.size, c.leftOut.size != 0 ? c.leftOut.offset : c.stream.size());
  }
  // A stream whose only picture is cut has none to give.
  VideoStream none;
  const Bytes onePicture = cut(whole.samples[1].bytes.offset - 3);
  EXPECT_FALSE(ParseMpeg4Video(onePicture.data(), onePicture.size(), &none, &error));
  EXPECT_EQ(error, "no complete picture in the video stream: its last picture, cut short");
}

TEST(ProxyFileWriter, StartTimecodes) {
  struct Case {
    const char* text;
    bool ntsc;
    bool ok;
  };
  const Case cases[] = {{"10:00:00:00", true, true},  {"23:59:59:29", true, true}, {"23:59:59:29", false, false},
                        {"01:00:00;02", true, true},  {"01:01:00;00", true, false}, {"01:00:00;00", false, false},
                        {"1:2", true, false},         {"24:00:00:00", true, false}, {"10:00:00:00x", true, false}};
  for (const Case& c : cases) {
    SmpteTimecode tc{};
    std::string error;
    EXPECT_EQ(ParseTimecode(c.text, c.ntsc, &tc, &error), c.ok) << c.text << " " << error;
  }
  SmpteTimecode tc{};
  std::string error;
  ASSERT_TRUE(ParseTimecode("12:34:56;07", true, &tc, &error));
  EXPECT_EQ(vlx::timecode::ToText(tc), L"12:34:56;07");
}

TEST(ProxyFileWriter, MetadataValuesAreEscaped) {
  const std::wstring xml = ProxyMetadataXml(L"host", L"A<B>&\"C'", L"Proxy");
  EXPECT_NE(xml.find(L"<ProxyFile><Name>A&lt;B&gt;&amp;&quot;C&apos;</Name>"), std::wstring::npos);
  EXPECT_EQ(xml.rfind(L"<?xml version=\"1.0\" encoding=\"UTF-8\"?><ZqProxyMetadata version=\"1\">", 0), 0u);
}

TEST(ProxyFileWriter, AFailedRunLeavesTheExistingFileAlone) {
  const std::string path = vlxtest::MachineDir() + "/out.mp4";
  {
    std::ofstream f(path);
    f << "keep me";
  }
  VideoStream vs;
  vs.samples.push_back({{0, 1}, true});
  AudioStream as;
  as.sampleRate = 44100;
  as.units.push_back({0, 1});
  const uint8_t byte = 0;
  ProxyLayoutSummary summary;
  std::string error;
  EXPECT_FALSE(WriteProxyFile(&byte, vs, &byte, as, ProxyLayoutOptions{}, path, &summary, &error));
  EXPECT_NE(error.find("48000"), std::string::npos) << error;
  const Bytes kept = ReadFile(path);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep me");
  EXPECT_TRUE(ReadFile(path + ".part").empty());
}

// A signal's handler sets the stop value: the writing ends before the next
// fragment, the existing file stays, and nothing of the run is left beside it.
TEST(ProxyFileWriter, AStopEndsTheWritingAndKeepsTheFile) {
  mp4test::TestStreamSpec wanted;
  wanted.seconds = 2;
  wanted.width = 160;
  wanted.height = 96;
  mp4test::TestStreams streams;
  std::string error;
  const std::string dir = vlxtest::MachineDir() + "/stop";
  ASSERT_TRUE(mp4test::MakeTestStreams(dir, wanted, &streams, &error)) << error;
  const Bytes video = ReadFile(streams.videoPath), audio = ReadFile(streams.audioPath);
  VideoStream vs;
  AudioStream as;
  ASSERT_TRUE(ParseMpeg4Video(video.data(), video.size(), &vs, &error)) << error;
  ASSERT_TRUE(ParseAdts(audio.data(), audio.size(), &as, &error)) << error;
  const std::string path = vlxtest::MachineDir() + "/kept.mp4";
  std::ofstream(path) << "earlier file";
  const auto names = [] {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(vlxtest::MachineDir())) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> before = names();
  volatile sig_atomic_t stop = SIGTERM;
  ProxyLayoutOptions options;
  options.stop = &stop;
  ProxyLayoutSummary summary;
  EXPECT_FALSE(WriteProxyFile(video.data(), vs, audio.data(), as, options, path, &summary, &error));
  EXPECT_EQ(error, "stopped before fragment 1");
  const Bytes kept = ReadFile(path);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "earlier file");
  EXPECT_EQ(names(), before);
  stop = 0;
  EXPECT_TRUE(WriteProxyFile(video.data(), vs, audio.data(), as, options, path, &summary, &error)) << error;
}

TEST(ProxyFileWriter, WritesTheProxyLayoutInOrder) {
  mp4test::TestStreamSpec wanted;
  wanted.seconds = 2.5;
  wanted.ntsc = false;
  wanted.width = 160;
  wanted.height = 96;
  mp4test::TestStreams streams;
  std::string error;
  ASSERT_TRUE(mp4test::MakeTestStreams(vlxtest::MachineDir() + "/p", wanted, &streams, &error)) << error;
  const Bytes video = ReadFile(streams.videoPath);
  const Bytes audio = ReadFile(streams.audioPath);
  VideoStream vs;
  AudioStream as;
  ASSERT_TRUE(ParseMpeg4Video(video.data(), video.size(), &vs, &error)) << error;
  ASSERT_TRUE(ParseAdts(audio.data(), audio.size(), &as, &error)) << error;
  ProxyLayoutOptions options;
  options.ntsc = false;
  options.metadataXml = L"<x/>";
  const std::string path = vlxtest::MachineDir() + "/p.mp4";
  ProxyLayoutSummary summary;
  ASSERT_TRUE(WriteProxyFile(video.data(), vs, audio.data(), as, options, path, &summary, &error)) << error;
  EXPECT_EQ(summary.fragments, 3u);  // 63 frames: 25 + 25 + 13
  EXPECT_EQ(summary.videoFrames, 63u);
  EXPECT_EQ(summary.duration, 6300u);

  const Bytes file = ReadFile(path);
  EXPECT_EQ(file.size(), summary.bytes);
  std::vector<std::string> top;
  for (const auto& b : boxbytes::Children(file, 0, file.size())) top.push_back(b.type);
  EXPECT_EQ(top, (std::vector<std::string>{"ftyp", "moov", "moof", "mdat", "moof", "mdat", "moof", "mdat", "mfra"}));
  const boxbytes::BoxRef mehd = boxbytes::Find(file, {"moov", "mvex", "mehd"});
  EXPECT_EQ(boxbytes::Be(&file[mehd.Body() + 4], 8), 6300u);
  // Only the audio track has an edit: it skips the encoder's lead of 3136
  // samples (media time in the 48 kHz time scale), as the proxy file's does.
  std::vector<boxbytes::BoxRef> edits;
  for (const auto& trak : boxbytes::Children(file, boxbytes::Find(file, {"moov"}))) {
    if (trak.type != "trak") continue;
    boxbytes::BoxRef elst;
    for (const auto& b : boxbytes::Children(file, trak)) {
      if (b.type == "edts") elst = boxbytes::Children(file, b).at(0);
    }
    edits.push_back(elst);
  }
  ASSERT_EQ(edits.size(), 3u);
  EXPECT_EQ(edits[0].size, 0u);
  EXPECT_EQ(edits[2].size, 0u);
  ASSERT_EQ(edits[1].type, "elst");
  EXPECT_EQ(boxbytes::Be(&file[edits[1].Body() + 4], 4), 1u);  // one entry
  const bool large = file[edits[1].Body()] == 1;
  EXPECT_EQ(boxbytes::Be(&file[edits[1].Body() + (large ? 16 : 12)], large ? 8 : 4), 3136u);  // its media time
  // The last fragment: 13 pictures and 13 timecodes, so the timecode track
  // ends with the video; the last timecode is that of frame 62 (00:00:02:12).
  const auto boxes = boxbytes::Children(file, 0, file.size());
  const boxbytes::BoxRef lastMdat = boxes[7];
  SmpteTimecode lastTc{};
  std::memcpy(lastTc.bytes, &file[lastMdat.End() - 8], 8);
  EXPECT_EQ(vlx::timecode::ToText(lastTc), L"00:00:02:12");
  const auto trafs = boxbytes::Children(file, boxes[6]);
  ASSERT_EQ(trafs.size(), 4u);
  const auto videoTraf = boxbytes::Children(file, trafs[1]);
  EXPECT_EQ(boxbytes::Be(&file[videoTraf[2].Body() + 4], 4), 13u);
  const auto timecodeTraf = boxbytes::Children(file, trafs[3]);
  EXPECT_EQ(boxbytes::Be(&file[timecodeTraf[2].Body() + 4], 4), 13u);
  EXPECT_EQ(boxbytes::Be(&file[videoTraf[1].Body() + 4], 8), 5000u);  // tfdt: frame 50
  // The audio on the muxer's 25 fps grid: fragments of 47, 47, then the rest
  // of the stream's AAC frames, each starting with its video fragment.
  const std::vector<uint32_t> audioCounts = {47, 47};
  for (size_t f = 0; f < 3; ++f) {
    const auto fragmentTrafs = boxbytes::Children(file, boxes[2 + 2 * f]);
    const auto audioTraf = boxbytes::Children(file, fragmentTrafs[2]);
    const uint64_t firstAac = boxbytes::Be(&file[audioTraf[1].Body() + 4], 8) / 1024;
    EXPECT_EQ(firstAac, (f * 375 + 7) / 8) << "fragment " << f;
    if (f < audioCounts.size()) {
      EXPECT_EQ(boxbytes::Be(&file[audioTraf[2].Body() + 4], 4), audioCounts[f]) << f;
    }
  }
}

// The file's audio ends within a frame of the video, however far the stream
// runs past it: the units up to the one the video's end falls in (after the
// encoder's lead) are kept, the last fragment takes those left on the grid,
// and the file's audio ends with the last unit kept, just before the last
// timecodes. A stream shorter than that goes in whole.
TEST(ProxyFileWriter, AudioEndsWithinAFrameOfTheVideo) {
  struct Case {
    bool ntsc;
    double seconds;
    int unitsPastGrid;  // AAC units beyond the grid's end of the last video fragment; < 0: short of it
  };
  const Case cases[] = {{true, 2.0, 1}, {true, 2.0, 100}, {false, 2.0, 1}, {false, 2.5, 60}, {true, 2.0, 0},
                        {true, 2.0, -20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.ntsc ? "29.97" : "25") << " fps, " << c.seconds << " s, "
                                    << c.unitsPastGrid << " units past the grid");
    mp4test::TestStreamSpec wanted;
    wanted.seconds = c.seconds;
    wanted.ntsc = c.ntsc;
    wanted.width = 160;
    wanted.height = 96;
    mp4test::TestStreams streams;
    std::string error;
    ASSERT_TRUE(mp4test::MakeTestStreams(vlxtest::MachineDir() + "/tail", wanted, &streams, &error)) << error;
    const Bytes video = ReadFile(streams.videoPath);
    Bytes audio = ReadFile(streams.audioPath);
    VideoStream vs;
    AudioStream as;
    ASSERT_TRUE(ParseMpeg4Video(video.data(), video.size(), &vs, &error)) << error;
    ASSERT_TRUE(ParseAdts(audio.data(), audio.size(), &as, &error)) << error;
    const uint32_t fps = c.ntsc ? 30 : 25;
    const uint64_t lastFragment = (vs.samples.size() + fps - 1) / fps - 1;
    const vlx::mp4::FragmentSpan grid = vlx::mp4::AacFragment(lastFragment, !c.ntsc);
    const size_t wantedUnits = static_cast<size_t>(static_cast<int64_t>(grid.firstSample + grid.samples) + c.unitsPastGrid);
    // Units beyond the stream's own: copies of its units, each with a last
    // byte of its own so the end of the file's audio can be told.
    const size_t own = as.units.size();
    for (size_t k = own; k < wantedUnits; ++k) {
      const Range u = as.units[k % own];
      const uint64_t at = audio.size();
      audio.insert(audio.end(), audio.begin() + static_cast<std::ptrdiff_t>(u.offset),
                   audio.begin() + static_cast<std::ptrdiff_t>(u.offset + u.size));
      audio.back() = static_cast<uint8_t>(k);
      as.units.push_back({at, u.size});
    }
    as.units.resize(wantedUnits);

    const std::string path = vlxtest::MachineDir() + "/tail.mp4";
    ProxyLayoutOptions options;
    options.ntsc = c.ntsc;
    ProxyLayoutSummary summary;
    ASSERT_TRUE(WriteProxyFile(video.data(), vs, audio.data(), as, options, path, &summary, &error)) << error;
    // The unit the video's end falls in, 3136 samples of lead counted.
    const double videoEnd = static_cast<double>(vs.samples.size()) * (c.ntsc ? 1001.0 / 30000.0 : 1.0 / 25.0);
    const size_t endUnit = static_cast<size_t>((videoEnd * 48000.0 + 3136.0) / 1024.0);
    const size_t kept = std::min(wantedUnits, endUnit + 1);
    EXPECT_EQ(summary.audioFrames, kept);
    EXPECT_EQ(summary.audioFramesLeftOut, wantedUnits - kept);
    // How far the audio ends before the video, both from the first sample of the lead.
    const double shortBy = videoEnd * 48000.0 + 3136.0 - static_cast<double>(kept) * 1024.0;
    EXPECT_NEAR(static_cast<double>(summary.audioSamplesShort), std::max(0.0, shortBy), 1.0);

    // The units the file's audio track runs hold, fragment by fragment.
    const Bytes file = ReadFile(path);
    const auto boxes = boxbytes::Children(file, 0, file.size());
    uint64_t inFile = 0;
    size_t lastMoof = 0;
    for (size_t b = 0; b < boxes.size(); ++b) {
      if (boxes[b].type != "moof") continue;
      lastMoof = b;
      const auto trafs = boxbytes::Children(file, boxes[b]);
      ASSERT_EQ(trafs.size(), 4u);
      const auto audioTraf = boxbytes::Children(file, trafs[2]);
      inFile += boxbytes::Be(&file[audioTraf[2].Body() + 4], 4);
    }
    EXPECT_EQ(inFile, kept);
    // The last mdat: pictures, audio, then 8 timecode bytes a picture.
    ASSERT_EQ(boxes[lastMoof + 1].type, "mdat");
    const uint64_t lastPictures = vs.samples.size() - lastFragment * fps;
    const Range last = as.units[kept - 1];
    const uint64_t audioEnd = boxes[lastMoof + 1].End() - 8 * lastPictures;
    EXPECT_TRUE(std::equal(audio.begin() + static_cast<std::ptrdiff_t>(last.offset),
                           audio.begin() + static_cast<std::ptrdiff_t>(last.offset + last.size),
                           file.begin() + static_cast<std::ptrdiff_t>(audioEnd - last.size)));
  }
}

}  // namespace

namespace {

// Runs the program with the arguments; returns its exit status and what it printed.
int RunTool(const std::string& args, std::string* out) {
  const std::string log = vlxtest::MachineDir() + "/tool.log";
  const int rc = std::system((std::string(VLX_MP4_PROGRAM) + " " + args + " >" + log + " 2>&1").c_str());
  const Bytes text = ReadFile(log);
  out->assign(text.begin(), text.end());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Half a second of small streams: <machine folder>/t.m4v and t.aac.
void MakeSmallStreams(mp4test::TestStreams* streams) {
  mp4test::TestStreamSpec wanted;
  wanted.seconds = 0.5;
  wanted.width = 160;
  wanted.height = 96;
  std::string error;
  ASSERT_TRUE(mp4test::MakeTestStreams(vlxtest::MachineDir() + "/t", wanted, streams, &error)) << error;
}

TEST(Mp4Tool, BadInputGivesAClearErrorAndNoFile) {
  const std::string dir = vlxtest::MachineDir();
  mp4test::TestStreams streams;
  ASSERT_NO_FATAL_FAILURE(MakeSmallStreams(&streams));
  {
    std::ofstream f(dir + "/junk.aac", std::ios::binary);
    f << "not audio at all";
  }
  std::string out;
  EXPECT_EQ(RunTool("-v " + streams.videoPath + " -a " + dir + "/junk.aac -o " + dir + "/x.mp4", &out), 1);
  EXPECT_NE(out.find("junk.aac: not an ADTS AAC stream: the file begins with the bytes 6E 6F 74 20"), std::string::npos)
      << out;
  EXPECT_TRUE(ReadFile(dir + "/x.mp4").empty());
  EXPECT_EQ(RunTool("-v " + streams.videoPath + " -o " + dir + "/x.mp4", &out), 2);
  EXPECT_NE(out.find("usage:"), std::string::npos) << out;
  EXPECT_EQ(RunTool("-v " + streams.videoPath + " -a " + streams.audioPath + " -o " + dir + "/x.mp4 -t 25:00:00:00", &out), 2);
  EXPECT_NE(out.find("out of range"), std::string::npos) << out;

  // An output that cannot be written says so, and what became of the file at its name.
  EXPECT_EQ(RunTool("-v " + streams.videoPath + " -a " + streams.audioPath + " -o " + dir + "/none/x.mp4", &out), 1);
  EXPECT_NE(out.find("the folder " + dir + "/none: it does not exist; " + dir + "/none/x.mp4 is not written"),
            std::string::npos)
      << out;

  EXPECT_EQ(RunTool("-v " + streams.videoPath + " -a " + streams.audioPath + " -o " + dir + "/x.mp4", &out), 0) << out;
  EXPECT_NE(out.find("fragments=1 video_frames=15 "), std::string::npos) << out;
}

// A file that is not the stream asked for is refused, naming what it is,
// and nothing is written: an MP4 file (start codes inside, but no stream of
// its own), the other stream, plain text.
TEST(Mp4Tool, AnInputThatIsNotItsStreamIsNamedAndRefused) {
  const std::string dir = vlxtest::MachineDir();
  mp4test::TestStreams streams;
  ASSERT_NO_FATAL_FAILURE(MakeSmallStreams(&streams));
  std::string out;
  const std::string movie = dir + "/movie.mp4";
  ASSERT_EQ(RunTool("-v " + streams.videoPath + " -a " + streams.audioPath + " -o " + movie, &out), 0) << out;
  {
    std::ofstream f(dir + "/notes.txt");
    f << "some notes";
  }
  struct Case {
    std::string video, audio;
    const char* said;
  };
  const Case cases[] = {
      {movie, streams.audioPath, "movie.mp4: not an MPEG-4 part 2 video elementary stream: the file begins with an ISO "
                                 "media 'ftyp' box (an MP4 or QuickTime file); give the elementary stream"},
      {streams.audioPath, streams.audioPath, "t.aac: not an MPEG-4 part 2 video elementary stream: the file begins "
                                             "with an ADTS AAC frame"},
      {streams.videoPath, movie, "movie.mp4: not an ADTS AAC stream: the file begins with an ISO media 'ftyp' box"},
      {streams.videoPath, streams.videoPath, "t.m4v: not an ADTS AAC stream: the file begins with an MPEG-4 part 2 "
                                             "video start code"},
      {dir + "/notes.txt", streams.audioPath, "notes.txt: not an MPEG-4 part 2 video elementary stream: the file "
                                              "begins with the bytes 73 6F 6D 65"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    EXPECT_EQ(RunTool("-v " + c.video + " -a " + c.audio + " -o " + dir + "/x.mp4", &out), 1) << out;
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
    EXPECT_TRUE(ReadFile(dir + "/x.mp4").empty());
  }
}

// An output that is one of the inputs, by any name, is refused before
// anything is read, naming both; the input stays as it was.
TEST(Mp4Tool, AnOutputThatIsAnInputIsRefused) {
  const std::string dir = vlxtest::MachineDir();
  mp4test::TestStreams streams;
  ASSERT_NO_FATAL_FAILURE(MakeSmallStreams(&streams));
  std::string out;
  const Bytes video = ReadFile(streams.videoPath), audio = ReadFile(streams.audioPath);
  ASSERT_EQ(::link(streams.audioPath.c_str(), (dir + "/linked.aac").c_str()), 0);
  ASSERT_EQ(::symlink(streams.videoPath.c_str(), (dir + "/symlinked.m4v").c_str()), 0);
  const std::string folder = dir.substr(dir.rfind('/') + 1);
  struct Case {
    std::string output, input;
  };
  const Case cases[] = {
      {streams.videoPath, streams.videoPath},
      {streams.audioPath, streams.audioPath},
      {dir + "/linked.aac", streams.audioPath},
      {dir + "/../" + folder + "/t.aac", streams.audioPath},
      {dir + "/symlinked.m4v", streams.videoPath},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(RunTool("-v " + streams.videoPath + " -a " + streams.audioPath + " -o " + c.output, &out), 2) << out;
    EXPECT_NE(out.find("the output " + c.output + " is the input " + c.input), std::string::npos) << out;
    EXPECT_EQ(ReadFile(streams.videoPath), video);
    EXPECT_EQ(ReadFile(streams.audioPath), audio);
  }
  // Nor is a folder taken for the output, to be found out only at the rename after the whole run.
  EXPECT_EQ(RunTool("-v " + streams.videoPath + " -a " + streams.audioPath + " -o " + dir, &out), 2) << out;
  EXPECT_NE(out.find("the output " + dir + " is a folder; name a file (e.g. " + dir + "/proxy.mp4)"),
            std::string::npos)
      << out;
}

// An input that happens to bear the name the output's temporary file once
// had ("<output>.part") is an input like any other: read, and left as it was.
TEST(Mp4Tool, AnInputNamedAfterTheOutputsTemporaryIsKept) {
  const std::string dir = vlxtest::MachineDir();
  mp4test::TestStreams streams;
  ASSERT_NO_FATAL_FAILURE(MakeSmallStreams(&streams));
  const Bytes audio = ReadFile(streams.audioPath);
  const std::string input = dir + "/new.mp4.part";
  ASSERT_EQ(::link(streams.audioPath.c_str(), input.c_str()), 0);
  std::string out;
  ASSERT_EQ(RunTool("-v " + streams.videoPath + " -a " + input + " -o " + dir + "/new.mp4", &out), 0) << out;
  EXPECT_EQ(ReadFile(input), audio);
  EXPECT_FALSE(ReadFile(dir + "/new.mp4").empty());
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename();
    EXPECT_TRUE(name.size() < 5 || name.compare(name.size() - 5, 5, ".part") != 0 || e.path() == input) << name;
  }
}

TEST(Mp4Tool, AnUnknownOptionIsCalledUnknown) {
  const std::pair<const char*, const char*> cases[] = {{"--bogus", "unknown option --bogus"},
                                                       {"-v a.m4v --bogus x", "unknown option --bogus"},
                                                       {"-x", "unknown option -x"},
                                                       {"-v a.m4v stray", "unexpected argument stray"},
                                                       {"-v a.m4v -a", "-a needs a value: the ADTS AAC stream"},
                                                       {"-v '' -a b.aac -o c.mp4",
                                                        "-v needs a value: the MPEG-4 part 2 video stream, not an "
                                                        "empty one"},
                                                       {"-o -v a.m4v", "-o needs a value: the MP4 file to write"}};
  for (const auto& [args, said] : cases) {
    SCOPED_TRACE(args);
    std::string out;
    EXPECT_EQ(RunTool(args, &out), 2) << out;
    EXPECT_NE(out.find(std::string("vlx-mp4: ") + said + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("usage: vlx-mp4"), std::string::npos) << out;
  }
}

// The proxy file's audio is at 48 kHz (its fragments hold the AAC frames of
// 48 kHz): another rate is refused, naming the stream and what to give.
TEST(Mp4Tool, AnAudioRateOtherThan48kHzIsRefused) {
  const std::string dir = vlxtest::MachineDir();
  mp4test::TestStreams streams;
  ASSERT_NO_FATAL_FAILURE(MakeSmallStreams(&streams));
  const std::pair<int, const char*> rates[] = {{0, "96000"}, {4, "44100"}, {6, "24000"}};
  for (const auto& [index, hz] : rates) {
    SCOPED_TRACE(hz);
    const std::string audio = dir + "/a" + hz + ".aac";
    {
      std::ofstream f(audio, std::ios::binary);
      for (int k = 0; k < 40; ++k) {
        const Bytes frame = Adts(index, 2, 100, static_cast<uint8_t>(k));
        f.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
      }
    }
    std::string out;
    EXPECT_EQ(RunTool("-v " + streams.videoPath + " -a " + audio + " -o " + dir + "/x.mp4", &out), 1) << out;
    EXPECT_NE(out.find("vlx-mp4: " + audio + ": the AAC stream is at " + hz +
                       " Hz; the proxy file's audio is at 48000 Hz (its fragments hold 46 or 47 AAC frames of 48 "
                       "kHz): give a 48 kHz stream (e.g. ffmpeg -i " + audio + " -ar 48000"),
              std::string::npos)
        << out;
    EXPECT_TRUE(ReadFile(dir + "/x.mp4").empty());
  }
}

// Without -r the stream's own header gives the rate; a -r that disagrees is refused.
TEST(Mp4Tool, TheRateComesFromTheStreamsHeader) {
  const std::string dir = vlxtest::MachineDir();
  for (bool ntsc : {false, true}) {
    mp4test::TestStreamSpec wanted;
    wanted.seconds = 2;
    wanted.ntsc = ntsc;
    mp4test::TestStreams streams;
    std::string error;
    ASSERT_TRUE(mp4test::MakeTestStreams(dir + (ntsc ? "/n" : "/p"), wanted, &streams, &error)) << error;
    const std::string inputs = "-v " + streams.videoPath + " -a " + streams.audioPath + " -o " + dir + "/r.mp4";
    std::string out;
    EXPECT_EQ(RunTool(inputs, &out), 0) << out;
    EXPECT_NE(out.find(ntsc ? "/2997" : "/2500"), std::string::npos) << out;
    EXPECT_EQ(RunTool(inputs + (ntsc ? " -r 25" : " -r 29.97"), &out), 2) << out;
    EXPECT_NE(out.find(std::string("the stream's header says ") + (ntsc ? "29.97" : "25")), std::string::npos) << out;
  }
}

}  // namespace
