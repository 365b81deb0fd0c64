// The MXF file stand-in: only the file a stream is read from.
#include "ostrakon/MxfFile.h"

CMxfFile::CMxfFile() = default;

CMxfFile::~CMxfFile() = default;

HRESULT CMxfFile::Open(const wchar_t* path) {
  if (!path || !*path) return E_INVALIDARG;
  m_fileName = path;
  return S_OK;
}

void CMxfFile::Close() { m_fileName.clear(); }
