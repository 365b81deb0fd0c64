// Frames of the local-server wire as the reading side sees them: whole frames
// arrive whatever the pieces they are sent in, and what a peer announces does
// not decide what the reader holds.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "rpc_transport.h"

namespace {

using vlx::com::rpc::kFrameReadStep;
using vlx::com::rpc::kMaxFrameBytes;
using vlx::com::rpc::ReadFrame;
using vlx::com::rpc::WriteFrame;

// fd[1] plays the writing peer and fd[0] the reader. Both are closed on destruction, so each case
// starts with fresh sockets.
struct SocketPair {
  int fd[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0); }
  ~SocketPair() {
    for (int f : fd) {
      if (f >= 0) ::close(f);
    }
  }
};

// The u32 length, low byte first: 5 gives 05 00 00 00.
std::vector<BYTE> Header(uint32_t n) {
  return {static_cast<BYTE>(n), static_cast<BYTE>(n >> 8), static_cast<BYTE>(n >> 16), static_cast<BYTE>(n >> 24)};
}

TEST(RpcFrame, APeerThatAnnouncesALargeFrameAndStopsHoldsLittle) {
  const struct {
    const char* what;
    uint32_t announced;
    size_t sent;
  } cases[] = {
      {"a header only", static_cast<uint32_t>(kMaxFrameBytes), 0},
      {"a header and a few bytes", static_cast<uint32_t>(kMaxFrameBytes), 100},
      {"a header and three steps", static_cast<uint32_t>(kMaxFrameBytes), 3 * kFrameReadStep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SocketPair p;
    std::vector<BYTE> bytes = Header(c.announced);
    bytes.resize(4 + c.sent, 0x5A);
    // Shutting down after the bytes lets the reader see end of stream mid-frame, so ReadFrame
    // returns false instead of waiting for the rest.
    std::thread writer([&] {
      ASSERT_EQ(::send(p.fd[1], bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
      ::shutdown(p.fd[1], SHUT_WR);
    });
    std::vector<BYTE> payload;
    // With only a header sent, the capacity bound is 4 * kFrameReadStep, whatever length was
    // announced.
    EXPECT_FALSE(ReadFrame(p.fd[0], &payload));
    writer.join();
    // What the reader took on is in proportion to what arrived.
    EXPECT_LE(payload.capacity(), 4 * (c.sent + kFrameReadStep));
  }
}

TEST(RpcFrame, FramesArriveWholeWhateverThePiecesTheyAreSentIn) {
  // The sizes sit around one read step, span several steps, and reach the bound itself. The writer
  // needs its own thread because a large frame fills the socket buffer until the reader drains it.
  for (size_t size : {size_t{1}, kFrameReadStep - 1, kFrameReadStep + 1, 5 * kFrameReadStep + 7, kMaxFrameBytes}) {
    SCOPED_TRACE(size);
    SocketPair p;
    std::vector<BYTE> sent(size);
    // k * 7 + k / 251 changes with the offset, so a piece placed at the wrong position changes the
    // payload.
    for (size_t k = 0; k < size; ++k) sent[k] = static_cast<BYTE>(k * 7 + k / 251);
    std::thread writer([&] {
      // The header and the payload in uneven pieces, then a second frame.
      std::vector<BYTE> bytes = Header(static_cast<uint32_t>(size));
      bytes.insert(bytes.end(), sent.begin(), sent.end());
      size_t at = 0;
      // Pieces of 3, 10, 31, 94, ... bytes, so the 4-byte header is split across the first two
      // sends.
      for (size_t piece = 3; at < bytes.size(); piece = piece * 3 + 1) {
        const size_t n = std::min(piece, bytes.size() - at);
        ASSERT_EQ(::send(p.fd[1], bytes.data() + at, n, MSG_NOSIGNAL), static_cast<ssize_t>(n));
        at += n;
      }
      // A second frame right behind the first checks that the reader took no bytes beyond it.
      EXPECT_TRUE(WriteFrame(p.fd[1], {1, 2, 3}));
    });
    std::vector<BYTE> payload;
    ASSERT_TRUE(ReadFrame(p.fd[0], &payload));
    EXPECT_TRUE(payload == sent);
    ASSERT_TRUE(ReadFrame(p.fd[0], &payload));
    EXPECT_EQ(payload, (std::vector<BYTE>{1, 2, 3}));
    writer.join();
  }
}

TEST(RpcFrame, LengthsOutsideTheBoundEndTheConnection) {
  // Zero is outside the bound as well as anything above kMaxFrameBytes. None of these lengths may
  // make the reader allocate more than one step.
  for (uint32_t n : {0u, static_cast<uint32_t>(kMaxFrameBytes) + 1, 0xFFFFFFFFu}) {
    SocketPair p;
    const std::vector<BYTE> bytes = Header(n);
    ASSERT_EQ(::send(p.fd[1], bytes.data(), bytes.size(), MSG_NOSIGNAL), 4);
    std::vector<BYTE> payload;
    EXPECT_FALSE(ReadFrame(p.fd[0], &payload)) << n;
    EXPECT_LE(payload.capacity(), kFrameReadStep) << n;
  }
}

}  // namespace
