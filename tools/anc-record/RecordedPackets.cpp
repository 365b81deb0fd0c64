// Walks the records' chunks until the first packet: "RIFF" <size> "VANC",
// then chunks, of which each "LIST" "fld " holds one field's "fnum" and its
// "anc " and "vbi " chunks.
#include "RecordedPackets.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "nerridge/Nerridge.h"

namespace ancrecord {

namespace {

constexpr size_t kChunkHeader = 8;

uint32_t Get32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool Is(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// Calls `each` with the id and body of every chunk in [begin, end); stops at
// the first one `each` answers true for, or at a chunk that crosses `end`.
template <typename Each>
bool AnyChunk(const uint8_t* begin, const uint8_t* end, Each each) {
  for (const uint8_t* p = begin; end - p >= static_cast<ptrdiff_t>(kChunkHeader);) {
    const uint32_t size = Get32(p + 4);
    if (size > static_cast<size_t>(end - p) - kChunkHeader) return false;
    if (each(p, p + kChunkHeader, p + kChunkHeader + size)) return true;
    p += kChunkHeader + size + (size & 1);
  }
  return false;
}

bool RecordHoldsAPacket(const uint8_t* record) {
  if (!Is(record, "RIFF") || !Is(record + 8, "VANC")) return false;
  const uint8_t* end = record + CAncRiffRecord::kRecordBytes;
  return AnyChunk(record + 12, end, [](const uint8_t* id, const uint8_t* body, const uint8_t* bodyEnd) {
    if (!Is(id, "LIST") || bodyEnd - body < 4 || !Is(body, "fld ")) return false;
    return AnyChunk(body + 4, bodyEnd, [](const uint8_t* inner, const uint8_t*, const uint8_t*) {
      return Is(inner, "anc ") || Is(inner, "vbi ");
    });
  });
}

}  // namespace

bool HoldsAPacket(const std::string& path, std::string* error) {
  error->clear();
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) {
    if (errno == ENOENT) return false;  // nothing was ever written
    *error = "cannot read " + path + " back: " + std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> record(CAncRiffRecord::kRecordBytes);
  while (std::fread(record.data(), 1, record.size(), file.get()) == record.size()) {
    if (RecordHoldsAPacket(record.data())) return true;
  }
  if (std::ferror(file.get())) *error = "cannot read " + path + " back: " + std::strerror(errno);
  return false;
}

}  // namespace ancrecord
