// VARIANT lifetime (VariantInit / VariantClear / VariantCopy) and the
// conversions of VariantChangeType between the automation types in use.
#include <charconv>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <limits>
#include <string>

#include "win/oleauto.h"

namespace {

// Accepts exactly the base types the conversion code can read. VT_VARIANT is missing on purpose,
// so it counts as valid only behind VT_BYREF (see IsValidVariantType). Callers strip or reject
// flag bits before calling this, because a tag with flags set falls to default and is refused.
bool IsKnownBaseType(VARTYPE base) {
  switch (base) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE:
    case VT_BSTR: case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN: case VT_I1: case VT_UI1:
    case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
      return true;
    default:
      return false;
  }
}

// Types a VARIANT may hold: the base types by value, or by reference (also VT_VARIANT).
bool IsValidVariantType(VARTYPE vt) {
  // A tag such as VT_BYREF|VT_I4 splits into base VT_I4 and flags VT_BYREF. Any flag combination
  // other than none or VT_BYREF alone makes the type invalid at the final return.
  VARTYPE base = vt & VT_TYPEMASK;
  VARTYPE flags = vt & ~VT_TYPEMASK;
  if (flags == 0) return IsKnownBaseType(base);
  // A reference to VT_EMPTY or VT_NULL is refused because those types have no value to point at.
  if (flags == VT_BYREF) return base != VT_EMPTY && base != VT_NULL && (IsKnownBaseType(base) || base == VT_VARIANT);
  return false;
}

// The whole union is zeroed before the tag is set, so no stale pointer or leftover bits survive. A
// later VariantClear or struct copy then sees only zeros besides vt.
void ResetToEmpty(VARIANT* v) {
  std::memset(v, 0, sizeof(VARIANT));
  v->vt = VT_EMPTY;
}

// ---- Conversion ------------------------------------------------------------------------------
// The source value reduced to one of a few kinds.
struct Value {
  // Only the field that matches kind is meaningful: i for kSigned and kBool (-1 or 0), u for
  // kUnsigned, d and realIsSingle for kReal, text for kText, object for kObject, scode for kError.
  // kOther marks VT_CY and VT_DATE, which Convert refuses.
  enum Kind { kEmpty, kNull, kSigned, kUnsigned, kReal, kBool, kText, kObject, kError, kOther } kind = kEmpty;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  bool realIsSingle = false;
  std::wstring text;
  IUnknown* object = nullptr;  // borrowed
  SCODE scode = 0;
};

// Declared ahead because ReadValue and ReadValueProperty call each other when they follow a
// variant reference or an object's value property.
HRESULT ReadValue(const VARIANT* src, USHORT flags, int depth, Value* out);

// The object is not resolved here. Convert later decides whether to keep the pointer or read its
// value property. The pointer may be null, and no reference is added.
HRESULT ReadObjectValue(IUnknown* object, Value* out) {
  out->kind = Value::kObject;
  out->object = object;
  return S_OK;
}

// The DISPID_VALUE property of an object, for conversions to plain types.
HRESULT ReadValueProperty(IDispatch* dispatch, USHORT flags, int depth, Value* out) {
  // The depth limit stops chains of objects and variant references from recursing without end.
  // Depths 0 to 2 are read; a deeper one is refused.
  if (!dispatch || (flags & VARIANT_NOVALUEPROP) || depth > 2) return DISP_E_TYPEMISMATCH;
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  HRESULT hr = dispatch->Invoke(DISPID_VALUE, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result,
                                nullptr, nullptr);
  // The Invoke error itself is not passed on. Callers see only DISP_E_TYPEMISMATCH.
  if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
  // The value is read one level deeper and the result is cleared afterwards. Text has already been
  // copied into out by then, and Convert refuses an object result.
  hr = ReadValue(&result, flags, depth + 1, out);
  VariantClear(&result);
  return hr;
}

