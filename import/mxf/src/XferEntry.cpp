#include "zelphine/XferEntry.h"

CXferEntry& CXferEntry::operator=(HRESULT hr) {
  SetError(hr);
  if (FAILED(hr)) {
    LogEntryPoint();
    throw static_cast<LONG>(hr);
  }
  return *this;
}
