// vlx-demo: the proxy road on this machine. A generated channel (moving
// pictures with cuts, timecode, two tones) is fed to the live encoding graphs
// of one stream, as the channel host does: the uncompressed video source into
// the MPEG-4 encoder, and the uncompressed audio source into the AAC encoder,
// each ending in a file sink that stands in for the streaming sink. While
// the channel "records", the video encoder also publishes every frame into
// the proxy frame ring.
//
// The filters must be registered in the machine folder first (demo.sh does it
// with vlx-regsvr). Usage: vlx-demo <output folder> [seconds]
// The two streams are one pair: both are written under temporary names and
// put in place of the earlier pair together once both are complete. SIGTERM,
// SIGINT or SIGHUP ends the run early and leaves the earlier pair as it was;
// the exit code is 128 + the signal.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "EsFileSink.h"
#include "TestSignal.h"
#include "vlx/FrameRate.h"
#include "vlx/IBrivantConfig.h"
#include "vlx/IOspraneConfig.h"
#include "vlx/IVelquinConfig.h"
#include "vlx/IVexmoraConfig.h"
#include "vlx/cli.h"
#include "vlx/output_file.h"
#include "win/comerror.h"
#include "win/comptr.h"
#include "win/dshow/dshow.h"
#include "win/libloader.h"
#include "win/machine.h"
#include "win/objbase.h"
#include "win/text.h"

namespace {

constexpr int kChannel = 1;
constexpr int kStream = 0;
constexpr int kWidth = 512;
constexpr int kHeight = 288;
constexpr double kFrameRate = 29.97;
constexpr int kTimecodeFps = 30;
constexpr int kVideoBitRate = 1500000;
constexpr int kAudioBitRatePerTrack = 64000;
constexpr int kMaxQueuedFrames = 8;  // keep the encoders busy without running out of buffers
constexpr DWORD kDrainTimeoutMs = 20000;
// An hour of streams is about 700 MB; the frame count stays far from overflow.
constexpr int kMinSeconds = 1;
constexpr int kMaxSeconds = 3600;

volatile sig_atomic_t g_signal = 0;

void OnSignal(int sig) { g_signal = sig; }

struct Failure {
  std::string what;
  HRESULT hr;
};

void Check(HRESULT hr, const char* what) {
  if (FAILED(hr)) throw Failure{what, hr};
}

template <typename T>
CComPtr<T> Create(REFCLSID clsid, REFIID iid, const char* what) {
  CComPtr<T> out;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, out.out());
  if (FAILED(hr)) {
    std::fprintf(stderr, "%s: %s\n", what, vlx::text::ToUtf8(vlx::com::LastActivationError()).c_str());
    throw Failure{what, hr};
  }
  return out;
}

// The first pin of the filter in the direction that is not yet connected.
CComPtr<IPin> FreePin(IBaseFilter* filter, PIN_DIRECTION want) {
  CComPtr<IEnumPins> pins;
  Check(filter->EnumPins(&pins), "EnumPins");
  for (;;) {
    CComPtr<IPin> pin;
    if (pins->Next(1, &pin, nullptr) != S_OK) return {};
    PIN_DIRECTION dir;
    CComPtr<IPin> peer;
    if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == want && pin->ConnectedTo(&peer) == VFW_E_NOT_CONNECTED) {
      return pin;
    }
  }
}

void Connect(IGraphBuilder* graph, IBaseFilter* from, IBaseFilter* to, const char* what) {
  CComPtr<IPin> out = FreePin(from, PINDIR_OUTPUT);
  CComPtr<IPin> in = FreePin(to, PINDIR_INPUT);
  if (!out || !in) throw Failure{what, VFW_E_NOT_FOUND};
  Check(graph->ConnectDirect(out, in, nullptr), what);
}

// Waits until the sink has what was sent (less what the source dropped).
long Drain(CEsFileSink* sink, long sent) {
  sink->WaitForSamples(sent, kDrainTimeoutMs);
  return sink->Samples();
}

struct Summary {
  long sent = 0;
  long written = 0;
  long long bytes = 0;
};

