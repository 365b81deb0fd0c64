// The framework's drawing classes: CGdiObject (CPen, CBrush, CFont, CBitmap,
// CRgn), CDC and its window forms (CPaintDC, CClientDC, CWindowDC), and
// CImageList. An object owns the handle it created or attached and deletes it
// when destroyed; FromHandle gives a temporary object for a handle nobody
// attached, freed when the program is next idle.
#pragma once

#include "afx/afxobj.h"
#include "win/commctrl.h"
#include "win/user.h"

// Only declared here: nothing in this header dereferences a CWnd, and the window DC classes below
// only take a CWnd* in their constructors.
class CWnd;

// Holds one GDI handle in m_hObject. Each inline Create helper in the classes below ends in
// Attach, so a helper's BOOL result is Attach's result. A derived class adds only typed creators,
// a typed conversion operator and a typed FromHandle.
class CGdiObject : public CObject {
  DECLARE_DYNAMIC(CGdiObject)
 public:
  // Null until a Create helper or Attach gives it a handle; the conversion operators return this
  // field unchanged.
  HGDIOBJ m_hObject = nullptr;

  CGdiObject() = default;
  // Calls DeleteObject on whatever handle is still held, so a handle that must outlive the wrapper
  // has to be taken out with Detach first.
  ~CGdiObject() override { DeleteObject(); }
  // Goes through AfxLaunder(this) and gives null when that test fails; the conversion operator
  // below reads m_hObject with no such test.
  HGDIOBJ GetSafeHandle() const { return AfxLaunder(this) ? m_hObject : nullptr; }
  operator HGDIOBJ() const { return m_hObject; }
  // Attach and Detach are the only ways a handle enters or leaves the object through this header.
  BOOL Attach(HGDIOBJ h);
  HGDIOBJ Detach();
  BOOL DeleteObject();
  // Passes size and buffer straight to GetObjectW, so size must be that of the structure matching
  // the handle's kind, as GetLogFont (LOGFONTW) and GetBitmap (BITMAP) do; the result is the byte
  // count written.
  int GetObject(int size, void* out) const { return ::GetObjectW(m_hObject, size, out); }
  UINT GetObjectType() const { return static_cast<UINT>(::GetObjectType(m_hObject)); }
  // The handle from GetStockObject is attached like a created one, so the destructor passes it to
  // DeleteObject as well.
  BOOL CreateStockObject(int which) { return Attach(::GetStockObject(which)); }
  static CGdiObject* FromHandle(HGDIOBJ h) { return FromHandleAs<CGdiObject>(h); }
  // Frees the temporary objects FromHandle made, so a pointer from FromHandle or from a typed
  // SelectObject must not be kept past that point.
  static void DeleteTempMap();

  // The attached object of that class (or a class derived from it), else a
  // temporary one of that class.
  static CGdiObject* FromHandleOfClass(HGDIOBJ h, const CRuntimeClass* cls, CGdiObject* (*make)());
  // T must provide GetThisClass (from DECLARE_DYNAMIC) and a default constructor. The capture-free
  // lambda converts to the plain function pointer make, which builds a new T when no attached
  // object fits. The static_cast is sound because FromHandleOfClass returns an object of cls or a
  // class derived from it.
  template <typename T>
  static T* FromHandleAs(HGDIOBJ h) {
    return static_cast<T*>(FromHandleOfClass(h, T::GetThisClass(), []() -> CGdiObject* { return new T; }));
  }
};

class CPen : public CGdiObject {
  DECLARE_DYNAMIC(CPen)
 public:
  CPen() = default;
  // The constructor drops CreatePen's result, so a failed creation is seen only by checking the
  // handle afterwards.
  CPen(int style, int width, COLORREF colour) { CreatePen(style, width, colour); }
  BOOL CreatePen(int style, int width, COLORREF colour) { return Attach(::CreatePen(style, width, colour)); }
  BOOL CreatePenIndirect(const LOGPEN* lp) { return Attach(::CreatePenIndirect(lp)); }
  operator HPEN() const { return m_hObject; }
  static CPen* FromHandle(HPEN h) { return FromHandleAs<CPen>(h); }
};

