// Capture-hardware ancillary word buffers, as the format creator turns them
// into a RIFF record: whatever the words, every chunk lies inside its parent
// and the record tiles its 64 KiB exactly, nothing is written past it, and
// every packet taken from the pool goes back to it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "AncHwToPacket.h"
#include "nerridge/Nerridge.h"

namespace {

constexpr unsigned kPoolPackets = 600;
constexpr size_t kRecord = CAncRiffRecord::kRecordBytes;
constexpr size_t kGuard = 64;

[[noreturn]] void Fail(const char* what, size_t at) {
  std::fprintf(stderr, "ancillary record: %s at %zu\n", what, at);
  std::abort();
}

uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The chunks from start to end tile it exactly; returns how many "LIST" chunks.
size_t Walk(const uint8_t* r, size_t start, size_t end, bool top) {
  size_t lists = 0;
  size_t pos = start;
  while (pos < end) {
    if (pos + 8 > end) Fail("chunk header crosses its parent", pos);
    const size_t size = Get32(r + pos + 4);
    if (size > end - pos - 8) Fail("chunk crosses its parent", pos);
    if (top && std::memcmp(r + pos, "LIST", 4) == 0) {
      if (size < 4) Fail("list without its type", pos);
      ++lists;
      Walk(r, pos + 12, pos + 8 + size, false);
    }
    pos += 8 + size;
  }
  if (pos != end) Fail("chunks do not end with their parent", pos);
  return lists;
}

}  // namespace

// Input: one byte of flags (bit 0: progressive), then the hardware words.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CAncDataPacket pool(kPoolPackets);
  static CAncPacketListMgr lists(&pool, 70);
  static auto work = std::make_unique<CAncHwToPacket>();  // the sequence counter runs on across inputs
  static std::vector<uint8_t> slice(kRecord + kGuard);
  if (size == 0) return 0;
  const bool progressive = data[0] & 1;
  const unsigned length = static_cast<unsigned>(size - 1);
  const std::vector<uint8_t> words(data + 1, data + size);  // a copy of its own, as the hardware's buffer

  anclist* fields[2] = {lists.Alloc(), lists.Alloc()};
  fields[1]->field = kSecondField;
  const HRESULT hr = work->ConvertToPacketList(length, words.data(), progressive, fields);
  if (length > CAncHwToPacket::kMaxHardwareBytes ? hr != E_INVALIDARG : hr != S_OK) Fail("unexpected result", length);

  std::memset(slice.data() + kRecord, 0xA5, kGuard);
  CAncRiffRecord record;
  record.data = slice.data();
  record.firstField = 1000;
  record.endField = 1014;
  record.Init(14, 0);
  size_t held = 0;
  const int count = progressive ? 1 : 2;
  for (int k = 0; k < count; ++k) {
    record.SetFieldNum(1000 + k, k + 1);
    for (CAncDataPacket* p : fields[k]->packets) {
      if (p->GetLength() / 2 > CAncDataPacket::kMaxWords) Fail("packet longer than a packet holds", held);
      if (p->GetKind() == CAncDataPacket::kVbiLine) {
        record.AddVbiLine(p->GetWords(), 1000 + k, p->GetLine(), p->GetVbiFlag());
      } else {
        record.AddPacket(p->GetWords(), p->GetLength() / 2, 1000 + k, p->GetLine(), p->IsFlagged(), false);
      }
      ++held;
    }
  }
  if (progressive && !fields[1]->packets.empty()) Fail("a progressive frame filled the second list", 0);
  if (held + pool.FreeCount() != kPoolPackets) Fail("packets missing from the pool", held);

  if (std::memcmp(slice.data(), "RIFF", 4) != 0 || Get32(slice.data() + 4) != kRecord - 8) Fail("RIFF header", 0);
  const size_t fieldLists = Walk(slice.data(), 12, kRecord, true);
  if (fieldLists > static_cast<size_t>(count)) Fail("more field lists than fields", fieldLists);
  for (size_t k = 0; k < kGuard; ++k) {
    if (slice[kRecord + k] != 0xA5) Fail("written past the record", kRecord + k);
  }

  for (anclist* l : fields) lists.Free(l);
  if (pool.FreeCount() != kPoolPackets) Fail("packets not given back to the pool", pool.FreeCount());
  return 0;
}
