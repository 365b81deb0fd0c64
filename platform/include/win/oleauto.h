// OLE automation: BSTR, VARIANT and a minimal IDispatch.
//
// A BSTR points at wchar_t text that is preceded by a 32-bit byte length and
// followed by a terminator; the text may contain embedded nulls. NULL is a
// valid BSTR and means the empty string. Every BSTR is allocated by the
// Sys*String functions; SysFreeString also accepts a block of CoTaskMemAlloc.
//
// VARIANT ownership: a VT_BSTR variant owns its string, VT_DISPATCH and
// VT_UNKNOWN variants hold one reference; VariantClear frees or releases them,
// VariantCopy duplicates the string or adds a reference. VT_BYREF variants own
// nothing. Arrays (VT_ARRAY) are not supported.
#pragma once

#include "win/com.h"
#include "win/objbase.h"

using SHORT = int16_t;
using USHORT = uint16_t;
using CHAR = char;
using FLOAT = float;
using DOUBLE = double;
using SCODE = LONG;
using DATE = double;
using LCID = DWORD;
using DISPID = LONG;
using MEMBERID = DISPID;
using BSTR = wchar_t*;
using LPBSTR = BSTR*;
using VARIANT_BOOL = int16_t;
using VARTYPE = uint16_t;

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// ---- BSTR ---------------------------------------------------------------------------------
// NULL for a NULL text; else a copy up to the terminator.
BSTR SysAllocString(const OLECHAR* text);
// A string of `length` characters copied from text (embedded nulls kept), or
// zero-filled when text is NULL. NULL when the length is too large or memory is short.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// A string of `bytes` bytes (any count, also one not a multiple of the
// character size) copied from data, or zero-filled when data is NULL.
BSTR SysAllocStringByteLen(const char* data, UINT bytes);
// Replaces *target with a new copy of text (FALSE, *target unchanged, when out of memory).
INT SysReAllocString(BSTR* target, const OLECHAR* text);
INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
// Characters in the string (0 for NULL), embedded nulls included.
UINT SysStringLen(BSTR text);
// Bytes in the string (0 for NULL).
UINT SysStringByteLen(BSTR text);

// ---- VARIANT --------------------------------------------------------------------------------
enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

struct IDispatch;
struct VARIANT;

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    ULONGLONG ullVal;
    LONG lVal;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    SHORT iVal;
    USHORT uiVal;
    CHAR cVal;
    BYTE bVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    DATE date;
    SCODE scode;
    VARIANT_BOOL boolVal;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    // VT_BYREF forms
    BYTE* pbVal;
    SHORT* piVal;
    LONG* plVal;
    LONGLONG* pllVal;
    ULONG* pulVal;
    USHORT* puiVal;
    ULONGLONG* pullVal;
    INT* pintVal;
    UINT* puintVal;
    CHAR* pcVal;
    FLOAT* pfltVal;
    DOUBLE* pdblVal;
    VARIANT_BOOL* pboolVal;
    SCODE* pscode;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    VARIANT* pvarVal;
    void* byref;
  };
};
static_assert(sizeof(VARIANT) == 16);  // no DECIMAL or record members (24 bytes on the original)
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;

#define V_VT(v) ((v)->vt)
#define V_I2(v) ((v)->iVal)
#define V_I4(v) ((v)->lVal)
#define V_I8(v) ((v)->llVal)
#define V_UI1(v) ((v)->bVal)
#define V_UI4(v) ((v)->ulVal)
#define V_INT(v) ((v)->intVal)
#define V_UINT(v) ((v)->uintVal)
#define V_R4(v) ((v)->fltVal)
#define V_R8(v) ((v)->dblVal)
#define V_BOOL(v) ((v)->boolVal)
#define V_BSTR(v) ((v)->bstrVal)
#define V_UNKNOWN(v) ((v)->punkVal)
#define V_DISPATCH(v) ((v)->pdispVal)
#define V_BYREF(v) ((v)->byref)

