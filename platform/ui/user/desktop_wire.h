// The desktop bus's packets (AF_UNIX SOCK_SEQPACKET, one packet a send),
// little-endian, with nothing in them a receiver could take for a pointer:
//  - a broadcast: 32 bytes: u32 magic "VLXM", u32 0, u64 message id
//    (0xC000-0xFFFF), u64 wParam, u64 lParam;
//  - a request: the 4 bytes "tree" or "snap";
//  - an answer chunk: u32 magic "VLXA", u32 flags (kLast, kError), u32
//    length, then that many bytes (at most kChunkMax); an answer is its
//    chunks up to the one marked kLast.
// Everything else is malformed. Documented in platform/README.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vlx::user::wire {

constexpr uint32_t kMessageMagic = 0x4D584C56;  // "VLXM"
constexpr uint32_t kAnswerMagic = 0x41584C56;   // "VLXA"
constexpr size_t kMessageSize = 32;
constexpr size_t kRequestSize = 4;
constexpr size_t kChunkHeader = 12;
constexpr size_t kChunkMax = 32768;
constexpr uint32_t kLast = 1, kError = 2;
constexpr uint64_t kFirstRegistered = 0xC000, kLastRegistered = 0xFFFF;

struct Broadcast {
  uint32_t id = 0;
  uint64_t wParam = 0, lParam = 0;
};

enum class Kind { Broadcast, Tree, Snap, Malformed };

struct Packet {
  Kind kind = Kind::Malformed;
  Broadcast message;
};

// What one received packet is. A broadcast of an id outside the registered
// range, or with the reserved word set, is malformed.
Packet Parse(const void* data, size_t size);

std::string EncodeBroadcast(const Broadcast& m);

// The chunks of an answer (at least one, the last marked kLast).
std::vector<std::string> EncodeAnswer(const std::string& body, bool error);

struct Chunk {
  uint32_t flags = 0;
  std::string data;
};
// One answer chunk; false for anything else (a short packet, another
// magic, unknown flags, a length that does not match or passes kChunkMax).
bool ParseChunk(const void* data, size_t size, Chunk* out);

}  // namespace vlx::user::wire
