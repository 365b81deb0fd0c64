// OLE drag and drop within one process (library vlx_ui): data objects with
// FORMATETC and STGMEDIUM, drop targets registered per window, and DoDragDrop's
// own loop on the UI thread. Targets in other processes are not reached.
#pragma once

#include "win/com.h"
#include "win/memory.h"
#include "win/objbase.h"
#include "win/user.h"

// ---- Formats and media --------------------------------------------------------------
using CLIPFORMAT = WORD;

struct DVTARGETDEVICE;  // device descriptions are not used: ptd is always null
struct IStream;
struct IStorage;
struct IAdviseSink;
struct IEnumSTATDATA;

enum DVASPECT : DWORD { DVASPECT_CONTENT = 1, DVASPECT_THUMBNAIL = 2, DVASPECT_ICON = 4, DVASPECT_DOCPRINT = 8 };

enum TYMED : DWORD {
  TYMED_NULL = 0,
  TYMED_HGLOBAL = 1,
  TYMED_FILE = 2,
  TYMED_ISTREAM = 4,
  TYMED_ISTORAGE = 8,
  TYMED_GDI = 16,
  TYMED_MFPICT = 32,
  TYMED_ENHMF = 64,
};

struct FORMATETC {
  CLIPFORMAT cfFormat;
  DVTARGETDEVICE* ptd;
  DWORD dwAspect;
  LONG lindex;
  DWORD tymed;
};
using LPFORMATETC = FORMATETC*;

struct STGMEDIUM {
  DWORD tymed;
  union {
    HBITMAP hBitmap;
    HGLOBAL hGlobal;
    LPOLESTR lpszFileName;
    IStream* pstm;
    IStorage* pstg;
  };
  // When set, ReleaseStgMedium releases it in place of freeing the medium.
  IUnknown* pUnkForRelease;
};
using LPSTGMEDIUM = STGMEDIUM*;

// Frees the medium's contents (an HGLOBAL block, a file name) or releases
// pUnkForRelease when that is set; the medium becomes TYMED_NULL.
void ReleaseStgMedium(STGMEDIUM* medium);

constexpr DWORD DATADIR_GET = 1, DATADIR_SET = 2;

constexpr HRESULT DV_E_FORMATETC = VLX_HR(0x80040064u);
constexpr HRESULT DV_E_LINDEX = VLX_HR(0x80040068u);
constexpr HRESULT DV_E_TYMED = VLX_HR(0x80040069u);
constexpr HRESULT DV_E_DVASPECT = VLX_HR(0x8004006Bu);
constexpr HRESULT OLE_E_ADVISENOTSUPPORTED = VLX_HR(0x80040003u);
constexpr HRESULT DATA_S_SAMEFORMATETC = VLX_HR(0x00040130u);

