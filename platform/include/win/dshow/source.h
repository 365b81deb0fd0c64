// CSource: a filter with output pins only, kept in an array that the filter
// owns. The pins are CBaseOutputPin objects that the filter adds with AddPin
// (the array's pins are deleted with the filter); a filter may instead answer
// GetPinCount / GetPin from pins of its own.
#pragma once

#include "win/dshow/filter.h"

class CSource : public CBaseFilter {
 public:
  CSource(const wchar_t* pName, IUnknown* lpunk, CLSID clsid, HRESULT* phr);
  CSource(const wchar_t* pName, IUnknown* lpunk, CLSID clsid);
  ~CSource() override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;

  // The filter's lock (also the one handed to CBaseFilter).
  CCritSec* pStateLock() { return &m_cStateLock; }

  // Appends a pin to the array (the filter then owns it).
  HRESULT AddPin(CBaseOutputPin* pPin);
  // Takes a pin out of the array without deleting it; S_FALSE when absent.
  HRESULT RemovePin(CBaseOutputPin* pPin);
  // Index of the pin in the array, or -1.
  int FindPinNumber(IPin* iPin);

 protected:
  int m_iPins = 0;
  CBaseOutputPin** m_paStreams = nullptr;
  CCritSec m_cStateLock;
};
