// COsprane: the uncompressed audio source filter, one output pin per mono
// 48 kHz PCM track (at most eight). The channel host creates the tracks with
// configSource and pushes packets with setData; the proxy file plug-in creates
// one track per audio stream with CreateElementaryStream and hands frame
// requests to WriteFrame. Each packet is copied into a sample of its track's
// allocator and queued; each track's delivery thread stamps stream times and
// delivers downstream. setData never waits for a sample: it returns S_FALSE
// for a packet it did not queue (no free buffer, or after the end of stream).
// WriteFrame waits a while for a free sample (the framework waits for the
// request anyway) and completes a packet it still could not queue with a
// failure.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "TrackPcmType.h"
#include "entrypoint/EntryPoint.h"
#include "vlx/IOspraneConfig.h"
#include "vlx/IVlxFrameInjector.h"
#include "vlx/jobq.h"
#include "win/dshow/streams.h"

class CAudioOutputPin;

class COsprane : public CSource, public IOspraneConfig, public IVlxFrameInjector {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);

  COsprane(IUnknown* outer, HRESULT* phr);
  ~COsprane() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // The pins are the tracks' pins, in track order.
  int GetPinCount() override;
  CBasePin* GetPin(int n) override;

  // IOspraneConfig
  STDMETHODIMP configSource(int channel, int stream, int bitsPerSample, int trackCount) override;
  STDMETHODIMP setChannelStream(int channel, int stream) override;
  STDMETHODIMP setData(int track, const void* data, int length, unsigned int audioIndex, void* context) override;
  STDMETHODIMP setEOS() override;
  STDMETHODIMP Flush() override;

  // IVlxFrameInjector
  STDMETHODIMP CreateElementaryStream(const EsInfo* info, int esIndex, IPin** pin, AM_MEDIA_TYPE** type) override;
  STDMETHODIMP WriteFrame(FrameRequest* request) override;
  STDMETHODIMP CloseElementaryStream(int type, int index) override;

  // What the pins read.
  CJobQueue<IMediaSample*>* Queue(int track) { return m_tracks[track].queue.get(); }
  HANDLE HaltEvent(int track) const { return m_haltEvents[track]; }
  int Channel() const { return m_channel.load(std::memory_order_relaxed); }
  int Stream() const { return m_stream.load(std::memory_order_relaxed); }

 private:
  struct Track {
    std::unique_ptr<CJobQueue<IMediaSample*>> queue;
    std::atomic<int> bitsPerSample{16};
    std::atomic<bool> depthChanged{false};
    std::atomic<bool> dropping{false};
    bool typeSent = false;  // a sample of this track carried the media type (under m_dataLock)
    std::atomic<CAudioOutputPin*> pin{nullptr};
  };

  // Creates the pin and queue of the next track. E_OUTOFMEMORY when the pin
  // cannot be allocated; the pin constructor's failure otherwise (the pin is
  // deleted, and the track still counts when keepFailedSlot).
  HRESULT AddTrack(int bits, int esIndex, bool keepFailedSlot, CAudioOutputPin** created);
  // Attaches the track pin's type to a sample when the track's depth changed
  // since its last queued sample (and to its first sample).
  void AttachDepthChange(CVlxEntry& entry, int track, IMediaSample* sample);
  // Copies a packet into a free sample of the track and queues it; never
  // waits for a sample. *dropped when no sample was free (the packet is lost,
  // the start of a run of drops logged).
  HRESULT QueuePacket(CVlxEntry& entry, int track, const void* data, int length, unsigned int audioIndex,
                      bool* dropped);
  // The outcome of one frame request (logged here).
  HRESULT TakeFrame(CVlxEntry& entry, FrameRequest* request);
  // Stores the outcome and calls the request's callback.
  void CALLBACKVlx(FrameRequest* request, HRESULT result);
  void LogTrackCountTooBig(CVlxEntry& entry, int channel, int stream, int count);

  HANDLE m_haltEvents[osprane::kMaxTracks] = {};
  Track m_tracks[osprane::kMaxTracks];
  std::atomic<int> m_trackCount{0};
  std::mutex m_tracksLock;  // creation of tracks

  // Packets, end of stream and the tracks' producer state.
  std::mutex m_dataLock;
  std::atomic<bool> m_endOfStream{false};
  std::atomic<int> m_channel{0};
  std::atomic<int> m_stream{0};
};
