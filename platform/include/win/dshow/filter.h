// Filter and pin base classes: CBaseFilter, CBasePin, CBaseInputPin,
// CBaseOutputPin and the pin and media-type enumerators.
//
// A filter derives from CBaseFilter, owns its pins (created and deleted by the
// filter) and answers GetPinCount / GetPin. Pins share the filter's reference
// count: a reference to a pin keeps its filter alive.
#pragma once

#include "win/comobj.h"
#include "win/dshow/allocator.h"
#include "win/dshow/events.h"
#include "win/dshow/mtype.h"
#include "win/dshow/sync.h"

class CBasePin;

// A task-memory copy of a wide string (for QueryId, GetCurFile and the like).
HRESULT AMGetWideString(LPCWSTR source, LPWSTR* pDest);

class CBaseFilter : public CUnknown, public IBaseFilter {
 public:
  // pLock: the filter's lock (held during state changes and connections).
  CBaseFilter(const wchar_t* pName, IUnknown* pUnk, CCritSec* pLock, REFCLSID clsid);
  CBaseFilter(const wchar_t* pName, IUnknown* pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr);
  ~CBaseFilter() override;

  DECLARE_IUNKNOWN
  // IBaseFilter, IMediaFilter, IPersist.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IPersist
  STDMETHODIMP GetClassID(CLSID* pClsID) override;

  // IMediaFilter. Pause from stopped activates every connected pin (output pins
  // commit their allocators) and fails at the first pin that fails; Stop
  // deactivates every connected pin and returns the first failure; Run pauses
  // first when stopped and then runs every connected pin.
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE* State) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;

  // IBaseFilter
  STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
  // The pin whose QueryId equals Id; VFW_E_NOT_FOUND otherwise.
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override;
  // Keeps the graph without a reference, and its IMediaEventSink likewise.
  STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;

  // The pins, index 0 .. GetPinCount() - 1; NULL outside.
  virtual int GetPinCount() = 0;
  virtual CBasePin* GetPin(int n) = 0;
  // Changes whenever the set of pins changes (pin enumerators resynchronise on it).
  virtual LONG GetPinVersion();
  void IncrementPinVersion();

  // Raises a graph event through the graph's IMediaEventSink. E_NOTIMPL when
  // the filter is in no graph. For EC_COMPLETE the second parameter becomes
  // this filter's IBaseFilter pointer.
  HRESULT NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);
  // Asks the graph to reconnect a pin of this filter.
  HRESULT ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* pmt);

  // Current stream time: the clock's time minus the start time of Run.
  // VFW_E_NO_CLOCK without a clock.
  HRESULT StreamTime(REFERENCE_TIME& rtStream);
  BOOL IsActive();
  BOOL IsStopped();
  IFilterGraph* GetFilterGraph() { return m_pGraph; }
  FILTER_STATE GetFilterState() { return m_State; }

 protected:
  FILTER_STATE m_State = State_Stopped;
  IReferenceClock* m_pClock = nullptr;  // holds a reference
  REFERENCE_TIME m_tStart = 0;
  CLSID m_clsid;
  CCritSec* m_pLock;
  WCHAR* m_pName = nullptr;  // the name given by the graph
  IFilterGraph* m_pGraph = nullptr;
  IMediaEventSink* m_pSink = nullptr;
  std::atomic<LONG> m_PinVersion{1};
};

class CBasePin : public CUnknown, public IPin, public IQualityControl {
 public:
  // pObjectName: a literal naming the object; pName: the pin's name (copied).
  CBasePin(const wchar_t* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
           PIN_DIRECTION dir);
  ~CBasePin() override;

  DECLARE_IUNKNOWN
  // IPin, IQualityControl.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // The pin's count is its filter's.
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

