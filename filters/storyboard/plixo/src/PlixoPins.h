// The pins of the storyboard generator:
// - CInPin takes scene-change JPEG thumbnails (video / 'IJPG', the frame's
//   timecode in the 8-byte prefix, the frame number as media time), copies each
//   into a buffer of the JPEG pin taken without waiting and queues it for the
//   story-board thread; with no buffer free the thumbnail is dropped.
// - COutPin delivers positioned byte ranges (sample times = byte positions in
//   the target file) to a file writer; CJpegWriter sends each JPEG as one
//   sample at byte 0, CSbWriter appends storyboard elements.
#pragma once

#include <atomic>
#include <cstdint>

#include "entrypoint/EntryPoint.h"
#include "vlx/SmpteTimecode.h"
#include "vlx/jobq.h"
#include "win/dshow/streams.h"

class CPlixoerator;

class CInPin : public CBaseInputPin {
 public:
  using Queue = CJobQueue<IMediaSample*>;

  // halt: the event that also stops the story-board thread's wait.
  CInPin(CPlixoerator* filter, HRESULT* phr, LPCWSTR name, HANDLE halt);

  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  // Refuses an upstream allocator without room for the timecode prefix.
  STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP EndOfStream() override;

  bool HadEndOfStream() const { return m_eos.load() != 0; }
  Queue& JobQueue() { return m_queue; }
  // Releases every sample still queued (the story-board thread has ended).
  void ReleaseQueued();

 private:
  CPlixoerator* m_filter;
  CCritSec m_pinLock;
  std::atomic<uint32_t> m_eos{0};
  uint32_t m_overruns = 0;
  HANDLE m_halt;
  Queue m_queue;
};

class COutPin : public CBaseOutputPin {
 public:
  static constexpr LONG kBufferCount = 10;
  static constexpr LONG kPrefixBytes = 8;

  COutPin(CPlixoerator* filter, HRESULT* phr, LPCWSTR name);

  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT DeliverEndOfStream() override;

  // Sends bytes [offset, offset + length) of the target file.
  HRESULT Write(IMediaSample* sample, uint64_t offset, unsigned length);

  uint32_t Dropped() const { return m_dropped.load(); }
  uint32_t Written() const { return m_written.load(); }

 protected:
  virtual LONG BufferSize() const = 0;
  virtual const GUID& Subtype() const = 0;
  void CountDrop() { ++m_dropped; }

  CPlixoerator* m_filter;

 private:
  CCritSec m_pinLock;
  std::atomic<uint32_t> m_dropped{0};
  std::atomic<uint32_t> m_written{0};
};

class CJpegWriter : public COutPin {
 public:
  static constexpr LONG kBufferBytes = 0x3000;

  CJpegWriter(CPlixoerator* filter, HRESULT* phr);
  // Takes the writer's file name as the filter's name for its log texts.
  HRESULT CompleteConnect(IPin* peer) override;
  HRESULT Write(IMediaSample* sample, int64_t frame);

 protected:
  LONG BufferSize() const override { return kBufferBytes; }
  const GUID& Subtype() const override;
};

class CSbWriter : public COutPin {
 public:
  static constexpr LONG kBufferBytes = 1024;

  CSbWriter(CPlixoerator* filter, HRESULT* phr);
  HRESULT Write(int64_t frame, const SmpteTimecode* timecode);
  uint64_t RunningOffset() const { return m_offset; }

 protected:
  LONG BufferSize() const override { return kBufferBytes; }
  const GUID& Subtype() const override;

 private:
  uint64_t m_offset = 0;  // story-board thread only
};
