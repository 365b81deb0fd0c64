// Test helpers for MP4 bytes, independent of the writer under test: building
// boxes field by field (hand-made fixtures) and walking a file's box tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace boxbytes {

using Bytes = std::vector<uint8_t>;

// Field-by-field byte builder, big-endian.
class B {
 public:
  B& u8(uint64_t v) { return n(v, 1); }
  B& u16(uint64_t v) { return n(v, 2); }
  B& u24(uint64_t v) { return n(v, 3); }
  B& u32(uint64_t v) { return n(v, 4); }
  B& u64(uint64_t v) { return n(v, 8); }
  B& zeros(size_t count) {
    d.insert(d.end(), count, 0);
    return *this;
  }
  B& str(const std::string& s) {
    d.insert(d.end(), s.begin(), s.end());
    return *this;
  }
  B& bytes(const Bytes& b) {
    d.insert(d.end(), b.begin(), b.end());
    return *this;
  }
  B& n(uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) d.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes d;
};

inline Bytes Box(const std::string& type, const Bytes& payload) {
  return B().u32(8 + payload.size()).str(type).bytes(payload).d;
}
inline Bytes FullBox(const std::string& type, int version, uint32_t flags, const Bytes& payload) {
  return Box(type, B().u8(version).u24(flags).bytes(payload).d);
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline uint64_t Be(const uint8_t* p, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | p[i];
  return v;
}

struct BoxRef {
  uint64_t pos = 0;     // first byte of the box
  uint64_t size = 0;    // whole box
  uint64_t header = 8;  // 8 or 16
  std::string type;
  uint64_t Body() const { return pos + header; }
  uint64_t End() const { return pos + size; }
};

// The boxes one after another in [begin, end); stops at a box that does not fit.
inline std::vector<BoxRef> Children(const Bytes& data, uint64_t begin, uint64_t end) {
  std::vector<BoxRef> out;
  for (uint64_t p = begin; p + 8 <= end;) {
    BoxRef r;
    r.pos = p;
    r.size = Be(&data[p], 4);
    r.type.assign(reinterpret_cast<const char*>(&data[p + 4]), 4);
    if (r.size == 1 && p + 16 <= end) {
      r.size = Be(&data[p + 8], 8);
      r.header = 16;
    }
    if (r.size < r.header || p + r.size > end) break;
    out.push_back(r);
    p += r.size;
  }
  return out;
}

inline std::vector<BoxRef> Children(const Bytes& data, const BoxRef& parent, uint64_t skip = 0) {
  return Children(data, parent.Body() + skip, parent.End());
}

// The first box of a type at a path, e.g. {"moov", "meta", "xml "}; size 0 when missing.
inline BoxRef Find(const Bytes& data, const std::vector<std::string>& path) {
  BoxRef current{0, data.size(), 0, ""};
  for (const std::string& type : path) {
    bool found = false;
    for (const BoxRef& c : Children(data, current.Body(), current.End())) {
      if (c.type == type) {
        current = c;
        // meta is a full box: its children follow version and flags.
        if (type == "meta") current.header += 4;
        found = true;
        break;
      }
    }
    if (!found) return BoxRef{0, 0, 8, ""};
  }
  return current;
}

}  // namespace boxbytes