  // IPin. Connect agrees a type with the receiving pin: a fully specified pmt
  // is the only candidate; otherwise the receiver's types and then this pin's
  // own (the other way round with m_bTryMyTypesFirst), each matching pmt where
  // given. VFW_E_ALREADY_CONNECTED, VFW_E_NOT_STOPPED, a CheckConnect failure
  // (VFW_E_INVALID_DIRECTION and the like) before any type is tried,
  // VFW_E_NO_ACCEPTABLE_TYPES or the first specific failure of an attempt.
  STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
  // S_FALSE when not connected; VFW_E_NOT_STOPPED while the filter runs.
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin** pPin) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
  // The pin's name (task memory).
  STDMETHODIMP QueryId(LPWSTR* Id) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
  STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  // IQualityControl
  STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;
  STDMETHODIMP SetSink(IQualityControl* piqc) override;

  // Connection hooks for derived pins.
  virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
  virtual HRESULT SetMediaType(const CMediaType* pmt);
  // Checks the peer's direction (VFW_E_INVALID_DIRECTION).
  virtual HRESULT CheckConnect(IPin* pPin);
  virtual HRESULT BreakConnect();
  virtual HRESULT CompleteConnect(IPin* pReceivePin);
  // The pin's own types by position: S_OK, VFW_S_NO_MORE_ITEMS past the end.
  virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);
  virtual LONG GetMediaTypeVersion();
  void IncrementTypeVersion();

  // State hooks called by the filter for connected pins.
  virtual HRESULT Active();
  virtual HRESULT Inactive();
  virtual HRESULT Run(REFERENCE_TIME tStart);

  // Connection steps (normally not overridden).
  virtual HRESULT AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt);
  virtual HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt);
  virtual HRESULT TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum);
  HRESULT DisconnectInternal();

  BOOL IsConnected() { return m_Connected != nullptr ? TRUE : FALSE; }
  BOOL IsStopped() { return m_pFilter->IsStopped(); }
  IPin* GetConnected() { return m_Connected; }
  CMediaType& CurrentMediaType() { return m_mt; }
  REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
  REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
  double CurrentRate() const { return m_dRate; }
  // The pin's name (hides CBaseObject::Name, the object's name).
  LPWSTR Name() { return m_pName; }
  CBaseFilter* Filter() { return m_pFilter; }
  BOOL CanReconnectWhenActive() { return m_bCanReconnectWhenActive ? TRUE : FALSE; }
  void SetReconnectWhenActive(bool can) { m_bCanReconnectWhenActive = can; }

 protected:
  WCHAR* m_pName = nullptr;
  IPin* m_Connected = nullptr;  // holds a reference while connected
  PIN_DIRECTION m_dir;
  CCritSec* m_pLock;
  bool m_bRunTimeError = false;
  bool m_bCanReconnectWhenActive = false;
  bool m_bTryMyTypesFirst = false;
  CBaseFilter* m_pFilter;
  IQualityControl* m_pQSink = nullptr;  // no reference
  std::atomic<LONG> m_TypeVersion{1};
  CMediaType m_mt;  // the connection's type
  REFERENCE_TIME m_tStart = 0;
  REFERENCE_TIME m_tStop = 0x7FFFFFFFFFFFFFFFLL;
  double m_dRate = 1.0;
};

class CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(const wchar_t* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
  ~CBaseInputPin() override;

  DECLARE_IUNKNOWN
  // Adds IMemInputPin.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMemInputPin. GetAllocator creates a CMemAllocator on first use.
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
  // The base checks of every Receive: streaming state (CheckStreaming), the
  // sample's properties (kept in m_SampleProps) and a media type carried by the
  // sample, which must pass CheckMediaType (else the pin ends the stream, raises
  // EC_ERRORABORT and fails with VFW_E_INVALIDMEDIATYPE). Derived pins call it first.
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) override;
  // S_OK when a Receive may block: the filter has no output pin, or a connected
  // output pin's peer may block.
  STDMETHODIMP ReceiveCanBlock() override;

  // IPin flushing: Receive answers S_FALSE between BeginFlush and EndFlush.
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  // IQualityControl: passes the message upstream.
  STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;

  HRESULT BreakConnect() override;
  // Decommits the allocator.
  HRESULT Inactive() override;

  // S_OK while samples may be received; VFW_E_NOT_CONNECTED, VFW_E_WRONG_STATE
  // (stopped), S_FALSE (flushing) or VFW_E_RUNTIME_ERROR otherwise.
  virtual HRESULT CheckStreaming();
  // Sends a quality message to the quality sink, else to the upstream pin.
  HRESULT PassNotify(Quality& q);

  BOOL IsReadOnly() { return m_bReadOnly ? TRUE : FALSE; }
  BOOL IsFlushing() { return m_bFlushing ? TRUE : FALSE; }
  // The properties of the sample being received (valid during Receive).
  AM_SAMPLE2_PROPERTIES* SampleProps() { return &m_SampleProps; }

 protected:
  IMemAllocator* m_pAllocator = nullptr;  // holds a reference
  bool m_bReadOnly = false;
  std::atomic<bool> m_bFlushing{false};
  AM_SAMPLE2_PROPERTIES m_SampleProps{};
};

class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(const wchar_t* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
  ~CBaseOutputPin() override;

  // Needs IMemInputPin on the peer.
  HRESULT CheckConnect(IPin* pPin) override;
  // Releases the allocator and the peer's IMemInputPin.
  HRESULT BreakConnect() override;
  // Decides the allocator (DecideAllocator).
  HRESULT CompleteConnect(IPin* pReceivePin) override;

  // The peer's requirements (GetAllocatorRequirements, alignment at least 1),
  // then the peer's allocator, else our own (InitAllocator): each sized by
  // DecideBufferSize and offered to the peer with NotifyAllocator.
  virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc);
  // Sets the allocator's properties (SetProperties) from the request in pprop.
  virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pprop) = 0;
  // A new CMemAllocator.
  virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);

  // A sample from the negotiated allocator (see IMemAllocator::GetBuffer).
  virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                                    DWORD dwFlags);
  // The peer's Receive; VFW_E_NOT_CONNECTED without a peer.
  virtual HRESULT Deliver(IMediaSample* pSample);
  virtual HRESULT DeliverEndOfStream();
  virtual HRESULT DeliverBeginFlush();
  virtual HRESULT DeliverEndFlush();
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

  // Commit / decommit the allocator (VFW_E_NO_ALLOCATOR without one).
  HRESULT Active() override;
  HRESULT Inactive() override;

  // Flushing and end of stream are input-pin calls: E_UNEXPECTED here.
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

 protected:
  IMemAllocator* m_pAllocator = nullptr;  // holds a reference
  IMemInputPin* m_pInputPin = nullptr;    // the peer's, holds a reference
};

// Enumerates a filter's pins; Next fails with VFW_E_ENUM_OUT_OF_SYNC once the
// filter's pin version changed (Reset resynchronises).
class CEnumPins : public CUnknown, public IEnumPins {
 public:
  CEnumPins(CBaseFilter* pFilter, CEnumPins* pEnumPins = nullptr);
  ~CEnumPins() override;
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
  STDMETHODIMP Skip(ULONG cPins) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumPins** ppEnum) override;

 private:
  CBaseFilter* m_pFilter;  // holds a reference
  int m_Position = 0;
  LONG m_Version;
};

// Enumerates a pin's own types (CBasePin::GetMediaType) as task-memory copies.
class CEnumMediaTypes : public CUnknown, public IEnumMediaTypes {
 public:
  CEnumMediaTypes(CBasePin* pPin, CEnumMediaTypes* pEnumMediaTypes = nullptr);
  ~CEnumMediaTypes() override;
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) override;
  STDMETHODIMP Skip(ULONG cMediaTypes) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumMediaTypes** ppEnum) override;

 private:
  CBasePin* m_pPin;  // holds a reference (the filter's)
  int m_Position = 0;
  LONG m_Version;
};
