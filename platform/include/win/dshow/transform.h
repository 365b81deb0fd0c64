// CTransformFilter: one input, one output, one output sample per input sample.
// A derived filter answers CheckInputType, CheckTransform, GetMediaType,
// DecideBufferSize and Transform; the base class negotiates, gets the output
// sample, copies the input sample's properties onto it (InitializeOutputSample),
// calls Transform on the upstream thread and delivers the result when Transform
// returns S_OK (S_FALSE drops the sample quietly, a failure is returned upstream).
#pragma once

#include "win/dshow/filter.h"

class CTransformFilter;

class CTransformInputPin : public CBaseInputPin {
 public:
  CTransformInputPin(const wchar_t* pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr, LPCWSTR pName);

  // "In".
  STDMETHODIMP QueryId(LPWSTR* Id) override;
  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  // The filter's CheckInputType, and CheckTransform against a connected output.
  HRESULT CheckMediaType(const CMediaType* mtIn) override;
  HRESULT SetMediaType(const CMediaType* mt) override;

  // Under the filter's receive lock: the base checks, then the filter's Receive.
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  CMediaType& CurrentMediaType() { return m_mt; }

 protected:
  CTransformFilter* m_pTransformFilter;
};

class CTransformOutputPin : public CBaseOutputPin {
 public:
  CTransformOutputPin(const wchar_t* pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr, LPCWSTR pName);

  // "Out".
  STDMETHODIMP QueryId(LPWSTR* Id) override;
  // E_UNEXPECTED until the input is connected.
  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
  // The filter's CheckTransform from the input's type (E_INVALIDARG without an input).
  HRESULT CheckMediaType(const CMediaType* mtOut) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  // The filter's GetMediaType once the input is connected.
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  // Quality messages go to the filter (AlterQuality), else upstream.
  STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;

  CMediaType& CurrentMediaType() { return m_mt; }

 protected:
  CTransformFilter* m_pTransformFilter;
};

class CTransformFilter : public CBaseFilter {
 public:
  CTransformFilter(const wchar_t* pName, IUnknown* pUnk, REFCLSID clsid);
  ~CTransformFilter() override;

  // Two pins, created on first use: "XForm In" (id "In") and "XForm Out" (id "Out").
  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;

  // Stop: the input stops accepting samples first, then, with the receive lock
  // held (no Receive in progress), the output is deactivated and StopStreaming runs.
  STDMETHODIMP Stop() override;
  // Pause: with both pins connected, StartStreaming runs when leaving stopped;
  // with no connected input, end of stream is sent downstream once.
  STDMETHODIMP Pause() override;

  // ---- What a derived filter answers ----
  virtual HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut);
  virtual HRESULT CheckInputType(const CMediaType* mtIn) = 0;
  virtual HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) = 0;
  virtual HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) = 0;
  virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) = 0;

  // ---- Optional hooks ----
  virtual HRESULT StartStreaming();
  virtual HRESULT StopStreaming();
  // S_FALSE: the message goes upstream.
  virtual HRESULT AlterQuality(Quality q);
  virtual HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt);
  virtual HRESULT CheckConnect(PIN_DIRECTION dir, IPin* pPin);
  virtual HRESULT BreakConnect(PIN_DIRECTION dir);
  virtual HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* pReceivePin);

  // The per-sample path: an output sample, Transform, delivery.
  virtual HRESULT Receive(IMediaSample* pSample);
  // Gets an output sample from the output allocator and copies the input
  // sample's times, media times, sync point, discontinuity (also after a
  // skipped sample), preroll and type-specific flags onto it.
  virtual HRESULT InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample);

  // Passed downstream through the output pin.
  virtual HRESULT EndOfStream();
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();
  virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

  CTransformInputPin* InputPin() { return m_pInput; }
  CTransformOutputPin* OutputPin() { return m_pOutput; }

 protected:
  friend class CTransformInputPin;
  friend class CTransformOutputPin;

  bool m_bEOSDelivered = false;
  bool m_bSampleSkipped = false;
  bool m_bQualityChanged = false;
  CCritSec m_csFilter;   // state changes and connections
  CCritSec m_csReceive;  // the streaming path
  CTransformInputPin* m_pInput = nullptr;
  CTransformOutputPin* m_pOutput = nullptr;
};
