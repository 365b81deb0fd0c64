// Type library registration keys, and IDispatch served from a table.
#include <gtest/gtest.h>

#include <string>

#include "win/localserver.h"

namespace {

// {3C9A1E57-0B2D-4F86-A4E1-7D5C3B9F2A60}
constexpr GUID LIBID_Sample = {0x3C9A1E57, 0x0B2D, 0x4F86, {0xA4, 0xE1, 0x7D, 0x5C, 0x3B, 0x9F, 0x2A, 0x60}};
// {6D2F8B14-93C7-4E0A-B5D8-1A4E6C2F9B37}
constexpr IID IID_ISample = {0x6D2F8B14, 0x93C7, 0x4E0A, {0xB5, 0xD8, 0x1A, 0x4E, 0x6C, 0x2F, 0x9B, 0x37}};

// The library lists one interface, so registration also writes an Interface key for IID_ISample.
const vlx::com::TypeLibInterface kInterfaces[] = {{&IID_ISample, L"ISample"}};
// Version 1.0 of LIBID_Sample with the one interface above.
const vlx::com::TypeLibDescription kLib{&LIBID_Sample, 1, 0, L"Sample 1.0 Type Library", kInterfaces, 1};

// Text reads a string value, the default value when name is null, and returns "<no key>" or "<no
// value>" so a failed assertion shows which part is missing.
std::wstring Text(HKEY root, const std::wstring& subKey, const wchar_t* name = nullptr) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return L"<no key>";
  wchar_t buf[512] = {};
  // The size offered is one character short of the zeroed buffer, so the result stays
  // null-terminated even if the stored value has no terminator.
  DWORD size = sizeof(buf) - sizeof(wchar_t);
  DWORD type = 0;
  const LSTATUS st = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(key);
  // A value of any type other than REG_SZ is reported as missing.
  return st == ERROR_SUCCESS && type == REG_SZ ? std::wstring(buf) : L"<no value>";
}

const std::wstring kLibKey = L"TypeLib\\{3C9A1E57-0B2D-4F86-A4E1-7D5C3B9F2A60}";
const std::wstring kItfKey = L"Interface\\{6D2F8B14-93C7-4E0A-B5D8-1A4E6C2F9B37}";

TEST(TypeLibrary, RegistrationWritesTheLibraryAndInterfaceKeysAndTakesThemBack) {
  ASSERT_EQ(vlx::com::RegisterTypeLibrary(kLib, L"/opt/sample/bin/sample"), S_OK);
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, kLibKey + L"\\1.0"), L"Sample 1.0 Type Library");
  // The module path is stored under the version key, then locale 0, then the win64 platform key.
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, kLibKey + L"\\1.0\\0\\win64"), L"/opt/sample/bin/sample");
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, kLibKey + L"\\1.0\\FLAGS"), L"0");
  // HELPDIR is the module path with its last component removed.
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, kLibKey + L"\\1.0\\HELPDIR"), L"/opt/sample/bin");
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, kItfKey), L"ISample");
  // Each interface key gets a fixed proxy/stub class id and a TypeLib subkey. Its default value
  // names the library, and its Version value gives major.minor.
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, kItfKey + L"\\ProxyStubClsid32"), L"{00020424-0000-0000-C000-000000000046}");
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, kItfKey + L"\\TypeLib"), L"{3C9A1E57-0B2D-4F86-A4E1-7D5C3B9F2A60}");
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, kItfKey + L"\\TypeLib", L"Version"), L"1.0");

  // Another version of the library stays; the library key goes with the last version.
  vlx::com::TypeLibDescription v2 = kLib;
  // v2 is version 2.0 of the same library with no interfaces, so unregistering 1.0 alone removes
  // the Interface key.
  v2.major = 2;
  v2.interfaceCount = 0;
  ASSERT_EQ(vlx::com::RegisterTypeLibrary(v2, L"/opt/sample/bin/sample"), S_OK);
  // Removing 1.0 deletes its version key and its interface keys but keeps the library key, because
  // 2.0 still lives under it.
  ASSERT_EQ(vlx::com::UnregisterTypeLibrary(kLib), S_OK);
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, kLibKey + L"\\1.0"), L"<no key>");
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, kItfKey), L"<no key>");
  // Only the major version changed, so the 2.0 entry carries the same description text as 1.0.
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, kLibKey + L"\\2.0"), L"Sample 1.0 Type Library");
  ASSERT_EQ(vlx::com::UnregisterTypeLibrary(v2), S_OK);
  // Once the last version is removed, the library key itself is deleted.
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, kLibKey), L"<no key>");
  EXPECT_EQ(vlx::com::UnregisterTypeLibrary(v2), S_OK) << "nothing left to remove is not an error";
}