HRESULT ReadValue(const VARIANT* src, USHORT flags, int depth, Value* out) {
  // The tag is validated before the union is read. A VT_BYREF with a null pointer then gives
  // E_INVALIDARG on the next check instead of a dereference.
  if (!IsValidVariantType(src->vt)) return DISP_E_BADVARTYPE;
  const bool byref = (src->vt & VT_BYREF) != 0;
  if (byref && !src->byref) return E_INVALIDARG;
  switch (src->vt & VT_TYPEMASK) {
    case VT_EMPTY: out->kind = Value::kEmpty; return S_OK;
    case VT_NULL: out->kind = Value::kNull; return S_OK;
    // Each integer case widens to 64 bits, signed sources into i and unsigned ones into u. A
    // VT_BYREF source is dereferenced first.
    case VT_I1: out->kind = Value::kSigned; out->i = byref ? *src->pcVal : src->cVal; return S_OK;
    case VT_I2: out->kind = Value::kSigned; out->i = byref ? *src->piVal : src->iVal; return S_OK;
    case VT_I4: out->kind = Value::kSigned; out->i = byref ? *src->plVal : src->lVal; return S_OK;
    case VT_INT: out->kind = Value::kSigned; out->i = byref ? *src->pintVal : src->intVal; return S_OK;
    case VT_I8: out->kind = Value::kSigned; out->i = byref ? *src->pllVal : src->llVal; return S_OK;
    case VT_UI1: out->kind = Value::kUnsigned; out->u = byref ? *src->pbVal : src->bVal; return S_OK;
    case VT_UI2: out->kind = Value::kUnsigned; out->u = byref ? *src->puiVal : src->uiVal; return S_OK;
    case VT_UI4: out->kind = Value::kUnsigned; out->u = byref ? *src->pulVal : src->ulVal; return S_OK;
    case VT_UINT: out->kind = Value::kUnsigned; out->u = byref ? *src->puintVal : src->uintVal; return S_OK;
    case VT_UI8: out->kind = Value::kUnsigned; out->u = byref ? *src->pullVal : src->ullVal; return S_OK;
    case VT_R4:
      out->kind = Value::kReal;
      out->realIsSingle = true;
      out->d = byref ? *src->pfltVal : src->fltVal;
      return S_OK;
    case VT_R8: out->kind = Value::kReal; out->d = byref ? *src->pdblVal : src->dblVal; return S_OK;
    case VT_BOOL:
      out->kind = Value::kBool;
      // Any nonzero VARIANT_BOOL becomes -1. True therefore converts to -1 as VT_I4 and overflows
      // as VT_UI1, because ToUnsigned refuses negatives.
      out->i = (byref ? *src->pboolVal : src->boolVal) ? -1 : 0;
      return S_OK;
    case VT_ERROR: out->kind = Value::kError; out->scode = byref ? *src->pscode : src->scode; return S_OK;
    case VT_BSTR: {
      BSTR s = byref ? *src->pbstrVal : src->bstrVal;
      out->kind = Value::kText;
      // A null BSTR reads as empty text. The length comes from SysStringLen, so embedded nul
      // characters are kept.
      out->text.assign(s ? s : L"", SysStringLen(s));
      return S_OK;
    }
    case VT_DISPATCH:
      return ReadObjectValue(byref ? *src->ppdispVal : src->pdispVal, out);
    case VT_UNKNOWN:
      return ReadObjectValue(byref ? *src->ppunkVal : src->punkVal, out);
    // VT_VARIANT reaches here only as a reference, because validation refuses it by value. The
    // shared depth counter ends loops of variants that point at each other.
    case VT_VARIANT:
      if (depth > 2) return DISP_E_TYPEMISMATCH;
      return ReadValue(src->pvarVal, flags, depth + 1, out);
    default:
      out->kind = Value::kOther;  // VT_CY, VT_DATE: kept by copy, not converted
      return S_OK;
  }
}

// Returns empty and sets *ok to false at the first character outside 1..0x7F. A nul, a negative
// wchar_t or any non-ASCII character therefore makes the whole text unparseable.
std::string NarrowAscii(const std::wstring& text, bool* ok) {
  std::string s;
  s.reserve(text.size());
  *ok = true;
  for (wchar_t c : text) {
    if (c <= 0 || c > 0x7F) {
      *ok = false;
      return {};
    }
    s.push_back(static_cast<char>(c));
  }
  return s;
}