// VariantChangeType flags.
constexpr USHORT VARIANT_NOVALUEPROP = 0x01;
constexpr USHORT VARIANT_ALPHABOOL = 0x02;
constexpr USHORT VARIANT_NOUSEROVERRIDE = 0x04;
constexpr USHORT VARIANT_LOCALBOOL = 0x10;

void VariantInit(VARIANT* v);
// Frees the string or releases the interface and leaves VT_EMPTY.
// DISP_E_BADVARTYPE (variant unchanged) for a type this layer does not know.
HRESULT VariantClear(VARIANT* v);
// Clears dest, then copies src into it: strings duplicated (byte length kept),
// interfaces with a reference added. dest == src does nothing.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// Converts src into dest (the same variant converts in place). Supported:
// VT_EMPTY, VT_I1, VT_I2, VT_I4, VT_I8, VT_UI1, VT_UI2, VT_UI4, VT_UI8, VT_INT,
// VT_UINT, VT_R4, VT_R8, VT_BOOL, VT_BSTR, VT_ERROR (to itself), VT_DISPATCH
// and VT_UNKNOWN (to each other, by QueryInterface), and VT_BYREF of these
// (read through). An object converts to a value through its DISPID_VALUE
// property unless VARIANT_NOVALUEPROP is given. Numbers out of the target's
// range give DISP_E_OVERFLOW; fractions round half to even; a VT_BOOL counts
// as -1 / 0 (so TRUE does not fit an unsigned type) and becomes "-1" / "0"
// text, or "True" / "False" with VARIANT_ALPHABOOL; text converts to numbers
// in the C locale ("True"/"False" accepted for VT_BOOL); anything else
// DISP_E_TYPEMISMATCH. On failure dest is unchanged.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt);
HRESULT VariantChangeTypeEx(VARIANT* dest, const VARIANT* src, LCID lcid, USHORT flags, VARTYPE vt);

// ---- IDispatch ------------------------------------------------------------------------------
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_PROPERTYPUT = -3;
constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;

constexpr HRESULT DISP_E_UNKNOWNINTERFACE = VLX_HR(0x80020001u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = VLX_HR(0x80020003u);
constexpr HRESULT DISP_E_PARAMNOTFOUND = VLX_HR(0x80020004u);
constexpr HRESULT DISP_E_UNKNOWNNAME = VLX_HR(0x80020006u);
constexpr HRESULT DISP_E_EXCEPTION = VLX_HR(0x80020009u);
constexpr HRESULT DISP_E_BADPARAMCOUNT = VLX_HR(0x8002000Eu);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = VLX_HR(0x8002802Bu);

struct DISPPARAMS {
  VARIANTARG* rgvarg;  // arguments in reverse order
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  HRESULT(STDMETHODCALLTYPE* pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

// Type information is not provided by this layer: GetTypeInfo implementations
// return E_NOTIMPL (and GetTypeInfoCount 0).
struct ITypeInfo;

// {00020400-0000-0000-C000-000000000046}
constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IDispatch : IUnknown {
  STDMETHOD(GetTypeInfoCount)(UINT* count) PURE;
  STDMETHOD(GetTypeInfo)(UINT index, LCID lcid, ITypeInfo** info) PURE;
  STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* names, UINT nameCount, LCID lcid, DISPID* dispIds) PURE;
  STDMETHOD(Invoke)(DISPID member, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                    EXCEPINFO* excepInfo, UINT* argErr) PURE;

 protected:
  ~IDispatch() = default;
};
using LPDISPATCH = IDispatch*;

namespace vlx::com {

// GetIDsOfNames for a fixed table of members (names compared without regard
// to case, as automation clients expect). Names not in the table get
// DISPID_UNKNOWN and the call returns DISP_E_UNKNOWNNAME.
struct DispatchMember {
  const wchar_t* name;
  DISPID id;
};
HRESULT DispatchIdsOfNames(const DispatchMember* table, size_t tableSize, LPOLESTR* names, UINT nameCount,
                           DISPID* dispIds);

}  // namespace vlx::com