// {00000103-0000-0000-C000-000000000046}
constexpr IID IID_IEnumFORMATETC = {0x00000103, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {0000010E-0000-0000-C000-000000000046}
constexpr IID IID_IDataObject = {0x0000010E, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00000121-0000-0000-C000-000000000046}
constexpr IID IID_IDropSource = {0x00000121, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00000122-0000-0000-C000-000000000046}
constexpr IID IID_IDropTarget = {0x00000122, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IEnumFORMATETC : IUnknown {
  STDMETHOD(Next)(ULONG count, FORMATETC* out, ULONG* fetched) PURE;
  STDMETHOD(Skip)(ULONG count) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumFORMATETC** out) PURE;
};

struct IDataObject : IUnknown {
  // The medium returned belongs to the caller (ReleaseStgMedium).
  STDMETHOD(GetData)(FORMATETC* format, STGMEDIUM* medium) PURE;
  STDMETHOD(GetDataHere)(FORMATETC* format, STGMEDIUM* medium) PURE;
  STDMETHOD(QueryGetData)(FORMATETC* format) PURE;
  STDMETHOD(GetCanonicalFormatEtc)(FORMATETC* in, FORMATETC* out) PURE;
  // With release TRUE the object takes the medium over.
  STDMETHOD(SetData)(FORMATETC* format, STGMEDIUM* medium, BOOL release) PURE;
  STDMETHOD(EnumFormatEtc)(DWORD direction, IEnumFORMATETC** out) PURE;
  STDMETHOD(DAdvise)(FORMATETC* format, DWORD advf, IAdviseSink* sink, DWORD* connection) PURE;
  STDMETHOD(DUnadvise)(DWORD connection) PURE;
  STDMETHOD(EnumDAdvise)(IEnumSTATDATA** out) PURE;
};
using LPDATAOBJECT = IDataObject*;

namespace vlx::ole {
// A data object that keeps what SetData gives it: HGLOBAL media (TYMED_HGLOBAL,
// content aspect), one per clipboard format, the last one given winning.
// GetData hands out a copy of the block; EnumFormatEtc lists the formats held
// for DATADIR_GET. Reference count 1 on return.
HRESULT CreateDataObject(IDataObject** out);
}  // namespace vlx::ole

// ---- Drag and drop ---------------------------------------------------------------------
using DROPEFFECT = DWORD;
constexpr DWORD DROPEFFECT_NONE = 0, DROPEFFECT_COPY = 1, DROPEFFECT_MOVE = 2, DROPEFFECT_LINK = 4,
                DROPEFFECT_SCROLL = 0x80000000u;
// grfKeyState's Alt flag (the MK_ values of mouse messages for the rest).
constexpr DWORD MK_ALT = 0x20;

constexpr HRESULT DRAGDROP_S_DROP = VLX_HR(0x00040100u);
constexpr HRESULT DRAGDROP_S_CANCEL = VLX_HR(0x00040101u);
constexpr HRESULT DRAGDROP_S_USEDEFAULTCURSORS = VLX_HR(0x00040102u);
constexpr HRESULT DRAGDROP_E_NOTREGISTERED = VLX_HR(0x80040100u);
constexpr HRESULT DRAGDROP_E_ALREADYREGISTERED = VLX_HR(0x80040101u);
constexpr HRESULT DRAGDROP_E_INVALIDHWND = VLX_HR(0x80040102u);

struct POINTL {
  LONG x;
  LONG y;
};

struct IDropSource : IUnknown {
  // S_OK to go on, DRAGDROP_S_DROP or DRAGDROP_S_CANCEL to end.
  STDMETHOD(QueryContinueDrag)(BOOL escapePressed, DWORD keyState) PURE;
  STDMETHOD(GiveFeedback)(DWORD effect) PURE;
};
using LPDROPSOURCE = IDropSource*;

struct IDropTarget : IUnknown {
  STDMETHOD(DragEnter)(IDataObject* data, DWORD keyState, POINTL pt, DWORD* effect) PURE;
  STDMETHOD(DragOver)(DWORD keyState, POINTL pt, DWORD* effect) PURE;
  STDMETHOD(DragLeave)() PURE;
  STDMETHOD(Drop)(IDataObject* data, DWORD keyState, POINTL pt, DWORD* effect) PURE;
};
using LPDROPTARGET = IDropTarget*;

// COM for the thread in the apartment model, plus drag and drop. Balanced
// calls; the last OleUninitialize of the thread revokes its drop targets.
HRESULT OleInitialize(void* reserved);
void OleUninitialize();

// The target is held (AddRef) until RevokeDragDrop or until its window is
// gone (its registration is then dropped at the next drag or registration).
// E_OUTOFMEMORY when OleInitialize has not been called on this thread, as on
// the original.
HRESULT RegisterDragDrop(HWND hwnd, IDropTarget* target);
// Also after the window is gone (the original then fails with
// DRAGDROP_E_INVALIDHWND and keeps the target).
HRESULT RevokeDragDrop(HWND hwnd);

// Runs the drag on the UI thread under mouse capture until the source ends
// it. The target is the one registered for the window under the pointer or
// its nearest ancestor. Every pointer move, button and key change asks
// QueryContinueDrag (Escape: escapePressed) and then gives the target
// DragEnter/DragOver/DragLeave and the source GiveFeedback; a still pointer
// gets DragOver every 50 ms. Returns DRAGDROP_S_DROP with *effect the
// target's answer to Drop, or DRAGDROP_S_CANCEL (*effect DROPEFFECT_NONE)
// when the source cancels or the pointer is over no target, or a target
// that refuses (DROPEFFECT_NONE), when it drops.
HRESULT DoDragDrop(IDataObject* data, IDropSource* source, DWORD okEffects, DWORD* effect);
