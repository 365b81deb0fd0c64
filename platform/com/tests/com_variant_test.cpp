// VARIANT ownership (strings and interface references) and VariantChangeType.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "win/oleauto.h"

namespace {

// {0E6F3C21-7A3B-4C55-9E0D-6A1B2C3D4E01}: the document's own interface.
constexpr IID IID_ITestDocument = {0x0E6F3C21, 0x7A3B, 0x4C55, {0x9E, 0x0D, 0x6A, 0x1B, 0x2C, 0x3D, 0x4E, 0x01}};
// An IDispatch interface with one extra method. The protected destructor keeps callers from
// deleting an object through an ITestDocument pointer, so its lifetime stays with whoever owns it.
struct ITestDocument : IDispatch {
  STDMETHOD(GetText)(BSTR* text) PURE;

 protected:
  ~ITestDocument() = default;
};

// A dispatch object standing in for an XML document: counts its references
// and offers a DISPID_VALUE property.
class Document final : public ITestDocument {
 public:
  // Document takes over the variant it is given: the destructor clears it with VariantClear. A
  // string or interface passed in is freed when the Document goes out of scope, so the caller must
  // not clear it as well.
  explicit Document(VARIANT value) : value_(value) {}
  ~Document() { VariantClear(&value_); }
  // The same pointer, cast to ITestDocument, answers IUnknown, IDispatch and ITestDocument. Each
  // success adds a reference, so every successful QueryInterface needs a matching Release; the
  // reference test relies on this.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_ITestDocument) {
      *ppv = static_cast<ITestDocument*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  // refs_ starts at 1 for the stack owner and Release never deletes. After balanced AddRef and
  // Release calls, refs() reads 1 again, which the tests use to prove that conversions and copies
  // gave back every reference they took.
  STDMETHODIMP_(ULONG) Release() override { return --refs_; }  // lives on the test's stack
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // "Value" maps to DISPID_VALUE and "Text" to 1. Invoke handles only DISPID_VALUE, so "Text" has
  // an ID but reading it returns DISP_E_MEMBERNOTFOUND.
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    static const vlx::com::DispatchMember kMembers[] = {{L"Value", DISPID_VALUE}, {L"Text", 1}};
    return vlx::com::DispatchIdsOfNames(kMembers, 2, names, count, ids);
  }
  // Only a property get of DISPID_VALUE with no arguments succeeds. It counts the read and copies
  // value_ into result, so the caller owns the copy and value_ stays intact for later reads.
  STDMETHODIMP Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                      UINT*) override {
    if (member != DISPID_VALUE || !(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
    if (params && params->cArgs) return DISP_E_BADPARAMCOUNT;
    ++valueReads;
    return VariantCopy(result, &value_);
  }
  STDMETHODIMP GetText(BSTR* text) override {
    *text = SysAllocString(L"<Config/>");
    return S_OK;
  }
  ULONG refs() const { return refs_; }
  // This counts successful value reads. ObjectConvertsThroughItsValueProperty uses it to show that
  // VariantChangeType reads the property once, and not at all under VARIANT_NOVALUEPROP.
  int valueReads = 0;

 private:
  ULONG refs_ = 1;
  VARIANT value_;
};

// Returns a VT_I4 variant by value; it owns nothing, so clearing it is harmless but not required.
VARIANT MakeI4(LONG v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}

TEST(ComVariant, InitClearAndBadType) {
  VARIANT v;
  // Filling the variant with 0xAB first shows that VariantInit sets vt itself rather than finding
  // a zeroed variant.
  std::memset(&v, 0xAB, sizeof v);
  VariantInit(&v);
  EXPECT_EQ(v.vt, VT_EMPTY);
  v.vt = 0x7FF;  // not a type
  // An unknown type is refused without touching vt, since clearing cannot know what the variant
  // owns.
  EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
  EXPECT_EQ(v.vt, 0x7FF);
  VARIANT copy;
  VariantInit(&copy);
  // A failed copy leaves the destination as it was, here VT_EMPTY.
  EXPECT_EQ(VariantCopy(&copy, &v), DISP_E_BADVARTYPE);
  EXPECT_EQ(copy.vt, VT_EMPTY);
}

TEST(ComVariant, CopyAndClearStrings) {
  // The embedded NUL makes a three-character string whose length only SysStringLen reports. A copy
  // that stopped at the NUL would fail the length and wmemcmp checks.
  const wchar_t text[] = {L'x', L'\0', L'y'};
  VARIANT a;
  VariantInit(&a);
  a.vt = VT_BSTR;
  a.bstrVal = SysAllocStringLen(text, 3);
  VARIANT b;
  VariantInit(&b);
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  ASSERT_EQ(b.vt, VT_BSTR);
  EXPECT_NE(b.bstrVal, a.bstrVal);  // its own string
  EXPECT_EQ(SysStringLen(b.bstrVal), 3u);
  EXPECT_EQ(std::wmemcmp(b.bstrVal, text, 3), 0);
  // Copying a variant onto itself must not free the string before it is read.
  EXPECT_EQ(VariantCopy(&b, &b), S_OK);  // onto itself: unchanged
  EXPECT_EQ(SysStringLen(b.bstrVal), 3u);
  EXPECT_EQ(VariantClear(&a), S_OK);
  EXPECT_EQ(a.vt, VT_EMPTY);
  // Reading the copy after the original is cleared shows the two variants never shared a buffer.
  EXPECT_EQ(b.bstrVal[2], L'y');  // the copy outlives the original
  // Copying over a variant that holds a string frees the old string.
  VARIANT n = MakeI4(4);
  // b held a string, so this copy must free that string before b becomes VT_I4.
  EXPECT_EQ(VariantCopy(&b, &n), S_OK);
  EXPECT_EQ(b.vt, VT_I4);
  VARIANT nullString;
  VariantInit(&nullString);
  nullString.vt = VT_BSTR;
  // A VT_BSTR variant holding no string copies without error and gives a null string.
  EXPECT_EQ(VariantCopy(&b, &nullString), S_OK);
  EXPECT_EQ(b.bstrVal, nullptr);
  VariantClear(&b);
}

TEST(ComVariant, CopyAndClearCountInterfaceReferences) {
  VARIANT none;
  VariantInit(&none);
  Document doc(none);
  VARIANT a;
  VariantInit(&a);
  a.vt = VT_DISPATCH;
  a.pdispVal = &doc;
  // The count is now 2: one for the Document's own start value and one for the variant a.
  doc.AddRef();  // the variant's reference
  ASSERT_EQ(doc.refs(), 2u);

  // Each level keeps its own copy of the document.
  VARIANT b;
  VariantInit(&b);
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  // VariantCopy adds a reference (3). The QueryInterface below briefly makes it 4, and the Release
  // brings it back to 3.
  EXPECT_EQ(doc.refs(), 3u);
  // The receiver asks the document for its own interface.
  ITestDocument* own = nullptr;
  ASSERT_EQ(b.pdispVal->QueryInterface(IID_ITestDocument, reinterpret_cast<void**>(&own)), S_OK);
  BSTR text = nullptr;
  EXPECT_EQ(own->GetText(&text), S_OK);
  EXPECT_STREQ(text, L"<Config/>");
  SysFreeString(text);
  own->Release();

  VARIANT u;
  VariantInit(&u);
  // Changing VT_DISPATCH to VT_UNKNOWN keeps the same object and adds a reference, 3 to 4.
  // Clearing u and b then drops it to 2, and clearing a drops it to 1.
  ASSERT_EQ(VariantChangeType(&u, &b, 0, VT_UNKNOWN), S_OK);
  EXPECT_EQ(u.vt, VT_UNKNOWN);
  EXPECT_EQ(doc.refs(), 4u);
  EXPECT_EQ(VariantClear(&u), S_OK);
  EXPECT_EQ(VariantClear(&b), S_OK);
  EXPECT_EQ(doc.refs(), 2u);
  EXPECT_EQ(VariantClear(&a), S_OK);
  EXPECT_EQ(doc.refs(), 1u);

  VARIANT nullDispatch;
  VariantInit(&nullDispatch);
  nullDispatch.vt = VT_DISPATCH;
  // Copying and clearing a VT_DISPATCH variant that holds no interface must succeed without
  // calling through the pointer.
  EXPECT_EQ(VariantCopy(&b, &nullDispatch), S_OK);
  EXPECT_EQ(VariantClear(&b), S_OK);
}

// One conversion case: make builds a fresh source each time, flags and vt are passed to
// VariantChangeType, and hr is the result expected.
struct ChangeCase {
  VARIANT (*make)();
  USHORT flags;
  VARTYPE vt;
  HRESULT hr;
  const wchar_t* expected;  // the result as text (through VT_BSTR), when hr is S_OK
};

// The returned variant owns the new string; the caller clears it.
VARIANT Bstr(const wchar_t* s) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(s);
  return v;
}
// Initialises a variant, sets its type, then lets the lambda fill the member that matches that
// type.
template <typename F>
VARIANT Make(VARTYPE vt, F set) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  set(v);
  return v;
}

