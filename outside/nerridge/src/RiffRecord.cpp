// The RIFF record: one 64 KiB form of chunks, kept valid after every call.
#include <cstdio>
#include <cstring>

#include "nerridge/Nerridge.h"
#include "win/comerror.h"
#include "win/eventlog.h"

namespace {

constexpr size_t kChunkHeader = 8;
constexpr size_t kHeaderChunkBytes = kChunkHeader + 16;
constexpr size_t kFirstListOffset = 12 + kHeaderChunkBytes;

void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void PutChunkHeader(uint8_t* p, const char* id, uint32_t size) {
  std::memcpy(p, id, 4);
  Put32(p + 4, size);
}

void LogRefused(const char* what, unsigned bytes, uint32_t field) {
  char text[200];
  std::snprintf(text, sizeof(text),
                "Ancillary RIFF record full: %s of %u bytes for field %u refused (and what else of the field does not fit)",
                what, bytes, field);
  HANDLE source = RegisterEventSourceA(nullptr, "Nerridge");
  if (source == nullptr) return;
  LPCSTR strings[] = {text};
  ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}

}  // namespace

void CAncRiffRecord::Init(int fieldsPerRecord, int videoFormat) {
  fieldsPerRecord_ = fieldsPerRecord;
  videoFormat_ = videoFormat;
  cursor_ = kFirstListOffset;
  listStart_ = 0;
  listRefused_ = false;
  refusalLogged_ = false;
  if (data == nullptr) return;
  PutChunkHeader(data, "RIFF", kRecordBytes - kChunkHeader);
  std::memcpy(data + 8, "VANC", 4);
  WriteHeader();
  WriteJunk();
}

void CAncRiffRecord::WriteHeader() {
  uint8_t* h = data + 12;
  PutChunkHeader(h, "ahdr", 16);
  Put32(h + 8, static_cast<uint32_t>(firstField));
  Put32(h + 12, static_cast<uint32_t>(endField));
  Put32(h + 16, static_cast<uint32_t>(fieldsPerRecord_));
  Put32(h + 20, static_cast<uint32_t>(videoFormat_));
}

void CAncRiffRecord::WriteJunk() {
  // Always room for a chunk header: every addition leaves 0 or >= 8 bytes.
  if (cursor_ + kChunkHeader <= kRecordBytes) {
    PutChunkHeader(data + cursor_, "JUNK", static_cast<uint32_t>(kRecordBytes - cursor_ - kChunkHeader));
    std::memset(data + cursor_ + kChunkHeader, 0, kRecordBytes - cursor_ - kChunkHeader);
  }
}

void CAncRiffRecord::Refused(const char* what, size_t bytes, uint32_t field) {
  if (refusalLogged_ && field == listField_) return;
  LogRefused(what, static_cast<unsigned>(bytes), field);
  refusalLogged_ = true;
}

HRESULT CAncRiffRecord::SetFieldNum(uint32_t field, int whichOfFrame) {
  if (data == nullptr) return E_POINTER;
  if (field != listField_) refusalLogged_ = false;
  listField_ = field;
  const size_t bytes = 12 + kChunkHeader + 8;  // LIST header with its type, then "fnum"
  size_t after = cursor_ + bytes;
  if (after > kRecordBytes || (after != kRecordBytes && after + kChunkHeader > kRecordBytes)) {
    Refused("field list", bytes, field);
    listStart_ = 0;
    listRefused_ = true;
    return E_OUTOFMEMORY;
  }
  listRefused_ = false;
  listStart_ = cursor_;
  PutChunkHeader(data + cursor_, "LIST", 4 + kChunkHeader + 8);
  std::memcpy(data + cursor_ + 8, "fld ", 4);
  PutChunkHeader(data + cursor_ + 12, "fnum", 8);
  Put32(data + cursor_ + 20, field);
  Put32(data + cursor_ + 24, static_cast<uint32_t>(whichOfFrame));
  cursor_ = after;
  WriteHeader();
  WriteJunk();
  return S_OK;
}

HRESULT CAncRiffRecord::AddChunk(const char* id, uint16_t a, uint16_t b, const uint16_t* words, unsigned count) {
  if (data == nullptr) return E_POINTER;
  const size_t body = 4 + 2 * static_cast<size_t>(count);
  if (listStart_ == 0) {
    if (!listRefused_) return E_UNEXPECTED;  // no field list opened
    Refused(id, kChunkHeader + body, listField_);  // its list did not fit
    return E_OUTOFMEMORY;
  }
  const size_t after = cursor_ + kChunkHeader + body;
  if (after > kRecordBytes || (after != kRecordBytes && after + kChunkHeader > kRecordBytes)) {
    Refused(id, kChunkHeader + body, listField_);
    return E_OUTOFMEMORY;
  }
  uint8_t* p = data + cursor_;
  PutChunkHeader(p, id, static_cast<uint32_t>(body));
  Put16(p + 8, a);
  Put16(p + 10, b);
  for (unsigned k = 0; k < count; ++k) Put16(p + 12 + 2 * k, words[k]);
  cursor_ = after;
  Put32(data + listStart_ + 4, static_cast<uint32_t>(cursor_ - listStart_ - kChunkHeader));
  WriteJunk();
  return S_OK;
}

HRESULT CAncRiffRecord::AddPacket(const uint16_t* words, unsigned wordCount, uint32_t field, unsigned line,
                                  bool flagged, bool) {
  if (words == nullptr && wordCount != 0) return E_POINTER;
  return AddChunk("anc ", static_cast<uint16_t>(line), flagged ? 1 : 0, words, wordCount);
}

HRESULT CAncRiffRecord::AddVbiLine(const uint16_t* data_, uint32_t field, unsigned line, bool vbiFlag) {
  if (data_ == nullptr) return E_POINTER;
  return AddChunk("vbi ", static_cast<uint16_t>(line), vbiFlag ? 1 : 0, data_, 360);
}
