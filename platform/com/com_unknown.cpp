// CBaseObject and CUnknown: reference counting, the non-delegating unknown,
// and the object counts that DllCanUnloadNow of a library reads.
#include <new>

#include "win/comobj.h"

namespace vlx::com {
namespace {
thread_local ModuleCounts* t_creatingModule = nullptr;
std::atomic<LONG> g_objectsActive{0};
}  // namespace

ModuleCounts* CurrentCreatingModule() { return t_creatingModule; }

CreatingModuleScope::CreatingModuleScope(ModuleCounts* module) : previous_(t_creatingModule) {
  t_creatingModule = module;
}

CreatingModuleScope::~CreatingModuleScope() { t_creatingModule = previous_; }

HRESULT CreateInstanceFromNew(LPFNNewCOMObject create, IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!create) return E_UNEXPECTED;
  // An aggregated object hands its outer object the non-delegating unknown only.
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  HRESULT hr = S_OK;
  CUnknown* object = nullptr;
  try {
    object = create(outer, &hr);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete object;
    return hr;
  }
  // Hold a reference while asking, so that a failed query destroys the object.
  object->NonDelegatingAddRef();
  hr = object->NonDelegatingQueryInterface(riid, ppv);
  object->NonDelegatingRelease();
  return hr;
}

}  // namespace vlx::com

CBaseObject::CBaseObject(const wchar_t* name) : m_pName(name), m_module(vlx::com::CurrentCreatingModule()) {
  vlx::com::g_objectsActive.fetch_add(1);
  if (m_module) m_module->objects.fetch_add(1);
}

CBaseObject::~CBaseObject() {
  if (m_module) m_module->objects.fetch_sub(1);
  vlx::com::g_objectsActive.fetch_sub(1);
}

LONG CBaseObject::ObjectsActive() { return vlx::com::g_objectsActive.load(); }

CUnknown::CUnknown(const wchar_t* name, IUnknown* outer)
    : CBaseObject(name), m_inner(this), m_pUnknown(outer ? outer : static_cast<IUnknown*>(&m_inner)) {}

CUnknown::CUnknown(const wchar_t* name, IUnknown* outer, HRESULT*) : CUnknown(name, outer) {}

CUnknown::~CUnknown() = default;

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown) return GetInterface(&m_inner, ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(m_cRef.fetch_add(1) + 1); }

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease() {
  LONG count = m_cRef.fetch_sub(1) - 1;
  if (count == 0) {
    // A destructor that queries or releases itself must not delete twice.
    m_cRef.store(1);
    delete this;
    return 0;
  }
  return static_cast<ULONG>(count);
}
