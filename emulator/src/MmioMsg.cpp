// A RIFF file in a memory buffer or, once OpenFile is called, in a disk file;
// reads and writes stay inside the file's bytes.
#include "MmioMsg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

CMmioMsg::CMmioMsg(size_t size) : owned_(size, 0) { Open(owned_.data(), owned_.size()); }

CMmioMsg::~CMmioMsg() { CloseHandle(); }

bool CMmioMsg::Open(BYTE* bytes, size_t size) {
  CloseHandle();
  buffer_ = bytes;
  size_ = size;
  if (!bytes || size > 0x7FFFFFFF) return false;
  MMIOINFO info{};
  info.fccIOProc = FOURCC_MEM;
  info.pchBuffer = reinterpret_cast<char*>(bytes);
  info.cchBuffer = static_cast<LONG>(size);
  handle_ = mmioOpenA(nullptr, &info, MMIO_READWRITE);
  return handle_ != nullptr;
}

void CMmioMsg::CloseHandle() {
  if (handle_) mmioClose(handle_, 0);
  handle_ = nullptr;
}

bool CMmioMsg::AttachBuffer(BYTE* bytes, size_t size) {
  owned_.clear();
  return Open(bytes, size);
}

bool CMmioMsg::OpenFile(const char* name) {
  CloseHandle();
  owned_.clear();
  buffer_ = nullptr;
  size_ = 0;
  if (!name) return false;
  handle_ = mmioOpenA(const_cast<char*>(name), nullptr, MMIO_READWRITE);
  if (!handle_) handle_ = mmioOpenA(const_cast<char*>(name), nullptr, MMIO_CREATE | MMIO_READWRITE);
  return handle_ != nullptr;
}

bool CMmioMsg::CreateRiff(FOURCC form, MMCKINFO& chunk) {
  if (!Rewind()) return false;
  if (buffer_) std::memset(buffer_, 0, size_);
  chunk = MMCKINFO{};
  chunk.fccType = form;
  return Check(mmioCreateChunk(handle_, &chunk, MMIO_CREATERIFF));
}

bool CMmioMsg::CreateList(FOURCC type, MMCKINFO& chunk) {
  if (!handle_) return false;
  chunk = MMCKINFO{};
  chunk.fccType = type;
  return Check(mmioCreateChunk(handle_, &chunk, MMIO_CREATELIST));
}

bool CMmioMsg::WriteChunk(FOURCC id, const void* data, size_t length) {
  if (!handle_ || length > 0x7FFFFFF0) return false;
  MMCKINFO chunk{};
  chunk.ckid = id;
  if (!Check(mmioCreateChunk(handle_, &chunk, 0))) return false;
  static const char zeros[4] = {};
  const size_t padding = (4 - length % 4) % 4;
  if (length && mmioWrite(handle_, static_cast<const char*>(data), static_cast<LONG>(length)) != static_cast<LONG>(length)) {
    return false;
  }
  if (padding && mmioWrite(handle_, zeros, static_cast<LONG>(padding)) != static_cast<LONG>(padding)) return false;
  return Ascend(chunk);
}

bool CMmioMsg::Ascend(MMCKINFO& chunk) { return handle_ && Check(mmioAscend(handle_, &chunk, 0)); }

bool CMmioMsg::FindRiff(FOURCC form, MMCKINFO& chunk) {
  if (!Rewind()) return false;
  chunk = MMCKINFO{};
  chunk.fccType = form;
  return Check(mmioDescend(handle_, &chunk, nullptr, MMIO_FINDRIFF));
}

bool CMmioMsg::FindList(FOURCC type, const MMCKINFO& parent, MMCKINFO& chunk) {
  if (!handle_) return false;
  chunk = MMCKINFO{};
  chunk.fccType = type;
  return Check(mmioDescend(handle_, &chunk, &parent, MMIO_FINDLIST));
}

bool CMmioMsg::FindChunk(FOURCC id, const MMCKINFO& parent, MMCKINFO& chunk) {
  if (!handle_) return false;
  chunk = MMCKINFO{};
  chunk.ckid = id;
  return Check(mmioDescend(handle_, &chunk, &parent, MMIO_FINDCHUNK));
}

bool CMmioMsg::DescendNext(MMCKINFO& chunk) {
  if (!handle_) return false;
  chunk = MMCKINFO{};
  return Check(mmioDescend(handle_, &chunk, nullptr, 0));
}

bool CMmioMsg::GetChunkData(FOURCC id, const MMCKINFO& parent, const BYTE** data, size_t expectedSize) {
  if (!buffer_) return false;
  MMCKINFO chunk{};
  if (!FindChunk(id, parent, chunk)) return false;
  if (chunk.cksize != expectedSize) {
    lastError_ = MMIOERR_INVALIDFILE;
    return false;
  }
  *data = buffer_ + chunk.dwDataOffset;
  return true;
}

bool CMmioMsg::GetDataPointer(const BYTE** data, size_t expectedSize) {
  if (!handle_ || !buffer_) return false;
  const LONG pos = mmioSeek(handle_, 0, SEEK_CUR);
  if (pos < 8) return false;
  DWORD size = 0;
  std::memcpy(&size, buffer_ + pos - 4, 4);
  if (size != expectedSize || static_cast<size_t>(pos) + size > size_) return false;
  *data = buffer_ + pos;
  return true;
}

size_t CMmioMsg::GetLength() const {
  if (!buffer_) {
    if (!handle_) return 0;
    const LONG at = mmioSeek(handle_, 0, SEEK_CUR);
    const LONG end = mmioSeek(handle_, 0, SEEK_END);
    mmioSeek(handle_, at, SEEK_SET);
    return end < 0 ? 0 : static_cast<size_t>(end);
  }
  if (size_ < 8) return 0;
  DWORD size = 0;
  std::memcpy(&size, buffer_ + 4, 4);
  return std::min<size_t>(static_cast<size_t>(size) + 8, size_);
}

bool CMmioMsg::CopyTo(CMmioMsg& other) const {
  const size_t length = GetLength();
  if (!other.buffer_ || other.size_ < length) return false;
  if (buffer_) {
    std::memcpy(other.buffer_, buffer_, length);
  } else {
    // From a disk file: read it from its start, keeping this object's position.
    const LONG at = mmioSeek(handle_, 0, SEEK_CUR);
    const bool read = mmioSeek(handle_, 0, SEEK_SET) == 0 &&
                      mmioRead(handle_, reinterpret_cast<char*>(other.buffer_), static_cast<LONG>(length)) ==
                          static_cast<LONG>(length);
    mmioSeek(handle_, at, SEEK_SET);
    if (!read) return false;
  }
  std::memset(other.buffer_ + length, 0, other.size_ - length);
  return true;
}

bool CMmioMsg::Read(void* bytes, size_t n) {
  return handle_ && n <= 0x7FFFFFFF && mmioRead(handle_, static_cast<char*>(bytes), static_cast<LONG>(n)) ==
                                           static_cast<LONG>(n);
}

bool CMmioMsg::Rewind() { return handle_ && mmioSeek(handle_, 0, SEEK_SET) == 0; }

void CMmioMsg::Reset() {
  CloseHandle();
  if (buffer_) std::memset(buffer_, 0, size_);
}