// Renders a converted variant as text for comparison (exact for every type used).
std::wstring Render(const VARIANT& v) {
  wchar_t buf[64];
  // %.9g for float and %.17g for double print enough digits to round-trip, so two different values
  // never render alike. VT_BSTR uses SysStringLen, so embedded NULs are kept and a null string
  // renders as ''. A boolean other than VARIANT_TRUE or VARIANT_FALSE renders as "bad bool" and
  // fails any expected value.
  switch (v.vt) {
    case VT_EMPTY: return L"<empty>";
    case VT_NULL: return L"<null>";
    case VT_BSTR: return std::wstring(L"'") + std::wstring(v.bstrVal ? v.bstrVal : L"", SysStringLen(v.bstrVal)) + L"'";
    case VT_BOOL: return v.boolVal == VARIANT_TRUE ? L"true" : v.boolVal == VARIANT_FALSE ? L"false" : L"bad bool";
    case VT_I1: return std::to_wstring(v.cVal);
    case VT_I2: return std::to_wstring(v.iVal);
    case VT_I4: return std::to_wstring(v.lVal);
    case VT_INT: return std::to_wstring(v.intVal);
    case VT_I8: return std::to_wstring(v.llVal);
    case VT_UI1: return std::to_wstring(v.bVal);
    case VT_UI2: return std::to_wstring(v.uiVal);
    case VT_UI4: return std::to_wstring(v.ulVal);
    case VT_UINT: return std::to_wstring(v.uintVal);
    case VT_UI8: return std::to_wstring(v.ullVal);
    case VT_R4: std::swprintf(buf, 64, L"%.9g", v.fltVal); return buf;
    case VT_R8: std::swprintf(buf, 64, L"%.17g", v.dblVal); return buf;
    default: return L"<other>";
  }
}

