// The drawing classes: GDI objects, device contexts and image lists, with
// their handle maps; menus.
#include "afx_internal.h"
#include "win/text.h"

IMPLEMENT_DYNAMIC(CGdiObject, CObject)
IMPLEMENT_DYNAMIC(CPen, CGdiObject)
IMPLEMENT_DYNAMIC(CBrush, CGdiObject)
IMPLEMENT_DYNAMIC(CFont, CGdiObject)
IMPLEMENT_DYNAMIC(CBitmap, CGdiObject)
IMPLEMENT_DYNAMIC(CRgn, CGdiObject)
IMPLEMENT_DYNAMIC(CDC, CObject)
IMPLEMENT_DYNAMIC(CPaintDC, CDC)
IMPLEMENT_DYNAMIC(CClientDC, CDC)
IMPLEMENT_DYNAMIC(CWindowDC, CDC)
IMPLEMENT_DYNAMIC(CImageList, CObject)
IMPLEMENT_DYNAMIC(CMenu, CObject)

namespace {

// Each map gets two functions: one empties a wrapper's handle field, and the other tells whether a
// handle is still a live object of that kind.
vlx::afx::HandleMap<CGdiObject>& GdiMap() {
  static vlx::afx::HandleMap<CGdiObject> map([](CGdiObject* o) { o->m_hObject = nullptr; },
                                             [](void* h) { return ::GetObjectType(static_cast<HGDIOBJ>(h)) != 0; });
  return map;
}
vlx::afx::HandleMap<CDC>& DcMap() {
  static vlx::afx::HandleMap<CDC> map([](CDC* o) { o->m_hDC = o->m_hAttribDC = nullptr; },
                                      [](void* h) { return ::GetObjectType(static_cast<HGDIOBJ>(h)) != 0; });
  return map;
}
vlx::afx::HandleMap<CMenu>& MenuMap() {
  static vlx::afx::HandleMap<CMenu> map([](CMenu* o) { o->m_hMenu = nullptr; },
                                        [](void* h) { return ::IsMenu(static_cast<HMENU>(h)) != FALSE; });
  return map;
}

}  // namespace

// ---- GDI objects ------------------------------------------------------------------------------

CGdiObject* CGdiObject::FromHandleOfClass(HGDIOBJ h, const CRuntimeClass* cls, CGdiObject* (*make)()) {
  // Looks up the wrapper for the handle in the GDI map. make builds a new object of the requested
  // class, and the lambda stores the handle in it.
  return GdiMap().Find(h, cls, make, [](CGdiObject* o, void* handle) { o->m_hObject = static_cast<HGDIOBJ>(handle); });
}

void CGdiObject::DeleteTempMap() { GdiMap().DeleteTemps(); }

// Refuses a null handle or an object that already holds one. Otherwise it registers this object as
// the handle's permanent owner.
BOOL CGdiObject::Attach(HGDIOBJ h) {
  if (!h || m_hObject) return FALSE;
  GdiMap().Attach(h, this);
  m_hObject = h;
  return TRUE;
}

HGDIOBJ CGdiObject::Detach() {
  HGDIOBJ h = m_hObject;
  // The map entry is removed only if this object is the registered permanent owner. The handle is
  // cleared either way.
  if (h && GdiMap().Permanent(h) == this) GdiMap().Detach(h);
  m_hObject = nullptr;
  return h;
}

// Detaches before deleting, so the map never keeps an entry for a deleted handle.
BOOL CGdiObject::DeleteObject() {
  if (!m_hObject) return FALSE;
  return ::DeleteObject(Detach());
}

// A null pattern leaves the brush empty.
CBrush::CBrush(CBitmap* pattern) { CreatePatternBrush(pattern); }

BOOL CBrush::CreatePatternBrush(CBitmap* pattern) {
  return pattern ? Attach(::CreatePatternBrush(pattern->m_hObject)) : FALSE;
}

BOOL CFont::CreatePointFont(int pointSizeTenths, LPCWSTR face, CDC* dc) {
  LOGFONTW lf{};
  const int dpi = dc && dc->m_hDC ? dc->GetDeviceCaps(LOGPIXELSY) : 96;
  // Converts tenths of a point to device pixels, rounding to the nearest pixel. At 96 dpi, 100
  // tenths gives (9600 + 360) / 720 = 13, so lfHeight is -13. The negative value asks for
  // character height rather than cell height.
  lf.lfHeight = -((pointSizeTenths * dpi + 360) / 720);
  lf.lfWeight = FW_NORMAL;
  if (face) {
    size_t i = 0;
    // Copies at most all but one slot of lfFaceName, so the name always ends in NUL.
    for (; face[i] && i + 1 < std::size(lf.lfFaceName); ++i) lf.lfFaceName[i] = face[i];
    lf.lfFaceName[i] = 0;
  }
  return CreateFontIndirect(&lf);
}