// Text to a number: an integer when it is one (exact in 64 bits), else a real.
HRESULT ParseNumber(const std::wstring& text, Value* out) {
  bool ok = false;
  std::string s = NarrowAscii(text, &ok);
  if (!ok) return DISP_E_TYPEMISMATCH;
  // Only spaces and tabs are trimmed. All-blank text such as L"  " is a mismatch, and L" 42 "
  // parses as 42.
  size_t b = s.find_first_not_of(" \t");
  size_t e = s.find_last_not_of(" \t");
  if (b == std::string::npos) return DISP_E_TYPEMISMATCH;
  s = s.substr(b, e - b + 1);
  bool negative = false;
  // At most one leading sign is stripped here and remembered in negative.
  std::string body = s;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body = body.substr(1);
  }
  if (body.empty()) return DISP_E_TYPEMISMATCH;
  const char* first = body.data();
  const char* last = body.data() + body.size();
  // A body made only of ASCII digits is read as an unsigned 64-bit magnitude. For example,
  // "-9223372036854775808" gives magnitude 2^63, which equals max+1, so it is accepted.
  // "-9223372036854775809" gives DISP_E_OVERFLOW. Twenty digits beyond uint64 range make
  // from_chars report out of range, which also becomes overflow.
  if (body.find_first_not_of("0123456789") == std::string::npos) {
    uint64_t magnitude = 0;
    auto r = std::from_chars(first, last, magnitude);
    if (r.ec == std::errc() && r.ptr == last) {
      if (!negative) {
        out->kind = Value::kUnsigned;
        out->u = magnitude;
        return S_OK;
      }
      if (magnitude <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) {
        out->kind = Value::kSigned;
        // The negation is done in unsigned arithmetic and then cast, so the magnitude 2^63 ends up
        // as INT64_MIN without any signed overflow.
        out->i = magnitude == 0 ? 0 : static_cast<int64_t>(0 - magnitude);
        return S_OK;
      }
      return DISP_E_OVERFLOW;
    }
    if (r.ec == std::errc::result_out_of_range) return DISP_E_OVERFLOW;
    return DISP_E_TYPEMISMATCH;
  }
  // Everything else, such as "1.5" or "2e3", goes to the double parser. Trailing junk like "1.5x"
  // stops r.ptr short of last and is a mismatch. "1e400", or text that parses to infinity, becomes
  // DISP_E_OVERFLOW.
  double d = 0;
  auto r = std::from_chars(first, last, d, std::chars_format::general);
  if (r.ptr != last || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range)) return DISP_E_TYPEMISMATCH;
  if (r.ec == std::errc::result_out_of_range || !std::isfinite(d)) return DISP_E_OVERFLOW;
  out->kind = Value::kReal;
  out->d = negative ? -d : d;
  return S_OK;
}

// Compares each character through towlower. A length mismatch fails before any character is
// compared.
bool EqualsNoCase(const std::wstring& a, const wchar_t* b) {
  size_t n = std::wcslen(b);
  if (a.size() != n) return false;
  for (size_t k = 0; k < n; ++k) {
    if (std::towlower(a[k]) != std::towlower(b[k])) return false;
  }
  return true;
}

// Trims only spaces and tabs, not other whitespace. All-blank text gives an empty string.
std::wstring TrimmedText(const std::wstring& text) {
  size_t b = text.find_first_not_of(L" \t");
  if (b == std::wstring::npos) return {};
  size_t e = text.find_last_not_of(L" \t");
  return text.substr(b, e - b + 1);
}

// Reduces a value to a number (signed, unsigned or real).
HRESULT AsNumber(Value* v) {
  // Empty counts as zero, and a boolean keeps its -1/0 in i as a signed number. Text is parsed.
  // Null, objects, errors and kOther give DISP_E_TYPEMISMATCH.
  switch (v->kind) {
    case Value::kEmpty: v->kind = Value::kSigned; v->i = 0; return S_OK;
    case Value::kBool: v->kind = Value::kSigned; return S_OK;  // -1 or 0
    case Value::kSigned: case Value::kUnsigned: case Value::kReal: return S_OK;
    case Value::kText: return ParseNumber(v->text, v);
    default: return DISP_E_TYPEMISMATCH;
  }
}

// v is taken by value so AsNumber can rewrite its kind without touching the Value that Convert
// still holds.
HRESULT ToSigned(Value v, int64_t min, int64_t max, int64_t* out) {
  HRESULT hr = AsNumber(&v);
  if (FAILED(hr)) return hr;
  if (v.kind == Value::kSigned) {
    if (v.i < min || v.i > max) return DISP_E_OVERFLOW;
    *out = v.i;
    return S_OK;
  }
  if (v.kind == Value::kUnsigned) {
    // Every max that Convert passes is non-negative, so this cast is exact.
    if (v.u > static_cast<uint64_t>(max)) return DISP_E_OVERFLOW;
    *out = static_cast<int64_t>(v.u);
    return S_OK;
  }
  double r = std::nearbyint(v.d);  // default rounding: half to even
  // The test is written in negated form so that NaN also fails it. 2^63 itself is excluded because
  // it does not fit int64. For example, 127.5 rounds to 128 and then overflows VT_I1.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return DISP_E_OVERFLOW;
  int64_t i = static_cast<int64_t>(r);
  if (i < min || i > max) return DISP_E_OVERFLOW;
  *out = i;
  return S_OK;
}

