// RIFF chunk I/O over a caller's memory buffer or a disk file. Every access
// goes through ReadAt/WriteAt, so chunk walking is the same for both; a memory
// file never grows, a disk file grows as it is written.
#include "win/mmio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "win/machine.h"

// The object behind an HMMIO. fd < 0 marks a memory file whose bytes are data[0, size); otherwise
// fd is an open disk file and data stays unused. Every read, write, seek, descend, ascend and
// chunk creation moves pos.
struct VlxMmio {
  char* data = nullptr;  // memory file
  int fd = -1;           // disk file
  DWORD size = 0;        // memory files only; a disk file's length is asked of the file
  DWORD pos = 0;
  // Set at open from the flags; WriteAt refuses every write when it is false, so mmioWrite,
  // mmioCreateChunk and a dirty mmioAscend all fail on a read-only handle.
  bool writable = false;
};

namespace {

// Disk files stay within what a RIFF size field and a LONG position address.
constexpr uint64_t kMaxFileSize = 0x7FFFFFFF;

// Disk files ask fstat on each call, so growth from earlier writes is seen. A failed fstat counts
// as length 0, which makes mmioRead return 0 and any seek past 0 fail.
uint64_t Size(const VlxMmio* m) {
  if (m->fd < 0) return m->size;
  struct stat st {};
  return ::fstat(m->fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Whole reads and writes at an offset, or false.
bool ReadAt(const VlxMmio* m, uint64_t at, void* out, size_t n) {
  if (m->fd < 0) {
    if (at + n > m->size) return false;
    std::memcpy(out, m->data + at, n);
    return true;
  }
  auto* p = static_cast<char*>(out);
  // pread may return fewer bytes than asked, so it loops. EINTR retries, while an error or a 0 at
  // end of file fails the whole read rather than returning a short one.
  while (n > 0) {
    const ssize_t got = ::pread(m->fd, p, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    at += static_cast<uint64_t>(got);
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteAt(VlxMmio* m, uint64_t at, const void* in, size_t n) {
  if (!m->writable) return false;
  if (m->fd < 0) {
    if (at + n > m->size) return false;  // memory files do not grow
    std::memcpy(m->data + at, in, n);
    return true;
  }
  // Keeps every offset small enough for a DWORD pos and a LONG return.
  if (at + n > kMaxFileSize) return false;
  const auto* p = static_cast<const char*>(in);
  while (n > 0) {
    const ssize_t put = ::pwrite(m->fd, p, n, static_cast<off_t>(at));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    at += static_cast<uint64_t>(put);
    n -= static_cast<size_t>(put);
  }
  return true;
}

// Words are stored little-endian whatever the host order: bytes 01 02 03 04 give 0x04030201.
bool ReadWord(const VlxMmio* m, uint64_t at, DWORD* v) {
  uint8_t b[4];
  if (!ReadAt(m, at, b, 4)) return false;
  *v = static_cast<DWORD>(b[0]) | static_cast<DWORD>(b[1]) << 8 | static_cast<DWORD>(b[2]) << 16 |
       static_cast<DWORD>(b[3]) << 24;
  return true;
}

bool WriteWord(VlxMmio* m, uint64_t at, DWORD v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
  return WriteAt(m, at, b, 4);
}

// Only RIFF and LIST chunks carry a 4-byte type after their size, which gives them a 12-byte
// header and children inside their data.
bool IsContainer(FOURCC id) { return id == FOURCC_RIFF || id == FOURCC_LIST; }

HMMIO OpenDiskFile(const char* fileName, LPMMIOINFO info, DWORD flags) {
  // Any of WRITE, READWRITE or CREATE allows writes. For the open mode, READWRITE wins over WRITE,
  // and CREATE alone opens read-write.
  const bool writable = (flags & (MMIO_WRITE | MMIO_READWRITE | MMIO_CREATE)) != 0;
  int mode = O_RDONLY;
  if (flags & MMIO_READWRITE) mode = O_RDWR;
  else if (flags & MMIO_WRITE) mode = O_WRONLY;
  else if (flags & MMIO_CREATE) mode = O_RDWR;
  mode |= O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = -1;
  if (flags & MMIO_CREATE) {
    // A new file gets the mode every file of the machine gets (0600, or 0660
    // of the machine group), whatever the umask; an existing one keeps its own.
    for (int attempt = 0; fd < 0 && attempt < 2; ++attempt) {
      // O_EXCL makes the mode and the group apply only to a file this call created. On EEXIST the
      // existing file is truncated instead, and at most two rounds are tried.
      fd = ::open(fileName, mode | O_CREAT | O_EXCL, 0600);
      if (fd >= 0) {
        vlx::machine::ApplyGroup(fd);
      } else if (errno == EEXIST) {
        fd = ::open(fileName, mode | O_TRUNC);
        if (fd < 0 && errno != ENOENT) break;  // ENOENT: removed meanwhile, made anew
      } else {
        break;
      }
    }
  } else {
    fd = ::open(fileName, mode);
  }
  if (fd < 0) {
    if (info) info->wErrorRet = errno == ENOENT ? MMIOERR_FILENOTFOUND : MMIOERR_CANNOTOPEN;
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxFileSize) {
    ::close(fd);
    if (info) info->wErrorRet = MMIOERR_CANNOTOPEN;  // a FIFO, a device or a folder is no RIFF file
    return nullptr;
  }
  auto* m = new (std::nothrow) VlxMmio;
  if (!m) {
    ::close(fd);
    if (info) info->wErrorRet = MMIOERR_OUTOFMEMORY;
    return nullptr;
  }
  m->fd = fd;
  m->writable = writable;
  if (info) {
    info->wErrorRet = MMSYSERR_NOERROR;
    info->hmmio = m;
  }
  return m;
}

}  // namespace

// Without a name, info must describe a memory buffer: FOURCC_MEM, a non-null pchBuffer and a
// non-negative cchBuffer. The handle keeps the caller's pointer, so the buffer must outlive it.
// Only WRITE or READWRITE make it writable.
HMMIO mmioOpenA(LPSTR fileName, LPMMIOINFO info, DWORD flags) {
  if (fileName) return OpenDiskFile(fileName, info, flags);
  if (!info || info->fccIOProc != FOURCC_MEM || !info->pchBuffer || info->cchBuffer < 0) {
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
  if (h && h->fd >= 0) ::close(h->fd);
  delete h;
  return MMSYSERR_NOERROR;
}

LONG mmioRead(HMMIO h, HPSTR data, LONG count) {
  if (!h || count < 0) return -1;
  const uint64_t size = Size(h);
  // Reads at most what lies between pos and the end: with size 100, pos 90 and count 20, n is 10.
  const auto n = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(count), size - std::min(size, uint64_t{h->pos})));
  if (n && !ReadAt(h, h->pos, data, n)) return -1;
  h->pos += static_cast<DWORD>(n);
  return static_cast<LONG>(n);
}

LONG mmioWrite(HMMIO h, const char* data, LONG count) {
  if (!h || count < 0) return -1;
  // A write that WriteAt refuses returns -1 and leaves pos unchanged.
  if (count && !WriteAt(h, h->pos, data, static_cast<size_t>(count))) return -1;
  h->pos += static_cast<DWORD>(count);
  return count;
}

LONG mmioSeek(HMMIO h, LONG offset, int origin) {
  if (!h) return -1;
  const uint64_t size = Size(h);
  int64_t base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? h->pos : origin == SEEK_END ? static_cast<int64_t>(size) : -1;
  if (base < 0) return -1;
  int64_t to = base + offset;
  // The target must lie in [0, size], so seeking cannot grow a disk file: size 100, pos 40 and
  // SEEK_CUR -50 give -10 and fail.
  if (to < 0 || static_cast<uint64_t>(to) > size) return -1;
  h->pos = static_cast<DWORD>(to);
  return static_cast<LONG>(to);
}

// Walks chunk headers from the cursor, skipping each non-matching chunk. MMIO_FINDRIFF and
// MMIO_FINDLIST match the container id plus ck->fccType, and MMIO_FINDCHUNK matches ck->ckid. With
// no flag, the first chunk matches.
MMRESULT mmioDescend(HMMIO h, LPMMCKINFO ck, const MMCKINFO* parent, UINT flags) {
  if (!h || !ck) return MMIOERR_CANNOTREAD;
  // The search ends at the parent's end (its data lies within the file, as
  // checked when it was entered) or at the end of the file.
  uint64_t end = Size(h);
  if (parent) end = std::min<uint64_t>(end, static_cast<uint64_t>(parent->dwDataOffset) + parent->cksize);
  const FOURCC wantType = ck->fccType;
  const FOURCC wantId = ck->ckid;
  uint64_t pos = h->pos;
  while (true) {
    if (pos + 8 > end) return MMIOERR_CHUNKNOTFOUND;
    FOURCC id = 0;
    DWORD size = 0;
    if (!ReadWord(h, pos, &id) || !ReadWord(h, pos + 4, &size)) return MMIOERR_CANNOTREAD;
    const uint64_t dataOffset = pos + 8;
    if (dataOffset + size > end) return MMIOERR_INVALIDFILE;  // passes its parent or the file
    if (IsContainer(id) && size < 4) return MMIOERR_INVALIDFILE;
    FOURCC type = 0;
    if (IsContainer(id) && !ReadWord(h, dataOffset, &type)) return MMIOERR_CANNOTREAD;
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
      // For a container, the cursor goes past its type, so a following descend walks its children.
      h->pos = static_cast<DWORD>(dataOffset + (IsContainer(id) ? 4 : 0));
      return MMSYSERR_NOERROR;
    }
    // Chunks are padded to an even length: a chunk at 12 with size 5 puts the next header at 12 +
    // 8 + 5 + 1 = 26.
    pos = dataOffset + size + (size & 1);
  }
}

// A chunk marked dirty by mmioCreateChunk gets its size from the cursor, written at dwDataOffset -
// 4, plus a zero pad byte when odd. With dwDataOffset 20 and pos 27, cksize is 7, a pad is written
// at 27 and the cursor ends at 28.
MMRESULT mmioAscend(HMMIO h, LPMMCKINFO ck, UINT) {
  if (!h || !ck || ck->dwDataOffset < 8 || ck->dwDataOffset > Size(h)) return MMIOERR_CANNOTSEEK;
  if (ck->dwFlags & MMIO_DIRTY) {
    if (h->pos < ck->dwDataOffset) return MMIOERR_CANNOTSEEK;
    ck->cksize = h->pos - ck->dwDataOffset;
    if (!WriteWord(h, ck->dwDataOffset - 4, ck->cksize)) return MMIOERR_CANNOTWRITE;
    if (ck->cksize & 1) {
      if (mmioWrite(h, "", 1) != 1) return MMIOERR_CANNOTWRITE;
    }
    ck->dwFlags &= ~MMIO_DIRTY;
  }
  const uint64_t next = static_cast<uint64_t>(ck->dwDataOffset) + ck->cksize + (ck->cksize & 1);
  if (next > Size(h)) return MMIOERR_CANNOTSEEK;
  h->pos = static_cast<DWORD>(next);
  return MMSYSERR_NOERROR;
}

// Writes the id, the current cksize and, for containers, the type at the cursor. MMIO_CREATELIST
// is checked last, so it wins over MMIO_CREATERIFF. The dirty mark lets the matching mmioAscend
// write the real size.
MMRESULT mmioCreateChunk(HMMIO h, LPMMCKINFO ck, UINT flags) {
  if (!h || !ck) return MMIOERR_CANNOTWRITE;
  if (flags & MMIO_CREATERIFF) ck->ckid = FOURCC_RIFF;
  if (flags & MMIO_CREATELIST) ck->ckid = FOURCC_LIST;
  const bool container = IsContainer(ck->ckid);
  const DWORD header = container ? 12 : 8;
  uint8_t bytes[12];
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<uint8_t>(ck->ckid >> (8 * i));
    bytes[4 + i] = static_cast<uint8_t>(ck->cksize >> (8 * i));
    bytes[8 + i] = static_cast<uint8_t>(ck->fccType >> (8 * i));
  }
  if (!WriteAt(h, h->pos, bytes, header)) return MMIOERR_CANNOTWRITE;
  // The data starts after the id and size, so for a container the 4-byte type counts inside
  // cksize.
  ck->dwDataOffset = h->pos + 8;
  ck->dwFlags = MMIO_DIRTY;
  h->pos += header;
  return MMSYSERR_NOERROR;
}
