// CMxfOmneonStreamImport: the stream import for Omneon MXF files. It lets the
// base import build the clip XML and then corrects the clip's marks, track
// lengths, segment durations and media-out points by the stream's start
// offset, so that they count from the first frame of the stream.
#pragma once

#include <string>
#include <vector>

#include "gavrelle/MxfStreamImport.h"

class CMxfOmneonStreamImport : public CMxfStreamImport {
 public:
  CMxfOmneonStreamImport();
  ~CMxfOmneonStreamImport() override;

  // The base's result after a successful correction (nothing is corrected
  // when the start offset is 0); else the failure, logged:
  // - the base's own failure code;
  // - a failed DOM call or an attribute that is not a 32-bit integer: that
  //   call's code (corrections made before it stay in the document);
  // - a corrected value above the 32-bit range: DISP_E_OVERFLOW, as logged.
  // A value that the offset would take below zero becomes 0 (logged). A
  // missing Movie, Segment or MediaSegment skips its part of the correction
  // (logged); a missing attribute is left missing. Each such message is also
// kept in GetCorrectionNotes().
  HRESULT ToTelvarXml() override;

  // What the last ToTelvarXml logged about the document besides failures: a
  // value corrected to 0, a part skipped. For a caller that shows a person.
  const std::vector<std::wstring>& GetCorrectionNotes() const { return m_notes; }

 private:
  std::vector<std::wstring> m_notes;
};
