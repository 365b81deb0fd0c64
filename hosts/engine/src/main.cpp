// vlx-engine: the media engine of one channel (stand-in). It serves the
// frame-report link "PRMSOURCE" of the channel, checks the host's set-up
// commands, maps the channel's DMA buffer by the device address it is told,
// and then, one frame period apart at 29.97 or 25 frames a second (a late
// report moves the later ones: no catching up in a burst), writes each
// frame's UYVY pictures and two audio tracks into the next slot and sends its
// 72-byte frame report, whose bytes 28-35 carry the send time (CLOCK_MONOTONIC
// nanoseconds). A slot is rewritten only every fourth report. It ends
// after acknowledging the host's stop request (exit code 0), or when the host
// goes away: without having asked it to stop, before the last report, that is
// a failure (exit code 5: the channel got no more frames). Exit codes 2, 3
// and 4: the link could not be served, no host came, the host's set-up was
// refused; each is said on stderr.
//
// Usage: vlx-engine --channel N [--rate 29.97|25] [--bits 16|24] [--streams 1|2]
//        [--size WxH] [--record FIRST:LAST] [--reports N] [--speed X]
//        [--fault NAME] [--fault-at N] [--accept-timeout MS] [--signal flash]
// --record marks reports FIRST..LAST (1-based) with frame mode 1 (recording);
// --reports stops sending after N reports (the link stays up); --speed runs
// the clock X times faster; --signal flash puts the lip-sync test signal into
// the channel (lipsync/LipSyncSignal.h: a white frame every two seconds and a
// beep on both tracks from its first sample, a quiet tone between). Faults, at report --fault-at (default 10):
//   burst (forty reports at once), badtag, badslot, bigpicture, badsamples,
//   badbits (stream 0 says 1 byte per sample) (each on twenty reports in a row),
//   streams (the other stream count for thirty reports, then back), noack
//   (the stop is never acknowledged), close (the link is closed).
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "vlx/cli.h"
#include "vlx/FrameRate.h"
#include "borlix/Borlix.h"
#include "lipsync/LipSyncSignal.h"
#include "vastrel/Vastrel.h"
#include "win/machine.h"

namespace {

constexpr uint32_t kTag = 0x89ABBA98;
constexpr uint32_t kBufferBytes = 2451648;
constexpr uint32_t kVideoStreamBytes = 1179648;
constexpr uint32_t kVideoSlotBytes = 294912;
constexpr uint32_t kAudioBase = 2359296;
constexpr uint32_t kAudioStreamBytes = 46176;
constexpr uint32_t kAudioTrackBytes = 23088;
constexpr uint32_t kAudioPacketBytes = 5772;
constexpr int kBurstReports = 40;
constexpr int kBadRun = 20;
constexpr int kSwitchRun = 30;

struct Message {
  uint32_t tag;
  uint32_t command;
  uint32_t status;
  uint32_t unused;
  uint8_t payload[56];
};
static_assert(sizeof(Message) == 72);

struct Report {
  uint32_t flags;
  uint32_t size;
  uint32_t unused;
  uint32_t slot;
  uint8_t timecode[8];
  uint32_t frameIndex;
  uint8_t rest[28];
};
static_assert(sizeof(Report) == 56);

struct Options {
  int channel = 1;
  vlx::FrameRate rate = vlx::FrameRate::Ntsc();
  int bits = 16;
  int streams = 1;
  int width = 512;
  int height = 288;
  long recordFirst = 0;
  long recordLast = -1;
  long reports = -1;
  double speed = 1.0;
  std::string fault;
  long faultAt = 10;
  int acceptTimeoutMs = 10000;
  bool signal = false;
};

bool Parse(int argc, char** argv, Options* o, std::string* why) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return false;
    const char* v = argv[++i];
    if (a == "--channel") o->channel = std::atoi(v);
    else if (a == "--rate") o->rate = std::string(v) != "25" ? vlx::FrameRate::Ntsc() : vlx::FrameRate::Pal();
    else if (a == "--bits") o->bits = std::atoi(v);
    else if (a == "--streams") o->streams = std::atoi(v);
    else if (a == "--size") {
      if (std::sscanf(v, "%dx%d", &o->width, &o->height) != 2) return false;
    } else if (a == "--record") {
      if (std::sscanf(v, "%ld:%ld", &o->recordFirst, &o->recordLast) != 2) return false;
    } else if (a == "--reports") o->reports = std::atol(v);
    else if (a == "--speed") o->speed = std::atof(v);
    else if (a == "--fault") o->fault = v;
    else if (a == "--fault-at") o->faultAt = std::atol(v);
    else if (a == "--accept-timeout") o->acceptTimeoutMs = std::atoi(v);
    else if (a == "--signal" && std::string(v) == "flash") o->signal = true;
    else return false;
  }
  if (o->channel < 1 || o->channel > 4) {
    // The engine and the host number channels from 1; vlx-channel's --channel is the index from 0.
    *why = "the channel is 1 to 4 here (channels count from 1; vlx-channel's --channel counts from 0)";
    return false;
  }
  return (o->bits == 16 || o->bits == 24) &&
         (o->streams == 1 || o->streams == 2) && o->width > 0 && o->height > 0 &&
         static_cast<long long>(o->width) * o->height * 2 <= kVideoSlotBytes && o->speed > 0;
}

