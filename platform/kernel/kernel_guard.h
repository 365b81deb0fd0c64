// Internal: views of shared memory that another process may cut short.
//
// An object others may write (in group mode, one a member may write) can be
// truncated under our mapping; touching a page past its new end raises
// SIGBUS, which would end the process. A guarded range survives that: the
// SIGBUS handler maps private zero pages over the whole range (MAP_FIXED, the
// same protection), as display servers do for their clients' shared buffers,
// and marks it lost. The faulting access then completes on the zero pages;
// the owner of the range looks at RangeLost and stops using it.
#pragma once

#include <cstddef>

namespace vlx::kernel {

// Guards [base, base + length) mapped with protection prot. False when the
// table of guarded ranges is full (the range then stays unguarded).
bool GuardRange(void* base, size_t length, int prot);
// Forgets the range starting at base (call before unmapping it).
void UnguardRange(const void* base);
// True once a SIGBUS replaced the range starting at base with zero pages.
bool RangeLost(const void* base);
// Clears the mark of the range starting at base before its owner maps the
// object over it again.
void ClearLost(const void* base);

}  // namespace vlx::kernel