HRESULT ToUnsigned(Value v, uint64_t max, uint64_t* out) {
  HRESULT hr = AsNumber(&v);
  if (FAILED(hr)) return hr;
  if (v.kind == Value::kSigned) {
    if (v.i < 0 || static_cast<uint64_t>(v.i) > max) return DISP_E_OVERFLOW;
    *out = static_cast<uint64_t>(v.i);
    return S_OK;
  }
  if (v.kind == Value::kUnsigned) {
    if (v.u > max) return DISP_E_OVERFLOW;
    *out = v.u;
    return S_OK;
  }
  double r = std::nearbyint(v.d);
  // -0.4 rounds to -0.0, which passes r >= 0.0 and yields 0. -0.6 rounds to -1 and overflows.
  if (!(r >= 0.0 && r < 18446744073709551616.0)) return DISP_E_OVERFLOW;
  uint64_t u = static_cast<uint64_t>(r);
  if (u > max) return DISP_E_OVERFLOW;
  *out = u;
  return S_OK;
}

// Integers above 2^53 lose precision in the cast to double. Range checks for VT_R4 are left to
// Convert.
HRESULT ToReal(Value v, double* out) {
  HRESULT hr = AsNumber(&v);
  if (FAILED(hr)) return hr;
  if (v.kind == Value::kSigned) *out = static_cast<double>(v.i);
  else if (v.kind == Value::kUnsigned) *out = static_cast<double>(v.u);
  else *out = v.d;
  return S_OK;
}

// "true" and "false" match case-insensitively after trimming, before any numeric parse. Other text
// is parsed as a number: "0.0" gives false, and "yes" is a mismatch.
HRESULT ToBool(Value v, VARIANT_BOOL* out) {
  if (v.kind == Value::kText) {
    std::wstring t = TrimmedText(v.text);
    if (EqualsNoCase(t, L"true")) {
      *out = VARIANT_TRUE;
      return S_OK;
    }
    if (EqualsNoCase(t, L"false")) {
      *out = VARIANT_FALSE;
      return S_OK;
    }
  }
  HRESULT hr = AsNumber(&v);
  if (FAILED(hr)) return hr;
  bool truth = v.kind == Value::kSigned ? v.i != 0 : v.kind == Value::kUnsigned ? v.u != 0 : v.d != 0.0;
  *out = truth ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// Empty gives an empty string. A boolean prints as a word only with VARIANT_ALPHABOOL or
// VARIANT_LOCALBOOL, otherwise as "-1" or "0". Null, object and error values fail.
HRESULT ToText(const Value& v, USHORT flags, std::wstring* out) {
  wchar_t buf[64];
  switch (v.kind) {
    case Value::kEmpty: out->clear(); return S_OK;
    case Value::kText: *out = v.text; return S_OK;
    case Value::kBool:
      if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL)) *out = v.i ? L"True" : L"False";
      else *out = v.i ? L"-1" : L"0";
      return S_OK;
    case Value::kSigned: std::swprintf(buf, 64, L"%lld", static_cast<long long>(v.i)); break;
    case Value::kUnsigned: std::swprintf(buf, 64, L"%llu", static_cast<unsigned long long>(v.u)); break;
    case Value::kReal:
      // Significant digits of the type, as automation prints them (1.5, 1E+20).
      std::swprintf(buf, 64, v.realIsSingle ? L"%.7G" : L"%.15G", v.d);
      break;
    default: return DISP_E_TYPEMISMATCH;
  }
  *out = buf;
  return S_OK;
}