class CBrush : public CGdiObject {
  DECLARE_DYNAMIC(CBrush)
 public:
  CBrush() = default;
  // As with CPen, the BOOL from CreateSolidBrush is dropped; test the handle after constructing.
  explicit CBrush(COLORREF colour) { CreateSolidBrush(colour); }
  explicit CBrush(class CBitmap* pattern);
  BOOL CreateSolidBrush(COLORREF colour) { return Attach(::CreateSolidBrush(colour)); }
  BOOL CreatePatternBrush(class CBitmap* pattern);
  BOOL CreateBrushIndirect(const LOGBRUSH* lb) { return Attach(::CreateBrushIndirect(lb)); }
  // Attaches the shared brush GetSysColorBrush returns for a COLOR_* index instead of creating a
  // new brush.
  BOOL CreateSysColorBrush(int index) { return Attach(::GetSysColorBrush(index)); }
  operator HBRUSH() const { return m_hObject; }
  static CBrush* FromHandle(HBRUSH h) { return FromHandleAs<CBrush>(h); }
};

class CFont : public CGdiObject {
  DECLARE_DYNAMIC(CFont)
 public:
  BOOL CreateFontIndirect(const LOGFONTW* lf) { return Attach(::CreateFontIndirectW(lf)); }
  // Passes all fourteen arguments unchanged, in the same order, to CreateFontW; a negative height
  // asks for the character height, a positive one for the cell height.
  BOOL CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic, BYTE underline,
                  BYTE strikeOut, BYTE charSet, BYTE outPrecision, BYTE clipPrecision, BYTE quality,
                  BYTE pitchAndFamily, LPCWSTR face) {
    return Attach(::CreateFontW(height, width, escapement, orientation, weight, italic, underline, strikeOut,
                                charSet, outPrecision, clipPrecision, quality, pitchAndFamily, face));
  }
  // Height in tenths of a point at 96 pixels an inch.
  BOOL CreatePointFont(int pointSizeTenths, LPCWSTR face, class CDC* dc = nullptr);
  // Returns GetObject's byte count, sizeof(LOGFONTW) on success and 0 when m_hObject is not a
  // font.
  int GetLogFont(LOGFONTW* out) const { return GetObject(sizeof(LOGFONTW), out); }
  operator HFONT() const { return m_hObject; }
  static CFont* FromHandle(HFONT h) { return FromHandleAs<CFont>(h); }
};

class CBitmap : public CGdiObject {
  DECLARE_DYNAMIC(CBitmap)
 public:
  // From the resource chain (the program first, then the libraries).
  BOOL LoadBitmap(UINT id);
  BOOL LoadBitmap(LPCWSTR name);
  // Forwards to LoadBitmap(UINT), so code calling the wide-named form loads through the same
  // resource chain.
  BOOL LoadBitmapW(UINT id) { return LoadBitmap(id); }
  // bits may be null, leaving the bitmap's contents undefined; planes is normally 1.
  BOOL CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
    return Attach(::CreateBitmap(width, height, planes, bitsPerPixel, bits));
  }
  BOOL CreateCompatibleBitmap(class CDC* dc, int width, int height);
  int GetBitmap(BITMAP* out) const { return GetObject(sizeof(BITMAP), out); }
  CSize GetBitmapDimension() const;
  operator HBITMAP() const { return m_hObject; }
  static CBitmap* FromHandle(HBITMAP h) { return FromHandleAs<CBitmap>(h); }
};

