// vlx-mp4: writes a fragmented MP4 file in the proxy layout from an MPEG-4
// part 2 elementary stream, an ADTS AAC stream and a start timecode, so that
// outside readers can judge the layout without the muxer filter.
//
//   vlx-mp4 -v video.m4v -a audio.aac -o out.mp4 [-r 29.97|25] [-t hh:mm:ss:ff] [-n "clip name"] [-q]
//
// Prints one summary line: fragments, frames, bytes and the duration.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ElementaryStreams.h"
#include "ProxyFileWriter.h"
#include "vlx/cli.h"
#include "vlx/output_file.h"
#include "win/text.h"

namespace {

constexpr char kUsage[] =
    "usage: vlx-mp4 -v video.m4v -a audio.aac -o out.mp4 [-r 29.97|25] [-t hh:mm:ss:ff] [-n \"clip name\"] [-q]\n"
    "Writes a fragmented MP4 with the proxy file's layout from an MPEG-4 part 2 elementary stream\n"
    "and an ADTS AAC stream (48 kHz), through a new file beside out.mp4 renamed when complete. The AAC\n"
    "stream is taken as the proxy encoder writes it: its lead (3136 samples) is skipped by an edit list,\n"
    "and AAC frames past the video's end are left out. Other audio rates are refused. A stream cut short\n"
    "gives its whole frames (what is left out is said); audio that ends more than half a second before\n"
    "the video is said. Ctrl-C, SIGTERM or SIGHUP ends it with out.mp4 as it was (exit code 128 + the\n"
    "signal).\n"
    "  -r  frame rate [the stream header's, else 29.97]   -t  start timecode [00:00:00:00]   -n  clip name   -q  quiet\n";

int Usage(const std::string& why) { return vlx::cli::BadUsage("vlx-mp4", why, kUsage); }

// The proxy file's audio rate: the muxer's AAC grid (46 or 47 frames a fragment) is made for it.
constexpr uint32_t kProxyAudioRate = 48000;
// Audio that ends this much before the video is said (in audio samples: half a second).
constexpr uint64_t kFarFromTheVideosEnd = kProxyAudioRate / 2;

// "<path>: bytes <first> to <last> left out: <what>; the file takes <kept>" for a stream's cut end.
void SayLeftOut(const std::string& path, const mp4tool::LeftOut& leftOut, const std::string& kept) {
  if (leftOut.bytes.size == 0) return;
  std::fprintf(stderr, "vlx-mp4: %s: bytes %zu to %zu left out: %s; the file takes %s\n", path.c_str(),
               leftOut.bytes.offset, leftOut.bytes.offset + leftOut.bytes.size - 1, leftOut.what.c_str(),
               kept.c_str());
}

double Seconds(uint64_t samples) { return static_cast<double>(samples) / kProxyAudioRate; }

volatile sig_atomic_t g_signal = 0;

void OnSignal(int sig) { g_signal = sig; }

}  // namespace

