// CTimecodeSource: the timecode source of the proxy file graph (outside the
// system; a small stand-in). Its one pin "Timecode" delivers, per frame
// request, one 8-byte SmpteTimecode sample: the frame's timecode from the
// framework's request, or, when the request has none (all-ones), counted from
// 00:00:00:00 by the frame number (drop-frame at 29.97); the frame number is
// the media time. Each request is delivered and completed before WriteFrame
// returns.
#pragma once

#include <mutex>

#include "vlx/ITimecodeSourceConfig.h"
#include "vlx/IVlxFrameInjector.h"
#include "vlx/SmpteTimecode.h"
#include "win/dshow/streams.h"

class CTimecodeSource : public CBaseFilter, public IVlxFrameInjector, public ITimecodeSourceConfig {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;

  // IVlxFrameInjector
  STDMETHODIMP CreateElementaryStream(const EsInfo* info, int esIndex, IPin** pin, AM_MEDIA_TYPE** type) override;
  STDMETHODIMP WriteFrame(FrameRequest* request) override;
  STDMETHODIMP CloseElementaryStream(int type, int index) override;

  // ITimecodeSourceConfig
  STDMETHODIMP SetChannelStream(int channel, int stream) override;
  STDMETHODIMP ConfigStandard(BOOL standard60) override;
  STDMETHODIMP Flush() override;

  // The timecode of frame n (0-based) at the standard.
  static SmpteTimecode TimecodeOfFrame(uint64_t frame, bool standard60);
  CMediaType StreamType() const;

 private:
  class COutput;
  CTimecodeSource(IUnknown* outer, HRESULT* phr);
  ~CTimecodeSource() override;

  HRESULT DeliverFrame(uint32_t frame, const SmpteTimecode& recorded);

  CCritSec m_lock;
  std::mutex m_deliveryLock;  // one request at a time; guards the members below
  COutput* m_pin = nullptr;
  bool m_standard60 = true;
  bool m_ended = false;
  int m_channel = 0;
  int m_stream = 0;
};