Summary RunVideo(int fd, int frames) {
  CComPtr<IGraphBuilder> graph = Create<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder, "filter graph");
  CComPtr<IMediaControl> control;
  Check(graph.QueryInterface(IID_IMediaControl, &control), "IMediaControl");
  CComPtr<IBaseFilter> source = Create<IBaseFilter>(CLSID_Velquin, IID_IBaseFilter, "Velquin");
  CComPtr<IBaseFilter> encoder = Create<IBaseFilter>(CLSID_Vexmora, IID_IBaseFilter, "Vexmora");
  CComPtr<CEsFileSink> sinkRef;
  sinkRef.Attach(CEsFileSink::Create(fd));
  CComPtr<IVelquinConfig> sourceConfig;
  CComPtr<IVexmoraConfig> encoderConfig;
  Check(source.QueryInterface(IID_IVelquinConfig, &sourceConfig), "IVelquinConfig");
  Check(encoder.QueryInterface(IID_IVexmoraConfig, &encoderConfig), "IVexmoraConfig");

  Check(sourceConfig->configSource(kChannel, kStream, kWidth, kHeight, 1, kFrameRate), "Velquin configSource");
  Check(encoderConfig->ConfigChanInfo(kChannel, kStream, kFrameRate), "Vexmora ConfigChanInfo");
  Check(encoderConfig->ConfigEncoderOutput(2, kVideoBitRate), "Vexmora ConfigEncoderOutput");
  Check(encoderConfig->EnableProxyFile(TRUE), "Vexmora EnableProxyFile");
  Check(encoderConfig->EnableSceneChange(2), "Vexmora EnableSceneChange");

  Check(graph->AddFilter(source, L"Marquent Uncompressed Video Source Filter"), "AddFilter source");
  Check(graph->AddFilter(encoder, L"Zq MP4 Encoder"), "AddFilter encoder");
  Check(graph->AddFilter(sinkRef, L"Stream file"), "AddFilter sink");
  Connect(graph, source, encoder, "connect Velquin to Vexmora");
  Connect(graph, encoder, sinkRef, "connect Vexmora to the sink");
  Check(control->Run(), "Run video graph");

  std::vector<uint8_t> picture;
  Summary s;
  for (int n = 1; n <= frames && g_signal == 0; ++n) {
    while (n - 1 - sinkRef->Samples() > kMaxQueuedFrames) sinkRef->WaitForSamples(n - 1 - kMaxQueuedFrames, 1000);
    demo::DrawPicture(kWidth, kHeight, n, &picture);
    SmpteTimecode tc = demo::TimecodeOfFrame(n - 1, kTimecodeFps);
    // Frame mode 1: the channel records, so every frame also goes into the ring.
    Check(sourceConfig->setFrame(picture.data(), static_cast<int>(picture.size()), static_cast<unsigned>(n), &tc, 1),
          "setFrame");
    ++s.sent;
  }
  Check(sourceConfig->setEOS(), "Velquin setEOS");
  s.written = Drain(sinkRef, s.sent);
  s.bytes = sinkRef->Bytes();
  control->Stop();
  Check(sinkRef->WriteResult(), "writing the video stream");
  return s;
}