TEST(TypeLibrary, PerUserRegistrationGoesUnderTheUsersClasses) {
  // Given HKEY_CURRENT_USER, the keys go under Software\Classes of that root, and nothing appears
  // under HKEY_CLASSES_ROOT.
  ASSERT_EQ(vlx::com::RegisterTypeLibrary(kLib, L"/opt/sample/bin/sample", HKEY_CURRENT_USER), S_OK);
  EXPECT_EQ(Text(HKEY_CURRENT_USER, L"Software\\Classes\\" + kItfKey), L"ISample");
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, kItfKey), L"<no key>");
  ASSERT_EQ(vlx::com::UnregisterTypeLibrary(kLib, HKEY_CURRENT_USER), S_OK);
  EXPECT_EQ(Text(HKEY_CURRENT_USER, L"Software\\Classes\\" + kLibKey), L"<no key>");
  EXPECT_EQ(vlx::com::RegisterTypeLibrary(kLib, L"sample"), E_INVALIDARG) << "a relative module path";
}

// A table-served object: Subtract(a, b) -> a - b, Store([in, out] v), property Count.
struct Sample {
  // count starts at 3, which is the value the Count property returns.
  LONG count = 3;
  VARIANT lastIn{};
  static HRESULT Subtract(void*, VARIANT* args, VARIANT* result) {
    // Handlers receive arguments in declaration order, so args[0] is a and args[1] is b; both must
    // be VT_I4.
    if (args[0].vt != VT_I4 || args[1].vt != VT_I4) return DISP_E_TYPEMISMATCH;
    result->vt = VT_I4;
    result->lVal = args[0].lVal - args[1].lVal;
    return S_OK;
  }
  static HRESULT Keep(void* self, VARIANT* args, VARIANT*) {
    static_cast<Sample*>(self)->lastIn = args[0];
    return S_OK;
  }
  static HRESULT Store(void*, VARIANT* args, VARIANT*) {
    // Store's table entry carries the extra 0x1 field, and with it the by-reference argument
    // arrives as VT_BYREF | VT_VARIANT instead of being read through, so the handler can write to
    // the caller's variant.
    if (args[0].vt != (VT_BYREF | VT_VARIANT)) return DISP_E_TYPEMISMATCH;
    // The old contents are cleared before 99 is written into the caller's variant.
    VariantClear(args[0].pvarVal);
    args[0].pvarVal->vt = VT_I4;
    args[0].pvarVal->lVal = 99;
    return S_OK;
  }
  static HRESULT Count(void* self, VARIANT*, VARIANT* result) {
    result->vt = VT_I4;
    result->lVal = static_cast<Sample*>(self)->count;
    return S_OK;
  }
};

// Each entry holds a name, a DISPID, the invoke kind it answers, its argument count and its
// handler. IdsOfNamesFromTable matches names without regard to case, as "count" finding DISPID 4
// shows.
const vlx::com::DispatchEntry kTable[] = {
    {L"Subtract", 1, DISPATCH_METHOD, 2, &Sample::Subtract},
    {L"Keep", 2, DISPATCH_METHOD, 1, &Sample::Keep},
    {L"Store", 3, DISPATCH_METHOD, 1, &Sample::Store, 0x1},
    {L"Count", 4, DISPATCH_PROPERTYGET, 0, &Sample::Count},
};

