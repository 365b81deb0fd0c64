// vlx-framework: a stand-in for the server's media framework. It loads a file
// plug-in by absolute path and records clips through it, as the framework
// would: it fills the plug-in context, creates the video, audio (two mono
// tracks) and timecode streams of each clip, feeds frame requests (video and
// timecode fields by frame number as the encoder numbers them in the proxy
// frame ring, 16-bit PCM with a 1 kHz / 3 kHz tone, one timecode per field),
// ends the clip with FlushBuffers and CloseElementaryStream, and prints every
// callback it gets. It checks that every request is completed exactly once.
//
//   vlx-framework --plugin /abs/libkestiva.so --clip /abs/Clip001/proxy.mp4
//                 [--frames 75] [--channel 0] [--rate 5] [--lines L]
//                 [--scene-detection] [--no-timecode] [--realtime]
//                 [--clips 1] [--wait-ring-ms 0] [--settle-ms 0]
//                 [--signal flash] [--signal-origin 0] [--audio-gap FIRST:COUNT]
//
// With --wait-ring-ms each clip starts when the channel's encoder has begun a
// recording (its frame 1 ready at the ring start; the reader clears a record's
// marks when it takes it, so a later clip waits for the next recording), as
// the framework records what the channel records. With --clips K > 1 the
// clips are recorded back to back into <folder>_<k>/<file> beside the given
// one. Audio packets carry 48 kHz over the fields of the rate (800 or 801
// samples a field at 29.97, 960 at 25); --audio-gap leaves out the audio of
// COUNT fields from field FIRST on, as a framework that lost packets would.
// --signal flash records the audio of the lip-sync test signal
// (lipsync/LipSyncSignal.h) for the frames it records. The channel frame of
// the clip's first frame comes from the timecode of the recording's first ring
// record (it carries one with scene detection), else from --signal-origin;
// the timecode requests carry the channel's timecode of their frames from it.
// The stream's line code describes the channel recorded: without --lines it
// is read from the picture size of the channel's own stream (the VOL header
// the encoder publishes in the ring), so that the plug-in sizes the proxy
// video as the channel encodes it; 1 (525 lines) when no ring is there.
// The framework keeps each request until the plug-in completes it, and prints
// the most it held at once. A clip whose plug-in reported the proxy dirty is
// printed as dirty. Exit code 0 when every clip was recorded whole and every
// request completed once; 1 otherwise (a dirty clip too); 2 for bad arguments.
// SIGTERM, SIGINT or SIGHUP ends the clip being recorded as its own end does (its
// last requests flushed, its streams closed, so the file is whole) and records
// no further clip; the exit code is then 128 + the signal.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vlx/cli.h"
#include "vlx/output_file.h"
#include "vlx/ownerlock.h"
#include "lipsync/LipSyncSignal.h"
#include "vlx/FrameRate.h"
#include "vlx/FrameworkRecords.h"
#include "vlx/IVlxFilePlugIn.h"
#include "vlx/Mpeg4Vol.h"
#include "vlx/ProxyRing.h"
#include "vlx/SmpteTimecode.h"
#include "win/comerror.h"
#include "win/filemapping.h"
#include "win/libloader.h"
#include "win/machine.h"
#include "win/text.h"