uint8_t Bcd(int v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); }

// Timecode of frame n (0-based): drop-frame at 29.97 (frames 0 and 1 skipped
// at each minute but every tenth), plain 25 otherwise.
void Timecode(long n, bool dropFrame, uint8_t out[8]) {
  int fps = dropFrame ? 30 : 25;
  if (dropFrame) {
    const long per10 = 17982, per1 = 1798;
    const long d = n / per10, m = n % per10;
    n += 18 * d + (m > 1 ? 2 * ((m - 2) / per1) : 0);
  }
  const int frames = static_cast<int>(n % fps);
  const long secs = n / fps;
  std::memset(out, 0, 8);
  const uint8_t f = Bcd(frames), s = Bcd(static_cast<int>(secs % 60)), m = Bcd(static_cast<int>(secs / 60 % 60)),
                h = Bcd(static_cast<int>(secs / 3600 % 24));
  out[0] = f & 0x0F;
  out[1] = static_cast<uint8_t>((f >> 4) | (dropFrame ? 0x04 : 0));
  out[2] = s & 0x0F;
  out[3] = s >> 4;
  out[4] = m & 0x0F;
  out[5] = m >> 4;
  out[6] = h & 0x0F;
  out[7] = h >> 4;
}

// The demo picture: a background that changes at a cut every three seconds,
// a bright bar moving across it and a gradient band.
void DrawPicture(uint8_t* dst, int w, int h, long n, int fps) {
  static const uint8_t kBack[4][3] = {{60, 110, 150}, {120, 60, 200}, {180, 170, 80}, {90, 200, 110}};
  const uint8_t* bg = kBack[(n / (3 * fps)) % 4];
  const int bar = static_cast<int>((n * 8) % w);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = dst + static_cast<size_t>(y) * w * 2;
    for (int x = 0; x < w; x += 2) {
      uint8_t luma = (x >= bar && x < bar + 32) ? 235 : bg[0];
      if (y > h * 3 / 4) luma = static_cast<uint8_t>(16 + (x * 219) / w);
      row[x * 2 + 0] = bg[1];
      row[x * 2 + 1] = luma;
      row[x * 2 + 2] = bg[2];
      row[x * 2 + 3] = luma;
    }
  }
}

void Tone(uint8_t* dst, double hz, long first, int count, int bytes) {
  for (int i = 0; i < count; ++i) {
    const double v = 0.25 * std::sin(2.0 * M_PI * hz * static_cast<double>(first + i) / 48000.0);
    const int32_t s = static_cast<int32_t>(std::lround(v * (bytes == 2 ? 32767.0 : 8388607.0)));
    for (int b = 0; b < bytes; ++b) dst[i * bytes + b] = static_cast<uint8_t>(s >> (8 * b));
  }
}

void FlashPicture(uint8_t* dst, int w, int h) {
  for (size_t i = 0; i + 1 < static_cast<size_t>(w) * h * 2; i += 2) {
    dst[i] = lipsync::kFlashChroma;
    dst[i + 1] = lipsync::kFlashLuma;
  }
}

void AddNs(timespec* t, long long ns) {
  long long total = t->tv_nsec + ns;
  t->tv_sec += static_cast<time_t>(total / 1000000000LL);
  t->tv_nsec = static_cast<long>(total % 1000000000LL);
}

class Engine {
 public:
  explicit Engine(const Options& o) : m_o(o) {}
  int Run();

 private:
  bool SetUp();
  void Pace();
  void Listen();
  bool SendReport(long k);

  Options m_o;
  vastrel::CVastrelServer m_link;
  uint8_t* m_buffer = nullptr;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_gone{false};
  std::atomic<bool> m_stopAsked{false};  // the host asked to stop (command 4)
  std::atomic<long> m_sent{0};           // reports sent
  long m_sampleClock = 0;
};

