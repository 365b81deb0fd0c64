// Test filters on the DirectShow base classes: a source with a delivery
// thread, a transform that copies data and prefix, and a sink that records
// what it receives. Built into the test filter library (created by class id)
// and compiled into in-process tests.
#pragma once

#include "win/dshow/streams.h"

// {6A3C1E10-5B2D-4C7E-9A11-3F0D2B7C4E01} and following.
inline constexpr CLSID CLSID_VlxTestSource = {0x6A3C1E10, 0x5B2D, 0x4C7E, {0x9A, 0x11, 0x3F, 0x0D, 0x2B, 0x7C, 0x4E, 0x01}};
inline constexpr CLSID CLSID_VlxTestTransform = {0x6A3C1E10, 0x5B2D, 0x4C7E, {0x9A, 0x11, 0x3F, 0x0D, 0x2B, 0x7C, 0x4E, 0x02}};
inline constexpr CLSID CLSID_VlxTestSink = {0x6A3C1E10, 0x5B2D, 0x4C7E, {0x9A, 0x11, 0x3F, 0x0D, 0x2B, 0x7C, 0x4E, 0x03}};
inline constexpr IID IID_ITestSource = {0x6A3C1E10, 0x5B2D, 0x4C7E, {0x9A, 0x11, 0x3F, 0x0D, 0x2B, 0x7C, 0x4E, 0x11}};
inline constexpr IID IID_ITestTransform = {0x6A3C1E10, 0x5B2D, 0x4C7E, {0x9A, 0x11, 0x3F, 0x0D, 0x2B, 0x7C, 0x4E, 0x12}};
inline constexpr IID IID_ITestSink = {0x6A3C1E10, 0x5B2D, 0x4C7E, {0x9A, 0x11, 0x3F, 0x0D, 0x2B, 0x7C, 0x4E, 0x13}};

inline constexpr GUID MEDIASUBTYPE_VlxTest = MediaSubtypeFromFourCC(MAKEFOURCC('V', 'T', 'S', 'T'));

// What the source puts on sample i of a run (the sink's records are compared with it).
namespace testpattern {
constexpr REFERENCE_TIME kDuration = 1000;
inline BYTE DataByte(LONG sample, LONG offset) { return static_cast<BYTE>((sample * 7 + offset) & 0xFF); }
inline bool Sync(LONG sample) { return sample % 2 == 0; }
inline bool Preroll(LONG sample) { return sample == 0; }
inline bool Discontinuity(LONG sample) { return sample == 1; }
inline DWORD TypeFlags(LONG sample) { return 0x10u * static_cast<DWORD>(sample % 3); }
inline LONG Length(LONG sample, LONG cbBuffer) { return 1 + (sample * 13) % cbBuffer; }
// The 8 prefix bytes: the sample number (little-endian) and 4 marker bytes.
inline void Prefix(LONG sample, BYTE out[8]) {
  for (int k = 0; k < 4; ++k) out[k] = static_cast<BYTE>(static_cast<uint32_t>(sample) >> (8 * k));
  for (int k = 4; k < 8; ++k) out[k] = 0xA5;
}
}  // namespace testpattern

struct TestSampleRecord {
  LONGLONG mediaStart;
  LONGLONG mediaStop;
  HRESULT mediaResult;
  REFERENCE_TIME tStart;
  REFERENCE_TIME tStop;
  HRESULT timeResult;
  BOOL sync;
  BOOL preroll;
  BOOL discontinuity;
  DWORD typeFlags;
  LONG length;
  BOOL dataMatches;  // the bytes follow the source's pattern for mediaStart
  BYTE prefix[8];    // the 8 bytes in front of the data (zero without a prefix)
};

struct ITestSource : IUnknown {
  // Samples per run and the buffers asked for (alignment from the peer).
  STDMETHOD(Configure)(LONG samples, LONG cBuffers, LONG cbBuffer, LONG cbPrefix) PURE;
  // Samples delivered by the last run, the last delivery result, whether the
  // run ended with end of stream.
  STDMETHOD(GetProgress)(LONG* delivered, HRESULT* lastResult, BOOL* endOfStream) PURE;
  // The properties the allocator granted at connection.
  STDMETHOD(GetGranted)(ALLOCATOR_PROPERTIES* props) PURE;
  // Blocks until the current run's thread has ended (or ms passed): S_OK, or E_ABORT.
  STDMETHOD(WaitForRunEnd)(DWORD ms) PURE;

 protected:
  ~ITestSource() = default;
};

struct ITestTransform : IUnknown {
  STDMETHOD(ConfigureOutput)(LONG cBuffers, LONG cbBuffer, LONG cbPrefix) PURE;
  // Transform answers S_FALSE for every n-th input (0: never).
  STDMETHOD(SkipEvery)(LONG n) PURE;
  STDMETHOD(GetCounts)(LONG* started, LONG* stopped, LONG* transformed) PURE;

 protected:
  ~ITestTransform() = default;
};

struct ITestSink : IUnknown {
  STDMETHOD_(LONG, ReceivedCount)() PURE;
  STDMETHOD(GetRecord)(LONG index, TestSampleRecord* record) PURE;
  STDMETHOD_(LONG, EndOfStreamCount)() PURE;
  STDMETHOD(Clear)() PURE;
  // What the input pin answers in GetAllocatorRequirements (NULL: E_NOTIMPL).
  STDMETHOD(SetRequirements)(const ALLOCATOR_PROPERTIES* props) PURE;
  // The allocator the upstream pin notified, and its read-only flag.
  STDMETHOD(GetNotifiedAllocator)(IMemAllocator** allocator, BOOL* readOnly) PURE;
  // Raises a graph event through CBaseFilter::NotifyEvent.
  STDMETHOD(RaiseEvent)(LONG code, LONG_PTR param1, LONG_PTR param2) PURE;
  // Sends EC_COMPLETE at end of stream (default TRUE).
  STDMETHOD(SetSignalCompletion)(BOOL signal) PURE;
  // Holds every received sample until released (to keep buffers out).
  STDMETHOD(SetHoldSamples)(BOOL hold) PURE;
  STDMETHOD(ReleaseHeldSamples)() PURE;

 protected:
  ~ITestSink() = default;
};

// Creation functions (for g_Templates and for in-process tests).
CUnknown* CreateTestSource(IUnknown* outer, HRESULT* phr);
CUnknown* CreateTestTransform(IUnknown* outer, HRESULT* phr);
CUnknown* CreateTestSink(IUnknown* outer, HRESULT* phr);

// Filter set-up data of the three filters.
extern const AMOVIESETUP_FILTER sudTestSource;
extern const AMOVIESETUP_FILTER sudTestTransform;
extern const AMOVIESETUP_FILTER sudTestSink;
