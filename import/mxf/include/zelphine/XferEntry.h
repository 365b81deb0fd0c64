// CXferEntry: the entry-point record of the MXF import, category 2. It is the
// one record of the system that is thrown as an object (caught by the
// handler for anything else).
#pragma once

#include "entrypoint/EntryPoint.h"

class CXferEntry : public CEntryPoint {
 public:
  static constexpr int kCategory = 2;

  template <typename... Args>
  explicit CXferEntry(const wchar_t* format, const Args&... args) : CEntryPoint(format, args...) {
    category_ = kCategory;
  }
  CXferEntry(const CXferEntry& other) = default;
  CXferEntry& operator=(const CXferEntry& other) = default;

  // Assigning an HRESULT sets the error code only (the chain id stays); a
  // failure logs the entry point and throws the code as a plain LONG.
  CXferEntry& operator=(HRESULT hr);
};
