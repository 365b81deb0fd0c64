// The values of the process-wide tables of kernel objects (HANDLE) and of
// windows (HWND): (generation << 22) | (kind << 21) | (index << 2), 32 bits,
// a multiple of four. The kind bit tells the two tables apart, so a window
// handle given to a kernel call, or a kernel handle to a window call, names
// nothing there and is refused as any invalid handle.
#pragma once

#include <cstdint>

namespace vlx::handles {

enum class Kind : uint32_t { Kernel = 0, Window = 1 };

constexpr unsigned kIndexBits = 19;
constexpr uint32_t kMaxSlots = 1u << kIndexBits;
constexpr uint32_t kGenerationMask = 0x3FF;
constexpr unsigned kKindShift = 21, kGenerationShift = 22;

constexpr uintptr_t Pack(Kind kind, uint32_t index, uint32_t generation) {
  return (static_cast<uintptr_t>(generation & kGenerationMask) << kGenerationShift) |
         (static_cast<uintptr_t>(kind) << kKindShift) | (static_cast<uintptr_t>(index & (kMaxSlots - 1)) << 2);
}

// False for a value that is not of this kind's form.
constexpr bool Unpack(uintptr_t v, Kind kind, uint32_t* index, uint32_t* generation) {
  if ((v & 3) != 0 || v > 0xFFFFFFFFu || ((v >> kKindShift) & 1) != static_cast<uint32_t>(kind)) return false;
  *index = static_cast<uint32_t>(v >> 2) & (kMaxSlots - 1);
  *generation = static_cast<uint32_t>(v >> kGenerationShift) & kGenerationMask;
  return true;
}

}  // namespace vlx::handles
