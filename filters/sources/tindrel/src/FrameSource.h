// CFrameSource: the compressed video source filter. The proxy file plug-in
// configures it (ITindrel), creates one video stream (IVlxFrameInjector), and
// hands it every frame request; the filter completes each request at once and
// queues only the frame number for the video pin, which finds the encoded frame
// in the proxy frame ring of the channel and stream and delivers it without a
// copy. Scene thumbnails go out on the second pin, "Thumbnail".
#pragma once

#include <vector>

#include "entrypoint/EntryPoint.h"
#include "vlx/ITindrel.h"
#include "vlx/IVlxFrameInjector.h"
#include "win/dshow/streams.h"

class CSourcePin;
class CSourceThumbPin;

class CFrameSource : public CBaseFilter,
                     public IAMFilterMiscFlags,
                     public IVlxFrameInjector,
                     public ITindrel,
                     public IVlxPictureProgress {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);

  CFrameSource(IUnknown* outer, HRESULT* phr);
  ~CFrameSource() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;

  // IAMFilterMiscFlags
  STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_SOURCE; }

  // IVlxFrameInjector
  STDMETHODIMP CreateElementaryStream(const EsInfo* info, int esIndex, IPin** pin, AM_MEDIA_TYPE** type) override;
  STDMETHODIMP WriteFrame(FrameRequest* request) override;
  STDMETHODIMP CloseElementaryStream(int, int) override { return S_OK; }

  // ITindrel
  STDMETHODIMP SetOutputSize(int width, int height) override;
  STDMETHODIMP SetChannelStream(int channel, int stream) override;
  STDMETHODIMP Flush() override;
  STDMETHODIMP GetThumbnailPin(IPin** pin) override;

  // IVlxPictureProgress: the first video pin's.
  STDMETHODIMP GetPictureProgress(ULONG* through, ULONG* givenUp, ULONG* asked) override;

  // Ring access for the pins.
  HRESULT MapSharedMemory();
  // The view base and the mapped size.
  HRESULT GetSharedMemoryAddr(BYTE** base, size_t* size);
  HRESULT GetOutputInfo(int* width, int* height, double* frameRate);

  CSourceThumbPin* ThumbPin();
  int Channel() const { return m_channel; }
  int Stream() const { return m_stream; }

 private:
  void UnmapSharedMemory();
  // Stores hr through the request and calls its callback.
  void CALLBACKVlx(FrameRequest* request, HRESULT hr);

  CCritSec m_lock;
  int m_channel = 0;
  int m_stream = 0;
  int m_width = 0;
  int m_height = 0;
  double m_frameRate = 0;
  unsigned int m_frameCounter = 0;
  bool m_firstRequest = true;
  unsigned int m_baseFrame = 0;
  HANDLE m_mapping = nullptr;
  BYTE* m_view = nullptr;
  size_t m_viewSize = 0;
  std::vector<CSourcePin*> m_pins;
  CSourceThumbPin* m_thumbPin = nullptr;
};
