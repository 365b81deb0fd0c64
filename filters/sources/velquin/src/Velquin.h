// CVelquin: the uncompressed video source filter. The channel host pushes UYVY
// frames through IVelquinConfig on its dispatch thread; setFrame copies each
// frame and its timecode into a sample of the output pin's allocator (without
// ever waiting for one) and queues it, and the pin's delivery thread stamps
// stream times and delivers downstream. setFrame returns S_FALSE for a frame
// it did not queue (no free buffer, or after the end of stream).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "entrypoint/EntryPoint.h"
#include "vlx/IVelquinConfig.h"
#include "vlx/jobq.h"
#include "win/dshow/streams.h"

class CVideoOutputPin;

class CVelquin : public CBaseFilter, public IVelquinConfig {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);

  CVelquin(IUnknown* outer, HRESULT* phr);
  ~CVelquin() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  // Only "Out" names a pin.
  STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;

  // IVelquinConfig
  STDMETHODIMP configSource(int channel, int stream, int width, int height, int isHd, double frameRate) override;
  STDMETHODIMP setFrame(const void* data, int length, unsigned int frameIndex, const void* timecode,
                        int frameMode) override;
  STDMETHODIMP setEOS() override;

  // What the pin reads.
  struct Format {
    int width;
    int height;
    bool isHd;
    double frameRate;
  };
  Format CurrentFormat();
  // The current format; *changed tells whether configSource changed it since
  // the last call (the flag is cleared).
  Format TakeFormat(bool* changed);
  CJobQueue<IMediaSample*>& Queue() { return m_queue; }
  int Channel() const { return m_channel.load(std::memory_order_relaxed); }
  int Stream() const { return m_stream.load(std::memory_order_relaxed); }

 private:
  // Outcome of one pass of setFrame's loop besides an HRESULT failure.
  enum class QueueResult { Queued, Dropped, Failed };
  // Takes a buffer without waiting and queues the sample for frame `index`:
  // the real frame when `real`, else an empty one in place of a missing frame.
  QueueResult QueueFrame(CVlxEntry& entry, bool real, unsigned int index, const void* data, int length,
                         const void* timecode, int frameMode, HRESULT* failure);

  // Counts the frame of a setFrame call that found no free buffer: lost,
  // however the gap it leaves is filled later.
  void CountDroppedFrame(unsigned int frameIndex, HRESULT why);
  // Logs how many frames the run of drops that ends now lost and which.
  void LogDroppedRun(CVlxEntry& entry);

  // Attaches the connection's type, rewritten for the current format, to
  // sample when the format changed since the last queued sample (and to the
  // first sample).
  void AttachFormatChange(CVlxEntry& entry, IMediaSample* sample);

  CCritSec m_lock;  // the filter lock

  // Picture format, written by configSource, read by the delivery thread.
  std::mutex m_formatLock;
  int m_width = 512;
  int m_height = 288;
  double m_frameRate = 29.97;
  bool m_isHd = true;
  bool m_formatChanged = false;

  HANDLE m_haltEvent = nullptr;  // auto-reset; ends the delivery thread's wait
  CJobQueue<IMediaSample*> m_queue;

  // Producer state: setFrame and setEOS run one at a time.
  std::mutex m_frameLock;
  std::atomic<bool> m_endOfStream{false};
  std::atomic<int> m_channel{0};
  std::atomic<int> m_stream{0};
  unsigned int m_previousIndex = 0;  // last frame index queued; 0 = none yet
  bool m_zeroQueued = false;         // the sequence began with a frame numbered 0
  bool m_syncPoint = false;          // sync-point flag of the last real frame
  unsigned int m_firstIndex = 0xFFFFFFFFu;  // first frame index; 0xFFFFFFFF = none yet
  bool m_dropping = false;
  // Frames lost for want of a free buffer: in the current run of drops (the
  // first and last lost frame index, the first failure) and since creation.
  unsigned int m_runDropped = 0;
  unsigned int m_runFirstDropped = 0;
  unsigned int m_runLastDropped = 0;
  HRESULT m_runDropResult = S_OK;
  uint64_t m_framesDropped = 0;
  bool m_typeSent = false;  // a sample carried the media type

  CVideoOutputPin* m_pin = nullptr;
};
