// The ancillary-data RIFF format creator: per frame, the hardware ancillary
// buffer is parsed into packet lists and the packets stored into 64 KiB RIFF
// records, laid into the file buffers of the base class. Record n holds the
// fields [n * F, (n + 1) * F) and lies at file offset (n - base record) * 64 KiB.
#pragma once

#include <memory>
#include <string>

#include "AncHwToPacket.h"
#include "entrypoint/EntryPoint.h"
#include "nerridge/Nerridge.h"
#include "tolvane/FormatCreator.h"

class CAncPacketToRiff : public CFormatCreator {
 public:
  static constexpr unsigned kMaxRecordsPerBuffer = 8;
  static constexpr uint32_t kNoField = 0xFFFFFFFF;  // fill mark: the buffer holds no field yet

  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);
  ~CAncPacketToRiff() override;

  HRESULT ReceiveFrame(const void* hwData, unsigned length, const FrameRequest* frame, const EsInfo* format,
                       CVlxTimer* timer, int* written) override;
  HRESULT FlushPartialBuffer() override;
  HRESULT WriteFinalBuffer() override;

 private:
  CAncPacketToRiff(IUnknown* outer, HRESULT* phr);
  HRESULT GetRiffBuffer(const EsInfo* format, uint32_t field, CVlxTimer* timer);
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
  uint32_t bufferFirstField_ = 0;
  uint32_t bufferEndField_ = 0;
  uint32_t fillMark_ = 0;  // 0: no buffer ever taken
  uint32_t nextField_ = 0;
  int fieldsPerRecord_ = 14;
  void* handle_ = nullptr;
  std::unique_ptr<CAncDataPacket> pool_;
  std::unique_ptr<CAncPacketListMgr> listManager_;
  std::unique_ptr<CAncHwToPacket> work_;
};