// Reals round half to even: 2.5 gives 2, 3.5 gives 4 and "1.5" gives 2. Rounding comes before the
// range check, so -0.4 becomes 0 and fits VT_UI4. VARIANT_TRUE counts as -1, which is why it
// overflows VT_UI4.
TEST(ComVariant, ChangeTypeTable) {
  const std::vector<ChangeCase> cases = {
      // numbers between integer types, with range checks
      {[] { return MakeI4(300); }, 0, VT_I2, S_OK, L"300"},
      {[] { return MakeI4(40000); }, 0, VT_I2, DISP_E_OVERFLOW, nullptr},
      {[] { return MakeI4(255); }, 0, VT_UI1, S_OK, L"255"},
      {[] { return MakeI4(256); }, 0, VT_UI1, DISP_E_OVERFLOW, nullptr},
      {[] { return MakeI4(-1); }, 0, VT_UI4, DISP_E_OVERFLOW, nullptr},
      {[] { return MakeI4(-1); }, 0, VT_I8, S_OK, L"-1"},
      {[] { return Make(VT_UI4, [](VARIANT& v) { v.ulVal = 0xFFFFFFFFu; }); }, 0, VT_I4, DISP_E_OVERFLOW, nullptr},
      {[] { return Make(VT_UI4, [](VARIANT& v) { v.ulVal = 0xFFFFFFFFu; }); }, 0, VT_I8, S_OK, L"4294967295"},
      {[] { return Make(VT_I8, [](VARIANT& v) { v.llVal = 1LL << 40; }); }, 0, VT_INT, DISP_E_OVERFLOW, nullptr},
      {[] { return Make(VT_UI8, [](VARIANT& v) { v.ullVal = ~0ULL; }); }, 0, VT_I8, DISP_E_OVERFLOW, nullptr},
      // reals round half to even and check range
      {[] { return Make(VT_R8, [](VARIANT& v) { v.dblVal = 2.5; }); }, 0, VT_I4, S_OK, L"2"},
      {[] { return Make(VT_R8, [](VARIANT& v) { v.dblVal = 3.5; }); }, 0, VT_I4, S_OK, L"4"},
      {[] { return Make(VT_R8, [](VARIANT& v) { v.dblVal = -2.5; }); }, 0, VT_I2, S_OK, L"-2"},
      {[] { return Make(VT_R8, [](VARIANT& v) { v.dblVal = 1.4; }); }, 0, VT_UI1, S_OK, L"1"},
      {[] { return Make(VT_R8, [](VARIANT& v) { v.dblVal = -0.4; }); }, 0, VT_UI4, S_OK, L"0"},
      {[] { return Make(VT_R8, [](VARIANT& v) { v.dblVal = 3e9; }); }, 0, VT_I4, DISP_E_OVERFLOW, nullptr},
      {[] { return Make(VT_R8, [](VARIANT& v) { v.dblVal = NAN; }); }, 0, VT_I4, DISP_E_OVERFLOW, nullptr},
      {[] { return Make(VT_R8, [](VARIANT& v) { v.dblVal = 1e300; }); }, 0, VT_R4, DISP_E_OVERFLOW, nullptr},
      {[] { return MakeI4(7); }, 0, VT_R8, S_OK, L"7"},
      // booleans count as -1 / 0
      {[] { return Make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }); }, 0, VT_I4, S_OK, L"-1"},
      {[] { return Make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }); }, 0, VT_UI4, DISP_E_OVERFLOW, nullptr},
      {[] { return Make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_FALSE; }); }, 0, VT_UI1, S_OK, L"0"},
      {[] { return Make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }); }, 0, VT_BSTR, S_OK, L"'-1'"},
      {[] { return Make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }); }, VARIANT_ALPHABOOL, VT_BSTR, S_OK,
       L"'True'"},
      {[] { return Make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_FALSE; }); }, VARIANT_ALPHABOOL, VT_BSTR, S_OK,
       L"'False'"},
      {[] { return MakeI4(-3); }, 0, VT_BOOL, S_OK, L"true"},
      {[] { return Make(VT_R8, [](VARIANT& v) { v.dblVal = 0.0; }); }, 0, VT_BOOL, S_OK, L"false"},
      // numbers to text
      {[] { return MakeI4(-42); }, 0, VT_BSTR, S_OK, L"'-42'"},
      {[] { return Make(VT_UI8, [](VARIANT& v) { v.ullVal = ~0ULL; }); }, 0, VT_BSTR, S_OK, L"'18446744073709551615'"},
      {[] { return Make(VT_R8, [](VARIANT& v) { v.dblVal = 1.5; }); }, 0, VT_BSTR, S_OK, L"'1.5'"},
      {[] { return Make(VT_R8, [](VARIANT& v) { v.dblVal = 0.1; }); }, 0, VT_BSTR, S_OK, L"'0.1'"},
      {[] { return Make(VT_R8, [](VARIANT& v) { v.dblVal = 1e20; }); }, 0, VT_BSTR, S_OK, L"'1E+20'"},
      {[] { return Make(VT_R4, [](VARIANT& v) { v.fltVal = 0.1f; }); }, 0, VT_BSTR, S_OK, L"'0.1'"},
      // text to numbers and booleans (C locale, blanks around allowed)
      {[] { return Bstr(L" 1024 "); }, 0, VT_I4, S_OK, L"1024"},
      {[] { return Bstr(L"-2147483648"); }, 0, VT_I4, S_OK, L"-2147483648"},
      {[] { return Bstr(L"2147483648"); }, 0, VT_I4, DISP_E_OVERFLOW, nullptr},
      {[] { return Bstr(L"99999999999999999999999"); }, 0, VT_I8, DISP_E_OVERFLOW, nullptr},
      {[] { return Bstr(L"1.5"); }, 0, VT_I4, S_OK, L"2"},
      {[] { return Bstr(L"1.5"); }, 0, VT_R8, S_OK, L"1.5"},
      {[] { return Bstr(L"+2e3"); }, 0, VT_R8, S_OK, L"2000"},
      {[] { return Bstr(L"12abc"); }, 0, VT_I4, DISP_E_TYPEMISMATCH, nullptr},
      {[] { return Bstr(L""); }, 0, VT_I4, DISP_E_TYPEMISMATCH, nullptr},
      {[] { return Bstr(L"-"); }, 0, VT_I4, DISP_E_TYPEMISMATCH, nullptr},
      {[] { return Bstr(L"1e999"); }, 0, VT_R8, DISP_E_OVERFLOW, nullptr},
      {[] { return Bstr(L"TRUE"); }, 0, VT_BOOL, S_OK, L"true"},
      {[] { return Bstr(L"false"); }, 0, VT_BOOL, S_OK, L"false"},
      {[] { return Bstr(L"0"); }, 0, VT_BOOL, S_OK, L"false"},
      {[] { return Bstr(L"yes"); }, 0, VT_BOOL, DISP_E_TYPEMISMATCH, nullptr},
      // empty and null
      {[] { VARIANT v; VariantInit(&v); return v; }, 0, VT_I4, S_OK, L"0"},
      {[] { VARIANT v; VariantInit(&v); return v; }, 0, VT_BSTR, S_OK, L"''"},
      {[] { VARIANT v; VariantInit(&v); v.vt = VT_NULL; return v; }, 0, VT_I4, DISP_E_TYPEMISMATCH, nullptr},
      {[] { return MakeI4(1); }, 0, VT_EMPTY, S_OK, L"<empty>"},
      // not convertible, and not a type
      {[] { return MakeI4(1); }, 0, VT_DISPATCH, DISP_E_TYPEMISMATCH, nullptr},
      {[] { return MakeI4(1); }, 0, VT_ARRAY | VT_UI1, DISP_E_BADVARTYPE, nullptr},
      {[] { return MakeI4(1); }, 0, 0x7FF, DISP_E_BADVARTYPE, nullptr},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    const ChangeCase& c = cases[k];
    VARIANT src = c.make();
    // The destination is preset to VT_I4 -999 so that a failed conversion can be shown to leave it
    // untouched (checked below).
    VARIANT dst = MakeI4(-999);
    HRESULT hr = VariantChangeType(&dst, &src, c.flags, c.vt);
    EXPECT_EQ(hr, c.hr) << "case " << k << " from " << Render(src).c_str();
    // Every table row with S_OK has an expected text, so each success is checked for both type and
    // rendered value.
    if (hr == S_OK && c.expected) {
      EXPECT_EQ(dst.vt, c.vt) << "case " << k;
      EXPECT_EQ(Render(dst), c.expected) << "case " << k;
    } else if (FAILED(hr)) {
      EXPECT_EQ(dst.vt, VT_I4) << "case " << k << ": destination changed on failure";
      EXPECT_EQ(dst.lVal, -999) << "case " << k;
    }
    // Both sides are cleared on each pass: src may own a string, and dst owns any string the
    // conversion produced.
    VariantClear(&src);
    VariantClear(&dst);
  }
}