// The Create helpers make new regions, while CombineRgn, CopyRgn, SetRectRgn and OffsetRgn write
// into the region already held, so one of the Create helpers has to run first.
class CRgn : public CGdiObject {
  DECLARE_DYNAMIC(CRgn)
 public:
  BOOL CreateRectRgn(int l, int t, int r, int b) { return Attach(::CreateRectRgn(l, t, r, b)); }
  BOOL CreateRectRgnIndirect(const RECT* r) { return Attach(::CreateRectRgnIndirect(r)); }
  BOOL CreateRoundRectRgn(int l, int t, int r, int b, int w, int h) {
    return Attach(::CreateRoundRectRgn(l, t, r, b, w, h));
  }
  BOOL CreateEllipticRgn(int l, int t, int r, int b) { return Attach(::CreateEllipticRgn(l, t, r, b)); }
  BOOL CreatePolygonRgn(const POINT* pts, int count, int mode) { return Attach(::CreatePolygonRgn(pts, count, mode)); }
  // a is dereferenced and must not be null; b may be null, which only modes such as RGN_COPY
  // accept. The result is NULLREGION, SIMPLEREGION, COMPLEXREGION or ERROR.
  int CombineRgn(const CRgn* a, const CRgn* b, int mode) {
    return ::CombineRgn(m_hObject, a->m_hObject, b ? b->m_hObject : nullptr, mode);
  }
  // The same call as CombineRgn(src, nullptr, RGN_COPY); this region takes src's shape.
  int CopyRgn(const CRgn* src) { return ::CombineRgn(m_hObject, src->m_hObject, nullptr, RGN_COPY); }
  void SetRectRgn(int l, int t, int r, int b) { ::SetRectRgn(m_hObject, l, t, r, b); }
  int OffsetRgn(int dx, int dy) { return ::OffsetRgn(m_hObject, dx, dy); }
  BOOL PtInRegion(int x, int y) const { return ::PtInRegion(m_hObject, x, y); }
  BOOL PtInRegion(POINT p) const { return ::PtInRegion(m_hObject, p.x, p.y); }
  BOOL RectInRegion(const RECT* r) const { return ::RectInRegion(m_hObject, r); }
  int GetRgnBox(RECT* out) const { return ::GetRgnBox(m_hObject, out); }
  // other is dereferenced; nonzero when both regions have the same size and shape.
  BOOL EqualRgn(const CRgn* other) const { return ::EqualRgn(m_hObject, other->m_hObject); }
  operator HRGN() const { return m_hObject; }
  static CRgn* FromHandle(HRGN h) { return FromHandleAs<CRgn>(h); }
};

class CDC : public CObject {
  DECLARE_DYNAMIC(CDC)
 public:
  HDC m_hDC = nullptr;
  // None of the inline members below reads m_hAttribDC; they all draw and query through m_hDC.
  HDC m_hAttribDC = nullptr;

  CDC() = default;
  ~CDC() override;
  HDC GetSafeHdc() const { return AfxLaunder(this) ? m_hDC : nullptr; }
  operator HDC() const { return m_hDC; }
  BOOL Attach(HDC h);
  HDC Detach();
  static CDC* FromHandle(HDC h);
  static void DeleteTempMap();

  // A null dc passes a null HDC, giving a memory DC compatible with the screen.
  BOOL CreateCompatibleDC(CDC* dc) { return Attach(::CreateCompatibleDC(dc ? dc->m_hDC : nullptr)); }
  BOOL DeleteDC();
  // The returned level can be given to RestoreDC; a negative value there counts back from the
  // latest save, so -1 restores the most recent one.
  int SaveDC() { return ::SaveDC(m_hDC); }
  BOOL RestoreDC(int saved) { return ::RestoreDC(m_hDC, saved); }

