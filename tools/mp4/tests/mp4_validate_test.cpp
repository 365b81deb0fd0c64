// Outside readers on files vlx-mp4 writes from the codec kit's own streams,
// 30 s at 29.97 and at 25 frames per second: ffprobe (with and without the
// mfra), ffmpeg, GStreamer's qtdemux with the libav decoders, mediainfo, and
// xmllint on the metadata read back from the file. Every tool is installed by
// the set-up step; a missing one fails the test.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "BoxBytes.h"
#include "TestStreams.h"
#include "decode_util.h"
#include "vlxtest/machine.h"

namespace {

using boxbytes::Bytes;

const char kClipName[] = "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC <R&D>";  // "Café 日本 <R&D>"
constexpr int kExtraIntraFrame = 40;  // a recovery I-VOP off the fragment grid

std::string Tool(const char* name) {
  const std::string path = codectest::FindProgram(name);
  EXPECT_FALSE(path.empty()) << name << " is not installed (tools/setup.sh installs it)";
  return path;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

void WriteBytes(const std::string& path, const Bytes& data, size_t n) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(n));
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string f; std::getline(in, f, ',');) out.push_back(f);
  return out;
}

struct Packet {
  int stream;
  long long pts;
  bool key;
};

class ProxyFile : public ::testing::Test {
 protected:
  // Encodes 30 s of streams at the rate and writes the proxy file from them.
  void Prepare(bool ntscRate) {
    ntsc = ntscRate;
    fps = ntsc ? 30 : 25;
    scale = ntsc ? 2997 : 2500;
    dir = vlxtest::MachineDir();
    mp4test::TestStreamSpec wanted;
    wanted.ntsc = ntsc;
    wanted.seconds = ntsc ? 30.03 : 30.0;
    wanted.width = 320;
    wanted.height = 176;
    wanted.extraIntraFrames = {kExtraIntraFrame};
    std::string error;
    ASSERT_TRUE(mp4test::MakeTestStreams(dir + "/clip", wanted, &streams, &error)) << error;
    ASSERT_EQ(streams.videoFrames, 30 * fps);
    file = dir + "/proxy.mp4";
    std::string out;
    const std::string cmd = std::string(VLX_MP4_PROGRAM) + " -v " + Quote(streams.videoPath) + " -a " +
                            Quote(streams.audioPath) + " -o " + Quote(file) + " -r " + (ntsc ? "29.97" : "25") +
                            " -t 10:00:00:00 -n " + Quote(kClipName) + " 2>&1";
    ASSERT_EQ(codectest::RunCommand(cmd, &out), 0) << out;
    summary = out;
    // The audio frames that lie in the video's fragments.
    std::istringstream in(out.substr(out.find("audio_frames=") + 13));
    in >> audioFrames;
    ASSERT_GT(audioFrames, 1380);
  }

  std::vector<Packet> Packets(const std::string& extra, const std::string& path) {
    std::string out;
    const std::string ffprobe = Tool("ffprobe");
    EXPECT_EQ(codectest::RunCommand(ffprobe + " -v error " + extra + " -show_entries packet=stream_index,pts,flags -of csv=p=0 " +
                                        Quote(path) + " 2>&1",
                                    &out),
              0)
        << out;
    std::vector<Packet> packets;
    for (const std::string& line : Lines(out)) {
      const auto f = Split(line);
      if (f.size() < 3) {
        ADD_FAILURE() << "ffprobe said: " << line;
        continue;
      }
      packets.push_back({std::stoi(f[0]), std::stoll(f[1]), f[2].find('K') != std::string::npos});
    }
    return packets;
  }

  void CheckFfprobe();
  void CheckFfmpeg();
  void CheckMfraTimes();
  void CheckGStreamer();
  void CheckMediainfoAndXml();

  double Seconds() const { return streams.videoFrames * 100.0 / scale; }

  bool ntsc = true;
  int fps = 30;
  int scale = 2997;
  std::string dir, file, summary;
  mp4test::TestStreams streams;
  int audioFrames = 0;
};