namespace {

struct Options {
  std::string plugin;
  std::string clip;
  int frames = 75;
  int channel = 0;
  int rate = 5;
  int lines = 0;  // 0: from the channel's stream
  bool sceneDetection = false;
  bool timecode = true;
  bool realtime = false;
  int clips = 1;
  int waitRingMs = 0;
  int settleMs = 0;
  bool signal = false;
  long signalOrigin = 0;  // channel frame of the clip's first frame (its timecode, its signal)
  int gapFirst = -1;  // first field without audio
  int gapCount = 0;
};

constexpr int kVideoType = 3;
constexpr int kAudioType = 10;
constexpr int kTimecodeType = 7;

std::mutex g_print;

void Print(const char* format, const std::string& text) {
  std::lock_guard<std::mutex> guard(g_print);
  std::printf(format, text.c_str());
  std::fflush(stdout);
}

// One request in flight. The framework keeps a request only until it is
// completed: a long recording must not hold every field's audio.
struct Request {
  FrameRequest request{};
  HRESULT result = static_cast<HRESULT>(0x8000000A);  // E_PENDING until completed
  AudioPacketDesc audio{};
  std::vector<BYTE> pcm;
  FrameStageTable stages{};
};

// The requests of the clip being recorded: those still outstanding, and the
// account of the others. A completion takes its request out and frees it; a
// completion of a request that is not outstanding counts as repeated.
class RequestBook {
 public:
  void Add(std::unique_ptr<Request> r) {
    std::lock_guard<std::mutex> guard(lock_);
    FrameRequest* key = &r->request;
    outstanding_.emplace(key, std::move(r));
    ++sent_;
    peak_ = std::max(peak_, outstanding_.size());
  }
  void Complete(FrameRequest* key) {
    std::unique_ptr<Request> done;
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = outstanding_.find(key);
    if (it == outstanding_.end()) {
      ++repeated_;
      return;
    }
    done = std::move(it->second);
    outstanding_.erase(it);
    ++completed_;
    if (FAILED(done->result)) ++failed_;
    if (outstanding_.empty()) allDone_.notify_all();
  }
  // Waits until no request is outstanding or the deadline passes.
  void WaitUntilNoneOutstanding(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(lock_);
    allDone_.wait_until(guard, deadline, [&] { return outstanding_.empty(); });
  }
  struct Account {
    size_t sent, outstanding, peak, repeated, failed;
  };
  Account Get() {
    std::lock_guard<std::mutex> guard(lock_);
    return {sent_, outstanding_.size(), peak_, repeated_, failed_};
  }
  // A new clip's account. Requests a plug-in never completed stay allocated:
  // it may still write to them.
  void NewClip() {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& [key, r] : outstanding_) abandoned_.push_back(std::move(r));
    outstanding_.clear();
    sent_ = completed_ = peak_ = repeated_ = failed_ = 0;
  }

 private:
  std::mutex lock_;
  std::condition_variable allDone_;
  std::map<FrameRequest*, std::unique_ptr<Request>> outstanding_;
  std::vector<std::unique_ptr<Request>> abandoned_;
  size_t sent_ = 0, completed_ = 0, peak_ = 0, repeated_ = 0, failed_ = 0;
};

RequestBook g_requests;

void OnComplete(FrameRequest* r) { g_requests.Complete(r); }

std::atomic<bool> g_dirty{false};
volatile sig_atomic_t g_signal = 0;  // SIGTERM, SIGINT or SIGHUP: end the clip now

void OnSignal(int sig) { g_signal = sig; }

void OnDirty(void*) {
  g_dirty = true;
  Print("callback dirty%s\n", "");
}
void OnScene(void*, uint32_t frame, const SmpteTimecode* tc) {
  Print("%s\n", "callback scene " + std::to_string(frame) + " " +
                    (tc != nullptr ? vlx::text::ToUtf8(vlx::timecode::ToText(*tc)) : std::string("-")));
}
void OnExtent(void*, wchar_t* name) { Print("callback extent %s\n", vlx::text::ToUtf8(name != nullptr ? name : L"")); }

bool ParseInt(const char* text, int* out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != 0 || v < 0 || v > 1000000) return false;
  *out = static_cast<int>(v);
  return true;
}

bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--plugin" && hasValue) {
      o->plugin = argv[++i];
    } else if (a == "--clip" && hasValue) {
      o->clip = argv[++i];
    } else if (a == "--frames" && hasValue) {
      if (!ParseInt(argv[++i], &o->frames)) return false;
    } else if (a == "--channel" && hasValue) {
      if (!ParseInt(argv[++i], &o->channel)) return false;
    } else if (a == "--rate" && hasValue) {
      if (!ParseInt(argv[++i], &o->rate)) return false;
    } else if (a == "--lines" && hasValue) {
      if (!ParseInt(argv[++i], &o->lines) || o->lines == 0) return false;
    } else if (a == "--clips" && hasValue) {
      if (!ParseInt(argv[++i], &o->clips) || o->clips < 1) return false;
    } else if (a == "--wait-ring-ms" && hasValue) {
      if (!ParseInt(argv[++i], &o->waitRingMs)) return false;
    } else if (a == "--settle-ms" && hasValue) {
      if (!ParseInt(argv[++i], &o->settleMs)) return false;
    } else if (a == "--signal" && hasValue) {
      if (std::string(argv[++i]) != "flash") return false;
      o->signal = true;
    } else if (a == "--signal-origin" && hasValue) {
      int origin = 0;
      if (!ParseInt(argv[++i], &origin)) return false;
      o->signalOrigin = origin;
    } else if (a == "--audio-gap" && hasValue) {
      const std::string v = argv[++i];
      const size_t colon = v.find(':');
      if (colon == std::string::npos || !ParseInt(v.substr(0, colon).c_str(), &o->gapFirst) ||
          !ParseInt(v.substr(colon + 1).c_str(), &o->gapCount)) {
        return false;
      }
    } else if (a == "--scene-detection") {
      o->sceneDetection = true;
    } else if (a == "--no-timecode") {
      o->timecode = false;
    } else if (a == "--realtime") {
      o->realtime = true;
    } else {
      return false;
    }
  }
  return !o->plugin.empty() && o->plugin[0] == '/' && !o->clip.empty() && o->clip[0] == '/';
}

double FramesPerSecond(int rate) {
  switch (rate) {
    case 1: return 60;
    case 2: return 59.94;
    case 3: return 50;
    case 4: return 30;
    case 6: return 25;
    case 7: return 24;
    case 8: return 23.976;
    default: return 29.97;
  }
}

class Clip {
 public:
  Clip(IVlxFilePlugIn* plugin, const Options& o) : plugin_(plugin), o_(o) {}

  // Sends one request; the plug-in completes it through the callback.
  bool Send(int type, int index, uint32_t field) {
    auto r = std::make_unique<Request>();
    r->request.result = &r->result;
    r->request.type = type;
    r->request.index = index;
    r->request.field = field;
    r->request.rate = o_.rate;
    r->request.callback = &OnComplete;
    r->request.stages = &r->stages;
    if (type == kTimecodeType) {
      // The recording's own timecode of the field's frame, as the channel stamped it.
      const SmpteTimecode tc = vlx::timecode::OfFrameCount(static_cast<uint64_t>(o_.signalOrigin) + field / 2,
                                                           vlx::FrameRate::OfFrameworkCode(o_.rate).IsNtsc());
      std::memcpy(r->request.timecode, tc.bytes, sizeof tc.bytes);
    }
    if (type == kAudioType && o_.signal) {
      // The channel's own samples for this field: its frame's first half, then the rest.
      const bool rate2997 = vlx::FrameRate::OfFrameworkCode(o_.rate).IsNtsc();
      const long frame = o_.signalOrigin + static_cast<long>(field / 2);
      const int inFrame = lipsync::SamplesInFrame(frame, rate2997);
      const int firstHalf = inFrame - inFrame / 2;
      const int count = (field & 1) != 0 ? inFrame / 2 : firstHalf;
      const int64_t first = lipsync::FirstSampleOfFrame(frame, rate2997) + ((field & 1) != 0 ? firstHalf : 0);
      r->pcm.resize(2 * static_cast<size_t>(count));
      lipsync::WritePcm(r->pcm.data(), first, count, index, 2, rate2997);
      r->audio.data = r->pcm.data();
      r->audio.bytes = static_cast<uint32_t>(r->pcm.size());
      r->request.audio = &r->audio;
    } else if (type == kAudioType) {
      // The field's share of 48 kHz of a 1 kHz (track 0) or 3 kHz (track 1) tone.
      const double hz = lipsync::TrackHz(index);
      const double perField = 48000.0 / (2.0 * FramesPerSecond(o_.rate));
      const auto first = static_cast<int64_t>(std::floor(field * perField));
      const auto samples = static_cast<int>(static_cast<int64_t>(std::floor((field + 1) * perField)) - first);
      r->pcm.resize(2 * static_cast<size_t>(samples));
      for (int s = 0; s < samples; ++s) {
        const double t = static_cast<double>(first + s) / 48000.0;
        const auto v = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * hz * t));
        r->pcm[2 * s] = static_cast<BYTE>(v & 0xFF);
        r->pcm[2 * s + 1] = static_cast<BYTE>((v >> 8) & 0xFF);
      }
      r->audio.data = r->pcm.data();
      r->audio.bytes = static_cast<uint32_t>(r->pcm.size());
      r->request.audio = &r->audio;
    }
    // The request is the plug-in's until its callback: it may be completed
    // (and freed) before WriteFrameAsync returns.
    FrameRequest* request = &r->request;
    g_requests.Add(std::move(r));
    const HRESULT hr = plugin_->WriteFrameAsync(request);
    if (FAILED(hr)) {
      Print("%s\n", "write type " + std::to_string(type) + " field " + std::to_string(field) + " refused: " +
                        vlx::HResultExplained(hr) + "; nothing more is sent");
      failures_++;
    }
    return SUCCEEDED(hr);
  }

  // Every request must come back exactly once (the sources may complete
  // asynchronously: wait a little for the last ones). "held at most" is the
  // most requests the framework held at once.
  bool CheckCompletions() {
    g_requests.WaitUntilNoneOutstanding(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    const RequestBook::Account a = g_requests.Get();
    Print("%s\n", "requests " + std::to_string(a.sent) + " pending " + std::to_string(a.outstanding) + " repeated " +
                      std::to_string(a.repeated) + " failed " + std::to_string(a.failed) + " held at most " +
                      std::to_string(a.peak));
    return a.outstanding == 0 && a.repeated == 0;
  }
  int Failures() const { return failures_; }

 private:
  IVlxFilePlugIn* plugin_;
  const Options& o_;
  int failures_ = 0;
};

