// Media types: task-memory AM_MEDIA_TYPE helpers and CMediaType.
#include <cstring>
#include <new>

#include "win/dshow/mtype.h"
#include "win/objbase.h"

namespace {

// Zeroes every field, then marks samples as fixed size with one byte each. Because pbFormat and
// pUnk end up null, a later FreeMediaType on the result does nothing.
void InitEmpty(AM_MEDIA_TYPE& t) {
  std::memset(&t, 0, sizeof(t));
  t.bFixedSizeSamples = TRUE;
  t.lSampleSize = 1;
}

}  // namespace

// Deep-copies source into target. The struct is first copied field by field, then the format block
// is duplicated into fresh task memory and pUnk gets its own reference. Target's previous format
// block and pUnk are overwritten without being released, so callers pass empty storage or free
// target first.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
  if (!target || !source) return E_POINTER;
  if (target == source) return S_OK;
  *target = *source;
  // Cleared before allocating so that target never shares source's buffer. A source with cbFormat
  // 0 or a null pbFormat gives a target with no format block.
  target->pbFormat = nullptr;
  target->cbFormat = 0;
  if (source->cbFormat != 0 && source->pbFormat) {
    target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
    if (!target->pbFormat) {
      // On failure pUnk is cleared so that target holds no pointer it never AddRef'd. The GUIDs
      // and other fields copied from source remain.
      target->pUnk = nullptr;
      return E_OUTOFMEMORY;
    }
    std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
    target->cbFormat = source->cbFormat;
  }
  // pUnk came from the struct copy, so the reference is taken only once the copy has succeeded; it
  // matches the Release in FreeMediaType.
  if (target->pUnk) target->pUnk->AddRef();
  return S_OK;
}

// Frees what the struct owns but not the struct itself. The pointers are nulled, so calling it
// twice is harmless.
void FreeMediaType(AM_MEDIA_TYPE& type) {
  if (type.pbFormat) CoTaskMemFree(type.pbFormat);
  type.pbFormat = nullptr;
  type.cbFormat = 0;
  if (type.pUnk) {
    type.pUnk->Release();
    type.pUnk = nullptr;
  }
}

// Allocates the struct in task memory to match the CoTaskMemFree in DeleteMediaType. Returns null
// if source is null or any allocation fails, and frees the half-built struct in that case.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) {
  if (!source) return nullptr;
  auto* t = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!t) return nullptr;
  if (FAILED(CopyMediaType(t, source))) {
    CoTaskMemFree(t);
    return nullptr;
  }
  return t;
}

void DeleteMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return;
  FreeMediaType(*type);
  CoTaskMemFree(type);
}

// ---- CMediaType --------------------------------------------------------------------

CMediaType::CMediaType() { InitEmpty(*this); }

CMediaType::CMediaType(const GUID* type) {
  InitEmpty(*this);
  if (type) majortype = *type;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& source, HRESULT* phr) {
  InitEmpty(*this);
  // On failure the object is emptied again, so it never keeps source's GUIDs without the matching
  // format block. phr is written only when it is non-null.
  HRESULT hr = CopyMediaType(this, &source);
  if (FAILED(hr)) InitEmpty(*this);
  if (phr) *phr = hr;
}

CMediaType::CMediaType(const CMediaType& source, HRESULT* phr) : CMediaType(static_cast<const AM_MEDIA_TYPE&>(source), phr) {}

CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType& CMediaType::operator=(const CMediaType& source) {
  Set(source);
  return *this;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& source) {
  Set(source);
  return *this;
}

HRESULT CMediaType::Set(const CMediaType& source) { return Set(static_cast<const AM_MEDIA_TYPE&>(source)); }

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& source) {
  if (&source == this) return S_OK;
  // Copy first so that a type can be set from its own format block's owner safely.
  AM_MEDIA_TYPE copy;
  // Copying into a local before freeing this means a failed copy leaves the current contents
  // untouched. The assignment below then moves the copy's pointers into this without another
  // AddRef.
  HRESULT hr = CopyMediaType(&copy, &source);
  if (FAILED(hr)) return hr;
  FreeMediaType(*this);
  *static_cast<AM_MEDIA_TYPE*>(this) = copy;
  return S_OK;
}

