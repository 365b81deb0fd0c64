// Global memory blocks (HGLOBAL) for the clipboard and data objects. A block
// of GMEM_FIXED is its own address; a GMEM_MOVEABLE one is reached through
// GlobalLock. Blocks may be used from any thread.
#pragma once

#include "win/types.h"

using HGLOBAL = HANDLE;
constexpr UINT GMEM_FIXED = 0x0, GMEM_MOVEABLE = 0x2, GMEM_ZEROINIT = 0x40, GPTR = GMEM_FIXED | GMEM_ZEROINIT,
               GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

// Every block starts zeroed. Blocks above 1 GiB fail with ERROR_NOT_ENOUGH_MEMORY.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// Bad handles give null/0/FALSE with ERROR_INVALID_HANDLE.
LPVOID GlobalLock(HGLOBAL mem);
BOOL GlobalUnlock(HGLOBAL mem);
SIZE_T GlobalSize(HGLOBAL mem);
// Null when freed; the handle itself when it is not a block.
HGLOBAL GlobalFree(HGLOBAL mem);
