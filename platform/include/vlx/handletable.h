// One handle table for every kind of handle this layer gives out (kernel
// objects, windows, GDI objects, menus, registry keys, service handles, hooks,
// moveable memory). A value is 32 bits:
//   (generation << 22) | (index << 2) | the kind's tag
// where the tag is the low two bits and, for kinds with a 19-bit index, bit 21,
// and for kinds with an 18-bit index, bits 20 and 21.
// No two kinds share a tag, so a value of one kind names nothing in another
// kind's table and is refused as any invalid handle. The generation changes
// each time a slot is reused, and a freed slot waits until a number of others
// are free, so a stale value is refused instead of naming a newer object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

namespace vlx::handles {

constexpr unsigned kGenerationShift = 22;
constexpr uint32_t kGenerationMask = 0x3FF;

// How the values of one kind are made.
struct Form {
  uint32_t tag;              // bits every value of the kind carries
  uint32_t tagMask;          // the bits that tell the kinds apart
  unsigned indexBits;        // the index sits from bit 2 up
  uint32_t firstIndex;       // lower indexes are never given out
  uint32_t firstGeneration;  // 1 keeps every value at or above 1 << 22
  size_t reuseAfterFree;     // a freed slot waits in line until this many are free
};

constexpr uint32_t kKindBit = 1u << 21;
// HANDLE: multiples of four with bit 21 clear, never 0.
inline constexpr Form kKernel{0, kKindBit | 3, 19, 1, 0, 256};
// HWND: multiples of four with bit 21 set, never below 0x400000 (no 16-bit
// value names a window); a freed slot is taken again first of all.
inline constexpr Form kWindow{kKindBit, kKindBit | 3, 19, 1, 1, 1};
// HGDIOBJ: values ending in binary 10, never a small integer (FillRect takes
// COLOR_* + 1 in place of a brush).
inline constexpr Form kGdi{2, 3, 20, 16, 0, 256};
// HMENU: odd values from 0x100001 up.
inline constexpr Form kMenu{1, 3, 20, 0x40000, 0, 256};
// Four smaller kinds share the low bits 11 and are told apart by bits 20-21.
// Odd values are never an address, and index 0 is never given out, so no
// predefined key (HKEY_CLASSES_ROOT = 0x80000000 on) names a live entry.
constexpr uint32_t kSmallKindMask = (3u << 20) | 3;
// A moveable HGLOBAL (a fixed one is the block's address).
inline constexpr Form kGlobal{(0u << 20) | 3, kSmallKindMask, 18, 1, 0, 256};
// HKEY.
inline constexpr Form kRegKey{(1u << 20) | 3, kSmallKindMask, 18, 1, 0, 256};
// SC_HANDLE: a service manager or a service.
inline constexpr Form kService{(2u << 20) | 3, kSmallKindMask, 18, 1, 0, 256};
// HHOOK.
inline constexpr Form kHook{(3u << 20) | 3, kSmallKindMask, 18, 1, 0, 256};

constexpr uintptr_t Encode(const Form& f, uint32_t index, uint32_t generation) {
  return (static_cast<uintptr_t>(generation & kGenerationMask) << kGenerationShift) |
         (static_cast<uintptr_t>(index) << 2) | f.tag;
}

// False for a value that is not of this kind's form.
constexpr bool Decode(const Form& f, uintptr_t v, uint32_t* index, uint32_t* generation) {
  if (v > 0xFFFFFFFFu || (v & f.tagMask) != f.tag) return false;
  *index = static_cast<uint32_t>(v >> 2) & ((1u << f.indexBits) - 1);
  *generation = static_cast<uint32_t>(v >> kGenerationShift) & kGenerationMask;
  return *index >= f.firstIndex && *generation >= f.firstGeneration;
}

// A process-wide table of entries of one kind. Insert and Remove are O(1);
// lookups of several threads run side by side.
template <class Entry>
class Table {
 public:
  explicit Table(const Form& form) : form_(form) {}

  // The new entry's value; 0 when every index is taken and none is free.
  uintptr_t Insert(Entry entry) {
    std::unique_lock lock(lock_);
    const size_t capacity = (size_t{1} << form_.indexBits) - form_.firstIndex;
    size_t at;
    if (!free_.empty() && (free_.size() >= form_.reuseAfterFree || slots_.size() >= capacity)) {
      at = free_.front();
      free_.pop_front();
    } else if (slots_.size() < capacity) {
      at = slots_.size();
      slots_.push_back(Slot{std::nullopt, form_.firstGeneration});
    } else {
      return 0;
    }
    Slot& s = slots_[at];
    s.entry = std::move(entry);
    return Encode(form_, static_cast<uint32_t>(at) + form_.firstIndex, s.generation);
  }

  // The entry v names, or nothing (stale, of another kind, never given out).
  std::optional<Entry> Lookup(uintptr_t v) const {
    std::shared_lock lock(lock_);
    const size_t at = SlotOf(v);
    if (at == kNone) return std::nullopt;
    return slots_[at].entry;
  }

  // Takes the entry out (its destructor runs in the caller, outside the lock).
  std::optional<Entry> Remove(uintptr_t v) {
    std::unique_lock lock(lock_);
    const size_t at = SlotOf(v);
    if (at == kNone) return std::nullopt;
    Slot& s = slots_[at];
    std::optional<Entry> taken = std::move(s.entry);
    s.entry.reset();
    s.generation = s.generation >= kGenerationMask ? form_.firstGeneration : s.generation + 1;
    free_.push_back(static_cast<uint32_t>(at));
    return taken;
  }

  // The value of the first live entry pred accepts, 0 for none.
  template <class Pred>
  uintptr_t FindIf(Pred pred) const {
    std::shared_lock lock(lock_);
    for (size_t at = 0; at < slots_.size(); ++at)
      if (slots_[at].entry && pred(*slots_[at].entry))
        return Encode(form_, static_cast<uint32_t>(at) + form_.firstIndex, slots_[at].generation);
    return 0;
  }

 private:
  struct Slot {
    std::optional<Entry> entry;
    uint32_t generation;
  };
  static constexpr size_t kNone = ~size_t{0};

  size_t SlotOf(uintptr_t v) const {
    uint32_t index, generation;
    if (!Decode(form_, v, &index, &generation)) return kNone;
    const size_t at = index - form_.firstIndex;
    if (at >= slots_.size() || !slots_[at].entry || slots_[at].generation != generation) return kNone;
    return at;
  }

  const Form form_;
  mutable std::shared_mutex lock_;
  std::vector<Slot> slots_;    // slots_[i] holds index firstIndex + i
  std::deque<uint32_t> free_;  // freed slots, oldest first
};

}  // namespace vlx::handles