TEST(ComVariant, ChangeTypeInPlaceFreesTheOldString) {
  VARIANT v = Bstr(L"  65536 ");
  // Source and destination are the same variant, so the string must be parsed before it is freed.
  // The blanks around "65536" are accepted.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 65536);
  // Converting back yields "65536" without the blanks that were in the original text.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
  EXPECT_STREQ(v.bstrVal, L"65536");
  // A failed conversion in place leaves the variant as it was.
  EXPECT_EQ(VariantChangeType(&v, &v, 0, VT_I2), DISP_E_OVERFLOW);
  EXPECT_EQ(v.vt, VT_BSTR);
  EXPECT_STREQ(v.bstrVal, L"65536");
  VariantClear(&v);
}

TEST(ComVariant, ChangeTypeReadsThroughReferences) {
  LONG value = 12;
  VARIANT ref;
  VariantInit(&ref);
  // A VT_BYREF variant points at storage it does not own. Conversion reads through plVal, and
  // clearing frees nothing, so value is still 12 afterwards.
  ref.vt = VT_BYREF | VT_I4;
  ref.plVal = &value;
  VARIANT out;
  VariantInit(&out);
  ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_BSTR), S_OK);
  EXPECT_STREQ(out.bstrVal, L"12");
  VariantClear(&out);
  EXPECT_EQ(VariantClear(&ref), S_OK);  // owns nothing
  EXPECT_EQ(value, 12);

  VARIANT inner = Bstr(L"7");
  VARIANT refVariant;
  VariantInit(&refVariant);
  // A reference to a whole variant: the conversion reads the inner BSTR "7" through pvarVal.
  // refVariant owns nothing, so only inner is cleared.
  refVariant.vt = VT_BYREF | VT_VARIANT;
  refVariant.pvarVal = &inner;
  ASSERT_EQ(VariantChangeType(&out, &refVariant, 0, VT_UI1), S_OK);
  EXPECT_EQ(out.bVal, 7);
  VariantClear(&inner);
}