// Reads the source into a Value, resolves objects when the target is a plain type, then fills a
// fresh VARIANT. *result is written only on success, so it stays untouched on every failure.
HRESULT Convert(const VARIANT* src, USHORT flags, VARTYPE vt, VARIANT* result) {
  Value v;
  HRESULT hr = ReadValue(src, flags, 0, &v);
  if (FAILED(hr)) return hr;
  const bool wantsObject = vt == VT_DISPATCH || vt == VT_UNKNOWN;
  // An object converted to anything other than an object or VT_EMPTY is replaced by its value
  // property, read through IDispatch. The QueryInterface reference is released right after. A
  // property that is itself an object is refused, so only one level is resolved.
  if (v.kind == Value::kObject && !wantsObject && vt != VT_EMPTY) {
    IDispatch* dispatch = nullptr;
    if (!v.object || FAILED(v.object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)))) {
      return DISP_E_TYPEMISMATCH;
    }
    Value inner;
    hr = ReadValueProperty(dispatch, flags, 0, &inner);
    dispatch->Release();
    if (FAILED(hr)) return hr;
    if (inner.kind == Value::kObject) return DISP_E_TYPEMISMATCH;
    v = std::move(inner);
  }
  // Null converts only to VT_NULL or VT_EMPTY. kOther (VT_CY, VT_DATE) converts to nothing here;
  // such values survive only through the same-type copy in VariantChangeTypeEx.
  if (v.kind == Value::kNull && vt != VT_NULL && vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
  if (v.kind == Value::kOther) return DISP_E_TYPEMISMATCH;

  VARIANT out;
  // out starts empty and gets its tag only at the end, so an early return leaves nothing that
  // needs clearing, apart from a reference taken by QueryInterface.
  ResetToEmpty(&out);
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  switch (vt) {
    case VT_EMPTY: break;
    case VT_NULL:
      if (v.kind != Value::kNull) return DISP_E_TYPEMISMATCH;
      break;
    // Each integer case casts only after the range check. On failure hr carries the error, and out
    // is discarded at the check after the switch.
    case VT_I1: hr = ToSigned(v, INT8_MIN, INT8_MAX, &i); out.cVal = static_cast<CHAR>(i); break;
    case VT_I2: hr = ToSigned(v, INT16_MIN, INT16_MAX, &i); out.iVal = static_cast<SHORT>(i); break;
    case VT_I4: hr = ToSigned(v, INT32_MIN, INT32_MAX, &i); out.lVal = static_cast<LONG>(i); break;
    case VT_INT: hr = ToSigned(v, INT32_MIN, INT32_MAX, &i); out.intVal = static_cast<INT>(i); break;
    case VT_I8: hr = ToSigned(v, INT64_MIN, INT64_MAX, &i); out.llVal = i; break;
    case VT_UI1: hr = ToUnsigned(v, UINT8_MAX, &u); out.bVal = static_cast<BYTE>(u); break;
    case VT_UI2: hr = ToUnsigned(v, UINT16_MAX, &u); out.uiVal = static_cast<USHORT>(u); break;
    case VT_UI4: hr = ToUnsigned(v, UINT32_MAX, &u); out.ulVal = static_cast<ULONG>(u); break;
    case VT_UINT: hr = ToUnsigned(v, UINT32_MAX, &u); out.uintVal = static_cast<UINT>(u); break;
    case VT_UI8: hr = ToUnsigned(v, UINT64_MAX, &u); out.ullVal = u; break;
    case VT_R8: hr = ToReal(v, &d); out.dblVal = d; break;
    case VT_R4:
      hr = ToReal(v, &d);
      // A finite double beyond float's range, for example 1e39, overflows. An infinite source
      // skips this check and stays infinite. Values too small for float round toward zero without
      // an error.
      if (SUCCEEDED(hr) && std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) hr = DISP_E_OVERFLOW;
      out.fltVal = static_cast<FLOAT>(d);
      break;
    case VT_BOOL: hr = ToBool(v, &out.boolVal); break;
    case VT_ERROR:
      // A plain VT_ERROR source is handled by the copy path, so this case serves error references
      // and value properties that return an error.
      if (v.kind != Value::kError) return DISP_E_TYPEMISMATCH;
      out.scode = v.scode;
      break;
    case VT_BSTR: {
      std::wstring text;
      hr = ToText(v, flags, &text);
      if (FAILED(hr)) return hr;
      // The length comes from the wstring, so embedded nuls survive. If allocation fails there is
      // nothing to free.
      out.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      if (!out.bstrVal) return E_OUTOFMEMORY;
      break;
    }
    case VT_DISPATCH:
    case VT_UNKNOWN: {
      if (v.kind != Value::kObject) return DISP_E_TYPEMISMATCH;
      void* p = nullptr;
      if (v.object) {
        // A null object converts to a null pointer of the target type. Otherwise QueryInterface
        // adds the reference that out owns, which VariantClear later releases. An object without
        // IDispatch fails as a type mismatch.
        hr = v.object->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &p);
        if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
      }
      if (vt == VT_DISPATCH) out.pdispVal = static_cast<IDispatch*>(p);
      else out.punkVal = static_cast<IUnknown*>(p);
      break;
    }
    // VT_CY and VT_DATE pass the target check but have no case here, so converting into them gives
    // DISP_E_BADVARTYPE.
    default: return DISP_E_BADVARTYPE;
  }
  if (FAILED(hr)) return hr;
  out.vt = vt;
  *result = out;
  return S_OK;
}

}  // namespace