Summary RunAudio(int fd, int frames) {
  CComPtr<IGraphBuilder> graph = Create<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder, "filter graph");
  CComPtr<IMediaControl> control;
  Check(graph.QueryInterface(IID_IMediaControl, &control), "IMediaControl");
  CComPtr<IBaseFilter> source = Create<IBaseFilter>(CLSID_Osprane, IID_IBaseFilter, "Osprane");
  CComPtr<IBaseFilter> encoder = Create<IBaseFilter>(CLSID_BrivantFilter, IID_IBaseFilter, "Brivant");
  CComPtr<CEsFileSink> sinkRef;
  sinkRef.Attach(CEsFileSink::Create(fd));
  CComPtr<IOspraneConfig> sourceConfig;
  CComPtr<IBrivantConfig> encoderConfig;
  Check(source.QueryInterface(IID_IOspraneConfig, &sourceConfig), "IOspraneConfig");
  Check(encoder.QueryInterface(IID_IBrivantConfig, &encoderConfig), "IBrivantConfig");

  Check(sourceConfig->configSource(kChannel, kStream, 16, 2), "Osprane configSource");
  Check(encoderConfig->ConfigChanInfo(kChannel, kStream), "Brivant ConfigChanInfo");
  Check(encoderConfig->ConfigStandard(TRUE), "Brivant ConfigStandard");
  Check(encoderConfig->ConfigBitRate(kAudioBitRatePerTrack), "Brivant ConfigBitRate");

  Check(graph->AddFilter(source, L"Marquent Uncompressed Audio Source Filter"), "AddFilter source");
  Check(graph->AddFilter(encoder, L"Zq AAC Encoder"), "AddFilter encoder");
  Check(graph->AddFilter(sinkRef, L"Stream file"), "AddFilter sink");
  Connect(graph, source, encoder, "connect Osprane track 0 to Brivant");
  Connect(graph, source, encoder, "connect Osprane track 1 to Brivant");
  Connect(graph, encoder, sinkRef, "connect Brivant to the sink");
  Check(control->Run(), "Run audio graph");

  std::vector<int16_t> left, right;
  long sample = 0;
  Summary s;
  for (int n = 1; n <= frames && g_signal == 0; ++n) {
    const int count = vlx::FrameRate::Ntsc().SamplesInFrame(n - 1);
    demo::Tone(1000.0, sample, count, &left);
    demo::Tone(3000.0, sample, count, &right);
    sample += count;
    const int bytes = count * 2;
    Check(sourceConfig->setData(0, left.data(), bytes, static_cast<unsigned>(n), nullptr), "setData track 0");
    Check(sourceConfig->setData(1, right.data(), bytes, static_cast<unsigned>(n), nullptr), "setData track 1");
    ++s.sent;
    if (n % kMaxQueuedFrames == 0) Sleep(5);  // let the pin threads keep up, as at frame rate
  }
  Check(sourceConfig->Flush(), "Osprane Flush");
  s.sent = sample / 1024;  // access units expected, about
  s.written = Drain(sinkRef, s.sent);
  s.bytes = sinkRef->Bytes();
  control->Stop();
  Check(sinkRef->WriteResult(), "writing the audio stream");
  return s;
}

}  // namespace

namespace {

// Puts both new streams in place of the earlier pair, or neither: a video
// stream never stands beside an audio stream of another run. Should the second
// rename fail after the first, the first new stream is removed again.
bool CommitBoth(vlx::cli::CReplacingOutput& first, vlx::cli::CReplacingOutput& second, std::string* error) {
  if (!first.Commit(error)) return false;
  if (second.Commit(error)) return true;
  ::unlink(first.Path().c_str());
  *error += "; " + first.Path() + " is removed again, so that it stands beside no stream of another run";
  return false;
}

long long FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// What a run that replaced nothing leaves in the folder.
std::string EarlierStreams(const vlx::cli::CReplacingOutput& video, const vlx::cli::CReplacingOutput& audio) {
  const bool any = ::access(video.Path().c_str(), F_OK) == 0 || ::access(audio.Path().c_str(), F_OK) == 0;
  return any ? "the earlier streams in " + vlx::cli::FolderOf(video.Path()) + " are kept as they were"
             : "no stream is written";
}

}  // namespace

constexpr char kUsage[] =
    "usage: vlx-demo [output folder] [seconds]\n"
    "Feeds a generated channel (moving pictures with a cut every three seconds, timecode, two tones)\n"
    "through the live encoding graphs into <output folder>/live_c1s0.m4v and live_c1s0.aac\n"
    "[out/demo, 10 s; the seconds must be a whole number from 1 to 3600]. The two streams replace the\n"
    "earlier pair together once both are complete; a run that fails or is ended (Ctrl-C, SIGTERM,\n"
    "SIGHUP) leaves the earlier pair as it was. The filters must be registered in the machine folder\n"
    "first (demo.sh does it).\n";