void ProxyFile::CheckFfprobe() {
  std::string out;
  ASSERT_EQ(codectest::RunCommand(Tool("ffprobe") + " -v error -show_entries stream=index,codec_type,codec_name,time_base,"
                                                    "width,height,duration:format=duration -of csv=p=0 " + Quote(file) + " 2>&1",
                                  &out),
            0)
      << out;
  const auto lines = Lines(out);
  ASSERT_GE(lines.size(), 3u) << out;
  const auto video = Split(lines[0]);
  const auto audio = Split(lines[1]);
  ASSERT_EQ(video.size(), 7u) << out;
  ASSERT_EQ(audio.size(), 5u) << out;
  EXPECT_EQ(lines[0].substr(0, lines[0].rfind(',')), "0,mpeg4,video,320,176,1/" + std::to_string(scale));
  EXPECT_EQ(lines[1].substr(0, lines[1].rfind(',')), "1,aac,audio,1/48000");
  // The video lasts the movie's duration; the file as long as its longest track.
  EXPECT_NEAR(std::stod(video[6]), Seconds(), 0.0005) << out;
  EXPECT_NEAR(std::stod(audio[4]), audioFrames * 1024 / 48000.0, 0.0005) << out;
  // The file's, from the audio's first sample, which the edit list puts 3136 samples before 0, to the later end.
  const double lead = 3136 / 48000.0;
  EXPECT_NEAR(std::stod(lines.back()), std::max(Seconds(), audioFrames * 1024 / 48000.0 - lead) + lead, 0.0005) << out;

  // The counted handler name and the "und" language read as they are meant.
  ASSERT_EQ(codectest::RunCommand(Tool("ffprobe") + " -v error -select_streams a:0 -show_entries "
                                                    "stream_tags=language,handler_name -of default=nw=1 " + Quote(file),
                                  &out),
            0);
  EXPECT_NE(out.find("TAG:language=und"), std::string::npos) << out;
  EXPECT_NE(out.find("TAG:handler_name=Marquent Sound Handler\n"), std::string::npos) << out;

  int videoPackets = 0, audioPackets = 0;
  for (const Packet& p : Packets("", file)) {
    if (p.stream == 0) {
      EXPECT_EQ(p.pts, 100LL * videoPackets) << "video packet " << videoPackets;
      EXPECT_EQ(p.key, videoPackets % fps == 0 || videoPackets == kExtraIntraFrame) << "video packet " << videoPackets;
      ++videoPackets;
    } else if (p.stream == 1) {
      // The edit list skips the encoder's lead: 3136 samples before time 0.
      EXPECT_EQ(p.pts, 1024LL * audioPackets - 3136) << "audio packet " << audioPackets;
      ++audioPackets;
    }
  }
  EXPECT_EQ(videoPackets, streams.videoFrames);
  EXPECT_EQ(audioPackets, audioFrames);
}

void ProxyFile::CheckFfmpeg() {
  std::string out;
  const std::string err = dir + "/ffmpeg.err";
  ASSERT_EQ(codectest::RunCommand(Tool("ffmpeg") + " -v error -xerror -i " + Quote(file) +
                                      " -map 0:v -map 0:a -f framemd5 - 2>" + Quote(err),
                                  &out),
            0);
  const Bytes errors = ReadFile(err);
  EXPECT_TRUE(errors.empty()) << std::string(errors.begin(), errors.end());
  int video = 0, audio = 0;
  for (const std::string& line : Lines(out)) {
    if (line.rfind("0,", 0) == 0) ++video;
    if (line.rfind("1,", 0) == 0) ++audio;
  }
  EXPECT_EQ(video, streams.videoFrames);
  EXPECT_EQ(audio, audioFrames);
}

void ProxyFile::CheckMfraTimes() {
  const std::vector<Packet> plain = Packets("", file);
  const std::vector<Packet> indexed = Packets("-use_mfra_for pts", file);
  ASSERT_EQ(plain.size(), indexed.size());
  for (size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(plain[i].stream, indexed[i].stream) << i;
    EXPECT_EQ(plain[i].pts, indexed[i].pts) << i;
  }
}

void ProxyFile::CheckGStreamer() {
  std::string out;
  // Each branch has its queue: without one a single demuxer thread cannot
  // preroll two sinks, whatever the file.
  const int rc = codectest::RunCommand(
      "timeout 60 " + Tool("gst-launch-1.0") + " filesrc location=" + Quote(file) +
          " ! qtdemux name=d d.video_0 ! queue ! avdec_mpeg4 ! fakesink d.audio_0 ! queue ! avdec_aac ! fakesink 2>&1",
      &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("Got EOS from element"), std::string::npos) << out;
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
}