  // Objects: the previous one of the kind, as a temporary object.
  CPen* SelectObject(CPen* pen) { return CPen::FromHandle(Select(pen)); }
  CBrush* SelectObject(CBrush* brush) { return CBrush::FromHandle(Select(brush)); }
  CFont* SelectObject(CFont* font) { return CFont::FromHandle(Select(font)); }
  CBitmap* SelectObject(CBitmap* bitmap) { return CBitmap::FromHandle(Select(bitmap)); }
  // Unlike the other overloads this sets the clip region and returns its type (for example
  // SIMPLEREGION), not the previous region; null removes clipping.
  int SelectObject(CRgn* rgn) { return ::SelectClipRgn(m_hDC, rgn ? rgn->m_hObject : nullptr); }
  CGdiObject* SelectObject(CGdiObject* obj) { return CGdiObject::FromHandle(Select(obj)); }
  // No wrapping and no temporary: the previous handle comes back raw.
  HGDIOBJ SelectObject(HGDIOBJ obj) { return ::SelectObject(m_hDC, obj); }
  // The previous object comes back as a plain CGdiObject temporary, whatever its kind.
  CGdiObject* SelectStockObject(int which) { return CGdiObject::FromHandle(::SelectObject(m_hDC, ::GetStockObject(which))); }
  // The font currently selected, wrapped by CFont::FromHandle: the attached CFont if one holds
  // that handle, else a temporary one.
  CFont* GetCurrentFont() const { return CFont::FromHandle(::GetCurrentObject(m_hDC, OBJ_FONT)); }
  CBitmap* GetCurrentBitmap() const { return CBitmap::FromHandle(::GetCurrentObject(m_hDC, OBJ_BITMAP)); }

  // Attributes.
  COLORREF SetBkColor(COLORREF c) { return ::SetBkColor(m_hDC, c); }
  COLORREF GetBkColor() const { return ::GetBkColor(m_hDC); }
  COLORREF SetTextColor(COLORREF c) { return ::SetTextColor(m_hDC, c); }
  COLORREF GetTextColor() const { return ::GetTextColor(m_hDC); }
  int SetBkMode(int mode) { return ::SetBkMode(m_hDC, mode); }
  int GetBkMode() const { return ::GetBkMode(m_hDC); }
  int SetStretchBltMode(int mode) { return ::SetStretchBltMode(m_hDC, mode); }
  UINT SetTextAlign(UINT align) { return ::SetTextAlign(m_hDC, align); }
  // Each origin call returns the previous origin; p starts zeroed, so a failed call reads as
  // (0,0).
  CPoint SetWindowOrg(int x, int y) { POINT p{}; ::SetWindowOrgEx(m_hDC, x, y, &p); return p; }
  CPoint SetWindowOrg(POINT p) { return SetWindowOrg(p.x, p.y); }
  CPoint GetWindowOrg() const { POINT p{}; ::GetWindowOrgEx(m_hDC, &p); return p; }
  CPoint OffsetWindowOrg(int dx, int dy) { POINT p{}; ::OffsetWindowOrgEx(m_hDC, dx, dy, &p); return p; }
  CPoint SetViewportOrg(int x, int y) { POINT p{}; ::SetViewportOrgEx(m_hDC, x, y, &p); return p; }
  CPoint SetViewportOrg(POINT p) { return SetViewportOrg(p.x, p.y); }
  CPoint GetViewportOrg() const { POINT p{}; ::GetViewportOrgEx(m_hDC, &p); return p; }
  CPoint OffsetViewportOrg(int dx, int dy) { POINT p{}; ::OffsetViewportOrgEx(m_hDC, dx, dy, &p); return p; }
  CPoint SetBrushOrg(int x, int y) { POINT p{}; ::SetBrushOrgEx(m_hDC, x, y, &p); return p; }
  void LPtoDP(POINT* pts, int count = 1) const { ::LPtoDP(m_hDC, pts, count); }
  // The RECT is handed over as two POINTs, (left, top) and (right, bottom), which relies on a RECT
  // being four LONGs in that order.
  void LPtoDP(RECT* r) const { ::LPtoDP(m_hDC, reinterpret_cast<POINT*>(r), 2); }
  void DPtoLP(POINT* pts, int count = 1) const { ::DPtoLP(m_hDC, pts, count); }
  void DPtoLP(RECT* r) const { ::DPtoLP(m_hDC, reinterpret_cast<POINT*>(r), 2); }

