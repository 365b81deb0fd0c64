// The ancillary-data format creator: each frame's packets are stored into
// 64 KiB RIFF records laid into the base class's file buffers.
#include "AncPacketToRiff.h"

#include <new>

#include "AncVideoFormat.h"
#include "entrypoint/EntryPoint.h"
#include "vlx/AncRiffFormatCreator.h"

namespace {

constexpr const wchar_t* kSource = L".\\AncPacketToRiff";
constexpr uint64_t kRecordBytes = CAncRiffRecord::kRecordBytes;
constexpr unsigned kPoolPackets = 600;
constexpr unsigned kPacketLists = 70;

}  // namespace

CUnknown* CAncPacketToRiff::CreateInstance(IUnknown* outer, HRESULT* phr) {
  auto* filter = new (std::nothrow) CAncPacketToRiff(outer, phr);
  if (filter == nullptr) {
    if (phr) *phr = E_OUTOFMEMORY;
    return nullptr;
  }
  if (phr && FAILED(*phr)) {
    delete filter;
    return nullptr;
  }
  return filter;
}

CAncPacketToRiff::CAncPacketToRiff(IUnknown* outer, HRESULT* phr)
    : CFormatCreator(L"CAncPacketToRiff", outer, CLSID_AncFormatCreatorBase) {
  VLX_BEGIN_METHOD(entry, L"CAncPacketToRiff::CAncPacketToRiff");
  pool_.reset(new (std::nothrow) CAncDataPacket(kPoolPackets));
  if (pool_) listManager_.reset(new (std::nothrow) CAncPacketListMgr(pool_.get(), kPacketLists));
  // Value-initialised: the sequence counter starts at zero.
  work_.reset(new (std::nothrow) CAncHwToPacket());
  if (!pool_ || !listManager_ || !work_) {
    entry.LogError(E_OUTOFMEMORY, kSource, 57, L"%s: initialization exception", L"CAncPacketToRiff::CAncPacketToRiff");
    if (phr) *phr = E_OUTOFMEMORY;
  }
  VLX_END_METHOD(entry);
  if (phr && FAILED(entry.GetError()) && SUCCEEDED(*phr)) *phr = entry.GetError();
}

CAncPacketToRiff::~CAncPacketToRiff() {
  CVlxEntry entry(L"CAncPacketToRiff::~CAncPacketToRiff");
  // The lists before the pool they hold packets of.
  listManager_.reset();
  pool_.reset();
  work_.reset();
}

STDMETHODIMP CAncPacketToRiff::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IAncRiffLosses) return GetInterface(static_cast<IAncRiffLosses*>(this), ppv);
  return CFormatCreator::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CAncPacketToRiff::GetNotRecorded(ULONGLONG* packets, ULONGLONG* vbiLines) {
  if (packets == nullptr || vbiLines == nullptr) return E_POINTER;
  *packets = lostPackets_.load();
  *vbiLines = lostVbiLines_.load();
  return S_OK;
}

bool CAncPacketToRiff::ExtendField(uint32_t field, uint64_t* out) const {
  if (fillMark_ == 0) {
    *out = field;
    return true;
  }
  // The signed distance from the field expected next, so that the count wraps cleanly.
  const int64_t distance = static_cast<int32_t>(field - static_cast<uint32_t>(nextField_));
  if (distance < 0 && static_cast<uint64_t>(-distance) > nextField_) return false;
  *out = nextField_ + static_cast<uint64_t>(distance);
  return true;
}

std::wstring CAncPacketToRiff::FileName() {
  std::wstring name;
  if (GetIndexer() != nullptr && SUCCEEDED(GetIndexer()->GetFileName(&name))) {
    if (name.size() > 260) name.resize(260);
  }
  return name;
}

