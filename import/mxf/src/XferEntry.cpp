// A failure assigned to the import's entry-point record is logged once and
// thrown as a plain LONG.
#include "zelphine/XferEntry.h"

CXferEntry& CXferEntry::operator=(HRESULT hr) {
  SetError(hr);
  if (FAILED(hr)) {
    LogEntryPoint();
    throw static_cast<LONG>(hr);
  }
  return *this;
}
