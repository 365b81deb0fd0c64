// The framework's drag and drop over win/ole2.h: COleDropTarget (a window's
// drop target with virtual handlers), COleDataSource (data offered by a drag)
// with COleDropSource, and COleDataObject (the data a target is offered).
// Drags stay within the process (see win/ole2.h).
#pragma once

#include <memory>

#include "afx/afxwin.h"
#include "win/ole2.h"
#include "win/oleauto.h"

// OLE for the calling thread (OleInitialize once; later calls do nothing).
BOOL AfxOleInit();

// The data a drop target is offered: a wrapper of an IDataObject.
class COleDataObject {
 public:
  COleDataObject() = default;
  ~COleDataObject() { Release(); }
  COleDataObject(const COleDataObject&) = delete;
  COleDataObject& operator=(const COleDataObject&) = delete;

  // With autoRelease the wrapper releases the interface when it lets it go.
  void Attach(LPDATAOBJECT dataObject, BOOL autoRelease = TRUE);
  LPDATAOBJECT Detach();
  void Release();
  LPDATAOBJECT GetIDataObject(BOOL addRef);

  // Whether the data is there in that format as a global block (or as the
  // format asks).
  BOOL IsDataAvailable(CLIPFORMAT format, LPFORMATETC formatEtc = nullptr);
  // A global block the caller frees (GlobalFree), or null.
  HGLOBAL GetGlobalData(CLIPFORMAT format, LPFORMATETC formatEtc = nullptr);
  // The medium, released by the caller with ReleaseStgMedium.
  BOOL GetData(CLIPFORMAT format, LPSTGMEDIUM medium, LPFORMATETC formatEtc = nullptr);

 private:
  LPDATAOBJECT m_lpDataObject = nullptr;
  BOOL m_bAutoRelease = TRUE;
};

// A window's drop target. Register it for a window; the handlers are called
// with points in the window's client coordinates. The defaults accept nothing.
class COleDropTarget : public CCmdTarget {
  DECLARE_DYNAMIC(COleDropTarget)
 public:
  COleDropTarget();
  ~COleDropTarget() override;

  // FALSE when the window has a target already, is not a window, or OLE is
  // not initialised on the thread (AfxOleInit).
  BOOL Register(CWnd* wnd);
  virtual void Revoke();

  virtual DROPEFFECT OnDragEnter(CWnd* wnd, COleDataObject* data, DWORD keyState, CPoint point);
  virtual DROPEFFECT OnDragOver(CWnd* wnd, COleDataObject* data, DWORD keyState, CPoint point);
  virtual void OnDragLeave(CWnd* wnd);
  // dropEffect: the last answer of OnDragEnter/OnDragOver. TRUE when dropped.
  virtual BOOL OnDrop(CWnd* wnd, COleDataObject* data, DROPEFFECT dropEffect, CPoint point);

 protected:
  HWND m_hWnd = nullptr;

 private:
  class XDropTarget;
  friend class XDropTarget;
  std::unique_ptr<XDropTarget> m_xDropTarget;
  CWnd* m_pWnd = nullptr;
};

// The source side of a drag: when it starts and when it ends.
class COleDropSource : public CCmdTarget {
  DECLARE_DYNAMIC(COleDropSource)
 public:
  COleDropSource();
  ~COleDropSource() override;

  // Waits until the pointer leaves the start rectangle (or the drag delay of
  // 200 ms passes) with the left button down; FALSE when the button is
  // released or Escape is pressed first.
  virtual BOOL OnBeginDrag(CWnd* wnd);
  // Escape or the right button cancel, releasing the left button drops.
  virtual SCODE QueryContinueDrag(BOOL escapePressed, DWORD keyState);
  virtual SCODE GiveFeedback(DROPEFFECT dropEffect);

  // In screen coordinates; set by COleDataSource::DoDragDrop.
  CRect m_rectStartDrag;

 private:
  class XDropSource;
  friend class XDropSource;
  friend class COleDataSource;
  std::unique_ptr<XDropSource> m_xDropSource;
};

// Data offered by a drag: global blocks per clipboard format.
class COleDataSource : public CCmdTarget {
  DECLARE_DYNAMIC(COleDataSource)
 public:
  COleDataSource();
  ~COleDataSource() override;

  // Takes the block over (it is freed with the source).
  void CacheGlobalData(CLIPFORMAT format, HGLOBAL global, LPFORMATETC formatEtc = nullptr);
  void Empty();
  // Runs the drag: first the source's OnBeginDrag (start rectangle in screen
  // coordinates, null: 2 pixels around the pointer), then the drag itself.
  // The effect the target chose, DROPEFFECT_NONE when cancelled.
  DROPEFFECT DoDragDrop(DWORD effects = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK,
                        LPCRECT startDragRect = nullptr, COleDropSource* dropSource = nullptr);
  LPDATAOBJECT GetDataObject() const { return m_lpDataObject; }

  // A source made with new and shared with OLE is deleted by its last
  // InternalRelease (it starts with one reference).
  DWORD InternalAddRef() { return ++m_dwRef; }
  DWORD InternalRelease();

 private:
  LPDATAOBJECT m_lpDataObject = nullptr;
  DWORD m_dwRef = 1;
};
