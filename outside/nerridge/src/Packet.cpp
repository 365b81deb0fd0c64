// Packet pool, packets and packet lists.
#include <algorithm>
#include <cstring>

#include "nerridge/Nerridge.h"

CAncDataPacket::CAncDataPacket() = default;

CAncDataPacket::CAncDataPacket(unsigned count) {
  entries_.reserve(count);
  free_.reserve(count);
  for (unsigned k = 0; k < count; ++k) entries_.push_back(new CAncDataPacket());
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) free_.push_back(*it);
}

CAncDataPacket::~CAncDataPacket() {
  for (auto* e : entries_) delete e;
}

CAncDataPacket* CAncDataPacket::Alloc(const uint16_t* words, size_t available, fieldNumber field, unsigned line,
                                      bool flag) {
  if (free_.empty() || words == nullptr || available == 0) return nullptr;
  CAncDataPacket* p = free_.back();
  free_.pop_back();
  p->copied_ = std::min(available, kMaxWords);
  std::memcpy(p->words_, words, p->copied_ * sizeof(uint16_t));
  // DID, SDID, DC, the DC's user words and the checksum.
  size_t declared = p->copied_ >= 3 ? 3 + (p->words_[2] & 0xFF) + 1 : p->copied_;
  p->length_ = std::min(declared, p->copied_);
  p->line_ = line;
  p->field_ = field;
  p->flag_ = flag;
  p->vbiFlag_ = false;
  p->kind_ = kAncPacket;
  p->ordinal_ = nextOrdinal_++;
  p->inUse_ = true;
  return p;
}

void CAncDataPacket::Free(CAncDataPacket* packet) {
  if (packet == nullptr || !packet->inUse_) return;
  if (std::find(entries_.begin(), entries_.end(), packet) == entries_.end()) return;
  packet->inUse_ = false;
  free_.push_back(packet);
}

unsigned CAncDataPacket::FreeCount() const { return static_cast<unsigned>(free_.size()); }

void CAncDataPacket::SetKind(Kind kind) {
  kind_ = kind;
  if (kind == kVbiLine) length_ = copied_;
}

void CAncDataPacket::AddChecksum() {
  if (length_ < 4) return;
  unsigned sum = 0;
  for (size_t k = 0; k + 1 < length_; ++k) sum += words_[k] & 0x1FF;
  sum &= 0x1FF;
  words_[length_ - 1] = static_cast<uint16_t>(sum | ((~sum & 0x100) << 1));
}

CAncPacketListMgr::CAncPacketListMgr(CAncDataPacket* pool, unsigned count) : pool_(pool), lists_(count) {}

anclist* CAncPacketListMgr::Alloc() {
  for (auto& l : lists_) {
    if (!l.inUse) {
      l.inUse = true;
      l.pool = pool_;
      l.field = kFirstField;
      l.packets.clear();
      return &l;
    }
  }
  return nullptr;
}

void CAncPacketListMgr::Free(anclist* list) {
  if (list == nullptr || !list->inUse) return;
  for (auto* p : list->packets) pool_->Free(p);
  list->packets.clear();
  list->inUse = false;
}