void ProxyFile::CheckMediainfoAndXml() {
  const std::string mediainfo = Tool("mediainfo");
  std::string out;
  ASSERT_EQ(codectest::RunCommand(mediainfo + " --Inform='Video;%Format%|%Duration%' " + Quote(file), &out), 0);
  EXPECT_EQ(out.substr(0, out.find('|')), "MPEG-4 Visual");
  EXPECT_NEAR(std::stod(out.substr(out.find('|') + 1)), Seconds() * 1000, 1.5) << out;
  ASSERT_EQ(codectest::RunCommand(mediainfo + " --Inform='Audio;%Format%' " + Quote(file), &out), 0);
  EXPECT_EQ(Lines(out).at(0), "AAC");
  ASSERT_EQ(codectest::RunCommand(mediainfo + " --Inform='General;%Duration%' " + Quote(file), &out), 0);
  EXPECT_NEAR(std::stod(out), std::max(Seconds(), audioFrames * 1024 / 48000.0) * 1000, 1.5) << out;

  const Bytes data = ReadFile(file);
  const boxbytes::BoxRef xml = boxbytes::Find(data, {"moov", "meta", "xml "});
  ASSERT_GT(xml.size, 12u);
  const std::string xmlPath = dir + "/meta.xml";
  WriteBytes(xmlPath, Bytes(data.begin() + xml.Body() + 4, data.begin() + xml.End()), xml.size - 12);
  const std::string xmllint = Tool("xmllint");
  ASSERT_EQ(codectest::RunCommand(xmllint + " --noout " + Quote(xmlPath) + " 2>&1", &out), 0) << out;
  ASSERT_EQ(codectest::RunCommand(xmllint + " --xpath 'string(/ZqProxyMetadata/ProxyFile/Name)' " + Quote(xmlPath), &out), 0);
  EXPECT_EQ(out.substr(0, out.find_last_not_of('\n') + 1), kClipName);
}

class ProxyFileValidate : public ProxyFile, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override { Prepare(GetParam()); }
};

// The cut copies hold the same boxes at either rate: one rate is enough.
TEST_F(ProxyFile, CopyCutAfterEachFragmentReadsUpToIt) {
  ASSERT_NO_FATAL_FAILURE(Prepare(true));
  const Bytes data = ReadFile(file);
  std::vector<uint64_t> ends;  // end of each complete fragment (moof + mdat)
  for (const boxbytes::BoxRef& b : boxbytes::Children(data, 0, data.size())) {
    if (b.type == "mdat") ends.push_back(b.End());
  }
  ASSERT_EQ(ends.size(), 30u);
  for (size_t k = 0; k < ends.size(); ++k) WriteBytes(dir + "/cut_" + std::to_string(k + 1) + ".mp4", data, ends[k]);
  // One ffprobe per copy, four at a time: "<fragments> <video packets> <audio packets> ...".
  std::string out;
  ASSERT_EQ(codectest::RunCommand("cd " + Quote(dir) + " && seq 1 " + std::to_string(ends.size()) +
                                      " | xargs -P 4 -I{} sh -c 'echo {} $(" + Tool("ffprobe") +
                                      " -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 cut_{}.mp4"
                                      " 2>&1 | tr \"\\n\" \" \")'",
                                  &out),
            0)
      << out;
  std::map<int, std::pair<int, int>> counts;
  for (const std::string& line : Lines(out)) {
    std::istringstream in(line);
    int k = 0, video = -1, audio = -1;
    in >> k >> video >> audio;
    counts[k] = {video, audio};
  }
  ASSERT_EQ(counts.size(), ends.size()) << out;
  int audioBefore = 0;
  for (const auto& [k, c] : counts) {
    EXPECT_EQ(c.first, k * fps) << "cut after fragment " << k;
    EXPECT_GT(c.second, audioBefore) << "cut after fragment " << k;
    audioBefore = c.second;
  }
  EXPECT_EQ(audioBefore, audioFrames);
}

// Grouped so that each process encodes its streams once.
TEST_P(ProxyFileValidate, FfprobeAndFfmpegReadEveryFrameAtItsTime) {
  CheckFfprobe();
  CheckFfmpeg();
  CheckMfraTimes();
}

TEST_P(ProxyFileValidate, GStreamerAndMediainfoReadTheFile) {
  CheckGStreamer();
  CheckMediainfoAndXml();
}

