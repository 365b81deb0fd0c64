// CCaptureSink: a renderer for the encoder's tests and benchmark. It accepts
// any type and records every sample it receives (data, the 8 prefix bytes,
// type-specific flags, times, an attached media type), or only counts them.
// It can offer an allocator of its own that grants less than asked, and
// insist on it.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "win/dshow/streams.h"

namespace vexmoratest {

struct CapturedSample {
  std::vector<BYTE> data;
  bool hasPrefix = false;
  std::array<BYTE, 8> prefix{};
  DWORD typeFlags = 0;
  HRESULT timeResult = E_FAIL;
  REFERENCE_TIME start = 0, stop = 0;
  HRESULT mediaResult = E_FAIL;
  LONGLONG mediaStart = 0, mediaStop = 0;
  bool sync = false;
  bool hasType = false;
  CMediaType type;  // the type carried by the sample
};

class CCaptureSink : public CBaseFilter {
 public:
  // A new sink with one reference (the caller's).
  static CCaptureSink* Create();

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  IPin* InputPin();

  // false: samples are only counted (the benchmark's null sink).
  void SetRecord(bool record);
  // Offers an allocator of the sink's own that grants at most these values;
  // with insist, the upstream pin may use no other.
  void OfferAllocator(LONG maxBuffers, LONG maxSize, LONG maxPrefix, bool insist);

  size_t Count();
  // Waits until n samples have arrived in all; false when the limit passed first.
  bool WaitForCount(size_t n, std::chrono::milliseconds limit);
  std::vector<CapturedSample> Samples();
  void Clear();
  CMediaType ConnectionType();
  // Properties of the allocator upstream settled on.
  ALLOCATOR_PROPERTIES Allocator();

 private:
  class CInput;
  friend class CInput;
  CCaptureSink();
  ~CCaptureSink() override;

  CCritSec m_lock;
  CInput* m_pin = nullptr;
  std::mutex m_mutex;
  std::vector<CapturedSample> m_samples;
  size_t m_count = 0;
  size_t m_awaited = 0;  // the count a waiter waits for; 0 when none waits
  std::condition_variable m_arrived;
  bool m_record = true;
};

}  // namespace vexmoratest