HRESULT CAncPacketToRiff::GetRiffBuffer(const EsInfo* format, uint64_t field, CVlxTimer* timer) {
  VLX_BEGIN_METHOD(entry, L"CAncPacketToRiff::GetRiffBuffer");
  const VideoFormat code = AncVideoFormatCode(format->rate, format->lines, format->scan);
  fieldsPerRecord_ = AncFieldsPerRecord(code);
  const unsigned size = QueryFileBufferSize();
  const unsigned records = static_cast<unsigned>(size / kRecordBytes);
  if (records == 0 || records > kMaxRecordsPerBuffer) {
    entry.LogError(E_INVALIDARG, kSource, 140, L"File buffer of %u bytes does not hold 1 to %u records of 65536 bytes",
                   size, kMaxRecordsPerBuffer);
    return E_INVALIDARG;
  }
  const uint32_t F = static_cast<uint32_t>(fieldsPerRecord_);
  if (fillMark_ == 0) {
    IVlxPositionSource* positions = nullptr;
    HRESULT hr = GetIndexer() ? GetIndexer()->GetPositionSource(&positions) : E_UNEXPECTED;
    uint64_t position = 0;
    // The first field of the filter's life is the frame's own 32-bit number.
    if (SUCCEEDED(hr)) hr = positions ? positions->GetPosition(format, static_cast<uint32_t>(field), &position) : E_POINTER;
    if (FAILED(hr)) {
      entry.LogError(hr, kSource, 150, L"No file position for field %u of '%s'", static_cast<uint32_t>(field),
                     FileName().c_str());
      return hr;
    }
    baseRecord_ = position / kRecordBytes;
  }
  const uint64_t absolute = field / F;
  if (absolute < baseRecord_) {
    entry.LogError(E_INVALIDARG, kSource, 156, L"Field %u lies before the first record of '%s'; frame dropped",
                   static_cast<uint32_t>(field), FileName().c_str());
    return E_INVALIDARG;
  }
  const uint64_t record = absolute - baseRecord_;
  const uint64_t k = record % records;
  const uint64_t offset = (record - k) * kRecordBytes;
  bufferSize_ = size;
  recordsPerBuffer_ = records;
  bufferFirstField_ = field - k * F - field % F;
  bufferEndField_ = bufferFirstField_ + static_cast<uint64_t>(records) * F;
  fillMark_ = kNoField;

  uint8_t* data = nullptr;
  unsigned got = 0;
  HRESULT hr = GetFileBuffer(offset, timer, &handle_, &data, &got);
  if (got != size) {
    entry.LogError(E_UNEXPECTED, kSource, 163, L"Incorrect ancillary data buffer size %u bytes (expected %u bytes)!", got,
                   size);
    return E_UNEXPECTED;
  }
  if (FAILED(hr) || data == nullptr) {
    if (SUCCEEDED(hr)) hr = E_POINTER;
    entry.LogError(hr, kSource, 166, L"Unable to get a new ancillary data coalescing buffer!");
    return hr;
  }
  buffer_ = data;
  for (unsigned r = 0; r < records; ++r) {
    records_[r].data = data + r * kRecordBytes;
    records_[r].firstField = bufferFirstField_ + static_cast<uint64_t>(r) * F;
    records_[r].endField = records_[r].firstField + F;
    records_[r].Init(fieldsPerRecord_, code);
  }
  return hr;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

HRESULT CAncPacketToRiff::ReceiveFrame(const void* hwData, unsigned length, const FrameRequest* frame,
                                       const EsInfo* format, CVlxTimer* timer, int* written) {
  VLX_BEGIN_METHOD(entry, L"CAncPacketToRiff::ReceiveFrame");
  if (frame == nullptr || format == nullptr || written == nullptr) return E_POINTER;
  const bool progressive = format->scan == 1;
  const uint32_t fieldsPerFrame = progressive ? 1 : 2;
  if (hwData == nullptr) return E_INVALIDARG;
  *written = 0;
  uint64_t f = 0;
  if (!ExtendField(frame->field, &f)) {
    entry.LogError(E_INVALIDARG, kSource, 240, L"Field %u lies before the first record of '%s'; frame dropped",
                   frame->field, FileName().c_str());
    return E_INVALIDARG;
  }

  if (f != nextField_ && fillMark_ != 0) {
    entry.LogError(E_FAIL, kSource, 242, L"Discontinuity of %u fields from field %u to %u in '%s'",
                   static_cast<uint32_t>(f - nextField_), static_cast<uint32_t>(nextField_), frame->field,
                   FileName().c_str());
  }
  if (buffer_ == nullptr) {
    HRESULT hr = GetRiffBuffer(format, f, timer);
    if (FAILED(hr)) return hr;
  } else if (f < bufferFirstField_) {
    // Going back past the buffer would lay fresh records over ones already written.
    entry.LogError(E_INVALIDARG, kSource, 249, L"Field %u lies before the current buffer (from field %u) of '%s'; frame dropped",
                   frame->field, static_cast<uint32_t>(bufferFirstField_), FileName().c_str());
    nextField_ = f + fieldsPerFrame;
    return E_INVALIDARG;
  } else if (f >= bufferEndField_) {
    *written = 1;
    HRESULT hr = WriteWholeBuffer(entry, timer, 258);
    if (FAILED(hr)) return hr;
    hr = GetRiffBuffer(format, f, timer);
    if (FAILED(hr)) return hr;
  }

  const uint64_t F = static_cast<uint64_t>(fieldsPerRecord_);
  const unsigned i = static_cast<unsigned>((f - bufferFirstField_) / F);
  anclist* lists[2] = {nullptr, nullptr};
  for (uint32_t g = 0; g < fieldsPerFrame; ++g) {
    lists[g] = listManager_->Alloc();
    if (lists[g] == nullptr) {
      entry.LogError(E_OUTOFMEMORY, kSource, 272, L"Packet list allocation failed!");
      for (anclist* l : lists) listManager_->Free(l);
      return E_OUTOFMEMORY;
    }
    lists[g]->field = g != 0 ? kSecondField : kFirstField;
  }
  const HRESULT rc = work_->ConvertToPacketList(length, hwData, progressive, lists);

  CAncRiffRecord& record = records_[i];
  for (uint32_t k = 0; k < fieldsPerFrame; ++k) {
    const uint64_t g = f + k;
    if (g + 1 > record.endField && g >= record.firstField) record.endField = g + 1;
    if (SUCCEEDED(rc)) StoreField(entry, record, g, k != 0 ? 2 : 1, lists[k]);
    listManager_->Free(lists[k]);
  }

  nextField_ = f + fieldsPerFrame;
  if (nextField_ < bufferEndField_) {
    // Never move the mark back: a repeated field must not hide records already filled.
    if (fillMark_ == kNoField || nextField_ > fillMark_) fillMark_ = nextField_;
    return rc;
  }
  *written = 1;
  HRESULT hr = WriteWholeBuffer(entry, timer, 349);
  if (FAILED(hr)) return hr;
  return rc;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

void CAncPacketToRiff::StoreField(CVlxEntry& entry, CAncRiffRecord& record, uint64_t field, int whichOfFrame,
                                  const anclist* list) {
  const uint32_t g = static_cast<uint32_t>(field);  // what the record keeps
  record.SetFieldNum(g, whichOfFrame);
  unsigned packets = 0, lines = 0;  // not recorded
  for (CAncDataPacket* p : list->packets) {
    if (p->GetKind() == CAncDataPacket::kVbiLine) {
      if (FAILED(record.AddVbiLine(p->GetWords(), g, p->GetLine(), p->GetVbiFlag()))) ++lines;
    } else if (FAILED(record.AddPacket(p->GetWords(), p->GetLength() / 2, g, p->GetLine(), p->IsFlagged(), false))) {
      ++packets;
    }
  }
  if (packets == 0 && lines == 0) return;
  lostPackets_ += packets;
  lostVbiLines_ += lines;
  entry.LogError(E_OUTOFMEMORY, kSource, 300,
                 L"%u packets and %u VBI lines of field %u did not fit their record of '%s' and are not recorded",
                 packets, lines, g, FileName().c_str());
}

HRESULT CAncPacketToRiff::WriteWholeBuffer(CVlxEntry& entry, CVlxTimer* timer, int line) {
  const HRESULT hr = WriteFileBuffer(handle_, timer, bufferSize_, false);
  buffer_ = nullptr;  // given back, written or not
  handle_ = nullptr;
  if (FAILED(hr)) entry.LogError(hr, kSource, line, L"Error writing ancillary data buffer to file system.");
  return hr;
}

HRESULT CAncPacketToRiff::WriteFilledRecords(bool final) {
  if (handle_ == nullptr || fillMark_ == kNoField || fillMark_ == 0) return S_OK;
  const uint64_t F = static_cast<uint64_t>(fieldsPerRecord_);
  const uint64_t n = fillMark_ - bufferFirstField_;
  uint64_t bytes = (n / F) * kRecordBytes + (n % F != 0 ? kRecordBytes : 0);
  if (bytes > bufferSize_) bytes = bufferSize_;
  return WriteFileBuffer(handle_, nullptr, static_cast<unsigned>(bytes), final);
}

HRESULT CAncPacketToRiff::FlushPartialBuffer() {
  VLX_BEGIN_METHOD(entry, L"CAncPacketToRiff::FlushPartialBuffer");
  HRESULT hr = WriteFilledRecords(false);
  buffer_ = nullptr;
  handle_ = nullptr;
  return hr;
  VLX_END_METHOD(entry);
  return entry.GetError();
}

HRESULT CAncPacketToRiff::WriteFinalBuffer() {
  VLX_BEGIN_METHOD(entry, L"CAncPacketToRiff::WriteFinalBuffer");
  HRESULT hr = WriteFilledRecords(true);
  return hr;
  VLX_END_METHOD(entry);
  return entry.GetError();
}
