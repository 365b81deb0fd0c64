// Writer and reader in two processes. The writer appends records back to back,
// wrapping the ring many times; a reader in a second process follows the
// compressed-frame reader's rule (wrap marker first, find a frame by number,
// look at the ring start when the read position has nothing ready), checks
// every byte of every record and consumes it. The only coupling is the test's
// own pacing, which keeps the writer less than half a ring ahead of the reader
// so that no unread record is overwritten, as the real frame rate does.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "proxyring/ProxyRingWriter.h"
#include "vlx/ProxyRing.h"
#include "vlxtest/machine.h"
#include "win/filemapping.h"
#include "win/kernel.h"

using namespace vlx::proxyring;

namespace {

constexpr uint32_t kRecordings[] = {3000, 600};  // frames per recording
constexpr uint32_t kConfigLength = 27;
constexpr int kProfileLevel = 3;
constexpr uint64_t kAheadBudget = 1u << 20;  // ring bytes the writer may be ahead of the reader
constexpr auto kTimeout = std::chrono::seconds(120);

// ---- What frame f of recording r looks like ---------------------------------------

uint32_t Mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

struct FrameShape {
  bool headerOnly;
  uint32_t video;
  uint32_t jpeg;
  uint32_t flags;
  uint32_t seed;
  uint8_t timecode[8];
};

FrameShape Shape(uint32_t recording, uint32_t frame) {
  FrameShape s{};
  s.seed = Mix(recording * 1000003u + frame);
  s.headerOnly = frame % 41 == 0;
  if (!s.headerOnly) {
    s.video = frame % 97 == 0 ? 60000 + s.seed % 42401 : 1 + s.seed % 16000;
    s.jpeg = frame % 13 == 0 ? 200 + (s.seed >> 8) % 30000 : 0;
    s.flags = (s.seed >> 16) % 4 * 0x10;
    for (int i = 0; i < 8; ++i) s.timecode[i] = static_cast<uint8_t>(Mix(s.seed + i));
  }
  return s;
}

uint8_t PatternByte(uint32_t seed, uint32_t i) { return static_cast<uint8_t>(seed + i * 7 + (i >> 8) * 13); }

std::vector<uint8_t> Pattern(uint32_t seed, uint32_t n) {
  std::vector<uint8_t> v(n);
  for (uint32_t i = 0; i < n; ++i) v[i] = PatternByte(seed, i);
  return v;
}

bool MatchesPattern(const uint8_t* p, uint32_t seed, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    if (p[i] != PatternByte(seed, i)) return false;
  }
  return true;
}

// ---- The reader's progress, shared with the writer's pacing -------------------------

struct Progress {
  uint64_t position;  // (recording << 32) | frames consumed in it
  uint32_t failed;
};

class ProgressBlock {
 public:
  explicit ProgressBlock(bool create) {
    section_ = create ? CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, kName)
                      : OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, kName);
    if (section_) p_ = static_cast<Progress*>(MapViewOfFile(section_, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  }
  ~ProgressBlock() {
    if (p_) UnmapViewOfFile(p_);
    if (section_) CloseHandle(section_);
  }
  bool Ok() const { return p_ != nullptr; }
  void Publish(uint32_t recording, uint32_t consumed) {
    std::atomic_ref<uint64_t>(p_->position).store((uint64_t{recording} << 32) | consumed, std::memory_order_release);
  }
  // Frames of `recording` the reader has consumed; all of them once it has moved on.
  uint32_t Consumed(uint32_t recording) const {
    uint64_t v = std::atomic_ref<uint64_t>(p_->position).load(std::memory_order_acquire);
    if ((v >> 32) > recording) return UINT32_MAX;
    return (v >> 32) == recording ? static_cast<uint32_t>(v) : 0;
  }
  void Fail() { std::atomic_ref<uint32_t>(p_->failed).store(1, std::memory_order_release); }
  bool Failed() const { return std::atomic_ref<uint32_t>(p_->failed).load(std::memory_order_acquire) != 0; }

 private:
  static constexpr const wchar_t* kName = L"ProxyRingTestProgress";
  HANDLE section_ = nullptr;
  Progress* p_ = nullptr;
};

// ---- A minimal reader following the compressed-frame reader's rule ----------------------

class RingFollower {
 public:
  enum class Result { Found, Gone, NotReady, Corrupt };

  RingFollower(const uint8_t* view, size_t size) : view_(view), size_(size) {}

  // A new recording: read from the ring start again.
  void Restart() {
    read_ = kRingStart;
    last_ = 0;
  }

