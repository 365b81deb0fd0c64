// Packets on a UI process's desktop bus socket come from any process of the
// user or the machine group; answer chunks come back to vlx-ui. Any bytes:
// read without a crash; what reads as a packet or a chunk is exactly its one
// spelling.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "desktop_wire.h"

namespace wire = vlx::user::wire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const wire::Packet p = wire::Parse(data, size);
  switch (p.kind) {
    case wire::Kind::Broadcast:
      if (p.message.id < wire::kFirstRegistered || p.message.id > wire::kLastRegistered ||
          wire::EncodeBroadcast(p.message) != in) {
        std::fprintf(stderr, "desktop bus: a broadcast reads back differently\n");
        std::abort();
      }
      break;
    case wire::Kind::Tree:
    case wire::Kind::Snap:
      if (in != (p.kind == wire::Kind::Tree ? "tree" : "snap")) std::abort();
      break;
    case wire::Kind::Malformed: break;
  }
  wire::Chunk c;
  if (wire::ParseChunk(data, size, &c)) {
    const auto again = wire::EncodeAnswer(c.data, (c.flags & wire::kError) != 0);
    // One chunk's worth of data encodes as one chunk, marked last.
    if (again.size() != 1 || again[0].substr(wire::kChunkHeader) != in.substr(wire::kChunkHeader) ||
        ((c.flags & wire::kLast) && again[0] != in)) {
      std::fprintf(stderr, "desktop bus: an answer chunk reads back differently\n");
      std::abort();
    }
  }
  return 0;
}
