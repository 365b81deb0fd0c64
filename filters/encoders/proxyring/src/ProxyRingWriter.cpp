// The proxy frame ring's writer (layout in vlx/ProxyRing.h): the section of its
// channel and stream, the decoder header and a record per frame.
#include "proxyring/ProxyRingWriter.h"

#include <cstring>

#include "ProxyRingClaim.h"
#include "entrypoint/EntryPoint.h"
#include "win/filemapping.h"
#include "win/kernel.h"

using namespace vlx::proxyring;

namespace {

// How long a new writer waits for an earlier one to finish the record it is
// writing before it takes the ring over anyway (a record takes microseconds;
// only a writer that died inside a write stays busy this long).
constexpr DWORD kTakeOverWaitMs = 1000;

}  // namespace

CProxyRingWriter::CProxyRingWriter() : claim_(std::make_unique<CProxyRingClaim>()) {}

CProxyRingWriter::~CProxyRingWriter() { Close(); }

HRESULT CProxyRingWriter::Create(int channel, int stream) {
  // The record's error code becomes a chain id once an error is logged, so the
  // outcome is kept here.
  HRESULT hr = S_OK;
  bool completed = false;
  VLX_BEGIN_METHOD(entry, L"CProxyRingWriter::Create");
  Close();
  channel_ = channel;
  stream_ = stream;
  name_ = SectionName(channel, stream);
  frameCounter_ = 1;

  const wchar_t* failure = nullptr;
  DWORD error = ERROR_SUCCESS;
  if (!IsValidChannelStream(channel, stream)) {
    failure = L"channel or stream out of range";
    error = ERROR_INVALID_PARAMETER;
  } else {
    // No security attributes: the platform creates the section for the owner
    // only, never for everyone. The reader marks the records it took, so in
    // group mode a member's reader writes it too (0660); a member that cuts
    // it short costs this writer its ring, not its process (VlxViewLost).
    section_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_VLX_GROUP_WRITES, 0,
                                  kSectionSize, name_.c_str());
    if (section_ == nullptr) {
      failure = L"CreateFileMapping failed";
      error = GetLastError();
    } else if (VlxGetFileMappingSize(section_) < kSectionSize) {
      // An existing section of another size: writing the layout into it would
      // run past its end.
      failure = L"existing section is too small";
      error = ERROR_INVALID_DATA;
    } else if ((view_ = static_cast<BYTE*>(MapViewOfFile(section_, FILE_MAP_ALL_ACCESS, 0, 0, 0))) == nullptr) {
      failure = L"MapViewOfFile failed";
      error = GetLastError();
    } else if (reinterpret_cast<uintptr_t>(view_) % alignof(ProxySharedMemHeader) != 0) {
      failure = L"view is not aligned";
      error = ERROR_INVALID_DATA;
    } else {
      switch (claim_->Acquire(name_, kTakeOverWaitMs, &error)) {
        case CProxyRingClaim::Outcome::Claimed:
          break;
        case CProxyRingClaim::Outcome::TookOver:
          entry.LogMsg(L"C%d S%d: Proxy frame ring %s was held by another encoder; this encoder takes it over",
                       channel, stream, name_.c_str());
          break;
        case CProxyRingClaim::Outcome::ForcedOver:
          entry.LogMsg(
              L"C%d S%d: Proxy frame ring %s was held by an encoder that did not finish its last record; "
              L"this encoder takes it over",
              channel, stream, name_.c_str());
          break;
        case CProxyRingClaim::Outcome::Failed:
          failure = L"cannot claim the ring for this writer";
          break;
      }
    }
  }

  if (failure != nullptr) {
    entry.Trace(L"C%d S%d: %s: %s (error %u)", channel, stream, name_.c_str(), failure, error);
    entry.LogError(E_FAIL, VLX_WFILE, __LINE__, L"C%d S%d: MP4Encoder creates shared mem failed", channel, stream);
    Close();
    hr = E_FAIL;
  } else {
    header_ = reinterpret_cast<ProxySharedMemHeader*>(view_);
    ringStart_ = view_ + kRingStart;
    writePos_ = ringStart_;
    lost_ = false;
  }
  completed = true;
  VLX_END_METHOD(entry);
  if (!completed) {  // the handlers logged what was thrown
    Close();
    hr = E_FAIL;
  }
  return hr;
}

void CProxyRingWriter::Close() {
  claim_->Release();
  if (view_ != nullptr) UnmapViewOfFile(view_);
  if (section_ != nullptr) CloseHandle(section_);
  section_ = nullptr;
  view_ = nullptr;
  header_ = nullptr;
  ringStart_ = writePos_ = nullptr;
  lost_ = false;
}

bool CProxyRingWriter::HasRing() const { return header_ != nullptr && !lost_; }

bool CProxyRingWriter::BeginWrite() {
  if (!HasRing()) return false;
  const bool cut = VlxViewLost(view_) != FALSE;
  if (!cut && claim_->BeginWrite()) return true;
  lost_ = true;
  CVlxEntry entry(L"CProxyRingWriter::BeginWrite");
  entry.LogError(E_FAIL, VLX_WFILE, __LINE__, L"C%d S%d: Proxy frame ring %s was %s; this encoder writes no more records",
                 channel_, stream_, name_.c_str(),
                 cut ? L"cut short by another process" : L"taken over by another encoder");
  return false;
}

void CProxyRingWriter::EndWrite() { claim_->EndWrite(); }