  Result Get(uint32_t wanted, RecordView* out) {
    for (int guard = 0; guard < 1000000; ++guard) {
      RecordView rv;
      RecordState st = ReadRecordAt(view_, size_, read_, &rv);
      if (st == RecordState::WrapMarker) {
        read_ = kRingStart;
        st = ReadRecordAt(view_, size_, read_, &rv);
      }
      if (st == RecordState::Invalid || st == RecordState::WrapMarker) return Result::Corrupt;
      if (st == RecordState::Ready) {
        uint32_t n = rv.fields.frameNumber;
        if (wanted == 1 && n != 1) return Result::NotReady;
        if (n > wanted) return Result::Gone;
        read_ = rv.next;
        if (n == wanted) {
          last_ = wanted;
          *out = rv;
          return Result::Found;
        }
        continue;
      }
      // Nothing ready at the read position: has the writer wrapped meanwhile?
      st = ReadRecordAt(view_, size_, kRingStart, &rv);
      if (st == RecordState::Invalid) return Result::Corrupt;
      if (st != RecordState::Ready) return Result::NotReady;
      if (rv.fields.frameNumber < last_ || rv.fields.frameNumber > wanted) return Result::NotReady;
      uint32_t p = kRingStart;
      for (;;) {
        st = ReadRecordAt(view_, size_, p, &rv);
        if (st == RecordState::Invalid) return Result::Corrupt;
        if (st != RecordState::Ready) return Result::NotReady;
        if (rv.fields.frameNumber < wanted) {
          read_ = p = rv.next;
          continue;
        }
        if (rv.fields.frameNumber > wanted) return Result::Gone;
        last_ = wanted;
        read_ = rv.next;
        *out = rv;
        return Result::Found;
      }
    }
    return Result::Corrupt;
  }

 private:
  const uint8_t* view_;
  size_t size_;
  uint32_t read_ = kRingStart;
  uint32_t last_ = 0;
};

// Every field and byte of the record against what the writer was given.
std::string CheckRecord(const RecordView& rv, uint32_t recording, uint32_t frame) {
  const FrameShape s = Shape(recording, frame);
  const ProxyFrameRecord& f = rv.fields;
  char where[96];
  std::snprintf(where, sizeof where, "recording %u frame %u at %u: ", recording, frame, rv.position);
  if (frame == 1 && rv.position != kRingStart) return std::string(where) + "first record not at the ring start";
  if (f.frameNumber != frame || f.reserved != 0 || f.propertiesSize != 8 || f.activeFlag != 1)
    return std::string(where) + "header words";
  if (f.videoLength != s.video || f.jpegLength != s.jpeg || f.typeSpecificFlags != s.flags)
    return std::string(where) + "lengths or flags";
  if (!MatchesPattern(rv.video, s.seed, s.video)) return std::string(where) + "video bytes";
  if (s.jpeg != 0) {
    if (!MatchesPattern(rv.jpeg, s.seed ^ 0x5555u, s.jpeg)) return std::string(where) + "JPEG bytes";
    if (std::memcmp(rv.trailer, s.timecode, 8) != 0) return std::string(where) + "timecode trailer";
  }
  return {};
}

VLX_TEST_CHILD(ring_reader) {
  ProgressBlock progress(false);
  if (!progress.Ok()) return 2;
  auto fail = [&](const std::string& why) {
    std::fprintf(stderr, "reader: %s\n", why.c_str());
    progress.Fail();
    return 1;
  };
  HANDLE section = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, SectionName(1, 0).c_str());
  if (section == nullptr) return fail("cannot open the ring");
  size_t size = VlxGetFileMappingSize(section);
  auto* view = static_cast<uint8_t*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (view == nullptr) return fail("cannot map the ring");

  HeaderView header;
  if (!ReadHeader(view, size, &header)) return fail("bad header");
  if (header.configLength != kConfigLength || header.nominalBitRate != NominalBitRate(kProfileLevel) ||
      !MatchesPattern(header.decoderConfig, 99, kConfigLength)) {
    return fail("header contents");
  }

  RingFollower follower(view, size);
  for (uint32_t recording = 1; recording <= 2; ++recording) {
    follower.Restart();
    progress.Publish(recording, 0);
    for (uint32_t frame = 1; frame <= kRecordings[recording - 1]; ++frame) {
      auto deadline = std::chrono::steady_clock::now() + kTimeout;
      RecordView rv;
      RingFollower::Result r;
      while ((r = follower.Get(frame, &rv)) == RingFollower::Result::NotReady) {
        if (std::chrono::steady_clock::now() > deadline) {
          return fail("timed out waiting for frame " + std::to_string(frame));
        }
        std::this_thread::yield();
      }
      if (r != RingFollower::Result::Found) {
        return fail((r == RingFollower::Result::Gone ? "overwritten frame " : "corrupt ring at frame ") +
                    std::to_string(frame));
      }
      std::string bad = CheckRecord(rv, recording, frame);
      if (!bad.empty()) return fail(bad);
      ConsumeRecord(view + rv.position);
      progress.Publish(recording, frame);
    }
  }
  UnmapViewOfFile(view);
  CloseHandle(section);
  return 0;
}