BOOL CBitmap::LoadBitmap(UINT id) { return LoadBitmap(MAKEINTRESOURCEW(static_cast<int>(id))); }

BOOL CBitmap::LoadBitmap(LPCWSTR name) {
  // A null module searches the resource chain: the program, then the libraries.
  return Attach(::LoadBitmapW(nullptr, name));
}

BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int width, int height) {
  return Attach(::CreateCompatibleBitmap(dc ? dc->m_hDC : nullptr, width, height));
}

CSize CBitmap::GetBitmapDimension() const {
  BITMAP bm{};
  // Takes the width and height from the bitmap itself. Without a bitmap, the size is zero.
  return GetBitmap(&bm) ? CSize(bm.bmWidth, bm.bmHeight) : CSize();
}

// ---- Device contexts -----------------------------------------------------------------------------

CDC::~CDC() {
  // Deletes the DC only when this object is its permanent owner. Wrappers from FromHandle leave
  // the handle alone.
  if (m_hDC && DcMap().Permanent(m_hDC) == this) DeleteDC();
}

CDC* CDC::FromHandle(HDC h) {
  return DcMap().Find(h, RUNTIME_CLASS(CDC), []() { return new CDC; }, [](CDC* dc, void* handle) {
    // Wrappers from FromHandle use the same handle for output and for attributes.
    dc->m_hDC = dc->m_hAttribDC = static_cast<HDC>(handle);
  });
}

void CDC::DeleteTempMap() { DcMap().DeleteTemps(); }

BOOL CDC::Attach(HDC h) {
  if (!h || m_hDC) return FALSE;
  DcMap().Attach(h, this);
  m_hDC = m_hAttribDC = h;
  return TRUE;
}

HDC CDC::Detach() {
  HDC h = m_hDC;
  if (h && DcMap().Permanent(h) == this) DcMap().Detach(h);
  m_hDC = m_hAttribDC = nullptr;
  return h;
}

BOOL CDC::DeleteDC() {
  if (!m_hDC) return FALSE;
  return ::DeleteDC(Detach());
}

// As on the original, the DC keeps the colour as its background colour.
void CDC::FillSolidRect(const RECT* r, COLORREF c) {
  ::SetBkColor(m_hDC, c);
  ::ExtTextOutW(m_hDC, 0, 0, ETO_OPAQUE, r, nullptr, 0, nullptr);
}

// cx and cy are a width and a height, so (10, 20, 5, 5) fills from (10, 20) to (15, 25).
void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF c) {
  const RECT r{x, y, x + cx, y + cy};
  FillSolidRect(&r, c);
}

// The top and left edges stop one pixel short of the far corners. The right and bottom edges start
// at x+cx and y+cy with an extent of -1, so each reaches back one pixel from that coordinate.
void CDC::Draw3dRect(int x, int y, int cx, int cy, COLORREF topLeft, COLORREF bottomRight) {
  FillSolidRect(x, y, cx - 1, 1, topLeft);
  FillSolidRect(x, y, 1, cy - 1, topLeft);
  FillSolidRect(x + cx, y, -1, cy, bottomRight);
  FillSolidRect(x, y + cy, cx, -1, bottomRight);
}

void CDC::Draw3dRect(const RECT* r, COLORREF topLeft, COLORREF bottomRight) {
  Draw3dRect(r->left, r->top, r->right - r->left, r->bottom - r->top, topLeft, bottomRight);
}

CSize CDC::GetTextExtent(LPCWSTR text, int count) const {
  SIZE s{};
  ::GetTextExtentPoint32W(m_hDC, text, count, &s);
  return s;
}

CSize CDC::GetTextExtent(LPCSTR text, int count) const {
  SIZE s{};
  ::GetTextExtentPoint32A(m_hDC, text, count, &s);
  return s;
}

// The DC from BeginPaint is attached as a permanent handle. The destructor must call EndPaint
// before Detach, and it detaches rather than deleting, because EndPaint releases that DC.
CPaintDC::CPaintDC(CWnd* wnd) : m_hWnd(wnd->m_hWnd) { Attach(::BeginPaint(m_hWnd, &m_ps)); }
CPaintDC::~CPaintDC() {
  ::EndPaint(m_hWnd, &m_ps);
  Detach();
}