int main(int argc, char** argv) {
  if (vlx::cli::HelpAsked(argc, argv)) return vlx::cli::ShowHelp(kUsage);
  if (const char* option = vlx::cli::FirstOption(argc, argv)) {
    return vlx::cli::BadUsage("vlx-demo", std::string("unknown option ") + option, kUsage);
  }
  if (argc > 3) return vlx::cli::BadUsage("vlx-demo", "too many arguments", kUsage);
  const std::string out = argc > 1 ? argv[1] : "out/demo";
  if (out.empty()) return vlx::cli::BadUsage("vlx-demo", "the output folder is an empty name", kUsage);
  long long seconds = 10;
  std::string why;
  if (argc > 2 && !vlx::cli::ParseWhole(argv[2], kMinSeconds, kMaxSeconds, "the seconds", &seconds, &why)) {
    return vlx::cli::BadUsage("vlx-demo", why, kUsage);
  }
  const int frames = static_cast<int>(static_cast<double>(seconds) * kFrameRate);
  const std::string problem = vlx::cli::FolderWriteProblem(out);
  if (!problem.empty()) {
    std::fprintf(stderr, "vlx-demo: cannot write %s: %s\n", out.c_str(), problem.c_str());
    return 1;
  }
  vlx::cli::OnStopSignals(&OnSignal);
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  int rc = 0;
  bool replaced = false;
  {
    vlx::cli::CReplacingOutput video(out + "/live_c1s0.m4v");
    vlx::cli::CReplacingOutput audio(out + "/live_c1s0.aac");
    Summary v, a;
    std::string error;
    if (!video.Open(&error) || !audio.Open(&error)) {
      std::fprintf(stderr, "vlx-demo: %s\n", error.c_str());
      rc = 1;
    } else {
      try {
        v = RunVideo(video.Fd(), frames);
        if (g_signal == 0) a = RunAudio(audio.Fd(), frames);
        // A stream without a frame is no stream to replace the earlier one with.
        if (g_signal == 0 && v.written == 0) {
          std::fprintf(stderr, "vlx-demo: the video graph wrote no picture of the %ld frames sent\n", v.sent);
          rc = 1;
        } else if (g_signal == 0 && a.written == 0) {
          std::fprintf(stderr, "vlx-demo: the audio graph wrote no access unit\n");
          rc = 1;
        }
      } catch (const Failure& f) {
        std::fprintf(stderr, "vlx-demo: %s failed: %s\n", f.what.c_str(), vlx::HResultExplained(f.hr).c_str());
        if (f.hr == REGDB_E_CLASSNOTREG) {
          // The build this program is of: <build>/tools/demo/vlx-demo.
          const std::string build = std::filesystem::path(vlx::ProgramFolder()).parent_path().parent_path().string();
          std::fprintf(stderr,
                       "vlx-demo: the filters are not registered in the machine folder %s; register them with\n"
                       "  while read -r lib; do %s/tools/regsvr/vlx-regsvr /s \"$lib\"; done < %s/demo-filters.list\n",
                       vlx::machine::Folder().c_str(), build.c_str(), build.c_str());
        }
        rc = 1;
      }
    }
    if (rc == 0 && g_signal == 0) {
      replaced = CommitBoth(video, audio, &error);
      if (!replaced) {
        std::fprintf(stderr, "vlx-demo: %s\n", error.c_str());
        rc = 1;
      }
    }
    if (replaced) {
      std::printf("live video: %ld frames sent, %ld pictures written, %lld bytes -> %s\n", v.sent, v.written,
                  FileSize(video.Path()), video.Path().c_str());
      std::printf("live audio: %ld access units written (two tracks, 1 kHz and 3 kHz), %lld bytes -> %s\n",
                  a.written, FileSize(audio.Path()), audio.Path().c_str());
    } else {
      const std::string left = EarlierStreams(video, audio);
      if (g_signal != 0 && rc == 0) {
        std::fprintf(stderr, "vlx-demo: ended by %s before both streams were complete; %s\n",
                     vlx::cli::StopSignalName(g_signal), left.c_str());
      } else {
        std::fprintf(stderr, "vlx-demo: nothing replaced; %s\n", left.c_str());
      }
    }
  }
  CoUninitialize();
  // Once both streams are in place the run is done, whatever came after.
  if (g_signal != 0 && !replaced) return 128 + g_signal;
  return rc;
}