  // Clipping.
  int SelectClipRgn(CRgn* rgn) { return ::SelectClipRgn(m_hDC, rgn ? rgn->m_hObject : nullptr); }
  int IntersectClipRect(int l, int t, int r, int b) { return ::IntersectClipRect(m_hDC, l, t, r, b); }
  int IntersectClipRect(const RECT* r) { return ::IntersectClipRect(m_hDC, r->left, r->top, r->right, r->bottom); }
  int ExcludeClipRect(int l, int t, int r, int b) { return ::ExcludeClipRect(m_hDC, l, t, r, b); }
  int ExcludeClipRect(const RECT* r) { return ::ExcludeClipRect(m_hDC, r->left, r->top, r->right, r->bottom); }
  int GetClipBox(RECT* out) const { return ::GetClipBox(m_hDC, out); }

  // Lines and shapes.
  CPoint MoveTo(int x, int y) { POINT p{}; ::MoveToEx(m_hDC, x, y, &p); return p; }
  CPoint MoveTo(POINT p) { return MoveTo(p.x, p.y); }
  BOOL LineTo(int x, int y) { return ::LineTo(m_hDC, x, y); }
  BOOL LineTo(POINT p) { return LineTo(p.x, p.y); }
  CPoint GetCurrentPosition() const { POINT p{}; ::GetCurrentPositionEx(m_hDC, &p); return p; }
  BOOL Polyline(const POINT* pts, int count) { return ::Polyline(m_hDC, pts, count); }
  BOOL Polygon(const POINT* pts, int count) { return ::Polygon(m_hDC, pts, count); }
  BOOL Rectangle(int l, int t, int r, int b) { return ::Rectangle(m_hDC, l, t, r, b); }
  BOOL Rectangle(const RECT* r) { return ::Rectangle(m_hDC, r->left, r->top, r->right, r->bottom); }
  BOOL RoundRect(int l, int t, int r, int b, int w, int h) { return ::RoundRect(m_hDC, l, t, r, b, w, h); }
  BOOL RoundRect(const RECT* r, POINT corner) {
    return ::RoundRect(m_hDC, r->left, r->top, r->right, r->bottom, corner.x, corner.y);
  }
  BOOL Ellipse(int l, int t, int r, int b) { return ::Ellipse(m_hDC, l, t, r, b); }
  BOOL Ellipse(const RECT* r) { return ::Ellipse(m_hDC, r->left, r->top, r->right, r->bottom); }
  BOOL Pie(int l, int t, int r, int b, int x1, int y1, int x2, int y2) {
    return ::Pie(m_hDC, l, t, r, b, x1, y1, x2, y2);
  }
  BOOL Pie(const RECT* r, POINT start, POINT end) {
    return ::Pie(m_hDC, r->left, r->top, r->right, r->bottom, start.x, start.y, end.x, end.y);
  }
  COLORREF SetPixel(int x, int y, COLORREF c) { return ::SetPixel(m_hDC, x, y, c); }
  COLORREF SetPixel(POINT p, COLORREF c) { return ::SetPixel(m_hDC, p.x, p.y, c); }
  COLORREF GetPixel(int x, int y) const { return ::GetPixel(m_hDC, x, y); }
  COLORREF GetPixel(POINT p) const { return ::GetPixel(m_hDC, p.x, p.y); }

