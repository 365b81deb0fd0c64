// CMxfFile: the MXF file of the outside MXF library. This stand-in keeps only
// what the stream imports built on it use: the file a stream is read from.
#pragma once

#include <string>

#include "win/types.h"

class CMxfFile {
 public:
  CMxfFile();
  virtual ~CMxfFile();
  CMxfFile(const CMxfFile&) = delete;
  CMxfFile& operator=(const CMxfFile&) = delete;

  // Names the file to read; E_INVALIDARG for a NULL or empty path. Nothing is
  // read until an import asks for it.
  virtual HRESULT Open(const wchar_t* path);
  virtual void Close();
  // The open file's path, empty when none is open.
  const std::wstring& GetFileName() const { return m_fileName; }

 protected:
  std::wstring m_fileName;
};
