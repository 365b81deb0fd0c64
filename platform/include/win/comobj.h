// COM object plumbing for the system's classes and in-process servers:
//
// - CUnknown: the base of every COM class, with a non-delegating IUnknown so
//   that objects can be aggregated. A class derives from CUnknown and its
//   interfaces, puts DECLARE_IUNKNOWN in its body and answers its interfaces in
//   NonDelegatingQueryInterface:
//
//     class CMyFilter : public CUnknown, public IMyConfig {
//      public:
//       DECLARE_IUNKNOWN
//       static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);
//       STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
//         if (riid == IID_IMyConfig) return GetInterface(static_cast<IMyConfig*>(this), ppv);
//         return CUnknown::NonDelegatingQueryInterface(riid, ppv);
//       }
//     };
//
// - The class-factory template table of an in-process server. A library
//   defines
//
//     CFactoryTemplate g_Templates[] = {
//       {L"My Filter", &CLSID_MyFilter, CMyFilter::CreateInstance, nullptr, &sudMyFilter},
//     };
//     int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
//
//   and links the object library vlx_comserver, which exports DllGetClassObject,
//   DllCanUnloadNow, DllRegisterServer and DllUnregisterServer from that table.
//   A library may define DllRegisterServer / DllUnregisterServer itself (the
//   ones of vlx_comserver are weak) and call AMovieDllRegisterServer2.
//
// - Filter set-up data (AMOVIESETUP_*) and merits, registered by
//   DllRegisterServer under the DirectShow filter category.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "win/com.h"
#include "win/objbase.h"

// ---- Non-delegating unknown ---------------------------------------------------------
// The IUnknown that an aggregated object gives its outer object: it always
// speaks for the inner object itself, while the object's interfaces delegate to
// the owner (the outer unknown, or the non-delegating unknown when alone).
struct INonDelegatingUnknown {
  STDMETHOD(NonDelegatingQueryInterface)(REFIID riid, void** ppv) PURE;
  STDMETHOD_(ULONG, NonDelegatingAddRef)() PURE;
  STDMETHOD_(ULONG, NonDelegatingRelease)() PURE;

 protected:
  ~INonDelegatingUnknown() = default;
};
using PNDUNKNOWN = INonDelegatingUnknown*;

namespace vlx::com {

// Object and lock counts of one in-process server library (DllCanUnloadNow).
struct ModuleCounts {
  std::atomic<LONG> objects{0};
  std::atomic<LONG> locks{0};
};

// The library whose class factory is creating objects on this thread: every
// CBaseObject constructed meanwhile counts as an object of that library until
// it is destroyed. Set by the class factories of vlx_comserver. Objects that a
// library creates later, outside its class factory (pins made on demand,
// enumerators), are not counted: they live no longer than the objects that
// made them, or hold a reference to them.
ModuleCounts* CurrentCreatingModule();
class CreatingModuleScope {
 public:
  explicit CreatingModuleScope(ModuleCounts* module);
  ~CreatingModuleScope();
  CreatingModuleScope(const CreatingModuleScope&) = delete;
  CreatingModuleScope& operator=(const CreatingModuleScope&) = delete;

 private:
  ModuleCounts* previous_;
};

}  // namespace vlx::com

// ---- CBaseObject ------------------------------------------------------------------------
// A named object that is counted: in the process (ObjectsActive) and, when
// constructed during a class factory's creation, in that library's counts.
class CBaseObject {
 public:
  explicit CBaseObject(const wchar_t* name);
  virtual ~CBaseObject();
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;

  // The name given at construction (a literal: it is not copied); may be NULL.
  const wchar_t* Name() const { return m_pName; }
  // CBaseObject instances alive in the process.
  static LONG ObjectsActive();

 private:
  const wchar_t* m_pName;
  vlx::com::ModuleCounts* m_module;
};

