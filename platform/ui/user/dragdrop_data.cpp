// The built-in data object for HGLOBAL media, its format enumerator and
// ReleaseStgMedium.
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "win/ole2.h"

namespace {

// A copy of a block: GetData hands out blocks the caller frees.
HGLOBAL CopyBlock(HGLOBAL from) {
  const SIZE_T size = GlobalSize(from);
  const void* src = GlobalLock(from);
  // If the source cannot be locked, no copy is made; GetData and SetData both report this as
  // E_OUTOFMEMORY.
  if (!src) return nullptr;
  HGLOBAL to = GlobalAlloc(GMEM_MOVEABLE, size);
  if (void* dst = to ? GlobalLock(to) : nullptr) {
    std::memcpy(dst, src, size);
    GlobalUnlock(to);
  }
  // The source stays locked until the bytes are copied.
  GlobalUnlock(from);
  return to;
}

// The IUnknown part of the objects here: one interface, deleted with the
// last reference.
template <typename Interface>
class Unknown : public Interface {
 public:
  // iid_ is kept by reference, so the argument must outlive the object; both uses here pass the
  // global IID constants.
  explicit Unknown(const IID& iid) : iid_(iid) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // Only IUnknown and the single wrapped interface are answered.
    if (riid == IID_IUnknown || riid == iid_) {
      *ppv = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The count starts at 1, so a freshly created object already belongs to its creator without an
  // AddRef.
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    // The returned count comes from the decrement itself, not from a member read after a possible
    // delete.
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 protected:
  // Protected and virtual, so outside code cannot delete directly, and Release destroys the full
  // derived object.
  virtual ~Unknown() = default;

 private:
  const IID& iid_;
  std::atomic<ULONG> refs_{1};
};

class FormatEnum final : public Unknown<IEnumFORMATETC> {
 public:
  // The enumerator owns its own copy of the formats, so a later SetData does not change what it
  // lists.
  FormatEnum(std::vector<FORMATETC> formats, size_t at)
      : Unknown(IID_IEnumFORMATETC), formats_(std::move(formats)), at_(at) {}
  STDMETHODIMP Next(ULONG count, FORMATETC* out, ULONG* fetched) override {
    // fetched may be omitted only when asking for a single format.
    if (!out || (count > 1 && !fetched)) return E_INVALIDARG;
    ULONG n = 0;
    while (n < count && at_ < formats_.size()) out[n++] = formats_[at_++];
    if (fetched) *fetched = n;
    // Worked example: three formats with at_ at 2; Next(2) returns one format, sets fetched to 1
    // and gives S_FALSE.
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    const size_t left = formats_.size() - at_;
    // at_ never passes the end. For example, with 2 left, Skip(5) moves to the end and returns
    // S_FALSE.
    at_ += count < left ? count : left;
    return count <= left ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    at_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumFORMATETC** out) override {
    if (!out) return E_POINTER;
    *out = new FormatEnum(formats_, at_);
    return S_OK;
  }

 private:
  std::vector<FORMATETC> formats_;
  size_t at_;
};

class DataObject final : public Unknown<IDataObject> {
 public:
  DataObject() : Unknown(IID_IDataObject) {}

