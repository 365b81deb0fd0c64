// The desktop bus's packet formats (see desktop_wire.h).
#include "desktop_wire.h"

#include <algorithm>
#include <cstring>

namespace vlx::user::wire {

namespace {

// Reads four bytes as a little-endian value, lowest byte first; for example, bytes 01 00 00 00
// give 1.
uint32_t Get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
// The low word comes first, matching Put64.
uint64_t Get64(const unsigned char* p) { return static_cast<uint64_t>(Get32(p)) | static_cast<uint64_t>(Get32(p + 4)) << 32; }

void Put32(std::string& s, uint32_t v) {
  // Appends the lowest byte first, so Get32 reads back what Put32 wrote.
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Put64(std::string& s, uint64_t v) {
  Put32(s, static_cast<uint32_t>(v));
  Put32(s, static_cast<uint32_t>(v >> 32));
}

}  // namespace

Packet Parse(const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  Packet out;
  // Requests are matched by exact size as well as bytes, so "tree" followed by anything more is
  // malformed; a packet that matches no branch keeps the default kind, Malformed.
  if (size == kRequestSize && std::memcmp(p, "tree", 4) == 0) out.kind = Kind::Tree;
  else if (size == kRequestSize && std::memcmp(p, "snap", 4) == 0) out.kind = Kind::Snap;
  else if (size == kMessageSize && Get32(p) == kMessageMagic && Get32(p + 4) == 0) {
    const uint64_t id = Get64(p + 8);
    // Ids outside 0xC000 to 0xFFFF leave the packet Malformed. Because the upper bound fits in 32
    // bits, the cast below keeps the whole id.
    if (id >= kFirstRegistered && id <= kLastRegistered) {
      out.kind = Kind::Broadcast;
      out.message = Broadcast{static_cast<uint32_t>(id), Get64(p + 16), Get64(p + 24)};
    }
  }
  return out;
}

std::string EncodeBroadcast(const Broadcast& m) {
  std::string s;
  Put32(s, kMessageMagic);
  Put32(s, 0);
  Put64(s, m.id);
  Put64(s, m.wParam);
  Put64(s, m.lParam);
  return s;
}

std::vector<std::string> EncodeAnswer(const std::string& body, bool error) {
  std::vector<std::string> chunks;
  size_t at = 0;
  // A do-while so an empty body still yields one zero-length chunk marked kLast.
  do {
    // Worked example: a 40000-byte body gives a first chunk of 32768 bytes without kLast, then
    // 7232 bytes with kLast.
    const size_t n = std::min(kChunkMax, body.size() - at);
    const bool last = at + n == body.size();
    std::string c;
    Put32(c, kAnswerMagic);
    // The error flag goes on every chunk, not only the last.
    Put32(c, (last ? kLast : 0) | (error ? kError : 0));
    Put32(c, static_cast<uint32_t>(n));
    c.append(body, at, n);
    chunks.push_back(std::move(c));
    at += n;
  } while (at < body.size());
  return chunks;
}

bool ParseChunk(const void* data, size_t size, Chunk* out) {
  const auto* p = static_cast<const unsigned char*>(data);
  // The size is checked before any header read, so Get32 never reads past the packet.
  if (size < kChunkHeader || Get32(p) != kAnswerMagic) return false;
  const uint32_t flags = Get32(p + 4), length = Get32(p + 8);
  // Subtracting is done only after size >= kChunkHeader is known. A zero-length chunk is accepted,
  // as EncodeAnswer sends one for an empty body.
  if ((flags & ~(kLast | kError)) != 0 || length > kChunkMax || length != size - kChunkHeader) return false;
  // out is written only on success.
  out->flags = flags;
  out->data.assign(reinterpret_cast<const char*>(p + kChunkHeader), length);
  return true;
}

}  // namespace vlx::user::wire