TEST(ComVariant, ObjectConvertsThroughItsValueProperty) {
  Document doc(MakeI4(25));
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  // v holds the document without an AddRef. The refs() check at the end shows that both
  // conversions, including the failed one, gave back any reference they took.
  v.pdispVal = &doc;
  VARIANT out;
  VariantInit(&out);
  ASSERT_EQ(VariantChangeType(&out, &v, 0, VT_BSTR), S_OK);
  EXPECT_STREQ(out.bstrVal, L"25");
  EXPECT_EQ(doc.valueReads, 1);
  VariantClear(&out);
  // VARIANT_NOVALUEPROP forbids reading the value property, so an object cannot become a number;
  // valueReads stays at 1.
  EXPECT_EQ(VariantChangeType(&out, &v, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(doc.valueReads, 1);
  EXPECT_EQ(doc.refs(), 1u);
}

TEST(ComVariant, DispatchNamesAreFoundWithoutRegardToCase) {
  static const vlx::com::DispatchMember kMembers[] = {{L"UpdateChannelConfig", 1}, {L"Other", 7}};
  // The arrays are writable because LPOLESTR is a non-const pointer. Matching ignores case, and an
  // unknown name sets the ID to DISPID_UNKNOWN.
  wchar_t name1[] = L"updatechannelconfig";
  wchar_t name2[] = L"Missing";
  LPOLESTR names[] = {name1};
  DISPID id = 0;
  EXPECT_EQ(vlx::com::DispatchIdsOfNames(kMembers, 2, names, 1, &id), S_OK);
  EXPECT_EQ(id, 1);
  names[0] = name2;
  EXPECT_EQ(vlx::com::DispatchIdsOfNames(kMembers, 2, names, 1, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
}

}  // namespace