// ---- Class objects ------------------------------------------------------------------------
// The IUnknown of a class object: answers IUnknown and IClassFactory and
// deletes itself when the last reference goes. Subclasses give CreateInstance
// and LockServer.
class CClassFactoryUnknown : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs_); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG n = --refs_;
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

 protected:
  virtual ~CClassFactoryUnknown() = default;

 private:
  std::atomic<LONG> refs_{0};
};

// ---- CUnknown ----------------------------------------------------------------------------
class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  // outer: the controlling unknown when the object is aggregated, else NULL.
  // Objects start with a reference count of 0: the creator takes the first
  // reference (CreateInstanceFromNew does).
  CUnknown(const wchar_t* name, IUnknown* outer);
  // The same; phr is not touched (kept for derived classes that report failures).
  CUnknown(const wchar_t* name, IUnknown* outer, HRESULT* phr);
  ~CUnknown() override;

  // The unknown that the object's interfaces delegate to.
  IUnknown* GetOwner() const { return m_pUnknown; }
  // The non-delegating unknown as an IUnknown (what an outer object keeps).
  IUnknown* GetNonDelegatingUnknown() { return &m_inner; }

  // Answers IID_IUnknown with the non-delegating unknown; E_NOINTERFACE otherwise.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  // Deletes the object when the count reaches 0.
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

 protected:
  std::atomic<LONG> m_cRef{0};

 private:
  // A real IUnknown that forwards to the non-delegating methods.
  class CInnerUnknown final : public IUnknown {
   public:
    explicit CInnerUnknown(CUnknown* object) : object_(object) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
      return object_->NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return object_->NonDelegatingAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return object_->NonDelegatingRelease(); }

   private:
    CUnknown* object_;
  };

  CInnerUnknown m_inner;
  IUnknown* const m_pUnknown;
};

// Hands out an interface pointer with a reference added (through the pointer,
// so interfaces of aggregated objects add a reference to the outer object).
inline HRESULT GetInterface(IUnknown* unknown, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = unknown;
  unknown->AddRef();
  return S_OK;
}

// IUnknown methods of a class derived from CUnknown: delegate to the owner.
#define DECLARE_IUNKNOWN                                                                      \
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {                            \
    return GetOwner()->QueryInterface(riid, ppv);                                             \
  }                                                                                           \
  STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }                    \
  STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }

// ---- Filter set-up data -----------------------------------------------------------------
struct AMOVIESETUP_MEDIATYPE {
  const CLSID* clsMajorType;  // NULL: any
  const CLSID* clsMinorType;  // NULL: any
};
using REGPINTYPES = AMOVIESETUP_MEDIATYPE;

struct AMOVIESETUP_PIN {
  const wchar_t* strName;
  BOOL bRendered;
  BOOL bOutput;
  BOOL bZero;  // the filter may have no instance of this pin
  BOOL bMany;  // the filter may have many instances of this pin
  const CLSID* clsConnectsToFilter;
  const wchar_t* strConnectsToPin;
  UINT nMediaTypes;
  const AMOVIESETUP_MEDIATYPE* lpMediaType;
};
using REGFILTERPINS = AMOVIESETUP_PIN;

struct AMOVIESETUP_FILTER {
  const CLSID* clsID;
  const wchar_t* strName;
  DWORD dwMerit;
  UINT nPins;
  const AMOVIESETUP_PIN* lpPin;
};
using PAMOVIESETUP_FILTER = const AMOVIESETUP_FILTER*;

constexpr DWORD MERIT_PREFERRED = 0x800000;
constexpr DWORD MERIT_NORMAL = 0x600000;
constexpr DWORD MERIT_UNLIKELY = 0x400000;
constexpr DWORD MERIT_DO_NOT_USE = 0x200000;
constexpr DWORD MERIT_SW_COMPRESSOR = 0x100000;
constexpr DWORD MERIT_HW_COMPRESSOR = 0x100050;

