// The ancillary-data RIFF format creator: per frame, the hardware ancillary
// buffer is parsed into packet lists and the packets stored into 64 KiB RIFF
// records, laid into the file buffers of the base class. Record n holds the
// fields [n * F, (n + 1) * F) and lies at file offset (n - base record) * 64 KiB.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "AncHwToPacket.h"
#include "entrypoint/EntryPoint.h"
#include "nerridge/Nerridge.h"
#include "tolvane/FormatCreator.h"
#include "vlx/AncRiffFormatCreator.h"

//
// Field numbers arrive as 32 bits and wrap after about 2.3 years of fields;
// inside they run on in 64 bits, each frame's number taken as the nearest one
// to the field expected next.
class CAncPacketToRiff : public CFormatCreator, public IAncRiffLosses {
 public:
  static constexpr unsigned kMaxRecordsPerBuffer = 8;
  static constexpr uint64_t kNoField = UINT64_MAX;  // fill mark: the buffer holds no field yet

  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);
  ~CAncPacketToRiff() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP GetNotRecorded(ULONGLONG* packets, ULONGLONG* vbiLines) override;

  HRESULT ReceiveFrame(const void* hwData, unsigned length, const FrameRequest* frame, const EsInfo* format,
                       CVlxTimer* timer, int* written) override;
  HRESULT FlushPartialBuffer() override;
  HRESULT WriteFinalBuffer() override;

 private:
  CAncPacketToRiff(IUnknown* outer, HRESULT* phr);
  HRESULT GetRiffBuffer(const EsInfo* format, uint64_t field, CVlxTimer* timer);
  // The 64-bit number of a frame's field; false when it would lie before field 0.
  bool ExtendField(uint32_t field, uint64_t* out) const;
  // Stores one field's packets into the record; counts and logs what does not fit.
  void StoreField(CVlxEntry& entry, CAncRiffRecord& record, uint64_t field, int whichOfFrame, const anclist* list);
  // Writes the current buffer whole and gives it up; a failure is logged with `line`.
  HRESULT WriteWholeBuffer(CVlxEntry& entry, CVlxTimer* timer, int line);
  // Writes every record that holds a stored field.
  HRESULT WriteFilledRecords(bool final);
  std::wstring FileName();

  CAncRiffRecord records_[kMaxRecordsPerBuffer];
  uint8_t* buffer_ = nullptr;
  unsigned bufferSize_ = 0;
  unsigned recordsPerBuffer_ = 0;
  uint64_t baseRecord_ = 0;
  uint64_t bufferFirstField_ = 0;
  uint64_t bufferEndField_ = 0;
  uint64_t fillMark_ = 0;  // 0: no buffer ever taken
  uint64_t nextField_ = 0;
  std::atomic<uint64_t> lostPackets_{0};
  std::atomic<uint64_t> lostVbiLines_{0};
  int fieldsPerRecord_ = 14;
  void* handle_ = nullptr;
  std::unique_ptr<CAncDataPacket> pool_;
  std::unique_ptr<CAncPacketListMgr> listManager_;
  std::unique_ptr<CAncHwToPacket> work_;
};
