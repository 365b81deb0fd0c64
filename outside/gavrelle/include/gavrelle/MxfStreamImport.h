// CMxfStreamImport: the stream import of the outside MXF library, which reads
// a stream and describes the clip in an XML DOM document.
//
// This stand-in reads no MXF: the "stream" it opens is a clip XML file, which
// ToTelvarXml loads as the clip document. It binds the selection prefix "ns"
// to the namespace of the document element, so that imports built on it can
// select "//ns:Movie" and the like in any clip document. The stream's start
// offset is what SetStartOffset gave (0 until then).
#pragma once

#include <cstdint>

#include "ostrakon/MxfFile.h"
#include "win/comptr.h"
#include "win/msxml.h"

class CMxfStreamImport : public CMxfFile {
 public:
  CMxfStreamImport();
  ~CMxfStreamImport() override;

  // Builds the clip document from the open file: S_OK; E_UNEXPECTED when no
  // file is open; the load's failure code (or E_FAIL) when the file is not
  // well-formed XML; a failure of creating the document.
  virtual HRESULT ToTelvarXml();
  // The clip document (a new reference), or S_FALSE and NULL before ToTelvarXml.
  virtual HRESULT GetXmlDocument(IXMLDOMDocument2** document);
  // The clip document as XML text, or S_FALSE and NULL before ToTelvarXml.
  virtual HRESULT GetXmlString(BSTR* xml);

  void SetStartOffset(int64_t offset) { m_startOffset = offset; }
  int64_t GetStartOffset() const { return m_startOffset; }

 protected:
  CComPtr<IXMLDOMDocument2> m_pXmlDoc;  // the clip document
  int64_t m_startOffset = 0;            // the stream start offset; 0: no correction
};
