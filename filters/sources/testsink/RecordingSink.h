// CRecordingSink: a renderer with one input pin "In" that accepts any media
// type and records everything about each sample it receives (times, media
// times, sync flag, data, the 8 prefix bytes, an attached media type), for the
// source filters' tests. It can keep samples (holding their buffers out of the
// allocator) and can refuse samples with a given result.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "win/dshow/streams.h"

struct ReceivedSample {
  HRESULT mediaResult = E_FAIL;
  LONGLONG mediaStart = 0;
  LONGLONG mediaStop = 0;
  HRESULT timeResult = E_FAIL;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  bool sync = false;
  std::vector<BYTE> data;
  bool hasPrefix = false;  // the allocator gives at least 8 prefix bytes
  std::array<BYTE, 8> prefix{};
  // The media type attached to the sample, if any.
  bool hasType = false;
  GUID majortype{};
  GUID subtype{};
  GUID formattype{};
  BOOL fixedSize = FALSE;
  ULONG sampleSize = 0;
  std::vector<BYTE> format;
};

class CRecordingSink : public CBaseFilter {
 public:
  // A new sink with one reference (the caller's).
  static CRecordingSink* Create();

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  IPin* InputPin();

  size_t Count();
  std::vector<ReceivedSample> Samples();
  int EndOfStreamCount();
  // Wait (generously) until at least n samples / end-of-stream calls arrived.
  bool WaitForCount(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20));
  bool WaitForEndOfStream(int n, std::chrono::milliseconds limit = std::chrono::seconds(20));

  // The allocator the input pin proposes to the next connection (before it connects).
  void OfferAllocator(IMemAllocator* allocator);
  // Keeps every received sample until ReleaseHeld.
  void SetHold(bool hold);
  void ReleaseHeld();
  // Wait until every buffer of the connection's allocator is free (a
  // released sample's last reference may still be the upstream delivery
  // thread's): taken all at once without waiting, then given back.
  bool WaitForAllBuffersFree(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Receive answers hr (without recording) while hr is not S_OK; S_FALSE is
  // what a flushing receiver answers.
  void SetReceiveResult(HRESULT hr);
  // Samples refused so far.
  size_t RefusedCount();
  // While closed, Receive waits (holding up the upstream delivery thread).
  void SetGate(bool open);
  // Samples received when the first end of stream arrived (-1: none yet).
  long CountAtEndOfStream();
  // The allocator properties of the connection.
  ALLOCATOR_PROPERTIES Allocator();
  // The connection's media type.
  CMediaType ConnectionType();

 private:
  class CInput;
  friend class CInput;
  CRecordingSink();
  ~CRecordingSink() override;

  HRESULT OnReceive(IMediaSample* sample, IMemAllocator* allocator);
  void OnEndOfStream();

  CCritSec m_lock;
  CInput* m_pin = nullptr;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<ReceivedSample> m_samples;
  std::vector<IMediaSample*> m_held;
  int m_endOfStream = 0;
  bool m_hold = false;
  HRESULT m_receiveResult = S_OK;
  size_t m_refused = 0;
  bool m_gateOpen = true;
  long m_countAtEndOfStream = -1;
};
