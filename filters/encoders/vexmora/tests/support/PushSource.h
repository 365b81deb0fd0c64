// CPushSource: a video source for the encoder's tests and benchmark that
// delivers on the caller's thread. Push hands one sample straight to the
// downstream pin and returns what its Receive answered, so a test sees the
// encoder's result for every frame.
#pragma once

#include <vector>

#include "vlx/SmpteTimecode.h"
#include "win/dshow/streams.h"

namespace vexmoratest {

struct PushFormat {
  GUID subtype = MEDIASUBTYPE_UYVY;
  int width = 512;
  int height = 288;
  DWORD controlFlags = AMCONTROL_USED | AMCONTROL_PAD_TO_16x9;
  DWORD aspectX = 16;
  DWORD aspectY = 9;
  REFERENCE_TIME avgTimePerFrame = 333667;
  // Buffers asked of the downstream allocator; 0 size: width x height x 2.
  LONG buffers = 4;
  LONG bufferSize = 0;
  LONG prefix = 8;
};

// The type a PushFormat stands for (video, the subtype, VideoInfo2).
CMediaType MakeInputType(const PushFormat& format);

class CPushSource : public CBaseFilter {
 public:
  // A new source with one reference (the caller's).
  static CPushSource* Create(const PushFormat& format);

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  IPin* OutputPin();

  // The granted allocator properties of the connection.
  ALLOCATOR_PROPERTIES Granted();

  struct Frame {
    const BYTE* data = nullptr;
    LONG length = 0;                          // 0: an empty sample
    const SmpteTimecode* timecode = nullptr;  // written into the prefix when there is one
    bool sync = false;
    LONGLONG index = 0;                     // media times (index, index + 1)
    const AM_MEDIA_TYPE* attach = nullptr;  // a type carried by the sample
  };
  // Delivers one sample on this thread; the downstream Receive's result, or
  // the failure of getting a buffer.
  HRESULT Push(const Frame& frame);

 private:
  class COutput;
  friend class COutput;
  explicit CPushSource(const PushFormat& format);
  ~CPushSource() override;

  CCritSec m_lock;
  PushFormat m_format;
  COutput* m_pin = nullptr;
  ALLOCATOR_PROPERTIES m_granted{};
};

}  // namespace vexmoratest