void VariantInit(VARIANT* v) {
  // A null argument is ignored.
  if (v) ResetToEmpty(v);
}

// Only a BSTR, IDispatch or IUnknown held by value owns anything. An invalid tag returns
// DISP_E_BADVARTYPE and leaves *v as it was.
HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  if (!IsValidVariantType(v->vt)) return DISP_E_BADVARTYPE;
  switch (v->vt) {
    case VT_BSTR: SysFreeString(v->bstrVal); break;
    case VT_DISPATCH:
      if (v->pdispVal) v->pdispVal->Release();
      break;
    case VT_UNKNOWN:
      if (v->punkVal) v->punkVal->Release();
      break;
    default: break;  // values and references own nothing
  }
  ResetToEmpty(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  // Self-copy returns early, because clearing dest first would free the very string or reference
  // being copied.
  if (dest == src) return S_OK;
  if (!IsValidVariantType(src->vt)) return DISP_E_BADVARTYPE;
  // dest is cleared before the new BSTR is allocated. If that allocation fails, dest is left
  // empty.
  HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) return hr;
  // The struct is copied bitwise first, then fixed up per type. A BSTR gets a fresh copy sized in
  // bytes, keeping odd byte lengths and embedded nuls, and interfaces get an AddRef. Reference
  // types share the same pointer.
  VARIANT copy = *src;
  switch (src->vt) {
    case VT_BSTR:
      if (src->bstrVal) {
        copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(src->bstrVal), SysStringByteLen(src->bstrVal));
        if (!copy.bstrVal) return E_OUTOFMEMORY;
      }
      break;
    case VT_DISPATCH:
      if (src->pdispVal) src->pdispVal->AddRef();
      break;
    case VT_UNKNOWN:
      if (src->punkVal) src->punkVal->AddRef();
      break;
    default: break;
  }
  *dest = copy;
  return S_OK;
}

HRESULT VariantChangeTypeEx(VARIANT* dest, const VARIANT* src, LCID, USHORT flags, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  // The target must be a plain known base type. VT_BYREF targets and VT_VARIANT are refused.
  if ((vt & ~VT_TYPEMASK) != 0 || !IsKnownBaseType(vt)) return DISP_E_BADVARTYPE;
  if (!IsValidVariantType(src->vt)) return DISP_E_BADVARTYPE;
  VARIANT result;
  ResetToEmpty(&result);
  // Equal tags go straight to VariantCopy, which also carries VT_CY and VT_DATE. Every other pair
  // goes through Convert.
  HRESULT hr = src->vt == vt ? VariantCopy(&result, src) : Convert(src, flags, vt, &result);
  if (FAILED(hr)) return hr;
  // Only now let the destination go: src may be dest, or owned by it.
  hr = VariantClear(dest);
  if (FAILED(hr)) {
    // result already owns a fresh BSTR or interface reference here, so it is cleared before
    // returning.
    VariantClear(&result);
    return hr;
  }
  *dest = result;
  return S_OK;
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) {
  // The locale is passed through, but VariantChangeTypeEx does not read it.
  return VariantChangeTypeEx(dest, src, LOCALE_USER_DEFAULT, flags, vt);
}

namespace vlx::com {

HRESULT DispatchIdsOfNames(const DispatchMember* table, size_t tableSize, LPOLESTR* names, UINT nameCount,
                           DISPID* dispIds) {
  // Every slot of dispIds is written. If any name is unknown, the call returns DISP_E_UNKNOWNNAME
  // while the ids it did find stay filled in. A nameCount of 0 gives S_OK. Matching ignores case,
  // the first matching table entry wins, and entries with a null name are skipped.
  if (!names || !dispIds || (tableSize && !table)) return E_INVALIDARG;
  HRESULT hr = S_OK;
  for (UINT k = 0; k < nameCount; ++k) {
    dispIds[k] = DISPID_UNKNOWN;
    // Only member names are known; names of arguments (k > 0) are not.
    if (k == 0 && names[0]) {
      std::wstring name(names[0]);
      for (size_t t = 0; t < tableSize; ++t) {
        if (table[t].name && EqualsNoCase(name, table[t].name)) {
          dispIds[0] = table[t].id;
          break;
        }
      }
    }
    if (dispIds[k] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

}  // namespace vlx::com
