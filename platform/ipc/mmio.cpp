#include "win/mmio.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

struct VlxMmio {
  char* data = nullptr;
  DWORD size = 0;
  DWORD pos = 0;
  bool writable = false;
};

namespace {

DWORD ReadWord(const VlxMmio* m, DWORD at) {
  uint8_t b[4];
  std::memcpy(b, m->data + at, 4);
  return static_cast<DWORD>(b[0]) | static_cast<DWORD>(b[1]) << 8 | static_cast<DWORD>(b[2]) << 16 |
         static_cast<DWORD>(b[3]) << 24;
}

void WriteWord(VlxMmio* m, DWORD at, DWORD v) {
  uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 24)};
  std::memcpy(m->data + at, b, 4);
}

bool IsContainer(FOURCC id) { return id == FOURCC_RIFF || id == FOURCC_LIST; }

}  // namespace

HMMIO mmioOpenA(LPSTR fileName, LPMMIOINFO info, DWORD flags) {
  if (fileName || !info || info->fccIOProc != FOURCC_MEM || !info->pchBuffer || info->cchBuffer < 0) {
    if (info) info->wErrorRet = MMIOERR_CANNOTOPEN;
    return nullptr;
  }
  auto* m = new (std::nothrow) VlxMmio;
  if (!m) {
    info->wErrorRet = MMIOERR_OUTOFMEMORY;
    return nullptr;
  }
  m->data = info->pchBuffer;
  m->size = static_cast<DWORD>(info->cchBuffer);
  m->writable = (flags & (MMIO_WRITE | MMIO_READWRITE)) != 0;
  info->wErrorRet = MMSYSERR_NOERROR;
  info->hmmio = m;
  return m;
}

MMRESULT mmioClose(HMMIO h, UINT) {
  delete h;
  return MMSYSERR_NOERROR;
}

LONG mmioRead(HMMIO h, HPSTR data, LONG count) {
  if (!h || count < 0) return -1;
  DWORD n = std::min<DWORD>(static_cast<DWORD>(count), h->size - h->pos);
  std::memcpy(data, h->data + h->pos, n);
  h->pos += n;
  return static_cast<LONG>(n);
}

LONG mmioWrite(HMMIO h, const char* data, LONG count) {
  if (!h || !h->writable || count < 0) return -1;
  if (static_cast<DWORD>(count) > h->size - h->pos) return -1;  // memory files do not grow
  std::memcpy(h->data + h->pos, data, static_cast<size_t>(count));
  h->pos += static_cast<DWORD>(count);
  return count;
}

LONG mmioSeek(HMMIO h, LONG offset, int origin) {
  if (!h) return -1;
  int64_t base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? h->pos : origin == SEEK_END ? h->size : -1;
  if (base < 0) return -1;
  int64_t to = base + offset;
  if (to < 0 || to > h->size) return -1;
  h->pos = static_cast<DWORD>(to);
  return static_cast<LONG>(to);
}

MMRESULT mmioDescend(HMMIO h, LPMMCKINFO ck, const MMCKINFO* parent, UINT flags) {
  if (!h || !ck) return MMIOERR_CANNOTREAD;
  // The search ends at the parent's end (its data lies within the file, as
  // checked when it was entered) or at the end of the file.
  uint64_t end = h->size;
  if (parent) end = std::min<uint64_t>(end, static_cast<uint64_t>(parent->dwDataOffset) + parent->cksize);
  const FOURCC wantType = ck->fccType;
  const FOURCC wantId = ck->ckid;
  uint64_t pos = h->pos;
  while (true) {
    if (pos + 8 > end) return MMIOERR_CHUNKNOTFOUND;
    const FOURCC id = ReadWord(h, static_cast<DWORD>(pos));
    const DWORD size = ReadWord(h, static_cast<DWORD>(pos + 4));
    const uint64_t dataOffset = pos + 8;
    if (dataOffset + size > end) return MMIOERR_INVALIDFILE;  // passes its parent or the file
    if (IsContainer(id) && size < 4) return MMIOERR_INVALIDFILE;
    const FOURCC type = IsContainer(id) ? ReadWord(h, static_cast<DWORD>(dataOffset)) : 0;
    bool match = true;
    if (flags & MMIO_FINDRIFF) match = id == FOURCC_RIFF && type == wantType;
    else if (flags & MMIO_FINDLIST) match = id == FOURCC_LIST && type == wantType;
    else if (flags & MMIO_FINDCHUNK) match = id == wantId;
    if (match) {
      ck->ckid = id;
      ck->cksize = size;
      ck->fccType = type;
      ck->dwDataOffset = static_cast<DWORD>(dataOffset);
      ck->dwFlags = 0;
      h->pos = static_cast<DWORD>(dataOffset + (IsContainer(id) ? 4 : 0));
      return MMSYSERR_NOERROR;
    }
    pos = dataOffset + size + (size & 1);
  }
}

MMRESULT mmioAscend(HMMIO h, LPMMCKINFO ck, UINT) {
  if (!h || !ck || ck->dwDataOffset < 8 || ck->dwDataOffset > h->size) return MMIOERR_CANNOTSEEK;
  if (ck->dwFlags & MMIO_DIRTY) {
    if (h->pos < ck->dwDataOffset) return MMIOERR_CANNOTSEEK;
    ck->cksize = h->pos - ck->dwDataOffset;
    if (!h->writable) return MMIOERR_CANNOTWRITE;
    WriteWord(h, ck->dwDataOffset - 4, ck->cksize);
    if (ck->cksize & 1) {
      if (mmioWrite(h, "", 1) != 1) return MMIOERR_CANNOTWRITE;
    }
    ck->dwFlags &= ~MMIO_DIRTY;
  }
  const uint64_t next = static_cast<uint64_t>(ck->dwDataOffset) + ck->cksize + (ck->cksize & 1);
  if (next > h->size) return MMIOERR_CANNOTSEEK;
  h->pos = static_cast<DWORD>(next);
  return MMSYSERR_NOERROR;
}

MMRESULT mmioCreateChunk(HMMIO h, LPMMCKINFO ck, UINT flags) {
  if (!h || !ck) return MMIOERR_CANNOTWRITE;
  if (flags & MMIO_CREATERIFF) ck->ckid = FOURCC_RIFF;
  if (flags & MMIO_CREATELIST) ck->ckid = FOURCC_LIST;
  const bool container = IsContainer(ck->ckid);
  const DWORD header = container ? 12 : 8;
  if (!h->writable || h->size - h->pos < header) return MMIOERR_CANNOTWRITE;
  WriteWord(h, h->pos, ck->ckid);
  WriteWord(h, h->pos + 4, ck->cksize);
  if (container) WriteWord(h, h->pos + 8, ck->fccType);
  ck->dwDataOffset = h->pos + 8;
  ck->dwFlags = MMIO_DIRTY;
  h->pos += header;
  return MMSYSERR_NOERROR;
}
