// The exports of an in-process server library, built from the library's
// g_Templates table: DllGetClassObject, DllCanUnloadNow, DllRegisterServer and
// DllUnregisterServer. Compiled into every library that links vlx_comserver,
// with hidden visibility, so that each library has its own counts and factory.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <mutex>
#include <new>

#include "win/comobj.h"
#include "win/text.h"

namespace {

vlx::com::ModuleCounts g_module;
std::once_flag g_initOnce;
bool g_initialised = false;

// Runs the templates' init routines once, before the library first does anything.
void InitialiseModule() {
  std::call_once(g_initOnce, [] {
    for (int k = 0; k < g_cTemplates; ++k) {
      if (g_Templates[k].m_lpfnInit) g_Templates[k].m_lpfnInit(TRUE, g_Templates[k].m_ClsID);
    }
    g_initialised = true;
  });
}

__attribute__((destructor)) void FinaliseModule() {
  if (!g_initialised) return;
  for (int k = 0; k < g_cTemplates; ++k) {
    if (g_Templates[k].m_lpfnInit) g_Templates[k].m_lpfnInit(FALSE, g_Templates[k].m_ClsID);
  }
}

// The class object of one template. It counts as an object of the library.
class CClassFactory final : public CClassFactoryUnknown {
 public:
  explicit CClassFactory(const CFactoryTemplate* t) : template_(t) { g_module.objects.fetch_add(1); }

  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Everything constructed during the creation counts against this library.
    vlx::com::CreatingModuleScope scope(&g_module);
    return vlx::com::CreateInstanceFromNew(template_->m_lpfnNew, outer, riid, ppv);
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock) g_module.locks.fetch_add(1);
    else if (g_module.locks.fetch_sub(1) <= 0) g_module.locks.fetch_add(1);  // unbalanced unlock: ignored
    return S_OK;
  }

 private:
  ~CClassFactory() override { g_module.objects.fetch_sub(1); }
  const CFactoryTemplate* template_;
};

// Absolute path of this library, from the loader's record of the address of a
// function inside it.
bool ThisLibraryPath(std::wstring* path) {
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void*>(&ThisLibraryPath), &info) || !info.dli_fname) return false;
  char resolved[PATH_MAX];
  if (!::realpath(info.dli_fname, resolved)) return false;
  *path = vlx::text::FromUtf8(resolved);
  return !path->empty() && (*path)[0] == L'/';
}

}  // namespace

extern "C" HRESULT AMovieDllRegisterServer2(BOOL registering) {
  InitialiseModule();
  if (!registering) return vlx::com::UnregisterServerTemplates(g_Templates, g_cTemplates);
  std::wstring path;
  if (!ThisLibraryPath(&path)) return SELFREG_E_CLASS;
  return vlx::com::RegisterServerTemplates(g_Templates, g_cTemplates, path);
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
  InitialiseModule();
  for (int k = 0; k < g_cTemplates; ++k) {
    const CFactoryTemplate& t = g_Templates[k];
    if (!t.IsClassID(clsid) || !t.m_lpfnNew) continue;
    auto* factory = new (std::nothrow) CClassFactory(&t);
    if (!factory) return E_OUTOFMEMORY;
    return factory->QueryInterface(riid, ppv);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() {
  return g_module.objects.load() == 0 && g_module.locks.load() == 0 ? S_OK : S_FALSE;
}

// Weak: a library may define its own (calling AMovieDllRegisterServer2).
extern "C" __attribute__((visibility("default"), weak)) HRESULT DllRegisterServer() {
  return AMovieDllRegisterServer2(TRUE);
}

extern "C" __attribute__((visibility("default"), weak)) HRESULT DllUnregisterServer() {
  return AMovieDllRegisterServer2(FALSE);
}