// Equality compares the three GUIDs and the format bytes. pUnk and the sample-size fields are
// ignored.
bool CMediaType::operator==(const CMediaType& other) const {
  if (majortype != other.majortype || subtype != other.subtype || formattype != other.formattype) return false;
  if (cbFormat != other.cbFormat) return false;
  if (cbFormat == 0) return true;
  // With equal nonzero lengths, a null block on either side counts as equal only if both are null.
  if (!pbFormat || !other.pbFormat) return pbFormat == other.pbFormat;
  return std::memcmp(pbFormat, other.pbFormat, cbFormat) == 0;
}

BOOL CMediaType::IsValid() const { return majortype != GUID_NULL ? TRUE : FALSE; }

void CMediaType::SetSampleSize(ULONG size) {
  // Zero switches to variable-size samples and leaves lSampleSize as it was.
  if (size == 0) {
    SetVariableSize();
  } else {
    bFixedSizeSamples = TRUE;
    lSampleSize = size;
  }
}

void CMediaType::SetVariableSize() { bFixedSizeSamples = FALSE; }

BOOL CMediaType::SetFormat(const BYTE* format, ULONG length) {
  if (length == 0) {
    ResetFormatBuffer();
    return TRUE;
  }
  if (!format) return FALSE;
  // The new block is built before the old one is released. On a null format or an allocation
  // failure, FALSE is returned and the existing format is kept.
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (!block) return FALSE;
  std::memcpy(block, format, length);
  ResetFormatBuffer();
  pbFormat = block;
  cbFormat = length;
  return TRUE;
}

void CMediaType::ResetFormatBuffer() {
  if (pbFormat) CoTaskMemFree(pbFormat);
  pbFormat = nullptr;
  cbFormat = 0;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
  if (length == 0) {
    ResetFormatBuffer();
    return nullptr;
  }
  // Asking for the current length returns the existing block with its bytes. Any other length
  // discards the old contents for a zero-filled block. On allocation failure the old block stays
  // and null is returned.
  if (pbFormat && cbFormat == length) return pbFormat;
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (!block) return nullptr;
  std::memset(block, 0, length);
  ResetFormatBuffer();
  pbFormat = block;
  cbFormat = length;
  return pbFormat;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
  if (length == 0) {
    ResetFormatBuffer();
    return nullptr;
  }
  if (pbFormat && cbFormat == length) return pbFormat;
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (!block) return nullptr;
  std::memset(block, 0, length);
  // Keeps the old bytes up to the shorter length. For example, growing from 8 to 12 copies 8 bytes
  // and leaves the last 4 zero, while shrinking from 12 to 8 keeps the first 8.
  if (pbFormat) std::memcpy(block, pbFormat, cbFormat < length ? cbFormat : length);
  ResetFormatBuffer();
  pbFormat = block;
  cbFormat = length;
  return pbFormat;
}

void CMediaType::InitMediaType() {
  // Releases the format block and pUnk first; InitEmpty alone would leak them.
  FreeMediaType(*this);
  InitEmpty(*this);
}

// A null partial matches anything. A GUID_NULL field in partial matches any value. Format bytes
// are compared only when partial gives formattype and a nonzero cbFormat, and then length and
// bytes must be identical.
BOOL CMediaType::MatchesPartial(const CMediaType* partial) const {
  if (!partial) return TRUE;
  if (partial->majortype != GUID_NULL && partial->majortype != majortype) return FALSE;
  if (partial->subtype != GUID_NULL && partial->subtype != subtype) return FALSE;
  if (partial->formattype != GUID_NULL) {
    if (partial->formattype != formattype) return FALSE;
    if (partial->cbFormat != 0) {
      if (partial->cbFormat != cbFormat || !pbFormat || !partial->pbFormat) return FALSE;
      if (std::memcmp(partial->pbFormat, pbFormat, cbFormat) != 0) return FALSE;
    }
  }
  return TRUE;
}

BOOL CMediaType::IsPartiallySpecified() const {
  // subtype plays no part in this test.
  return (majortype == GUID_NULL || formattype == GUID_NULL) ? TRUE : FALSE;
}
