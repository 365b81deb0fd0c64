// Outside readers on QuickTime and plain MP4 movies of broadcast media made
// with the ffmpeg command line (PAL DV, an XDCAM HD 1080i50 MPEG-2 stream,
// 48 kHz PCM), one second each, with ".idx" media indexes written here: a
// QuickTime movie that references the media (ffprobe with data references
// enabled, mediainfo for the timecode track) and a self-contained plain MP4
// movie (ffprobe, ffmpeg decoding every frame, GStreamer's qtdemux). A missing
// tool fails the test.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "BroadcastTracks.h"
#include "decode_util.h"
#include "mux/MediaIndex.h"
#include "mux/Movie.h"
#include "vlxtest/machine.h"

using namespace vlx::mp4;

namespace {

using Bytes = std::vector<uint8_t>;
// Builds two movies over the same generated one-second clips and checks them with outside tools.
// SetUp makes the DV, MPEG-2 and PCM files with ffmpeg, checks their sizes, and writes one index
// per video clip; the MPEG-2 index comes from Mpeg2Frames, which scans start codes. Describe then
// fills a MovieDescription with four tracks, either for a QuickTime movie that points into the
// media files or for a plain MP4 whose chunk tables come from those indexes. Each test builds one
// kind of movie, writes it, and reads it back with ffprobe (through Streams and KeyValues),
// mediainfo, ffmpeg or GStreamer.
constexpr uint32_t kFrames = 25;
constexpr uint32_t kDvFrame = 144000;
// 10 * 3600 * 25 = 900000 frames; the QuickTime test writes it big-endian as the single timecode
// sample.
constexpr uint32_t kStartFrame = 10 * 3600 * 25;  // 10:00:00:00 at 25 frames per second

// A failed EXPECT lets the test go on with an empty path, so the commands built from it then fail
// as well.
std::string Tool(const char* name) {
  const std::string path = codectest::FindProgram(name);
  EXPECT_FALSE(path.empty()) << name << " is not installed (tools/setup.sh installs it)";
  return path;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// A missing or unreadable file gives an empty vector, which the size checks in SetUp then catch.
Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

void WriteFile(const std::string& path, const Bytes& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Copies each char into a wchar_t unchanged, with no multibyte decoding.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

void WriteIndex(const std::string& path, const std::vector<MediaIndexRecord>& records) {
  WriteFile(path, broadcasttracks::IndexRecords(records));
}

// Frames of an MPEG-2 elementary stream: each picture with the sequence and
// GOP headers in front of it, its coding type from the picture header.
std::vector<MediaIndexRecord> Mpeg2Frames(const Bytes& es) {
  // Each record is filled as {offset, size, pictureType, 0}; a size is known only once the next
  // picture's start is found.
  std::vector<MediaIndexRecord> frames;
  int64_t pendingStart = -1;  // a sequence or GOP header that opens the next frame
  // The bound i + 6 keeps es[i + 5] readable when a picture header is read. Slice and extension
  // start codes match none of the cases below, so they stay inside the current frame.
  for (size_t i = 0; i + 6 <= es.size(); ++i) {
    if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
    const uint8_t code = es[i + 3];
    if (code == 0xB3 || code == 0xB8) {
      // Only the first header since the last picture counts, so a sequence header followed by a
      // GOP header opens the frame at the sequence header.
      if (pendingStart < 0) pendingStart = static_cast<int64_t>(i);
    } else if (code == 0x00) {
      // A picture with no header in front of it starts at its own start code. The previous frame
      // ends exactly where this one begins.
      const uint64_t start = pendingStart >= 0 ? static_cast<uint64_t>(pendingStart) : i;
      if (!frames.empty()) frames.back().size = static_cast<uint32_t>(start - frames.back().offset);
      // Byte i + 5 holds the last two temporal_reference bits and then the 3-bit
      // picture_coding_type (1 = I, 2 = P, 3 = B); shifting by 3 and masking with 7 extracts it.
      frames.push_back({start, 0, static_cast<uint16_t>((es[i + 5] >> 3) & 7), 0});
      pendingStart = -1;
    }
  }
  // The last frame runs to the end of the stream. Input with no picture start code gives an empty
  // list.
  if (!frames.empty()) frames.back().size = static_cast<uint32_t>(es.size() - frames.back().offset);
  return frames;
}

// Splits each line at its first '=' and skips lines without one; a repeated key keeps its last
// value.
std::map<std::string, std::string> KeyValues(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

class BroadcastMovies : public ::testing::Test {
 protected:
  // The ASSERTs stop SetUp on the first failing command and print the tool's output.
  void SetUp() override {
    dir = vlxtest::MachineDir();
    ffmpeg = Tool("ffmpeg");
    ffprobe = Tool("ffprobe");
    dvPath = dir + "/clip.dv";
    mpegPath = dir + "/clip.m2v";
    pcmPath = dir + "/clip.pcm";
    std::string out;
    ASSERT_EQ(codectest::RunCommand(ffmpeg + " -nostdin -y -v error -f lavfi -i testsrc=size=720x576:rate=25 -frames:v 25 "
                                             "-pix_fmt yuv420p -c:v dvvideo -f dv " + Quote(dvPath) + " 2>&1", &out), 0) << out;
    ASSERT_EQ(codectest::RunCommand(ffmpeg + " -nostdin -y -v error -f lavfi -i testsrc=size=1440x1080:rate=25 -frames:v 25 "
                                             "-pix_fmt yuv420p -c:v mpeg2video -b:v 35M -minrate 35M -maxrate 35M -bufsize 9M "
                                             "-g 12 -bf 2 -flags +ilme+ildct -top 1 -f mpeg2video " + Quote(mpegPath) + " 2>&1", &out), 0)
        << out;
    ASSERT_EQ(codectest::RunCommand(ffmpeg + " -nostdin -y -v error -f lavfi -i sine=frequency=1000:sample_rate=48000 -t 1 -ac 2 "
                                             "-f s16le -c:a pcm_s16le " + Quote(pcmPath) + " 2>&1", &out), 0) << out;
    // PAL DV frames have a constant size, so 25 frames must come to exactly 25 * 144000 bytes.
    ASSERT_EQ(ReadFile(dvPath).size(), static_cast<size_t>(kDvFrame) * kFrames);
    // One second of 48000 stereo 16-bit samples is 48000 * 4 = 192000 bytes.
    ASSERT_EQ(ReadFile(pcmPath).size(), 48000u * 4);

    std::vector<MediaIndexRecord> dv;
    // DV frame i starts at i * 144000 and is marked with picture type 1.
    for (uint32_t i = 0; i < kFrames; ++i) dv.push_back({static_cast<uint64_t>(i) * kDvFrame, kDvFrame, 1, 0});
    WriteIndex(dir + "/clip_dv.idx", dv);
    mpegFrames = Mpeg2Frames(ReadFile(mpegPath));
    // Exactly one record per encoded frame confirms that the start-code scan found every picture.
    ASSERT_EQ(mpegFrames.size(), kFrames);
    WriteIndex(dir + "/clip_m2v.idx", mpegFrames);
  }

  // The three media tracks as the movie's caller describes them.
  void Describe(MovieDescription& description, bool listsFromIndex) {
    // The descriptions are owned by the fixture because AddTrack receives raw pointers, and those
    // must stay valid while the movie is built and written.
    mpegTrack = std::make_unique<VideoTrackDescription>(Wide(mpegPath));
    dvTrack = std::make_unique<VideoTrackDescription>(Wide(dvPath));
    audioTrack = std::make_unique<AudioTrackDescription>(Wide(pcmPath));
    timecodeTrack = std::make_unique<TimecodeTrackDescription>(L"", listsFromIndex);
    VideoTrackDescription& mpeg = *mpegTrack;
    VideoTrackDescription& dv = *dvTrack;
    AudioTrackDescription& audio = *audioTrack;
    TimecodeTrackDescription& timecode = *timecodeTrack;
    timecode.SetType("tmcd");
    if (!listsFromIndex) {
      // The timecode sample (the start frame) lies in the movie's own file.
      timecode.selfReference = true;
      // The movie is laid out as a 32-byte header, then the 8-byte mdat box header, then the
      // 4-byte start frame, so the sample sits at offset 40.
      timecode.chunkOffsets = {32 + 8};
    }
    description.prerollEnabled = false;
    description.SetStandard(false, false, 2500);
    broadcasttracks::DescribeXdcamHd35(mpeg);
    mpeg.SetAspect(L"9x16");
    dv.SetType("dvcam");
    dv.SetConstantSize(true);
    audio.SetType("Pcm16");
    audio.channels = 2;
    audio.SetConstantSize(true);
    // Two chunks of 24000 stereo 16-bit samples; the second starts at 24000 * 4 = 96000 bytes into
    // the PCM file.
    audio.samplesPerChunk = {24000, 24000};
    audio.chunkOffsets = {0, 96000};
    if (listsFromIndex) {
      // Plain MP4 tables come from lists: one chunk per GOP, DV in chunks of 15.
      for (const MediaIndexRecord& r : mpegFrames) {
        if (r.pictureType == 1) {
          mpeg.samplesPerChunk.push_back(0);
          mpeg.chunkOffsets.push_back(r.offset);
        }
        ++mpeg.samplesPerChunk.back();
        mpeg.sampleSizes.push_back(r.size);
        mpeg.pictureTypes.push_back(r.pictureType);
      }
      // 15 + 10 = 25 frames; the second chunk starts at 15 * 144000 = 2160000 bytes.
      dv.samplesPerChunk = {15, 10};
      dv.chunkOffsets = {0, 15ull * kDvFrame};
    }
    description.AddTrack(&mpeg);
    description.AddTrack(&dv);
    description.AddTrack(&audio);
    description.AddTrack(&timecode);
    description.ApplyToTracks();
    for (TrackDescription* t : description.Tracks()) t->SetEndCount(kFrames);
  }

  // Runs ffprobe with extra options placed before the field list and returns one key/value map per
  // stream, in ffprobe's order. The callers use at(), so a missing field makes the test fail.
  std::vector<std::map<std::string, std::string>> Streams(const std::string& file, const std::string& extra) {
    std::string out;
    EXPECT_EQ(codectest::RunCommand(ffprobe + " -v error " + extra + " -show_entries stream=codec_name,codec_tag_string,width,height,"
                                              "field_order,sample_aspect_ratio,nb_read_frames,sample_rate,channels "
                                              "-of default=nw=0 " + Quote(file) + " 2>&1", &out),
              0)
        << out;
    std::vector<std::map<std::string, std::string>> streams;
    std::istringstream in(out);
    std::string block;
    for (std::string line; std::getline(in, line);) {
      // With nw=0 each stream is wrapped in [STREAM] and [/STREAM] lines; the block is cleared at
      // each opening line, so no fields leak from one stream into the next.
      if (line == "[STREAM]") block.clear();
      else if (line == "[/STREAM]") streams.push_back(KeyValues(block));
      else block += line + "\n";
    }
    return streams;
  }

  std::string dir, ffmpeg, ffprobe, dvPath, mpegPath, pcmPath;
  std::vector<MediaIndexRecord> mpegFrames;
  std::unique_ptr<VideoTrackDescription> mpegTrack, dvTrack;
  std::unique_ptr<AudioTrackDescription> audioTrack;
  std::unique_ptr<TimecodeTrackDescription> timecodeTrack;
};

TEST_F(BroadcastMovies, QuickTimeMovieReferencingTheMedia) {
  const std::string moviePath = dir + "/reference.mov";
  MovieDescription description(Wide(moviePath));
  Describe(description, false);
  CQtMovie movie;
  ASSERT_EQ(movie.Build(&description), S_OK) << movie.GetError();
  // The 48-byte buffer is larger than the header; n reports the bytes actually written, which must
  // be 32 for the timecode offset set in Describe.
  Bytes file(48);
  uint64_t n = 0;
  ASSERT_EQ(movie.WriteHeader(file.data(), file.size(), &n), S_OK);
  ASSERT_EQ(n, 32u);
  file.resize(32);
  // A 12-byte mdat box: its size, its type, then kStartFrame big-endian as the timecode sample at
  // file offset 40.
  const Bytes mdat = {0, 0, 0, 12, 'm', 'd', 'a', 't', static_cast<uint8_t>(kStartFrame >> 24), static_cast<uint8_t>(kStartFrame >> 16),
                      static_cast<uint8_t>(kStartFrame >> 8), static_cast<uint8_t>(kStartFrame)};
  file.insert(file.end(), mdat.begin(), mdat.end());
  Bytes moov(movie.GetMoovSize());
  ASSERT_EQ(movie.WriteMoov(moov.data(), moov.size(), &n), S_OK);
  file.insert(file.end(), moov.begin(), moov.end());
  WriteFile(moviePath, file);

  // -enable_drefs lets ffprobe follow the data references into the separate media files, so frames
  // can be counted from them.
  const auto streams = Streams(moviePath, "-enable_drefs 1 -count_frames");
  ASSERT_GE(streams.size(), 4u);
  EXPECT_EQ(streams[0].at("codec_name"), "mpeg2video");
  EXPECT_EQ(streams[0].at("codec_tag_string"), "xdv3");
  EXPECT_EQ(streams[0].at("width"), "1440");
  EXPECT_EQ(streams[0].at("height"), "1080");
  EXPECT_EQ(streams[0].at("field_order"), "tb");  // fiel 2, 9
  EXPECT_EQ(streams[0].at("sample_aspect_ratio"), "4:3");
  EXPECT_EQ(streams[0].at("nb_read_frames"), "25");
  EXPECT_EQ(streams[1].at("codec_name"), "dvvideo");
  EXPECT_EQ(streams[1].at("codec_tag_string"), "dvcp");
  EXPECT_EQ(streams[1].at("width"), "720");
  EXPECT_EQ(streams[1].at("height"), "576");
  EXPECT_EQ(streams[1].at("field_order"), "tb");
  EXPECT_EQ(streams[1].at("sample_aspect_ratio"), "59:54");
  EXPECT_EQ(streams[1].at("nb_read_frames"), "25");
  EXPECT_EQ(streams[2].at("codec_name"), "pcm_s16le");
  EXPECT_EQ(streams[2].at("sample_rate"), "48000");
  EXPECT_EQ(streams[2].at("channels"), "2");
  EXPECT_EQ(streams[3].at("codec_tag_string"), "tmcd");

  std::string out;
  // mediainfo reads the first timecode from the tmcd track, so this checks that the sample at
  // offset 40 decodes to 10:00:00:00.
  ASSERT_EQ(codectest::RunCommand(Tool("mediainfo") + " --Inform='Other;%TimeCode_FirstFrame%' " + Quote(moviePath) + " 2>&1", &out), 0);
  EXPECT_NE(out.find("10:00:00:00"), std::string::npos) << out;
}

TEST_F(BroadcastMovies, SelfContainedPlainMp4) {
  const std::string moviePath = dir + "/self.mp4";
  MovieDescription description(Wide(moviePath));
  description.configureTracks = false;  // the media is copied into the movie
  Describe(description, true);
  CMpeg4Movie movie;
  ASSERT_EQ(movie.Build(&description), S_OK) << movie.GetError();
  ASSERT_EQ(movie.WriteSelfContained(moviePath), S_OK) << movie.GetError();

  const auto streams = Streams(moviePath, "-count_frames");
  ASSERT_GE(streams.size(), 3u);
  EXPECT_EQ(streams[0].at("codec_name"), "mpeg2video");
  EXPECT_EQ(streams[0].at("width"), "1440");
  EXPECT_EQ(streams[0].at("height"), "1080");
  EXPECT_EQ(streams[0].at("nb_read_frames"), "25");
  EXPECT_EQ(streams[1].at("codec_name"), "dvvideo");
  EXPECT_EQ(streams[1].at("width"), "720");
  EXPECT_EQ(streams[1].at("height"), "576");
  EXPECT_EQ(streams[1].at("nb_read_frames"), "25");
  EXPECT_EQ(streams[2].at("codec_name"), "pcm_s16le");

  // The long-GOP track names its sync samples: a reader takes only I
  // pictures for key frames (seeks never land on a P or B picture).
  std::string out;
  // One line of flags per packet of the first video stream, in file order, which is the same coded
  // order as mpegFrames.
  ASSERT_EQ(codectest::RunCommand(ffprobe + " -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 " +
                                      Quote(moviePath) + " 2>&1",
                                  &out),
            0)
      << out;
  std::istringstream packets(out);
  size_t n = 0, keys = 0;
  for (std::string flags; std::getline(packets, flags); ++n) {
    // Asserting before the lookup keeps mpegFrames[n] in range if the file has more packets than
    // frames.
    ASSERT_LT(n, mpegFrames.size()) << out;
    const bool key = flags.find('K') != std::string::npos;
    keys += key ? 1 : 0;
    if (key) {
      EXPECT_EQ(mpegFrames[n].pictureType, 1) << "packet " << n << " is a key frame but no I picture";
    }
  }
  EXPECT_EQ(n, mpegFrames.size());
  EXPECT_GE(keys, 1u);
  // rfind starting at position 1 only matches a 'K' in the first two characters, that is, in the
  // first packet's flags.
  EXPECT_NE(out.rfind('K', 1), std::string::npos) << "the first picture is a key frame";

  // With -xerror and -v error, any decode error either fails the command or prints something, so
  // the output must also be empty.
  EXPECT_EQ(codectest::RunCommand(ffmpeg + " -nostdin -v error -xerror -i " + Quote(moviePath) + " -map 0:v -map 0:a -f null - 2>&1", &out), 0)
      << out;
  EXPECT_EQ(out, "");
  // Links each demuxed pad (two video, one audio) through a queue to a fakesink; a zero exit shows
  // that qtdemux exposed all three and played them to the end.
  EXPECT_EQ(codectest::RunCommand(Tool("gst-launch-1.0") + " -q filesrc location=" + Quote(moviePath) +
                                      " ! qtdemux name=d d.video_0 ! queue ! fakesink d.video_1 ! queue ! fakesink"
                                      " d.audio_0 ! queue ! fakesink 2>&1",
                                  &out),
            0)
      << out;
}

}  // namespace
