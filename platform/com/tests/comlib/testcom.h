// Interfaces and class ids of the COM test libraries, shared by the libraries
// and the tests that load them.
#pragma once

#include "win/comobj.h"

// {6B1F0D62-3C4A-4E0B-9A51-0F7C2D9E1A01}
constexpr IID IID_ITestCounter = {0x6B1F0D62, 0x3C4A, 0x4E0B, {0x9A, 0x51, 0x0F, 0x7C, 0x2D, 0x9E, 0x1A, 0x01}};
// A counter object: the simplest thing that shows an object works and keeps state.
struct ITestCounter : IUnknown {
  STDMETHOD(Increment)(LONG by) PURE;
  STDMETHOD(Get)(LONG* value) PURE;

 protected:
  ~ITestCounter() = default;
};

// The counter class, aggregatable, with filter set-up data.
// {6B1F0D62-3C4A-4E0B-9A51-0F7C2D9E1A02}
constexpr CLSID CLSID_TestCounter = {0x6B1F0D62, 0x3C4A, 0x4E0B, {0x9A, 0x51, 0x0F, 0x7C, 0x2D, 0x9E, 0x1A, 0x02}};
// A class whose creation function reports E_ACCESSDENIED after constructing the object.
// {6B1F0D62-3C4A-4E0B-9A51-0F7C2D9E1A03}
constexpr CLSID CLSID_TestFailing = {0x6B1F0D62, 0x3C4A, 0x4E0B, {0x9A, 0x51, 0x0F, 0x7C, 0x2D, 0x9E, 0x1A, 0x03}};
// A template with a name but no creation function (registered, not creatable).
// {6B1F0D62-3C4A-4E0B-9A51-0F7C2D9E1A04}
constexpr CLSID CLSID_TestNoCreate = {0x6B1F0D62, 0x3C4A, 0x4E0B, {0x9A, 0x51, 0x0F, 0x7C, 0x2D, 0x9E, 0x1A, 0x04}};

// Media types named in the counter's set-up data.
// {6B1F0D62-3C4A-4E0B-9A51-0F7C2D9E1A10}
constexpr GUID TESTTYPE_Major = {0x6B1F0D62, 0x3C4A, 0x4E0B, {0x9A, 0x51, 0x0F, 0x7C, 0x2D, 0x9E, 0x1A, 0x10}};
// {6B1F0D62-3C4A-4E0B-9A51-0F7C2D9E1A11}
constexpr GUID TESTTYPE_Minor = {0x6B1F0D62, 0x3C4A, 0x4E0B, {0x9A, 0x51, 0x0F, 0x7C, 0x2D, 0x9E, 0x1A, 0x11}};

constexpr const wchar_t* kTestCounterName = L"Test Counter Filter";
