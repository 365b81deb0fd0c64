// The pins of the AAC encoder filter: one input pin per mono PCM track, and
// the output pin that delivers raw AAC access units through an output queue.
#pragma once

#include <memory>
#include <mutex>

#include "BrivantFilter.h"

class CBrivantInputPin : public CBaseInputPin {
 public:
  CBrivantInputPin(CBrivantFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, int track,
                   HANDLE trackSemaphore);

  // Every input pin answers "In" (pins are told apart by their names).
  STDMETHODIMP QueryId(LPWSTR* id) override;
  // Mono PCM of 16 or 24 bits at 48 kHz in a WAVEFORMATEX, and only while the
  // output pin is unconnected.
  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT SetMediaType(const CMediaType* type) override;
  HRESULT CompleteConnect(IPin* pin) override;
  HRESULT BreakConnect() override;

  // Queues the sample for the interleaving thread; never blocks for long.
  STDMETHODIMP Receive(IMediaSample* sample) override;
  // Queues the track's end of stream; the pin that ends last waits (up to 5 s)
  // for the encoding thread to deliver end of stream downstream.
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  int Track() const { return m_track; }
  bool EndOfStreamReceived() const { return m_eosReceived.load(); }
  // Back to the state of a new run (called between runs, under the receive lock).
  void ResetRunState();

 private:
  CBrivantFilter* m_filter;
  int m_track;
  REFERENCE_TIME m_lastStart = 0;
  REFERENCE_TIME m_lastStop = 0;
  HANDLE m_trackSemaphore;
  std::atomic<bool> m_eosReceived{false};
  int m_bitsPerSample = 16;
  bool m_sameTimes = false;
  bool m_everConnected = false;  // counted once among the connected tracks
};

class CBrivantOutputPin : public CBaseOutputPin {
 public:
  CBrivantOutputPin(CBrivantFilter* filter, CCritSec* lock, HRESULT* phr);
  ~CBrivantOutputPin() override;

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP QueryId(LPWSTR* id) override;
  HRESULT CheckMediaType(const CMediaType* type) override;
  // Position 0: the raw AAC type for the connected tracks and bit rate.
  HRESULT GetMediaType(int position, CMediaType* type) override;
  // 30 buffers of 16384 bytes.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;
  HRESULT BreakConnect() override;
  HRESULT Active() override;
  HRESULT Inactive() override;

  HRESULT Deliver(IMediaSample* sample) override;
  HRESULT DeliverEndOfStream() override;
  HRESULT DeliverBeginFlush() override;
  HRESULT DeliverEndFlush() override;
  HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  STDMETHODIMP Notify(IBaseFilter* sender, Quality q) override;

  static constexpr LONG kBuffers = 30;
  static constexpr LONG kBufferBytes = 16384;

 private:
  std::shared_ptr<COutputQueue> Queue();

  CBrivantFilter* m_filter;
  std::mutex m_queueLock;  // guards the pointer only, never held while delivering
  std::shared_ptr<COutputQueue> m_outputQueue;
};