bool Engine::SetUp() {
  for (uint32_t expect = 1; expect <= 3; ++expect) {
    Message m{};
    const int n = m_link.Read(&m, sizeof m, 10000);
    if (n != static_cast<int>(sizeof m) || m.tag != kTag || m.command != expect) {
      std::fprintf(stderr, "vlx-engine: C%d: set-up step %u: bad message (length %d, tag 0x%08X, command %u)\n",
                   m_o.channel, expect, n, m.tag, m.command);
      return false;
    }
    Message answer{kTag, expect, 0, 0, {}};
    if (expect == 2) {
      uint32_t device = 0, zero = 0, size = 0;
      std::memcpy(&device, m.payload, 4);
      std::memcpy(&zero, m.payload + 4, 4);
      std::memcpy(&size, m.payload + 8, 4);
      if (size != kBufferBytes || zero != 0) {
        std::fprintf(stderr, "vlx-engine: C%d: buffer announcement with size %u\n", m_o.channel, size);
        answer.status = 1;
      } else {
        m_buffer = static_cast<uint8_t*>(borlix::MapDevice(device, kBufferBytes));
        if (m_buffer == nullptr) {
          std::fprintf(stderr, "vlx-engine: C%d: no DMA buffer at device address 0x%08X\n", m_o.channel, device);
          answer.status = 2;
        }
      }
    }
    m_link.Write(&answer, sizeof answer);
    if (answer.status != 0) return false;
  }
  return true;
}

// Waits for the host's stop request (or its going away) while frames run.
void Engine::Listen() {
  for (;;) {
    Message m{};
    const int n = m_link.Read(&m, sizeof m, 100);
    if (n == -2) {
      if (m_gone) return;
      continue;
    }
    if (n <= 0) {
      m_gone = true;
      m_stop = true;
      return;
    }
    if (n == static_cast<int>(sizeof m) && m.tag == kTag && m.command == 4) {
      m_stopAsked = true;
      m_stop = true;
      if (m_o.fault == "noack") continue;  // keep the link up until the host drops it
      Message ack{kTag, 4, 0, 0, {}};
      m_link.Write(&ack, sizeof ack);
      return;
    }
  }
}

bool Engine::SendReport(long k) {
  // A bad report comes as a run of twenty, so that one of them is read even
  // when a host that fell behind gives some up.
  const bool fault = !m_o.fault.empty() && k + 1 >= m_o.faultAt && k + 1 < m_o.faultAt + kBadRun;
  const int fps = m_o.rate.TimecodeFrames();
  const int slot = static_cast<int>(k % 4);
  const int bytes = m_o.bits / 8;
  const int samples = m_o.rate.SamplesInFrame(k);
  int streams = m_o.streams;
  if (m_o.fault == "streams" && k + 1 >= m_o.faultAt && k + 1 < m_o.faultAt + kSwitchRun) streams = 3 - m_o.streams;
  for (int s = 0; s < streams; ++s) {
    uint8_t* picture = m_buffer + s * kVideoStreamBytes + slot * kVideoSlotBytes;
    if (m_o.signal && lipsync::IsFlashFrame(k, m_o.rate.IsNtsc())) {
      FlashPicture(picture, m_o.width, m_o.height);
    } else {
      DrawPicture(picture, m_o.width, m_o.height, k + 40L * s, fps);
    }
    for (int t = 0; t < 2; ++t) {
      uint8_t* packet = m_buffer + kAudioBase + s * kAudioStreamBytes + t * kAudioTrackBytes + slot * kAudioPacketBytes;
      if (m_o.signal) {
        lipsync::WritePcm(packet, m_sampleClock, samples, t, bytes, m_o.rate.IsNtsc());
      } else {
        Tone(packet, lipsync::TrackHz(t), m_sampleClock, samples, bytes);
      }
    }
  }
  m_sampleClock += samples;

  Message m{kTag, 5, 0, 0, {}};
  Report r{};
  const bool recording = k + 1 >= m_o.recordFirst && k + 1 <= m_o.recordLast;
  const uint32_t b = static_cast<uint32_t>(bytes);
  r.flags = (recording ? 1u : 0u) | (streams == 2 ? 1u << 4 : 0u) | (1u << 6) | (b << 8) | (b << 11) |
            (static_cast<uint32_t>(samples) << 16);
  r.size = static_cast<uint32_t>(m_o.width) | (static_cast<uint32_t>(m_o.height) << 16);
  r.slot = static_cast<uint32_t>(slot);
  Timecode(k, m_o.rate.IsNtsc(), r.timecode);
  r.frameIndex = static_cast<uint32_t>(k + 1);
  if (fault) {
    if (m_o.fault == "badtag") m.tag = 0x12345678;
    if (m_o.fault == "badslot") r.slot = 7;
    if (m_o.fault == "bigpicture") r.size = 1024u | (1024u << 16);
    if (m_o.fault == "badsamples") r.flags = (r.flags & 0xFFFFu) | (5000u << 16);
    if (m_o.fault == "badbits") r.flags = (r.flags & ~(3u << 8)) | (1u << 8);
    if (m_o.fault == "close") {
      m_link.Hangup();
      return false;
    }
  }
  // The send time (CLOCK_MONOTONIC, ns) in bytes the host does not read, for latency measurements.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t sentNs = static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
  std::memcpy(r.rest, &sentNs, sizeof sentNs);
  std::memcpy(m.payload, &r, sizeof r);
  return m_link.Write(&m, sizeof m) == static_cast<int>(sizeof m);
}