TEST(ProxyRingTwoProcess, ReaderSeesEveryRecordIntactWhileTheWriterWrapsManyTimes) {
  ProgressBlock progress(true);
  ASSERT_TRUE(progress.Ok());
  CProxyRingWriter writer;
  ASSERT_EQ(writer.Create(1, 0), S_OK);
  std::vector<uint8_t> config = Pattern(99, kConfigLength);
  ASSERT_EQ(writer.WriteMp4HdrToSharedMemeory(config.data(), kConfigLength, kProfileLevel), S_OK);

  int pid = vlxtest::SpawnChild("ring_reader");
  ASSERT_GT(pid, 0);

  bool ok = true;
  int wraps = 0;
  for (uint32_t recording = 1; recording <= 2 && ok; ++recording) {
    const uint32_t frames = kRecordings[recording - 1];
    writer.ResetFrameCounter();
    std::vector<uint64_t> used(frames + 1, 0);  // ring bytes taken by frames 1..k, wrap skips included
    for (uint32_t frame = 1; frame <= frames && ok; ++frame) {
      auto deadline = std::chrono::steady_clock::now() + kTimeout;
      while (used[frame - 1] - used[std::min(progress.Consumed(recording), frame - 1)] > kAheadBudget) {
        if (progress.Failed() || std::chrono::steady_clock::now() > deadline) {
          ok = false;
          break;
        }
        std::this_thread::yield();
      }
      if (!ok) break;

      const FrameShape s = Shape(recording, frame);
      const uint32_t before = frame == 1 ? kRingStart : writer.GetWritePosition();
      HRESULT hr;
      if (s.headerOnly) {
        hr = writer.AppendHeaderOnly();
      } else {
        std::vector<uint8_t> video = Pattern(s.seed, s.video);
        std::vector<uint8_t> jpeg = Pattern(s.seed ^ 0x5555u, s.jpeg);
        hr = writer.AppendFrame(video.data(), s.video, s.flags, s.jpeg ? jpeg.data() : nullptr, s.jpeg,
                                s.jpeg ? s.timecode : nullptr);
      }
      if (hr != S_OK) {
        ADD_FAILURE() << "append of frame " << frame << " returned " << hr;
        ok = false;
        break;
      }
      const uint32_t after = writer.GetWritePosition();
      if (after > before) {
        used[frame] = used[frame - 1] + (after - before);
      } else {
        ++wraps;
        used[frame] = used[frame - 1] + (kRingEnd - before) + (after - kRingStart);
      }
    }
    // The next recording starts only once the reader has all of this one.
    auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (ok && progress.Consumed(recording) < frames) {
      if (progress.Failed() || std::chrono::steady_clock::now() > deadline) ok = false;
      std::this_thread::yield();
    }
    if (ok) {
      EXPECT_TRUE(writer.StopRecording());
    }
  }
  if (!ok) ::kill(pid, SIGKILL);
  EXPECT_EQ(vlxtest::WaitChild(pid), 0) << "the reader process failed (see its output above)";
  EXPECT_TRUE(ok);
  EXPECT_GE(wraps, 10) << "the writer should have wrapped the ring many times";
}

// A writer in another process on the same channel and stream takes the ring
// over; this process's writer then leaves the ring alone, also after the other
// process has gone.
VLX_TEST_CHILD(second_writer) {
  CProxyRingWriter writer;
  if (writer.Create(1, 0) != S_OK) return 2;
  const uint8_t data[100] = {7};
  if (writer.AppendFrame(data, sizeof data, kPictureI, nullptr, 0, nullptr) != S_OK) return 3;
  return 0;
}

TEST(ProxyRingTwoProcess, WriterInAnotherProcessTakesTheRingOver) {
  CProxyRingWriter writer;
  ASSERT_EQ(writer.Create(1, 0), S_OK);
  const uint8_t data[300] = {1};
  ASSERT_EQ(writer.AppendFrame(data, sizeof data, kPictureI, nullptr, 0, nullptr), S_OK);

  ASSERT_EQ(vlxtest::WaitChild(vlxtest::SpawnChild("second_writer")), 0);

  HANDLE section = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, SectionName(1, 0).c_str());
  ASSERT_NE(section, nullptr);
  auto* view = static_cast<uint8_t*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  std::vector<uint8_t> before(view, view + kSectionSize);
  EXPECT_EQ(writer.AppendFrame(data, sizeof data, kPictureP, nullptr, 0, nullptr), S_FALSE);
  EXPECT_EQ(writer.AppendHeaderOnly(), S_FALSE);
  EXPECT_TRUE(std::memcmp(before.data(), view, kSectionSize) == 0);
  RecordView rv;
  ASSERT_EQ(ReadRecordAt(view, kSectionSize, kRingStart, &rv), RecordState::Ready);
  EXPECT_EQ(rv.fields.videoLength, 100u);  // the other process's record
  UnmapViewOfFile(view);
  CloseHandle(section);
}

}  // namespace
