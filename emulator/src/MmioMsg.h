// A RIFF file kept in a memory buffer (the replies the channels build and the
// messages they read) or, once OpenFile is called, in a disk file.
#pragma once

#include <cstddef>
#include <vector>

#include "win/mmio.h"

class CMmioMsg {
 public:
  CMmioMsg() = default;
  // Allocates a zeroed buffer of size bytes and opens a memory file on it.
  explicit CMmioMsg(size_t size);
  virtual ~CMmioMsg();
  CMmioMsg(const CMmioMsg&) = delete;
  CMmioMsg& operator=(const CMmioMsg&) = delete;

  // Opens a memory file on a caller's bytes (not owned): only these bytes are read.
  bool AttachBuffer(BYTE* bytes, size_t size);
  // Opens the disk file for reading and writing, creating it when there is
  // none; the object then has no buffer (GetChunkData and GetDataPointer, which
  // point into the buffer, fail).
  bool OpenFile(const char* name);
  bool CreateRiff(FOURCC form, MMCKINFO& chunk);
  bool CreateList(FOURCC type, MMCKINFO& chunk);
  // Header, data, then zero bytes to the next multiple of 4, all counted in the chunk.
  bool WriteChunk(FOURCC id, const void* data, size_t length);
  bool Ascend(MMCKINFO& chunk);
  bool FindRiff(FOURCC form, MMCKINFO& chunk);
  bool FindList(FOURCC type, const MMCKINFO& parent, MMCKINFO& chunk);
  // Searches forward from the current position among the parent's children.
  bool FindChunk(FOURCC id, const MMCKINFO& parent, MMCKINFO& chunk);
  bool DescendNext(MMCKINFO& chunk);
  // Finds the chunk; succeeds only when its size is exactly expectedSize, and
  // gives its data inside the buffer.
  bool GetChunkData(FOURCC id, const MMCKINFO& parent, const BYTE** data, size_t expectedSize);
  bool GetDataPointer(const BYTE** data, size_t expectedSize);
  // With a buffer: the RIFF size field + 8, bounded by the buffer; with a
  // disk file: the file's length.
  size_t GetLength() const;
  // Copies GetLength() bytes into the other's buffer and zero-fills the rest of it.
  bool CopyTo(CMmioMsg& other) const;
  bool Read(void* bytes, size_t n);
  bool Rewind();
  void Reset();

  const BYTE* Buffer() const { return buffer_; }
  size_t BufferSize() const { return size_; }
  // Why the last descent failed (MMIOERR_CHUNKNOTFOUND, MMIOERR_INVALIDFILE, ...).
  MMRESULT LastError() const { return lastError_; }

 private:
  bool Open(BYTE* bytes, size_t size);
  void CloseHandle();
  bool Check(MMRESULT r) {
    lastError_ = r;
    return r == MMSYSERR_NOERROR;
  }

  std::vector<BYTE> owned_;
  BYTE* buffer_ = nullptr;
  size_t size_ = 0;
  HMMIO handle_ = nullptr;
  MMRESULT lastError_ = MMSYSERR_NOERROR;
};