int main(int argc, char** argv) {
  if (vlx::cli::HelpAsked(argc, argv)) return vlx::cli::ShowHelp(kUsage);
  std::string videoPath, audioPath, outPath, rate, timecode = "00:00:00:00", clip;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-q") {
      quiet = true;
      continue;
    }
    struct Value {
      const char* option;
      std::string* target;
      const char* what;
    };
    const Value values[] = {{"-v", &videoPath, "the MPEG-4 part 2 video stream"},
                            {"-a", &audioPath, "the ADTS AAC stream"},
                            {"-o", &outPath, "the MP4 file to write"},
                            {"-r", &rate, "the frame rate, 29.97 or 25"},
                            {"-t", &timecode, "the start timecode, hh:mm:ss:ff"},
                            {"-n", &clip, "the clip name"}};
    const Value* value = nullptr;
    for (const Value& v : values) {
      if (arg == v.option) value = &v;
    }
    if (value == nullptr) {
      return Usage((vlx::cli::LooksLikeOption(argv[i]) ? "unknown option " : "unexpected argument ") + arg);
    }
    std::string why;
    if (!vlx::cli::TakeValue(argc, argv, &i, value->target, &why, value->what)) return Usage(why);
  }
  if (videoPath.empty() || audioPath.empty() || outPath.empty()) return Usage("-v, -a and -o are required");
  if (!rate.empty() && rate != "29.97" && rate != "25") return Usage("the frame rate is 29.97 or 25");
  // The output replaces what is at its name: never one of the inputs, nor a folder.
  for (const std::string* input : {&videoPath, &audioPath}) {
    if (vlx::cli::SameFile(outPath, *input)) {
      std::fprintf(stderr, "vlx-mp4: the output %s is the input %s: it would be lost; name another output\n",
                   outPath.c_str(), input->c_str());
      return 2;
    }
  }
  struct stat outputStat {};
  if (::stat(outPath.c_str(), &outputStat) == 0 && S_ISDIR(outputStat.st_mode)) {
    std::fprintf(stderr, "vlx-mp4: the output %s is a folder; name a file (e.g. %s/proxy.mp4)\n", outPath.c_str(),
                 outPath.c_str());
    return 2;
  }

  // Ctrl-C, SIGTERM or a closed terminal ends the run before the next
  // fragment is written; the output stays as it was.
  vlx::cli::OnStopSignals(&OnSignal);

  mp4tool::ProxyLayoutOptions options;
  std::string error;
  mp4tool::MappedFile videoFile, audioFile;
  mp4tool::VideoStream video;
  mp4tool::AudioStream audio;
  if (!videoFile.Open(videoPath, &error) || !mp4tool::ParseMpeg4Video(videoFile.Data(), videoFile.Size(), &video, &error)) {
    std::fprintf(stderr, "vlx-mp4: %s: %s\n", videoPath.c_str(), error.c_str());
    return 1;
  }
  // The stream's own header decides the rate when it fixes one; a -r that disagrees is refused.
  const std::string streamRate = mp4tool::RateName(video.frameRate);
  if (!streamRate.empty() && !rate.empty() && rate != streamRate) {
    std::fprintf(stderr, "vlx-mp4: %s: the stream's header says %s fps, not the %s of -r\n", videoPath.c_str(),
                 streamRate.c_str(), rate.c_str());
    return 2;
  }
  if (rate.empty()) rate = streamRate.empty() ? "29.97" : streamRate;
  options.ntsc = rate == "29.97";
  if (!mp4tool::ParseTimecode(timecode, options.ntsc, &options.startTimecode, &error)) return Usage(error.c_str());
  if (!audioFile.Open(audioPath, &error) || !mp4tool::ParseAdts(audioFile.Data(), audioFile.Size(), &audio, &error)) {
    std::fprintf(stderr, "vlx-mp4: %s: %s\n", audioPath.c_str(), error.c_str());
    return 1;
  }
  if (audio.sampleRate != kProxyAudioRate) {
    std::fprintf(stderr,
                 "vlx-mp4: %s: the AAC stream is at %u Hz; the proxy file's audio is at 48000 Hz (its fragments "
                 "hold 46 or 47 AAC frames of 48 kHz): give a 48 kHz stream (e.g. ffmpeg -i %s -ar 48000 -c:a aac "
                 "-f adts audio48k.aac)\n",
                 audioPath.c_str(), audio.sampleRate, audioPath.c_str());
    return 1;
  }
  SayLeftOut(videoPath, video.leftOut, "its " + std::to_string(video.samples.size()) + " whole pictures");
  SayLeftOut(audioPath, audio.leftOut, "its " + std::to_string(audio.units.size()) + " whole frames");
  char host[256] = "localhost";
  gethostname(host, sizeof host - 1);
  if (clip.empty()) {
    const size_t slash = outPath.find_last_of('/');
    clip = outPath.substr(slash == std::string::npos ? 0 : slash + 1);
  }
  options.metadataXml = mp4tool::ProxyMetadataXml(vlx::text::FromUtf8(host), vlx::text::FromUtf8(clip), L"Proxy");

  options.stop = &g_signal;
  mp4tool::ProxyLayoutSummary summary;
  if (!mp4tool::WriteProxyFile(videoFile.Data(), video, audioFile.Data(), audio, options, outPath, &summary, &error)) {
    const char* left = ::access(outPath.c_str(), F_OK) == 0 ? "is left as it was" : "is not written";
    if (g_signal != 0) {
      std::fprintf(stderr, "vlx-mp4: ended by %s; %s %s\n", vlx::cli::StopSignalName(g_signal), outPath.c_str(),
                   left);
      return 128 + g_signal;
    }
    std::fprintf(stderr, "vlx-mp4: %s: %s; %s %s\n", outPath.c_str(), error.c_str(), outPath.c_str(), left);
    return 1;
  }
  if (summary.audioFramesLeftOut != 0) {
    std::fprintf(stderr, "vlx-mp4: %llu AAC frames (%.2f s) past the video's end left out\n",
                 static_cast<unsigned long long>(summary.audioFramesLeftOut),
                 Seconds(summary.audioFramesLeftOut * 1024));
  }
  if (summary.audioSamplesShort > kFarFromTheVideosEnd) {
    std::fprintf(stderr,
                 "vlx-mp4: warning: the audio ends %.2f s before the video's end (at %.2f s of %.2f s): the rest of "
                 "the file has no sound; are the two streams of one recording?\n",
                 Seconds(summary.audioSamplesShort), Seconds(summary.videoEndSamples - summary.audioSamplesShort),
                 Seconds(summary.videoEndSamples));
  }
  if (summary.fragmentsNotOnIVop != 0) {
    std::fprintf(stderr, "vlx-mp4: warning: %llu fragments do not start with an I-VOP\n",
                 static_cast<unsigned long long>(summary.fragmentsNotOnIVop));
  }
  if (!quiet) {
    std::printf("fragments=%llu video_frames=%llu audio_frames=%llu bytes=%llu duration=%llu/%u\n",
                static_cast<unsigned long long>(summary.fragments), static_cast<unsigned long long>(summary.videoFrames),
                static_cast<unsigned long long>(summary.audioFrames), static_cast<unsigned long long>(summary.bytes),
                static_cast<unsigned long long>(summary.duration), summary.timeScale);
  }
  return 0;
}