  // Areas.
  void FillRect(const RECT* r, CBrush* brush) { ::FillRect(m_hDC, r, brush->m_hObject); }
  void FillSolidRect(const RECT* r, COLORREF c);
  void FillSolidRect(int x, int y, int cx, int cy, COLORREF c);
  void FrameRect(const RECT* r, CBrush* brush) { ::FrameRect(m_hDC, r, brush->m_hObject); }
  void InvertRect(const RECT* r) { ::InvertRect(m_hDC, r); }
  void DrawFocusRect(const RECT* r) { ::DrawFocusRect(m_hDC, r); }
  // r is not const because BF_ADJUST in flags shrinks it to the area inside the edge.
  BOOL DrawEdge(RECT* r, UINT edge, UINT flags) { return ::DrawEdge(m_hDC, r, edge, flags); }
  void Draw3dRect(const RECT* r, COLORREF topLeft, COLORREF bottomRight);
  void Draw3dRect(int x, int y, int cx, int cy, COLORREF topLeft, COLORREF bottomRight);
  // Both rgn and brush are dereferenced and must not be null.
  BOOL FillRgn(CRgn* rgn, CBrush* brush) { return ::FillRgn(m_hDC, rgn->m_hObject, brush->m_hObject); }
  BOOL FrameRgn(CRgn* rgn, CBrush* brush, int w, int h) {
    return ::FrameRgn(m_hDC, rgn->m_hObject, brush->m_hObject, w, h);
  }
  BOOL PaintRgn(CRgn* rgn) { return ::PaintRgn(m_hDC, rgn->m_hObject); }
  BOOL InvertRgn(CRgn* rgn) { return ::InvertRgn(m_hDC, rgn->m_hObject); }

  // Blits.
  BOOL PatBlt(int x, int y, int w, int h, DWORD rop) { return ::PatBlt(m_hDC, x, y, w, h, rop); }
  // A null src passes a null HDC, which only raster operations that use no source (such as
  // PATCOPY) accept. MaskBlt, TransparentBlt and AlphaBlend below dereference src, so it must not
  // be null there.
  BOOL BitBlt(int x, int y, int w, int h, CDC* src, int sx, int sy, DWORD rop) {
    return ::BitBlt(m_hDC, x, y, w, h, src ? src->m_hDC : nullptr, sx, sy, rop);
  }
  BOOL StretchBlt(int x, int y, int w, int h, CDC* src, int sx, int sy, int sw, int sh, DWORD rop) {
    return ::StretchBlt(m_hDC, x, y, w, h, src ? src->m_hDC : nullptr, sx, sy, sw, sh, rop);
  }
  BOOL MaskBlt(int x, int y, int w, int h, CDC* src, int sx, int sy, CBitmap& mask, int mx, int my, DWORD rop4) {
    return ::MaskBlt(m_hDC, x, y, w, h, src->m_hDC, sx, sy, mask.m_hObject, mx, my, rop4);
  }
  // key is the source colour that is left undrawn.
  BOOL TransparentBlt(int x, int y, int w, int h, CDC* src, int sx, int sy, int sw, int sh, UINT key) {
    return ::TransparentBlt(m_hDC, x, y, w, h, src->m_hDC, sx, sy, sw, sh, key);
  }
  BOOL AlphaBlend(int x, int y, int w, int h, CDC* src, int sx, int sy, int sw, int sh, BLENDFUNCTION blend) {
    return ::AlphaBlend(m_hDC, x, y, w, h, src->m_hDC, sx, sy, sw, sh, blend);
  }
  BOOL DrawIcon(int x, int y, HICON icon) { return ::DrawIcon(m_hDC, x, y, icon); }
  BOOL DrawIcon(POINT p, HICON icon) { return ::DrawIcon(m_hDC, p.x, p.y, icon); }

  // Text.
  int DrawText(LPCWSTR text, int count, RECT* r, UINT format) { return ::DrawTextW(m_hDC, text, count, r, format); }
  int DrawText(LPCSTR text, int count, RECT* r, UINT format) { return ::DrawTextA(m_hDC, text, count, r, format); }
  BOOL TextOut(int x, int y, LPCWSTR text, int count) { return ::TextOutW(m_hDC, x, y, text, count); }
  // dx may be null for the font's own spacing; r is used only with ETO_CLIPPED or ETO_OPAQUE in
  // options.
  BOOL ExtTextOut(int x, int y, UINT options, const RECT* r, LPCWSTR text, UINT count, const INT* dx) {
    return ::ExtTextOutW(m_hDC, x, y, options, r, text, count, dx);
  }
  CSize GetTextExtent(LPCWSTR text, int count) const;
  CSize GetTextExtent(LPCSTR text, int count) const;
  BOOL GetTextMetrics(TEXTMETRICW* out) const { return ::GetTextMetricsW(m_hDC, out); }
  int GetDeviceCaps(int index) const { return ::GetDeviceCaps(m_hDC, index); }

