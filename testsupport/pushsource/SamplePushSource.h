// CSamplePushSource: a test source filter with one output pin "Out" that offers
// one given media type and delivers samples on the caller's thread. Each Push
// hands one sample straight to the downstream pin with the times, media times
// and prefix bytes the test chooses, and returns what Receive answered.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "win/dshow/streams.h"

namespace vlxtest {

struct PushPinFormat {
  CMediaType type;
  LONG buffers = 4;
  LONG bufferSize = 65536;
  LONG prefix = 0;
};

class CSamplePushSource : public CBaseFilter {
 public:
  // A new source with one reference (the caller's).
  static CSamplePushSource* Create(const PushPinFormat& format);

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  IPin* OutputPin();
  // The allocator properties granted at connection.
  ALLOCATOR_PROPERTIES Granted();

  struct Sample {
    std::vector<BYTE> data;
    std::optional<std::pair<REFERENCE_TIME, REFERENCE_TIME>> time;
    std::optional<std::pair<LONGLONG, LONGLONG>> mediaTime;
    std::optional<std::vector<BYTE>> prefix;  // written in front of the data (at most the granted prefix)
    std::optional<DWORD> typeSpecificFlags;   // AM_SAMPLE2_PROPERTIES (e.g. the picture type of a video frame)
  };
  // Delivers one sample (waiting for a buffer); the downstream Receive's result.
  HRESULT Push(const Sample& sample);
  HRESULT PushEndOfStream();

 private:
  class COutput;
  explicit CSamplePushSource(const PushPinFormat& format);
  ~CSamplePushSource() override;

  CCritSec m_lock;
  PushPinFormat m_format;
  COutput* m_pin = nullptr;
  ALLOCATOR_PROPERTIES m_granted{};
};

}  // namespace vlxtest
