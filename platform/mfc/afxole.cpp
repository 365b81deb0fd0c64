// The framework's drag and drop classes over the platform's DoDragDrop.
#include "afx/afxole.h"
#include "vlx/ui.h"

#include <cstring>

IMPLEMENT_DYNAMIC(COleDropTarget, CCmdTarget)
IMPLEMENT_DYNAMIC(COleDropSource, CCmdTarget)
IMPLEMENT_DYNAMIC(COleDataSource, CCmdTarget)

namespace {

thread_local bool t_oleInitDone = false;

// Returns the given FORMATETC as is, ignoring format; without one, it asks for the whole content
// of format in a global block, with lindex -1.
FORMATETC GlobalFormat(CLIPFORMAT format, const FORMATETC* given) {
  if (given) return *given;
  return FORMATETC{format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
}

// The interface parts below live inside their framework object: their
// reference counts do not decide the object's life.
template <typename Interface>
class Embedded : public Interface {
 public:
  explicit Embedded(const IID& iid) : iid_(iid) {}
  virtual ~Embedded() = default;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == iid_) {
      *ppv = static_cast<Interface*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Constant counts change nothing, so the part lives exactly as long as the framework object that
  // holds it.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

 private:
  const IID& iid_;
};

}  // namespace

// OleInitialize runs at most once per thread once it succeeds; after a failure the next call tries
// again.
BOOL AfxOleInit() {
  if (t_oleInitDone) return TRUE;
  if (FAILED(OleInitialize(nullptr))) return FALSE;
  t_oleInitDone = true;
  return TRUE;
}

// ---- COleDataObject -------------------------------------------------------------------

void COleDataObject::Attach(LPDATAOBJECT dataObject, BOOL autoRelease) {
  // The object held before is dropped first, and is released only if it was attached with
  // autoRelease.
  Release();
  m_lpDataObject = dataObject;
  m_bAutoRelease = autoRelease;
}

LPDATAOBJECT COleDataObject::Detach() {
  LPDATAOBJECT d = m_lpDataObject;
  m_lpDataObject = nullptr;
  return d;
}

void COleDataObject::Release() {
  if (m_lpDataObject && m_bAutoRelease) m_lpDataObject->Release();
  m_lpDataObject = nullptr;
}

LPDATAOBJECT COleDataObject::GetIDataObject(BOOL addRef) {
  if (m_lpDataObject && addRef) m_lpDataObject->AddRef();
  return m_lpDataObject;
}

BOOL COleDataObject::IsDataAvailable(CLIPFORMAT format, LPFORMATETC formatEtc) {
  if (!m_lpDataObject) return FALSE;
  FORMATETC f = GlobalFormat(format, formatEtc);
  return m_lpDataObject->QueryGetData(&f) == S_OK;
}

BOOL COleDataObject::GetData(CLIPFORMAT format, LPSTGMEDIUM medium, LPFORMATETC formatEtc) {
  if (!m_lpDataObject || !medium) return FALSE;
  FORMATETC f = GlobalFormat(format, formatEtc);
  return SUCCEEDED(m_lpDataObject->GetData(&f, medium));
}

HGLOBAL COleDataObject::GetGlobalData(CLIPFORMAT format, LPFORMATETC formatEtc) {
  FORMATETC f = GlobalFormat(format, formatEtc);
  // Forced even when the given FORMATETC names another medium, since only a global block is
  // handled below.
  f.tymed = TYMED_HGLOBAL;
  STGMEDIUM m{};
  if (!GetData(format, &m, &f)) return nullptr;
  if (m.tymed != TYMED_HGLOBAL || !m.hGlobal) {
    ReleaseStgMedium(&m);
    return nullptr;
  }
  // With no pUnkForRelease the block already belongs to the receiver, so it passes to the caller
  // as is.
  if (!m.pUnkForRelease) return m.hGlobal;
  // A block the data object keeps: the caller gets a copy of its own.
  const SIZE_T size = GlobalSize(m.hGlobal);
  HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, size);
  const void* src = GlobalLock(m.hGlobal);
  void* dst = copy ? GlobalLock(copy) : nullptr;
  if (src && dst) std::memcpy(dst, src, size);
  if (dst) GlobalUnlock(copy);
  GlobalUnlock(m.hGlobal);
  ReleaseStgMedium(&m);
  return copy;
}

// ---- COleDropTarget ---------------------------------------------------------------------

class COleDropTarget::XDropTarget final : public Embedded<IDropTarget> {
 public:
  explicit XDropTarget(COleDropTarget* owner) : Embedded(IID_IDropTarget), owner_(owner) {}