 private:
  // A null obj passes a null handle; the typed SelectObject overloads wrap whatever handle this
  // returns through their class's FromHandle.
  HGDIOBJ Select(CGdiObject* obj) { return ::SelectObject(m_hDC, obj ? obj->m_hObject : nullptr); }
};

// BeginPaint / EndPaint of a window.
class CPaintDC : public CDC {
  DECLARE_DYNAMIC(CPaintDC)
 public:
  explicit CPaintDC(CWnd* wnd);
  ~CPaintDC() override;
  // Zeroed until filled; rcPaint in it is the area this paint has to redraw.
  PAINTSTRUCT m_ps{};

 protected:
  HWND m_hWnd;
};

// GetDC / ReleaseDC of a window's client area.
class CClientDC : public CDC {
  DECLARE_DYNAMIC(CClientDC)
 public:
  explicit CClientDC(CWnd* wnd);
  ~CClientDC() override;

 protected:
  HWND m_hWnd;
};

// GetWindowDC / ReleaseDC: the whole window, frame included.
class CWindowDC : public CDC {
  DECLARE_DYNAMIC(CWindowDC)
 public:
  explicit CWindowDC(CWnd* wnd);
  ~CWindowDC() override;

 protected:
  HWND m_hWnd;
};

// Holds one image list handle, deleted through DeleteImageList when the object is destroyed, so an
// image list that must outlive the wrapper has to be taken out with Detach first.
class CImageList : public CObject {
  DECLARE_DYNAMIC(CImageList)
 public:
  HIMAGELIST m_hImageList = nullptr;

  CImageList() = default;
  ~CImageList() override { DeleteImageList(); }
  operator HIMAGELIST() const { return m_hImageList; }
  HIMAGELIST GetSafeHandle() const { return AfxLaunder(this) ? m_hImageList : nullptr; }
  BOOL Create(int cx, int cy, UINT flags, int initial, int grow);
  // A strip of bitmap id (from the resource chain) cut into cx-wide images;
  // pixels of the mask colour become transparent.
  BOOL Create(UINT bitmapId, int cx, int grow, COLORREF mask);
  BOOL Attach(HIMAGELIST h);
  HIMAGELIST Detach();
  BOOL DeleteImageList();
  // mask may be null for images with no mask; the result is the index of the first new image, or
  // -1.
  int Add(CBitmap* image, CBitmap* mask) {
    return ImageList_Add(m_hImageList, image->m_hObject, mask ? mask->m_hObject : nullptr);
  }
  // Pixels of the mask colour become transparent in the added images; returns the first new index
  // or -1.
  int Add(CBitmap* image, COLORREF mask) { return ImageList_AddMasked(m_hImageList, image->m_hObject, mask); }
  // An index of -1 removes every image.
  BOOL Remove(int i) { return ImageList_Remove(m_hImageList, i); }
  int GetImageCount() const { return ImageList_GetImageCount(m_hImageList); }
  COLORREF SetBkColor(COLORREF c) { return ImageList_SetBkColor(m_hImageList, c); }
  // p is in the DC's logical coordinates; style takes ILD_* flags such as ILD_TRANSPARENT.
  BOOL Draw(CDC* dc, int i, POINT p, UINT style) { return ImageList_Draw(m_hImageList, i, dc->m_hDC, p.x, p.y, style); }
  BOOL DrawEx(CDC* dc, int i, POINT p, SIZE s, COLORREF bk, COLORREF fg, UINT style) {
    return ImageList_DrawEx(m_hImageList, i, dc->m_hDC, p.x, p.y, s.cx, s.cy, bk, fg, style);
  }
};