  STDMETHODIMP GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (!medium) return E_INVALIDARG;
    // The lock is held through lookup and copy, so a concurrent SetData cannot free the block
    // mid-copy.
    std::lock_guard<std::mutex> g(lock_);
    HGLOBAL block = nullptr;
    if (HRESULT hr = Lookup(format, &block); FAILED(hr)) return hr;
    // The caller gets its own block. With pUnkForRelease null, ReleaseStgMedium frees that block
    // with GlobalFree.
    HGLOBAL copy = CopyBlock(block);
    if (!copy) return E_OUTOFMEMORY;
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = copy;
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  STDMETHODIMP GetDataHere(FORMATETC* format, STGMEDIUM* medium) override {
    if (!medium) return E_INVALIDARG;
    if (medium->tymed != TYMED_HGLOBAL || !medium->hGlobal) return DV_E_TYMED;
    std::lock_guard<std::mutex> g(lock_);
    HGLOBAL block = nullptr;
    if (HRESULT hr = Lookup(format, &block); FAILED(hr)) return hr;
    const SIZE_T size = GlobalSize(block);
    // The caller's block must hold the whole stored block.
    if (GlobalSize(medium->hGlobal) < size) return E_OUTOFMEMORY;  // the caller's block is too small
    void* dst = GlobalLock(medium->hGlobal);
    const void* src = GlobalLock(block);
    if (dst && src) std::memcpy(dst, src, size);
    GlobalUnlock(block);
    GlobalUnlock(medium->hGlobal);
    return dst && src ? S_OK : E_INVALIDARG;
  }
  STDMETHODIMP QueryGetData(FORMATETC* format) override {
    std::lock_guard<std::mutex> g(lock_);
    HGLOBAL block = nullptr;
    return Lookup(format, &block);
  }
  STDMETHODIMP GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override {
    if (!in || !out) return E_INVALIDARG;
    *out = *in;
    out->ptd = nullptr;
    return DATA_S_SAMEFORMATETC;
  }
  STDMETHODIMP SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override {
    if (!format || !medium) return E_INVALIDARG;
    if (HRESULT hr = Check(format); FAILED(hr)) return hr;
    if (medium->tymed != TYMED_HGLOBAL) return DV_E_TYMED;
    // Empty blocks are refused.
    if (!medium->hGlobal || !GlobalSize(medium->hGlobal)) return E_INVALIDARG;
    // Kept as a copy, so a medium with its own release object is handled alike.
    HGLOBAL copy = CopyBlock(medium->hGlobal);
    if (!copy) return E_OUTOFMEMORY;
    {
      std::lock_guard<std::mutex> g(lock_);
      // The stored format is normalized to content aspect, every index, no target device and
      // HGLOBAL, whatever the caller passed.
      FORMATETC kept{format->cfFormat, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
      bool replaced = false;
      for (auto& e : entries_) {
        // Entries are matched by clipboard format alone; the old block is freed and replaced in
        // place.
        if (e.format.cfFormat == format->cfFormat) {
          GlobalFree(e.block);
          e.block = copy;
          replaced = true;
        }
      }
      if (!replaced) entries_.push_back(Entry{kept, copy});
    }
    // The caller's medium is released only after its copy is stored. On every earlier failure, the
    // caller still owns the medium.
    if (release) ReleaseStgMedium(medium);
    return S_OK;
  }
  STDMETHODIMP EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (direction != DATADIR_GET) return E_NOTIMPL;
    std::lock_guard<std::mutex> g(lock_);
    std::vector<FORMATETC> formats;
    // A snapshot taken under the lock, in the order formats were first set.
    for (const auto& e : entries_) formats.push_back(e.format);
    *out = new FormatEnum(std::move(formats), 0);
    return S_OK;
  }
  STDMETHODIMP DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  STDMETHODIMP DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  STDMETHODIMP EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

 private:
  struct Entry {
    FORMATETC format;
    HGLOBAL block;
  };

  ~DataObject() override {
    // Runs from Release when the count reaches zero and frees every stored block.
    for (auto& e : entries_) GlobalFree(e.block);
  }

  static HRESULT Check(const FORMATETC* format) {
    if (!format) return E_INVALIDARG;
    if (format->dwAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (format->lindex != -1) return DV_E_LINDEX;
    // tymed is a bit mask; the request passes if HGLOBAL is among the media it accepts.
    if (!(format->tymed & TYMED_HGLOBAL)) return DV_E_TYMED;
    return S_OK;
  }
  HRESULT Lookup(const FORMATETC* format, HGLOBAL* block) const {
    if (HRESULT hr = Check(format); FAILED(hr)) return hr;
    for (const auto& e : entries_) {
      if (e.format.cfFormat == format->cfFormat) {
        *block = e.block;
        return S_OK;
      }
    }
    return DV_E_FORMATETC;
  }

  std::mutex lock_;
  std::vector<Entry> entries_;
};

}  // namespace

HRESULT vlx::ole::CreateDataObject(IDataObject** out) {
  if (!out) return E_POINTER;
  *out = new DataObject;
  return S_OK;
}

void ReleaseStgMedium(STGMEDIUM* medium) {
  if (!medium) return;
  // A release object takes precedence, and the handle is then left to it.
  if (medium->pUnkForRelease) {
    medium->pUnkForRelease->Release();
  } else if (medium->tymed == TYMED_HGLOBAL && medium->hGlobal) {
    GlobalFree(medium->hGlobal);
  } else if (medium->tymed == TYMED_FILE && medium->lpszFileName) {
    CoTaskMemFree(medium->lpszFileName);
  }
  // Cleared so that a second call on the same medium does nothing.
  medium->tymed = TYMED_NULL;
  medium->hGlobal = nullptr;
  medium->pUnkForRelease = nullptr;
}