// A stream that ffmpeg coded with B-VOPs shows its pictures in another
// order than it stores them; the proxy layout has no composition offsets,
// so vlx-mp4 refuses it, naming the first B-VOP, and writes nothing.
TEST(ProxyFileRefusal, StreamWithBVopsIsRefusedAtTheFirstOne) {
  const std::string dir = vlxtest::MachineDir();
  const std::string video = dir + "/b.m4v", audio = dir + "/b.aac", out = dir + "/b.mp4";
  std::string text;
  ASSERT_EQ(codectest::RunCommand(Tool("ffmpeg") + " -nostdin -y -v error -f lavfi -i testsrc=size=160x96:rate=25 "
                                      "-frames:v 12 -c:v mpeg4 -g 12 -bf 2 -f m4v " + Quote(video) + " 2>&1",
                                  &text),
            0)
      << text;
  ASSERT_EQ(codectest::RunCommand(Tool("ffmpeg") + " -nostdin -y -v error -f lavfi -i sine=sample_rate=48000 -t 0.5 "
                                      "-c:a aac -f adts " + Quote(audio) + " 2>&1",
                                  &text),
            0)
      << text;
  // The first B-VOP in stream order (vop_coding_type 2).
  const Bytes data = ReadFile(video);
  size_t firstB = std::string::npos;
  for (size_t i = 0; i + 4 < data.size(); ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB6 && (data[i + 4] >> 6) == 2) {
      firstB = i;
      break;
    }
  }
  ASSERT_NE(firstB, std::string::npos) << "ffmpeg made no B-VOP";
  EXPECT_NE(codectest::RunCommand(std::string(VLX_MP4_PROGRAM) + " -v " + Quote(video) + " -a " + Quote(audio) + " -o " +
                                      Quote(out) + " -r 25 2>&1",
                                  &text),
            0);
  EXPECT_NE(text.find("B-VOP at byte " + std::to_string(firstB) + ":"), std::string::npos) << text;
  EXPECT_TRUE(ReadFile(out).empty());
}

