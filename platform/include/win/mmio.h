// Buffered multimedia file I/O: RIFF chunks read and written in a caller's
// memory buffer or in a disk file.
// Unlike the original, descending refuses a chunk whose size passes the end of
// its parent or of the file (MMIOERR_INVALIDFILE): sizes from a sender are
// never trusted.
#pragma once

#include "win/types.h"

using FOURCC = DWORD;
using HMMIO = struct VlxMmio*;
using MMRESULT = UINT;
using HPSTR = char*;

constexpr FOURCC mmioFOURCC(char a, char b, char c, char d) {
  return static_cast<FOURCC>(static_cast<uint8_t>(a)) | static_cast<FOURCC>(static_cast<uint8_t>(b)) << 8 |
         static_cast<FOURCC>(static_cast<uint8_t>(c)) << 16 | static_cast<FOURCC>(static_cast<uint8_t>(d)) << 24;
}
constexpr FOURCC FOURCC_RIFF = mmioFOURCC('R', 'I', 'F', 'F');
constexpr FOURCC FOURCC_LIST = mmioFOURCC('L', 'I', 'S', 'T');
constexpr FOURCC FOURCC_MEM = mmioFOURCC('M', 'E', 'M', ' ');

constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMIOERR_BASE = 256;
constexpr MMRESULT MMIOERR_FILENOTFOUND = MMIOERR_BASE + 1;
constexpr MMRESULT MMIOERR_OUTOFMEMORY = MMIOERR_BASE + 2;
constexpr MMRESULT MMIOERR_CANNOTOPEN = MMIOERR_BASE + 3;
constexpr MMRESULT MMIOERR_CANNOTREAD = MMIOERR_BASE + 5;
constexpr MMRESULT MMIOERR_CANNOTWRITE = MMIOERR_BASE + 6;
constexpr MMRESULT MMIOERR_CANNOTSEEK = MMIOERR_BASE + 7;
constexpr MMRESULT MMIOERR_CANNOTEXPAND = MMIOERR_BASE + 8;
constexpr MMRESULT MMIOERR_CHUNKNOTFOUND = MMIOERR_BASE + 9;
constexpr MMRESULT MMIOERR_INVALIDFILE = MMIOERR_BASE + 16;

// mmioOpen flags.
constexpr DWORD MMIO_READ = 0x00000000;
constexpr DWORD MMIO_WRITE = 0x00000001;
constexpr DWORD MMIO_READWRITE = 0x00000002;
constexpr DWORD MMIO_CREATE = 0x00001000;
constexpr DWORD MMIO_ALLOCBUF = 0x00010000;
// mmioDescend / mmioCreateChunk flags.
constexpr UINT MMIO_FINDCHUNK = 0x0010;
constexpr UINT MMIO_FINDRIFF = 0x0020;
constexpr UINT MMIO_FINDLIST = 0x0040;
constexpr UINT MMIO_CREATERIFF = 0x0020;
constexpr UINT MMIO_CREATELIST = 0x0040;
// MMCKINFO.dwFlags: the chunk was created here and its size is fixed on ascending.
constexpr DWORD MMIO_DIRTY = 0x10000000;

struct MMIOINFO {
  DWORD dwFlags;
  FOURCC fccIOProc;  // FOURCC_MEM: a memory file on pchBuffer
  void* pIOProc;     // not used
  UINT wErrorRet;    // why mmioOpen failed
  void* htask;
  LONG cchBuffer;  // size of the memory file
  HPSTR pchBuffer;
  HPSTR pchNext;
  HPSTR pchEndRead;
  HPSTR pchEndWrite;
  LONG lBufOffset;
  LONG lDiskOffset;
  DWORD adwInfo[3];
  DWORD dwReserved1;
  DWORD dwReserved2;
  HMMIO hmmio;
};
using LPMMIOINFO = MMIOINFO*;

struct MMCKINFO {
  FOURCC ckid;
  DWORD cksize;
  FOURCC fccType;       // form or list type of RIFF and LIST chunks
  DWORD dwDataOffset;   // offset of the data (of the type for RIFF and LIST)
  DWORD dwFlags;
};
using LPMMCKINFO = MMCKINFO*;

// A memory file: fileName NULL, info->fccIOProc FOURCC_MEM, info->pchBuffer and
// info->cchBuffer the caller's bytes (the whole buffer is the file; it is not
// growable). Anything else fails with info->wErrorRet MMIOERR_CANNOTOPEN.
// A disk file: fileName the path (info may be NULL); MMIO_READ, MMIO_WRITE or
// MMIO_READWRITE open an existing regular file (MMIOERR_FILENOTFOUND when there
// is none), MMIO_CREATE creates it or empties it. It grows as it is written,
// up to 2 GiB.
HMMIO mmioOpenA(LPSTR fileName, LPMMIOINFO info, DWORD flags);
MMRESULT mmioClose(HMMIO h, UINT flags);
// Bytes read or written (a short count at the end of the file), -1 on error.
LONG mmioRead(HMMIO h, HPSTR data, LONG count);
LONG mmioWrite(HMMIO h, const char* data, LONG count);
// New position, or -1 when it would leave the file.
LONG mmioSeek(HMMIO h, LONG offset, int origin);
MMRESULT mmioDescend(HMMIO h, LPMMCKINFO ck, const MMCKINFO* parent, UINT flags);
MMRESULT mmioAscend(HMMIO h, LPMMCKINFO ck, UINT flags);
MMRESULT mmioCreateChunk(HMMIO h, LPMMCKINFO ck, UINT flags);

#define mmioOpen mmioOpenA