  STDMETHODIMP DragEnter(IDataObject* data, DWORD keyState, POINTL pt, DWORD* effect) override {
    if (!effect) return E_INVALIDARG;
    // Kept for DragOver, which is not given the data.
    Forget();
    // Forget drops this reference on DragLeave, on Drop or on destruction.
    if (data) data->AddRef();
    data_ = data;
    COleDataObject d;
    // Attached without auto-release, so d going out of scope leaves the reference count alone.
    d.Attach(data_, FALSE);
    // The handler's answer is masked by what the source allows: allowed COPY|MOVE and a handler
    // returning COPY|LINK give COPY, which is kept for Drop.
    last_ = *effect & owner_->OnDragEnter(owner_->m_pWnd, &d, keyState, Client(pt));
    *effect = last_;
    return S_OK;
  }
  STDMETHODIMP DragOver(DWORD keyState, POINTL pt, DWORD* effect) override {
    if (!effect) return E_INVALIDARG;
    COleDataObject d;
    d.Attach(data_, FALSE);
    last_ = *effect & owner_->OnDragOver(owner_->m_pWnd, &d, keyState, Client(pt));
    *effect = last_;
    return S_OK;
  }
  STDMETHODIMP DragLeave() override {
    owner_->OnDragLeave(owner_->m_pWnd);
    Forget();
    return S_OK;
  }
  STDMETHODIMP Drop(IDataObject* data, DWORD, POINTL pt, DWORD* effect) override {
    if (!effect) return E_INVALIDARG;
    COleDataObject d;
    d.Attach(data, FALSE);
    // The effect last reported is masked again by the drop's own allowed effects; OnDrop returning
    // FALSE reports DROPEFFECT_NONE instead.
    const DROPEFFECT chosen = last_ & *effect;
    *effect = owner_->OnDrop(owner_->m_pWnd, &d, chosen, Client(pt)) ? chosen : DROPEFFECT_NONE;
    // Drop ends the drag in place of DragLeave, so OnDragLeave is not called and the held data is
    // let go here.
    Forget();
    return S_OK;
  }
  ~XDropTarget() override { Forget(); }

 private:
  CPoint Client(POINTL pt) const {
    POINT p{pt.x, pt.y};
    ::ScreenToClient(owner_->m_hWnd, &p);
    return CPoint(p);
  }

  void Forget() {
    if (data_) data_->Release();
    data_ = nullptr;
  }

  COleDropTarget* owner_;
  IDataObject* data_ = nullptr;  // held from DragEnter to DragLeave or Drop
  DROPEFFECT last_ = DROPEFFECT_NONE;
};

COleDropTarget::COleDropTarget() : m_xDropTarget(std::make_unique<XDropTarget>(this)) {}

// Revoke runs in the destructor body, before m_xDropTarget is destroyed with the members, so the
// window is unregistered while the part still exists.
COleDropTarget::~COleDropTarget() { Revoke(); }

BOOL COleDropTarget::Register(CWnd* wnd) {
  // Fails for a null window or for a target already registered; m_hWnd and m_pWnd are set only
  // after RegisterDragDrop succeeds.
  if (!wnd || m_hWnd) return FALSE;
  const HWND h = wnd->GetSafeHwnd();
  if (FAILED(RegisterDragDrop(h, m_xDropTarget.get()))) return FALSE;
  m_hWnd = h;
  m_pWnd = wnd;
  return TRUE;
}

void COleDropTarget::Revoke() {
  if (!m_hWnd) return;
  RevokeDragDrop(m_hWnd);
  m_hWnd = nullptr;
  m_pWnd = nullptr;
}

DROPEFFECT COleDropTarget::OnDragEnter(CWnd*, COleDataObject*, DWORD, CPoint) { return DROPEFFECT_NONE; }
DROPEFFECT COleDropTarget::OnDragOver(CWnd*, COleDataObject*, DWORD, CPoint) { return DROPEFFECT_NONE; }
void COleDropTarget::OnDragLeave(CWnd*) {}
BOOL COleDropTarget::OnDrop(CWnd*, COleDataObject*, DROPEFFECT, CPoint) { return FALSE; }

// ---- COleDropSource ---------------------------------------------------------------------

class COleDropSource::XDropSource final : public Embedded<IDropSource> {
 public:
  explicit XDropSource(COleDropSource* owner) : Embedded(IID_IDropSource), owner_(owner) {}
  STDMETHODIMP QueryContinueDrag(BOOL escapePressed, DWORD keyState) override {
    return owner_->QueryContinueDrag(escapePressed, keyState);
  }
  STDMETHODIMP GiveFeedback(DWORD effect) override { return owner_->GiveFeedback(effect); }

 private:
  COleDropSource* owner_;
};

COleDropSource::COleDropSource() : m_xDropSource(std::make_unique<XDropSource>(this)) {}
COleDropSource::~COleDropSource() = default;

