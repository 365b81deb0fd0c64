// Records of the proxy frame ring as the compressed video source walks them:
// whatever another process left in the section, a record is either refused or
// lies wholly inside the ring, and the walk ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vlx/ProxyRing.h"

using namespace vlx::proxyring;

namespace {

[[noreturn]] void Fail(const char* what, uint32_t position) {
  std::fprintf(stderr, "ring records: %s at 0x%x\n", what, position);
  std::abort();
}

bool Inside(const uint8_t* view, const uint8_t* p, uint64_t length) {
  return p >= view + kRingStart && static_cast<uint64_t>(p - view) + length <= kRingEnd;
}

}  // namespace

// Input: 4 bytes of a second position (where a copy of the rest also lands,
// to reach the ring's end), then the bytes placed at the ring start.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> section(kSectionSize);
  std::memset(section.data(), 0, section.size());
  uint32_t second = 0;
  if (size >= 4) {
    std::memcpy(&second, data, 4);
    data += 4;
    size -= 4;
  }
  const size_t n = size < kRingSize ? size : kRingSize;
  std::memcpy(section.data() + kRingStart, data, n);
  second = kRingStart + second % kRingSize;
  std::memcpy(section.data() + second, data, n < kRingEnd - second ? n : kRingEnd - second);

  const uint8_t* view = section.data();
  for (uint32_t start : {kRingStart, second}) {
    uint32_t pos = start;
    bool wrapped = false;
    // As the source's search: follow records, take the wrap marker once.
    for (uint32_t step = 0; step < 100000; ++step) {
      RecordView rec;
      RecordState state = ReadRecordAt(view, section.size(), pos, &rec);
      if (state == RecordState::WrapMarker) {
        if (wrapped) break;
        wrapped = true;
        pos = kRingStart;
        continue;
      }
      if (state != RecordState::Ready) break;
      if (!Inside(view, rec.video, rec.fields.videoLength)) Fail("video outside the ring", pos);
      if (rec.jpeg && !Inside(view, rec.jpeg, rec.fields.jpegLength)) Fail("thumbnail outside the ring", pos);
      if (rec.trailer && !Inside(view, rec.trailer, kTrailerSize)) Fail("trailer outside the ring", pos);
      if (rec.next <= pos || rec.next > kRingEnd) Fail("the next record does not follow", pos);
      pos = rec.next;
    }
  }
  return 0;
}