CClientDC::CClientDC(CWnd* wnd) : m_hWnd(wnd ? wnd->m_hWnd : nullptr) { Attach(::GetDC(m_hWnd)); }
// ReleaseDC gets the handle that Detach returns, so the map entry is removed before the DC is
// released.
CClientDC::~CClientDC() { ::ReleaseDC(m_hWnd, Detach()); }

CWindowDC::CWindowDC(CWnd* wnd) : m_hWnd(wnd ? wnd->m_hWnd : nullptr) { Attach(::GetWindowDC(m_hWnd)); }
CWindowDC::~CWindowDC() { ::ReleaseDC(m_hWnd, Detach()); }

// ---- Image lists -----------------------------------------------------------------------------------

BOOL CImageList::Create(int cx, int cy, UINT flags, int initial, int grow) {
  return Attach(ImageList_Create(cx, cy, flags, initial, grow));
}

BOOL CImageList::Create(UINT bitmapId, int cx, int grow, COLORREF mask) {
  CBitmap strip;
  if (!strip.LoadBitmap(bitmapId)) return FALSE;
  BITMAP bm{};
  strip.GetBitmap(&bm);
  // The initial image count is the strip width divided by cx, so a 160-pixel strip with cx 16
  // holds 10 images. A cx of zero or less is rejected before the division.
  if (cx <= 0 || !Create(cx, bm.bmHeight, ILC_COLOR32 | ILC_MASK, bm.bmWidth / cx, grow)) return FALSE;
  // Pixels in the mask colour become transparent. On failure the list is destroyed, leaving the
  // object empty.
  if (ImageList_AddMasked(m_hImageList, strip.m_hObject, mask) < 0) {
    DeleteImageList();
    return FALSE;
  }
  return TRUE;
}

// Image lists are not kept in a handle map; the handle is just stored.
BOOL CImageList::Attach(HIMAGELIST h) {
  if (!h || m_hImageList) return FALSE;
  m_hImageList = h;
  return TRUE;
}

HIMAGELIST CImageList::Detach() {
  HIMAGELIST h = m_hImageList;
  m_hImageList = nullptr;
  return h;
}

BOOL CImageList::DeleteImageList() {
  if (!m_hImageList) return FALSE;
  return ImageList_Destroy(Detach());
}

// ---- Menus -------------------------------------------------------------------------------------------

CMenu* CMenu::FromHandle(HMENU h) {
  return MenuMap().Find(h, RUNTIME_CLASS(CMenu), []() { return new CMenu; },
                        [](CMenu* m, void* handle) { m->m_hMenu = static_cast<HMENU>(handle); });
}

void CMenu::DeleteTempMap() { MenuMap().DeleteTemps(); }

BOOL CMenu::Attach(HMENU h) {
  if (!h || m_hMenu) return FALSE;
  MenuMap().Attach(h, this);
  m_hMenu = h;
  return TRUE;
}

HMENU CMenu::Detach() {
  HMENU h = m_hMenu;
  if (h && MenuMap().Permanent(h) == this) MenuMap().Detach(h);
  m_hMenu = nullptr;
  return h;
}

BOOL CMenu::DestroyMenu() {
  if (!m_hMenu) return FALSE;
  return ::DestroyMenu(Detach());
}

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, LPCSTR text) {
  // A null text or a plain separator appends with no string. A separator flag combined with
  // MF_POPUP still takes the text path.
  if (!text || (flags & (MF_SEPARATOR | MF_POPUP)) == MF_SEPARATOR) return ::AppendMenuW(m_hMenu, flags, id, nullptr);
  const std::wstring wide = vlx::text::FromUtf8(text);
  return ::AppendMenuW(m_hMenu, flags, id, wide.c_str());
}

int CMenu::GetMenuString(UINT which, CString& out, UINT flags) const {
  wchar_t buf[512] = {};
  // Menu text longer than 511 characters is cut off.
  const int n = GetMenuString(which, buf, static_cast<int>(std::size(buf)), flags);
  out = buf;
  return n;
}

CMenu* CWnd::GetSystemMenu(BOOL revert) const { return CMenu::FromHandle(::GetSystemMenu(m_hWnd, revert)); }

// Runs from OnIdle and from ExitInstance, clearing the temporary wrappers for windows, DCs, GDI
// objects and menus.
void AfxDeleteTempMaps() {
  CWnd::DeleteTempMap();
  CDC::DeleteTempMap();
  CGdiObject::DeleteTempMap();
  CMenu::DeleteTempMap();
}