BOOL COleDropSource::OnBeginDrag(CWnd* wnd) {
  // Holding the button this long inside m_rectStartDrag starts the drag without any move.
  constexpr UINT kDragDelayMs = 200;
  // A clear high bit means the left button is up, so there is nothing to drag.
  if (::GetKeyState(VK_LBUTTON) >= 0) return FALSE;
  POINT now{};
  ::GetCursorPos(&now);
  // A cursor already outside the start rectangle starts the drag at once.
  if (!m_rectStartDrag.PtInRect(now)) return TRUE;
  // Capture is taken only when no window holds it, and it is released below only if still held.
  const HWND capture = wnd && !::GetCapture() ? wnd->GetSafeHwnd() : nullptr;
  if (capture) ::SetCapture(capture);
  const UINT_PTR timer = ::SetTimer(nullptr, 0, kDragDelayMs, nullptr);
  int outcome = -1;  // -1 waiting, 0 no drag, 1 drag
  vlx::ui::RunNestedLoop(
      "COleDropSource::OnBeginDrag", [&] { return outcome >= 0; },
      [&](MSG& m) {
        // The button going up ends the wait with no drag, and a move out of the start rectangle
        // ends it with a drag; moves inside keep waiting.
        if (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST) {
          if (::GetKeyState(VK_LBUTTON) >= 0) outcome = 0;
          else if (!m_rectStartDrag.PtInRect(m.pt)) outcome = 1;
          return true;
        }
        if (m.message == WM_KEYDOWN && m.wParam == VK_ESCAPE) {
          outcome = 0;
          return true;
        }
        if (m.message == WM_TIMER && !m.hwnd && m.wParam == timer) {
          outcome = 1;
          return true;
        }
        return false;
      });
  ::KillTimer(nullptr, timer);
  if (capture && ::GetCapture() == capture) ::ReleaseCapture();
  return outcome == 1;
}

SCODE COleDropSource::QueryContinueDrag(BOOL escapePressed, DWORD keyState) {
  // Escape or the right button cancels even with the left still down; letting go of the left
  // button drops.
  if (escapePressed || (keyState & MK_RBUTTON)) return DRAGDROP_S_CANCEL;
  if (!(keyState & MK_LBUTTON)) return DRAGDROP_S_DROP;
  return S_OK;
}

SCODE COleDropSource::GiveFeedback(DROPEFFECT) { return DRAGDROP_S_USEDEFAULTCURSORS; }

// ---- COleDataSource ---------------------------------------------------------------------

COleDataSource::COleDataSource() { vlx::ole::CreateDataObject(&m_lpDataObject); }

COleDataSource::~COleDataSource() {
  if (m_lpDataObject) m_lpDataObject->Release();
}

void COleDataSource::CacheGlobalData(CLIPFORMAT format, HGLOBAL global, LPFORMATETC formatEtc) {
  // A null block is ignored; on failure the block is freed here, so either way the caller gives it
  // up.
  if (!global) return;
  FORMATETC f = GlobalFormat(format, formatEtc);
  f.tymed = TYMED_HGLOBAL;
  STGMEDIUM m{};
  m.tymed = TYMED_HGLOBAL;
  m.hGlobal = global;
  // The data object keeps a copy and frees the block given.
  if (!m_lpDataObject || FAILED(m_lpDataObject->SetData(&f, &m, TRUE))) GlobalFree(global);
}

void COleDataSource::Empty() {
  if (m_lpDataObject) m_lpDataObject->Release();
  m_lpDataObject = nullptr;
  vlx::ole::CreateDataObject(&m_lpDataObject);
}

DROPEFFECT COleDataSource::DoDragDrop(DWORD effects, LPCRECT startDragRect, COleDropSource* dropSource) {
  if (!m_lpDataObject) return DROPEFFECT_NONE;
  // Living only for this call is enough, since ::DoDragDrop returns only after the drag ends.
  COleDropSource defaultSource;
  COleDropSource* source = dropSource ? dropSource : &defaultSource;
  if (startDragRect) {
    source->m_rectStartDrag = *startDragRect;
  } else {
    POINT p{};
    ::GetCursorPos(&p);
    // Without a rectangle the start area is 5 by 5 pixels around the cursor: at (100, 50) it spans
    // (98, 48) to (103, 53).
    source->m_rectStartDrag = CRect(p.x, p.y, p.x + 1, p.y + 1);
    source->m_rectStartDrag.InflateRect(2, 2);
  }
  // This window takes capture during the wait if none is held: the capturing one, else the focused
  // one; either may be null.
  CWnd* wnd = CWnd::GetCapture();
  if (!wnd) wnd = CWnd::GetFocus();
  if (!source->OnBeginDrag(wnd)) return DROPEFFECT_NONE;
  DWORD effect = DROPEFFECT_NONE;
  const HRESULT hr = ::DoDragDrop(m_lpDataObject, source->m_xDropSource.get(), effects, &effect);
  // Only a completed drop reports its effect; a cancel gives DROPEFFECT_NONE.
  return hr == DRAGDROP_S_DROP ? effect : DROPEFFECT_NONE;
}

// Deletes the object once the count reaches zero, so it must come from new; it returns the count
// after the decrement.
DWORD COleDataSource::InternalRelease() {
  const DWORD n = --m_dwRef;
  if (n == 0) delete this;
  return n;
}