// Invoke takes arguments last first, as DISPPARAMS holds them. When named is nonzero it passes one
// named argument with DISPID 0. The vector is taken by value so its storage lives through the
// call.
HRESULT Invoke(Sample* s, DISPID id, WORD flags, std::vector<VARIANT> reversedArgs, VARIANT* result,
               REFIID riid = GUID_NULL, UINT named = 0) {
  DISPID namedIds[1] = {0};
  // The DISPPARAMS fields are, in order: the argument array, the named-argument ids, the argument
  // count and the named-argument count.
  DISPPARAMS params{reversedArgs.data(), named ? namedIds : nullptr, static_cast<UINT>(reversedArgs.size()), named};
  return vlx::com::InvokeFromTable(kTable, std::size(kTable), s, id, riid, flags, &params, result, nullptr, nullptr);
}

VARIANT I4(LONG v) {
  VARIANT r{};
  r.vt = VT_I4;
  r.lVal = v;
  return r;
}

TEST(DispatchTable, ArgumentsArriveInDeclarationOrderAndFailuresAreTheDocumentedCodes) {
  Sample s;
  VARIANT result{};
  // Arguments are passed last first: Subtract(10, 4).
  ASSERT_EQ(Invoke(&s, 1, DISPATCH_METHOD, {I4(4), I4(10)}, &result), S_OK);
  EXPECT_EQ(result.lVal, 6);
  ASSERT_EQ(Invoke(&s, 4, DISPATCH_PROPERTYGET, {}, &result), S_OK);
  EXPECT_EQ(result.lVal, 3);

  struct Case {
    const char* what;
    DISPID id;
    WORD flags;
    size_t args;
    IID riid;
    UINT named;
    HRESULT hr;
  };
  // Each case breaks one rule. DISPID 9 is not in the table. Count answers only
  // DISPATCH_PROPERTYGET. Subtract needs 2 arguments and Count needs 0. Named arguments are not
  // supported. Any interface id other than GUID_NULL is rejected.
  const Case cases[] = {
      {"unknown member", 9, DISPATCH_METHOD, 0, GUID_NULL, 0, DISP_E_MEMBERNOTFOUND},
      {"property asked as a method", 4, DISPATCH_METHOD, 0, GUID_NULL, 0, DISP_E_MEMBERNOTFOUND},
      {"too few arguments", 1, DISPATCH_METHOD, 1, GUID_NULL, 0, DISP_E_BADPARAMCOUNT},
      {"too many arguments", 4, DISPATCH_PROPERTYGET, 1, GUID_NULL, 0, DISP_E_BADPARAMCOUNT},
      {"named arguments", 2, DISPATCH_METHOD, 1, GUID_NULL, 1, DISP_E_NONAMEDARGS},
      {"interface id given", 4, DISPATCH_PROPERTYGET, 0, IID_ISample, 0, DISP_E_UNKNOWNINTERFACE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Invoke(&s, c.id, c.flags, std::vector<VARIANT>(c.args, I4(1)), &result, c.riid, c.named), c.hr)
        << c.what;
  }
}

TEST(DispatchTable, ByReferenceVariantsAreReadThroughForInputsAndPassedOnForOutputs) {
  Sample s;
  VARIANT target = I4(5);
  VARIANT ref{};
  ref.vt = VT_BYREF | VT_VARIANT;
  ref.pvarVal = &target;
  // Keep's entry has no extra flag, so the dispatcher reads through the reference and the handler
  // sees a plain VT_I4 holding 5.
  ASSERT_EQ(Invoke(&s, 2, DISPATCH_METHOD, {ref}, nullptr), S_OK);
  EXPECT_EQ(s.lastIn.vt, VT_I4) << "an [in] argument by reference is read through";
  EXPECT_EQ(s.lastIn.lVal, 5);
  ASSERT_EQ(Invoke(&s, 3, DISPATCH_METHOD, {ref}, nullptr), S_OK);
  EXPECT_EQ(target.lVal, 99) << "an [out] argument is written through";

  wchar_t name[] = L"count";
  LPOLESTR names[] = {name};
  DISPID id = 0;
  EXPECT_EQ(vlx::com::IdsOfNamesFromTable(kTable, std::size(kTable), names, 1, &id), S_OK);
  EXPECT_EQ(id, 4);
}

}  // namespace