// The channel frame that a timecode of the channel names: its frame count
// from 00:00:00:00 (drop-frame counting at 29.97 when the word says so).
long FrameOfTimecode(const uint8_t bytes[8], vlx::FrameRate rate) {
  SmpteTimecode tc;
  std::memcpy(tc.bytes, bytes, sizeof tc.bytes);
  TimecodeDecoded d;
  vlx::timecode::Decode(&tc, rate.FieldRate(), &d);
  const long minutes = d.hours * 60L + d.minutes;
  long frames = (minutes * 60 + d.seconds) * rate.TimecodeFrames() + d.frames;
  if (d.dropFrame != 0) frames -= 2 * (minutes - minutes / 10);
  return frames;
}

// The line code of the channel whose stream has this picture size, by the
// plug-in's size rule: 525 lines give 320 x 240, 625 lines 384 x 288, and
// a high-definition channel (1080 lines) 512 x 288.
int LineCodeForPicture(uint32_t width, uint32_t height) {
  if (width == 320 && height == 240) return 1;
  if (width == 384 && height == 288) return 2;
  return 4;
}

// Whether a channel serves the proxy frame ring, and the picture size of the
// stream it publishes there (0 x 0 before the encoder's first configuration).
bool ReadRing(int channel, vlx::mpeg4::VolHeader* vol) {
  HANDLE h = OpenFileMappingW(FILE_MAP_READ, FALSE, vlx::proxyring::SectionName(channel + 1, 0).c_str());
  if (h == nullptr) return false;
  if (void* view = MapViewOfFile(h, FILE_MAP_READ, 0, 0, vlx::proxyring::kSectionSize)) {
    const auto* header = static_cast<const ProxySharedMemHeader*>(view);
    const uint32_t length = vlx::proxyring::LoadConfigLength(header);
    if (length != 0 && length <= sizeof header->decoderConfig) {
      vlx::mpeg4::FindVolHeader(header->decoderConfig, length, vol);
    }
    UnmapViewOfFile(view);
  }
  CloseHandle(h);
  return true;
}