void Engine::Pace() {
  const long long periodNs =
      static_cast<long long>(1e9 * m_o.rate.Denominator() / m_o.rate.Numerator() / m_o.speed);
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (long k = 0; !m_stop && (m_o.reports < 0 || k < m_o.reports); ++k) {
    AddNs(&next, periodNs);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
    }
    // Late (this process was not run in time): go on from now instead of
    // catching up in a burst. The hardware never hands frames over faster than
    // their rate, and a burst would rewrite a slot before the host copied it.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long lateNs = (now.tv_sec - next.tv_sec) * 1000000000LL + (now.tv_nsec - next.tv_nsec);
    if (lateNs > periodNs / 2) next = now;
    if (m_stop) break;
    const bool burst = m_o.fault == "burst" && k + 1 == m_o.faultAt;
    for (int i = 0; i < (burst ? kBurstReports : 1) && !m_stop; ++i) {
      if (!SendReport(burst ? k++ : k)) return;
      ++m_sent;
    }
    if (burst) --k;
  }
}

int Engine::Run() {
  if (!m_link.Listen("PRMSOURCE", m_o.channel - 1)) {
    std::fprintf(stderr, "vlx-engine: C%d: cannot serve the frame-report link\n", m_o.channel);
    return 2;
  }
  std::printf("vlx-engine: C%d ready\n", m_o.channel);
  std::fflush(stdout);
  if (!m_link.Accept(m_o.acceptTimeoutMs)) {
    std::fprintf(stderr, "vlx-engine: C%d: no host connected\n", m_o.channel);
    return 3;
  }
  if (!SetUp()) return 4;
  std::thread listener([this] { Listen(); });
  Pace();
  // After the last report (or a fault that ends the link) wait for the stop.
  // Without acknowledgement the link stays up until the host drops it.
  if (m_o.fault != "noack") {
    while (!m_stop && !m_gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    m_gone = true;
  }
  listener.join();
  borlix::UnmapDevice(m_buffer, kBufferBytes);
  // A host that went away without asking the engine to stop (it ended, or was
  // killed) left its channel without frames: that is no clean end.
  if (m_o.fault.empty() && !m_stopAsked && (m_o.reports < 0 || m_sent < m_o.reports)) {
    std::fprintf(stderr, "vlx-engine: C%d: the channel host went away without stopping the channel, after %ld of %s "
                 "frame reports\n", m_o.channel, m_sent.load(),
                 m_o.reports < 0 ? "its" : std::to_string(m_o.reports).c_str());
    return 5;
  }
  std::printf("vlx-engine: C%d stopped\n", m_o.channel);
  return 0;
}

}  // namespace

constexpr char kUsage[] =
    "usage: vlx-engine --channel 1..4 [--rate 29.97|25] [--bits 16|24] [--streams 1|2] [--size WxH]\n"
    "       [--record FIRST:LAST] [--reports N] [--speed X] [--fault NAME] [--fault-at N]\n"
    "       [--accept-timeout MS] [--signal flash]\n"
    "The media engine stand-in of one channel: fills the DMA buffer and sends the frame reports\n"
    "to the channel host in the machine folder (VLX_MACHINE_DIR).\n";

int main(int argc, char** argv) {
  if (vlx::cli::HelpAsked(argc, argv)) return vlx::cli::ShowHelp(kUsage);
  // A closed output (a pipe whose reader left, a closed terminal) ends no frame run.
  signal(SIGPIPE, SIG_IGN);
  Options o;
  std::string why;
  if (!Parse(argc, argv, &o, &why)) return vlx::cli::BadUsage("vlx-engine", why, kUsage);
  try {
    return Engine(o).Run();
  } catch (const vlx::machine::UnsafeFolder& e) {
    // The machine folder may not be used (another user's, a link, open to others).
    std::fprintf(stderr, "vlx-engine: %s\n", e.what());
    return 1;
  }
}
