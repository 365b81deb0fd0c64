// Media types: CMediaType (an AM_MEDIA_TYPE that owns its format block) and the
// functions that create, copy and free AM_MEDIA_TYPE structures. Format blocks
// and media types handed between objects are task memory (CoTaskMemAlloc), so
// whoever receives one frees it with FreeMediaType / DeleteMediaType.
#pragma once

#include "win/dshow/interfaces.h"

// A new AM_MEDIA_TYPE (task memory) copied from source; NULL when out of memory.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source);
// Frees the format block and the structure of a type from CreateMediaType.
void DeleteMediaType(AM_MEDIA_TYPE* type);
// Frees the format block and releases pUnk; the structure itself stays.
void FreeMediaType(AM_MEDIA_TYPE& type);
// Deep copy into target (whose previous contents are not freed). A source that
// claims a format size without a block is copied without one.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);

class CMediaType : public AM_MEDIA_TYPE {
 public:
  // All GUIDs null, fixed-size samples of size 1, no format block.
  CMediaType();
  explicit CMediaType(const GUID* majortype);
  CMediaType(const AM_MEDIA_TYPE& source, HRESULT* phr = nullptr);
  CMediaType(const CMediaType& source, HRESULT* phr = nullptr);
  ~CMediaType();

  CMediaType& operator=(const CMediaType& source);
  CMediaType& operator=(const AM_MEDIA_TYPE& source);
  // Equal major type, subtype, format type and format bytes.
  bool operator==(const CMediaType& other) const;
  bool operator!=(const CMediaType& other) const { return !(*this == other); }

  HRESULT Set(const CMediaType& source);
  HRESULT Set(const AM_MEDIA_TYPE& source);

  // A major type is set.
  BOOL IsValid() const;

  const GUID* Type() const { return &majortype; }
  void SetType(const GUID* type) { majortype = *type; }
  const GUID* Subtype() const { return &subtype; }
  void SetSubtype(const GUID* type) { subtype = *type; }
  const GUID* FormatType() const { return &formattype; }
  void SetFormatType(const GUID* type) { formattype = *type; }

  BOOL IsFixedSize() const { return bFixedSizeSamples; }
  BOOL IsTemporalCompressed() const { return bTemporalCompression; }
  ULONG GetSampleSize() const { return bFixedSizeSamples ? lSampleSize : 0; }
  // A size of 0 means variable-size samples.
  void SetSampleSize(ULONG size);
  void SetVariableSize();
  void SetTemporalCompression(BOOL compressed) { bTemporalCompression = compressed; }

  BYTE* Format() const { return pbFormat; }
  ULONG FormatLength() const { return cbFormat; }
  // Copies length bytes as the new format block; FALSE when out of memory.
  BOOL SetFormat(const BYTE* format, ULONG length);
  // Drops the format block.
  void ResetFormatBuffer();
  // A zero-filled block of length bytes in place of the current one (the
  // current block is kept when it has that size already); NULL when out of memory.
  BYTE* AllocFormatBuffer(ULONG length);
  // Resizes the block keeping its leading bytes (new bytes are zero).
  BYTE* ReallocFormatBuffer(ULONG length);

  // Back to the state of a new CMediaType (the format block is freed).
  void InitMediaType();

  // Null GUIDs (and an absent format block) of partial match anything.
  BOOL MatchesPartial(const CMediaType* partial) const;
  // The major type or the format type is left open.
  BOOL IsPartiallySpecified() const;
};