// The DirectShow filter category: filters are registered under
// HKEY_CLASSES_ROOT\CLSID\{083863F1-70DE-11d0-BD40-00A0C911CE86}\Instance\{clsid}.
constexpr CLSID CLSID_LegacyAmFilterCategory = {
    0x083863F1, 0x70DE, 0x11D0, {0xBD, 0x40, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};

// ---- Class-factory templates ---------------------------------------------------------------
using LPFNInitRoutine = void (*)(BOOL loading, const CLSID* clsid);

class CFactoryTemplate {
 public:
  const wchar_t* m_Name;
  const CLSID* m_ClsID;
  LPFNNewCOMObject m_lpfnNew;
  // Called with TRUE before the library first creates or registers anything,
  // and with FALSE when the library is unloaded. May be NULL.
  LPFNInitRoutine m_lpfnInit;
  // Filter set-up data registered by DllRegisterServer; NULL for other classes.
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

  bool IsClassID(REFCLSID clsid) const { return m_ClsID && *m_ClsID == clsid; }
  CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr) const { return m_lpfnNew(outer, phr); }
};

// Defined by each in-process server library.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// Exports of an in-process server library (vlx_comserver provides them).
STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
STDAPI DllCanUnloadNow();
STDAPI DllRegisterServer();
STDAPI DllUnregisterServer();
// Registers (TRUE) or removes (FALSE) every template of g_Templates for this
// library, as DllRegisterServer / DllUnregisterServer do. Part of vlx_comserver.
extern "C" HRESULT AMovieDllRegisterServer2(BOOL registering);

namespace vlx::com {

// ---- Registration ---------------------------------------------------------------------------
// What DllRegisterServer writes for each template with a class id, under
// HKEY_CLASSES_ROOT:
//   CLSID\{clsid}                        default = template name
//   CLSID\{clsid}\InprocServer32         default = absolute library path, ThreadingModel = "Both"
// and, for templates with filter set-up data:
//   CLSID\{083863F1-...}\Instance\{clsid}  FriendlyName = filter name, CLSID = "{clsid}",
//                                          FilterData = REG_BINARY (EncodeFilterData)
// libraryPath must be absolute. On a failure, what was written is removed again.
HRESULT RegisterServerTemplates(const CFactoryTemplate* templates, int count, const std::wstring& libraryPath);
// Removes the keys above for every template (missing keys are not an error).
HRESULT UnregisterServerTemplates(const CFactoryTemplate* templates, int count);

// FilterData: the binary description of a registered filter. All integers
// little-endian; GUIDs in their 16-byte memory form (Data1 LE, Data2 LE,
// Data3 LE, Data4); text as u32 count of UTF-16 units followed by the units
// (no terminator); a NULL GUID pointer is written as GUID_NULL.
//   u32 magic 0x46584C56 ("VLXF"), u32 version 1, u32 merit, u32 pin count,
//   per pin: u32 flags (1 rendered, 2 output, 4 zero, 8 many),
//            GUID connects-to filter, text pin name, text connects-to pin,
//            u32 media-type count, per media type: GUID major, GUID minor.
struct RegisteredPin {
  std::wstring name;
  bool rendered = false;
  bool output = false;
  bool zero = false;
  bool many = false;
  CLSID connectsToFilter = GUID_NULL;
  std::wstring connectsToPin;
  std::vector<std::pair<GUID, GUID>> mediaTypes;  // major, minor
};
struct RegisteredFilter {
  CLSID clsid = GUID_NULL;
  std::wstring name;
  DWORD merit = 0;
  std::vector<RegisteredPin> pins;
};
// False when the set-up data is inconsistent (a count without its array).
bool EncodeFilterData(const AMOVIESETUP_FILTER& filter, std::vector<BYTE>* out);
// False for malformed data (truncated, wrong magic or version, counts past the end).
bool DecodeFilterData(const BYTE* data, size_t size, RegisteredFilter* out);
// The filters registered in the DirectShow filter category of this machine,
// with their FilterData decoded (an entry with unreadable data keeps name and id).
std::vector<RegisteredFilter> ListRegisteredFilters();

}  // namespace vlx::com
