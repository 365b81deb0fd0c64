// CEsFileSink: a renderer with one input pin that writes what it receives to
// a file a standard player reads: an MPEG-4 part 2 elementary stream (the
// decoder configuration from the connection's format, then every picture) or
// AAC in ADTS frames built from the AudioSpecificConfig of the format. It
// stands in for the streaming sink of the live road.
#pragma once

#include <condition_variable>
#include <mutex>

#include "win/dshow/streams.h"

class CEsFileSink : public CBaseFilter {
 public:
  // A new sink with one reference (the caller's), writing to the open file
  // `fd` (the caller's: the sink never closes it).
  static CEsFileSink* Create(int fd);

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  IPin* InputPin();

  // Samples written so far and their payload bytes.
  long Samples();
  long long Bytes();
  // Waits until at least n samples or the end of the stream arrived; false on time-out.
  bool WaitForSamples(long n, DWORD timeoutMs);
  // The first failure met while writing (S_OK while none).
  HRESULT WriteResult();

 private:
  class CInput;
  explicit CEsFileSink(int fd);
  ~CEsFileSink() override;

  HRESULT OnConnect(const CMediaType& mt);
  HRESULT OnReceive(IMediaSample* sample);
  void OnEndOfStream();
  HRESULT Write(const void* data, size_t n);

  CCritSec m_lock;
  CInput* m_pin = nullptr;
  int m_fd = -1;
  bool m_connected = false;
  bool m_adts = false;
  BYTE m_asc[2] = {};
  std::mutex m_mutex;
  std::condition_variable m_changed;
  long m_samples = 0;
  long long m_bytes = 0;
  bool m_ended = false;
  HRESULT m_result = S_OK;
};