// The channel is recording: the ring exists, the encoder has published its
// decoder configuration (the video stream's media type can be built) and the
// first frame of a recording stands at the ring start. With the lip-sync
// signal, that frame's timecode (when it carries one) gives the clip's origin.
// `served` tells whether any channel had the ring at all while it waited.
bool WaitForRing(Options* o, bool* served) {
  *served = false;
  const std::wstring name = vlx::proxyring::SectionName(o->channel + 1, 0);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(o->waitRingMs);
  for (;;) {
    HANDLE h = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
    if (h != nullptr) {
      *served = true;
      bool ready = false;
      if (void* view = MapViewOfFile(h, FILE_MAP_READ, 0, 0, vlx::proxyring::kSectionSize)) {
        const auto* bytes = static_cast<const uint8_t*>(view);
        vlx::proxyring::RecordView first;
        ready = vlx::proxyring::LoadConfigLength(static_cast<const ProxySharedMemHeader*>(view)) != 0 &&
                vlx::proxyring::ReadRecordAt(bytes, vlx::proxyring::kSectionSize, vlx::proxyring::kRingStart,
                                             &first) == vlx::proxyring::RecordState::Ready &&
                first.fields.frameNumber == 1;
        if (ready && first.trailer != nullptr) {
          o->signalOrigin = FrameOfTimecode(first.trailer, vlx::FrameRate::OfFrameworkCode(o->rate));
        }
        UnmapViewOfFile(view);
      }
      CloseHandle(h);
      if (ready) return true;
    }
    if (std::chrono::steady_clock::now() >= end || g_signal != 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The clip's file in its folder, the folder made as the framework makes a clip's.
std::string ClipPath(const Options& o, int k) {
  const std::filesystem::path p(o.clip);
  if (k == 0) {
    std::error_code ignored;  // a folder that cannot be made fails the clip's first write, which says why
    std::filesystem::create_directories(p.parent_path(), ignored);
    return o.clip;
  }
  const std::filesystem::path folder = p.parent_path().string() + "_" + std::to_string(k + 1);
  std::filesystem::create_directories(folder);
  return (folder / p.filename()).string();
}

// One recording a clip folder: a second run into the same folder would write
// the same files under the first. The lock is the folder's own flock, held
// until this process ends; false (with the reason on stderr) when another run
// holds it. A folder that cannot be opened is left to the clip's first write,
// which says why.
bool LockClipFolder(const std::string& clipPath, std::vector<int>* held) {
  const std::string folder = std::filesystem::path(clipPath).parent_path().string();
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  pid_t holder = 0;
  switch (vlx::machine::TakeLockNow(fd, &holder)) {
    case vlx::machine::LockOutcome::kTaken:
      held->push_back(fd);
      return true;
    case vlx::machine::LockOutcome::kHeld:
      std::fprintf(stderr, "vlx-framework: the clip folder %s is being recorded by %s; nothing recorded\n",
                   folder.c_str(), vlx::machine::HolderText(holder).c_str());
      break;
    case vlx::machine::LockOutcome::kFailed:
      std::fprintf(stderr, "vlx-framework: cannot lock the clip folder %s: %s; nothing recorded\n", folder.c_str(),
                   std::strerror(errno));
      break;
  }
  ::close(fd);
  return false;
}

bool RecordClip(const Options& o, const std::string& path, VlxCreateFilePluginFn create) {
  Print("clip %s\n", path);
  IVlxFilePlugIn* plugin = nullptr;
  const std::wstring widePath = vlx::text::FromUtf8(path);
  FrameStageTable stages{};
  HRESULT hr = create(widePath.c_str(), 0, 0, 0, 0, 0, 0, &stages, &plugin);
  if (FAILED(hr)) {
    Print("%s\n", "VlxCreateFilePlugin failed: " + vlx::HResultExplained(hr));
    delete plugin;
    return false;
  }
  ProxyContext context{};
  context.channel = o.channel;
  context.sceneDetection = o.sceneDetection ? 1 : 0;
  vlx::fw::SetFieldText(context.profile, L"Default");
  vlx::fw::SetFieldText(context.softwareVersion, L"vlx-framework 1.0");
  vlx::fw::SetFieldText(context.fileServer, L"localhost");
  context.dirtyCallback = &OnDirty;
  context.sceneChangeCallback = &OnScene;
  context.freeExtentCallback = &OnExtent;
  hr = plugin->SetContext(L"vlx-framework", &context, sizeof context);
  if (FAILED(hr)) {
    Print("%s\n", "SetContext failed: " + vlx::HResultExplained(hr));
    delete plugin;
    return false;
  }
  struct Stream {
    int type;
    int index;
  };
  std::vector<Stream> streams = {{kVideoType, 0}, {kAudioType, 0}, {kAudioType, 1}};
  if (o.timecode) streams.push_back({kTimecodeType, 0});
  std::vector<Stream> open;
  for (const Stream& s : streams) {
    EsInfo info{};
    info.type = s.type;
    info.rate = o.rate;
    info.lines = o.lines;
    info.scan = 2;
    FrameStageTable st{};
    hr = plugin->CreateElementaryStream(&info, s.index, &st);
    if (SUCCEEDED(hr)) {
      open.push_back(s);
    } else {
      Print("%s\n", "stream type " + std::to_string(s.type) + " index " + std::to_string(s.index) + " refused: " +
                        vlx::HResultExplained(hr));
    }
  }
  bool ok = open.size() == streams.size();
  g_requests.NewClip();
  g_dirty = false;
  Clip clip(plugin, o);
  const auto period = std::chrono::duration<double>(1.0 / FramesPerSecond(o.rate));
  const auto start = std::chrono::steady_clock::now();
  int f = 0;
  for (; ok && f < o.frames && g_signal == 0; ++f) {
    if (o.realtime) std::this_thread::sleep_until(start + f * period);
    for (uint32_t field : {static_cast<uint32_t>(2 * f), static_cast<uint32_t>(2 * f + 1)}) {
      const bool inGap = static_cast<int>(field) >= o.gapFirst && static_cast<int>(field) < o.gapFirst + o.gapCount;
      for (const Stream& s : open) {
        // The first refusal says why; the plug-in refuses every write after it.
        if (ok && !(inGap && s.type == kAudioType)) ok = clip.Send(s.type, s.index, field);
      }
    }
  }
  if (f < o.frames && g_signal != 0) Print("clip ended by a signal after %s frames\n", std::to_string(f));
  if (o.settleMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(o.settleMs));
  for (int type : {kVideoType, kAudioType, kTimecodeType}) {
    bool opened = false;
    for (const Stream& s : open) opened = opened || s.type == type;
    if (!opened) continue;
    hr = plugin->FlushBuffers(type, 0);
    if (FAILED(hr)) {
      Print("%s\n", "flush of type " + std::to_string(type) + " failed: " + vlx::HResultExplained(hr));
      ok = false;
    }
  }
  ok = clip.CheckCompletions() && ok && clip.Failures() == 0;
  int remaining = static_cast<int>(open.size());
  for (const Stream& s : open) {
    plugin->CloseElementaryStream(s.type, s.index, &remaining);
  }
  if (remaining != 0) {
    Print("%s\n", "streams still open after closing all: " + std::to_string(remaining));
    ok = false;
  }
  // The last events reach the callbacks while the last stream closes.
  if (g_dirty) {
    Print("clip dirty: %s is incomplete\n", path);
    ok = false;
  }
  Print("clip done %s\n", ok ? "ok" : "with failures");
  return ok;
}

}  // namespace

constexpr char kUsage[] =
    "usage: vlx-framework --plugin /abs/plugin.so --clip /abs/folder/file.mp4 [--frames N]\n"
    "       [--channel C] [--rate R] [--lines L] [--scene-detection] [--no-timecode] [--realtime]\n"
    "       [--clips K] [--wait-ring-ms MS] [--settle-ms MS] [--signal flash]\n"
    "       [--signal-origin N] [--audio-gap FIRST:COUNT]\n"
    "The media framework stand-in: loads the proxy file plug-in and records clips from the\n"
    "proxy frame ring of a channel in the machine folder (VLX_MACHINE_DIR).\n";

int main(int argc, char** argv) {
  if (vlx::cli::HelpAsked(argc, argv)) return vlx::cli::ShowHelp(kUsage);
  Options o;
  if (!Parse(argc, argv, &o)) return vlx::cli::BadUsage("vlx-framework", "", kUsage);
  vlx::cli::OnStopSignals(&OnSignal);
  HMODULE module = LoadLibraryA(o.plugin.c_str());
  if (module == nullptr) {
    std::fprintf(stderr, "vlx-framework: cannot load %s\n", o.plugin.c_str());
    return 1;
  }
  auto create = reinterpret_cast<VlxCreateFilePluginFn>(GetProcAddress(module, kVlxCreateFilePluginExport));
  if (create == nullptr) {
    std::fprintf(stderr, "vlx-framework: %s has no %s\n", o.plugin.c_str(), kVlxCreateFilePluginExport);
    return 1;
  }
  // A clip folder that cannot take the clip's files would only have each
  // write refused: say why before anything starts.
  for (int k = 0; k < o.clips; ++k) {
    const std::string folder = vlx::cli::FolderOf(ClipPath(o, k));
    const std::string why = vlx::cli::WhyFolderNotWritable(folder);
    if (!why.empty()) {
      std::fprintf(stderr, "vlx-framework: cannot write the clip folder %s: %s; nothing recorded\n", folder.c_str(),
                   why.c_str());
      FreeLibrary(module);
      return 1;
    }
  }
  // Without a channel serving the ring there is nothing to record: the plug-in
  // would only make an empty, dirty file.
  vlx::mpeg4::VolHeader vol;
  if (o.waitRingMs == 0 && !ReadRing(o.channel, &vol)) {
    std::fprintf(stderr,
                 "vlx-framework: no channel serves the proxy frame ring of channel %d in %s: start one first "
                 "(vlx-live, or vlx-engine with vlx-channel); nothing recorded\n",
                 o.channel + 1, vlx::machine::Folder().c_str());
    FreeLibrary(module);
    return 1;
  }
  // Every clip folder of this run is locked before the first is recorded.
  std::vector<std::string> paths;
  std::vector<int> locks;  // held until exit
  for (int k = 0; k < o.clips; ++k) {
    paths.push_back(ClipPath(o, k));
    if (!LockClipFolder(paths.back(), &locks)) {
      FreeLibrary(module);
      return 1;
    }
  }
  bool ok = true;
  for (int k = 0; k < o.clips && g_signal == 0; ++k) {
    bool served = false;
    if (o.waitRingMs > 0 && !WaitForRing(&o, &served)) {
      if (g_signal != 0) {
        std::fprintf(stderr, "vlx-framework: ended by a signal before the recording started; nothing recorded\n");
      } else if (!served) {
        std::fprintf(stderr,
                     "vlx-framework: no channel served the proxy frame ring of channel %d in %s within %d ms: start "
                     "one first (vlx-live, or vlx-engine with vlx-channel); nothing recorded\n",
                     o.channel + 1, vlx::machine::Folder().c_str(), o.waitRingMs);
      } else {
        std::fprintf(stderr, "vlx-framework: channel %d started no %s in its proxy frame ring within %d ms; "
                     "nothing recorded\n", o.channel + 1, k > 0 ? "new recording" : "recording", o.waitRingMs);
      }
      ok = false;
      break;
    }
    Options clipOptions = o;
    if (clipOptions.lines == 0) {
      vlx::mpeg4::VolHeader picture;
      clipOptions.lines = ReadRing(o.channel, &picture) && picture.width != 0
                              ? LineCodeForPicture(picture.width, picture.height)
                              : 1;
    }
    ok = RecordClip(clipOptions, paths[k], create) && ok;
  }
  FreeLibrary(module);
  if (g_signal != 0) return 128 + g_signal;
  return ok ? 0 : 1;
}