HRESULT CProxyRingWriter::WriteMp4HdrToSharedMemeory(const BYTE* config, DWORD length, int profileLevel) {
  // The record's error code becomes a chain id once an error is logged, so the
  // outcome is kept here.
  HRESULT hr = S_OK;
  bool completed = false;
  VLX_BEGIN_METHOD(entry, L"CProxyRingWriter::WriteMp4HdrToSharedMemeory");
  if (!HasRing()) {
    // No ring: nothing to describe.
  } else if (static_cast<uint64_t>(length) + offsetof(ProxySharedMemHeader, decoderConfig) > kHeaderSize) {
    entry.LogError(E_FAIL, VLX_WFILE, __LINE__,
                   L"C%d S%d: WriteMp4HdrToSharedMemeory:: mp4 header length %d is bigger than preallocated %d.",
                   channel_, stream_, length, kHeaderSize);
    hr = E_FAIL;
  } else if (length != 0 && config == nullptr) {
    entry.LogError(E_POINTER, VLX_WFILE, __LINE__, L"C%d S%d: WriteMp4HdrToSharedMemeory:: no header bytes",
                   channel_, stream_);
    hr = E_POINTER;
  } else if (BeginWrite()) {
    // Bytes first, length last: a reader that loads the length (acquire) finds
    // the bytes it announces.
    if (length != 0) std::memcpy(header_->decoderConfig, config, length);
    StoreWord(view_ + offsetof(ProxySharedMemHeader, nominalBitRate), NominalBitRate(profileLevel));
    StoreConfigLength(header_, length);
    EndWrite();
  }
  completed = true;
  VLX_END_METHOD(entry);
  if (!completed) hr = E_FAIL;  // the handlers logged what was thrown
  return hr;
}

HRESULT CProxyRingWriter::NotWritten() {
  // The frame still counts, so that the filter numbers its frames (and decides
  // on thumbnails) the same way with or without a ring.
  ++frameCounter_;
  return S_FALSE;
}

void CProxyRingWriter::Wrap() {
  StoreWrapMarker(writePos_);
  writePos_ = ringStart_;
}

HRESULT CProxyRingWriter::AppendFrame(const BYTE* video, DWORD videoLength, DWORD typeSpecificFlags,
                                      const BYTE* jpeg, DWORD jpegLength, const BYTE* timecode) {
  const uint64_t size = FullRecordSize(videoLength, jpegLength);
  if ((videoLength != 0 && video == nullptr) || (jpegLength != 0 && (jpeg == nullptr || timecode == nullptr))) {
    CVlxEntry entry(L"CProxyRingWriter::AppendFrame");
    entry.LogError(E_POINTER, VLX_WFILE, __LINE__,
                   L"C%d S%d: Proxy frame record %u has no data (video %u bytes, JPEG %u bytes); not written",
                   channel_, stream_, frameCounter_, videoLength, jpegLength);
    return E_POINTER;
  }
  // After a wrap the record starts at the ring start and must still leave room
  // for the next header; one that cannot is refused rather than written past the end.
  if (size + kRecordHeaderSize > kRingSize) {
    CVlxEntry entry(L"CProxyRingWriter::AppendFrame");
    entry.LogError(E_INVALIDARG, VLX_WFILE, __LINE__,
                   L"C%d S%d: Proxy frame record %u of %u bytes (video %u, JPEG %u) does not fit the ring; not written",
                   channel_, stream_, frameCounter_, size, videoLength, jpegLength);
    return E_INVALIDARG;
  }
  if (!BeginWrite()) return NotWritten();

  if (frameCounter_ == 1) writePos_ = ringStart_;
  const uint32_t trailerLength = jpegLength != 0 ? kTrailerSize : 0;
  if (static_cast<uint64_t>(writePos_ - ringStart_) + size + kRecordHeaderSize > kRingSize) Wrap();

  BYTE* record = writePos_;
  ClearMarks(record);
  BYTE* payload = record + kRecordHeaderSize;
  if (videoLength != 0) std::memcpy(payload, video, videoLength);
  if (jpegLength != 0) {
    std::memcpy(payload + videoLength, jpeg, jpegLength);
    std::memcpy(payload + videoLength + jpegLength, timecode, kTrailerSize);
  }
  // Whatever an earlier lap left where the next record goes must not look like one.
  ClearMarks(record + size);

  ProxyFrameRecord fields{};
  fields.frameNumber = frameCounter_;
  fields.propertiesSize = kPropertiesSize;
  fields.typeSpecificFlags = typeSpecificFlags;
  fields.videoLength = videoLength;
  fields.sceneFlag = jpegLength != 0 ? 1 : 0;
  fields.jpegLength = jpegLength;
  fields.trailerLength = trailerLength;
  fields.activeFlag = 1;
  StoreRecordFields(record, fields);
  PublishReadyMarks(record);

  writePos_ += size;
  ++frameCounter_;
  EndWrite();
  return S_OK;
}

HRESULT CProxyRingWriter::AppendHeaderOnly() {
  if (!BeginWrite()) return NotWritten();

  if (frameCounter_ == 1) writePos_ = ringStart_;
  if (static_cast<uint64_t>(writePos_ - ringStart_) + kHeaderOnlyReserve > kRingSize) Wrap();

  // Marks cleared first, then the 8 bytes behind the header; every header word
  // but the three below is 0.
  BYTE* record = writePos_;
  ClearMarks(record);
  ClearMarks(record + kRecordHeaderSize);
  ProxyFrameRecord fields{};
  fields.frameNumber = frameCounter_;
  fields.propertiesSize = kPropertiesSize;
  fields.activeFlag = 1;
  StoreRecordFields(record, fields);
  PublishReadyMarks(record);

  writePos_ += kRecordHeaderSize;
  ++frameCounter_;
  EndWrite();
  return S_OK;
}

bool CProxyRingWriter::StopRecording() {
  if (frameCounter_ <= 1) return false;
  if (BeginWrite()) {
    StoreWordRelease(view_ + kFirstActiveFlagOffset, 0);
    EndWrite();
  }
  frameCounter_ = 1;
  return true;
}