// Streams cut short (a copy or a recording that stopped mid-frame) give a
// file of their whole frames, which the decoders read without an error; what
// is left out is said. Audio that stops far before the video's end is said.
TEST(ProxyFileCut, CutStreamsGiveAFileOfTheirWholeFrames) {
  const std::string dir = vlxtest::MachineDir();
  mp4test::TestStreamSpec wanted;
  wanted.seconds = 4;
  wanted.width = 320;
  wanted.height = 176;
  mp4test::TestStreams streams;
  std::string error, out;
  ASSERT_TRUE(mp4test::MakeTestStreams(dir + "/cut", wanted, &streams, &error)) << error;
  const Bytes video = ReadFile(streams.videoPath), audio = ReadFile(streams.audioPath);
  size_t lastVop = 0;
  for (size_t i = 0; i + 3 < video.size(); ++i) {
    if (video[i] == 0 && video[i + 1] == 0 && video[i + 2] == 1 && video[i + 3] == 0xB6) lastVop = i;
  }
  std::vector<size_t> frames;  // where each ADTS frame starts
  for (size_t p = 0; p + 7 <= audio.size();) {
    frames.push_back(p);
    p += ((audio[p + 3] & 3u) << 11) | (audio[p + 4] << 3) | (audio[p + 5] >> 5);  // the ADTS frame length
  }
  const size_t videoCut = lastVop + (video.size() - lastVop) / 2;
  const size_t lastFrame = frames.back();
  WriteBytes(dir + "/cut.m4v", video, videoCut);
  WriteBytes(dir + "/cut.aac", audio, lastFrame + 10);
  const std::string file = dir + "/cut.mp4";
  ASSERT_EQ(codectest::RunCommand(std::string(VLX_MP4_PROGRAM) + " -v " + Quote(dir + "/cut.m4v") + " -a " +
                                      Quote(dir + "/cut.aac") + " -o " + Quote(file) + " 2>&1",
                                  &out),
            0)
      << out;
  const int pictures = streams.videoFrames - 1;
  EXPECT_NE(out.find(dir + "/cut.m4v: bytes " + std::to_string(lastVop) + " to " + std::to_string(videoCut - 1) +
                     " left out: its last picture, cut short; the file takes its " + std::to_string(pictures) +
                     " whole pictures"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(dir + "/cut.aac: bytes " + std::to_string(lastFrame) + " to " + std::to_string(lastFrame + 9) +
                     " left out: its last ADTS frame, cut short (10 of its " +
                     std::to_string(audio.size() - lastFrame) + " bytes); the file takes its " +
                     std::to_string(frames.size() - 1) + " whole frames"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("video_frames=" + std::to_string(pictures) + " "), std::string::npos) << out;
  EXPECT_EQ(out.find("warning"), std::string::npos) << out;
  // Every frame decodes without an error.
  EXPECT_EQ(codectest::RunCommand(Tool("ffmpeg") + " -nostdin -v error -xerror -i " + Quote(file) + " -f null - 2>&1",
                                  &out),
            0)
      << out;
  EXPECT_EQ(out, "");
  ASSERT_EQ(codectest::RunCommand(Tool("ffprobe") + " -v error -select_streams v -count_packets -show_entries "
                                                    "stream=nb_read_packets -of csv=p=0 " + Quote(file),
                                  &out),
            0);
  EXPECT_EQ(out, std::to_string(pictures) + "\n");

  // A second of audio beside four of video.
  WriteBytes(dir + "/short.aac", audio, frames.at(48000 / 1024));
  ASSERT_EQ(codectest::RunCommand(std::string(VLX_MP4_PROGRAM) + " -v " + Quote(streams.videoPath) + " -a " +
                                      Quote(dir + "/short.aac") + " -o " + Quote(file) + " 2>&1",
                                  &out),
            0)
      << out;
  EXPECT_NE(out.find("vlx-mp4: warning: the audio ends 3.0"), std::string::npos) << out;
  EXPECT_NE(out.find(" s before the video's end (at 0.9"), std::string::npos) << out;
}

// The road's own streams, the encoder filter's lead ahead of the audio, give a
// file in lip sync at either rate: the lead is skipped by an edit list, as in
// the proxy file, and the audio ends within a frame of the video.
TEST(ProxyFileLipSync, TheRoadsStreamsPlayInSync) {
  const std::string dir = vlxtest::MachineDir();
  for (bool ntsc : {true, false}) {
    SCOPED_TRACE(ntsc ? "29.97 fps" : "25 fps");
    mp4test::TestStreamSpec wanted;
    wanted.seconds = 4;
    wanted.ntsc = ntsc;
    wanted.width = 160;
    wanted.height = 96;
    wanted.lipSync = true;
    mp4test::TestStreams streams;
    std::string error, out;
    ASSERT_TRUE(mp4test::MakeTestStreams(dir + "/sync", wanted, &streams, &error)) << error;
    // Audio past the video's end, as a road stopped between its streams leaves it.
    Bytes audio = ReadFile(streams.audioPath);
    size_t last = 0;
    for (size_t p = 0; p + 7 <= audio.size();) {
      last = p;
      p += ((audio[p + 3] & 3u) << 11) | (audio[p + 4] << 3) | (audio[p + 5] >> 5);  // the ADTS frame length
    }
    const Bytes lastFrame(audio.begin() + static_cast<std::ptrdiff_t>(last), audio.end());
    for (int k = 0; k < 3; ++k) audio.insert(audio.end(), lastFrame.begin(), lastFrame.end());
    WriteBytes(streams.audioPath, audio, audio.size());
    const std::string file = dir + "/sync.mp4";
    ASSERT_EQ(codectest::RunCommand(std::string(VLX_MP4_PROGRAM) + " -v " + Quote(streams.videoPath) + " -a " +
                                        Quote(streams.audioPath) + " -o " + Quote(file) + " 2>&1",
                                    &out),
              0)
        << out;
    EXPECT_NE(out.find(" s) past the video's end left out"), std::string::npos) << out;
    EXPECT_EQ(codectest::RunCommand("python3 " + Quote(VLX_LIPSYNC_CHECK) + " " + Quote(file) + " --min-flashes 4 2>&1",
                                    &out),
              0)
        << out;
    // Where each stream ends as a player places it: its last packet's end.
    ASSERT_EQ(codectest::RunCommand(Tool("ffprobe") + " -v error -show_entries packet=stream_index,pts_time " +
                                        "-of csv=p=0 " + Quote(file),
                                    &out),
              0)
        << out;
    double ends[2] = {0, 0};
    const double lasts[2] = {ntsc ? 1001.0 / 30000 : 1.0 / 25, 1024.0 / 48000};
    for (const std::string& line : Lines(out)) {
      const std::vector<std::string> f = Split(line);
      if (f.size() == 2 && (f[0] == "0" || f[0] == "1")) ends[f[0] == "1"] = std::stod(f[1]) + lasts[f[0] == "1"];
    }
    EXPECT_NEAR(ends[0], wanted.seconds, 0.01);
    EXPECT_NEAR(ends[1], ends[0], ntsc ? 1001.0 / 30000 : 1.0 / 25);
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, ProxyFileValidate, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Ntsc2997" : "Pal25"; });

}  // namespace
