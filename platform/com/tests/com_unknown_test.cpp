// CUnknown (reference counts, identity, aggregation), built-in classes and
// per-thread initialisation.
#include <gtest/gtest.h>

#include <thread>

#include "win/comobj.h"

namespace {

// {3F0C1B2A-5D6E-4F70-8192-A3B4C5D6E701}
constexpr IID IID_IThing = {0x3F0C1B2A, 0x5D6E, 0x4F70, {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0x01}};
// {3F0C1B2A-5D6E-4F70-8192-A3B4C5D6E702}
constexpr CLSID CLSID_BuiltinThing = {0x3F0C1B2A, 0x5D6E, 0x4F70, {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0x02}};
// {3F0C1B2A-5D6E-4F70-8192-A3B4C5D6E703}
constexpr CLSID CLSID_BuiltinCreator = {0x3F0C1B2A, 0x5D6E, 0x4F70, {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0x03}};

// The protected destructor keeps callers from deleting through an IThing pointer; lifetime goes
// through Release.
struct IThing : IUnknown {
  STDMETHOD_(int, Id)() PURE;

 protected:
  ~IThing() = default;
};

// g_thingsAlive counts live CThing objects, so each test can confirm that every instance it made
// was deleted.
int g_thingsAlive = 0;

class CThing : public CUnknown, public IThing {
 public:
  // Passing outer to CUnknown makes it the owner that IUnknown calls go to when the object is
  // aggregated.
  explicit CThing(IUnknown* outer) : CUnknown(L"Thing", outer) { ++g_thingsAlive; }
  ~CThing() override { --g_thingsAlive; }
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr) {
    *phr = S_OK;
    return new CThing(outer);
  }
  // DECLARE_IUNKNOWN supplies the public QueryInterface, AddRef and Release, which forward to the
  // owner, the outer object when aggregated and the object itself otherwise.
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // Only IID_IThing is answered here. IID_IUnknown and anything else fall through to CUnknown.
    if (riid == IID_IThing) return GetInterface(static_cast<IThing*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  STDMETHODIMP_(int) Id() override { return 42; }
  // Count reads CUnknown's own reference count, which the tests compare against the outer object's
  // count.
  LONG Count() const { return m_cRef.load(); }
};

// The object is built, but the failure code means CreateInstanceFromNew must delete it;
// g_thingsAlive staying at 0 checks this.
CUnknown* FailingCreate(IUnknown* outer, HRESULT* phr) {
  *phr = E_INVALIDARG;
  return new CThing(outer);  // created, but reported as failed: must be deleted
}
// NullCreate returns null without setting phr, and CreateInstanceFromNew reports that as
// E_OUTOFMEMORY.
CUnknown* NullCreate(IUnknown*, HRESULT*) { return nullptr; }

// A minimal outer object counting its own references.
class Outer final : public IUnknown {
 public:
  // Outer answers IID_IUnknown itself and passes every other id to the inner object's
  // non-delegating unknown. Release never deletes because the object lives on the stack, and refs
  // starts at 1 for the test's own reference.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    return inner->QueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  ULONG refs = 1;
  IUnknown* inner = nullptr;
};

TEST(ComUnknown, CountsAndDeletesAtZero) {
  IThing* thing = nullptr;
  ASSERT_EQ(vlx::com::CreateInstanceFromNew(CThing::CreateInstance, nullptr, IID_IThing,
                                            reinterpret_cast<void**>(&thing)),
            S_OK);
  EXPECT_EQ(g_thingsAlive, 1);
  EXPECT_EQ(thing->Id(), 42);
  // A freshly created object holds exactly the one reference handed back to the caller.
  EXPECT_EQ(static_cast<CThing*>(thing)->Count(), 1);
  EXPECT_EQ(thing->AddRef(), 2u);
  EXPECT_EQ(thing->Release(), 1u);
  IUnknown* a = nullptr;
  IUnknown* b = nullptr;
  ASSERT_EQ(thing->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a)), S_OK);
  ASSERT_EQ(a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b)), S_OK);
  EXPECT_EQ(a, b);
  // Without aggregation, the identity returned for IID_IUnknown is the object's non-delegating
  // unknown, and it is the same pointer on every query.
  EXPECT_EQ(a, static_cast<CThing*>(thing)->GetNonDelegatingUnknown());
  // A null output pointer is refused with E_POINTER.
  EXPECT_EQ(thing->QueryInterface(IID_IThing, nullptr), E_POINTER);
  a->Release();
  b->Release();
  // The release that brings the count to zero deletes the object.
  EXPECT_EQ(thing->Release(), 0u);
  EXPECT_EQ(g_thingsAlive, 0);
}

TEST(ComUnknown, AggregatedObjectDelegatesToOuter) {
  Outer outer;
  // An aggregated object must be created for IID_IUnknown; outer.inner receives its non-delegating
  // unknown.
  ASSERT_EQ(vlx::com::CreateInstanceFromNew(CThing::CreateInstance, &outer, IID_IUnknown,
                                            reinterpret_cast<void**>(&outer.inner)),
            S_OK);
  EXPECT_EQ(outer.refs, 1u) << "creating the inner object must not add references to the outer";
  IThing* thing = nullptr;
  ASSERT_EQ(outer.QueryInterface(IID_IThing, reinterpret_cast<void**>(&thing)), S_OK);
  EXPECT_EQ(outer.refs, 2u);
  // The AddRef for the IThing pointer went to the outer object, which rose to 2, while the inner
  // count stays at the 1 held through outer.inner.
  EXPECT_EQ(static_cast<CThing*>(thing)->Count(), 1) << "the inner count belongs to the outer's one reference";
  EXPECT_EQ(static_cast<CThing*>(thing)->GetOwner(), &outer);
  IUnknown* identity = nullptr;
  ASSERT_EQ(thing->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, &outer);
  identity->Release();
  thing->Release();
  EXPECT_EQ(outer.refs, 1u);
  // Releasing the non-delegating unknown drops the inner count from 1 to 0 and deletes the object.
  EXPECT_EQ(outer.inner->Release(), 0u);
  EXPECT_EQ(g_thingsAlive, 0);
}

TEST(ComUnknown, CreationFailuresLeaveNothingBehind) {
  // p starts non-null so the test can see that failure sets it to null.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(vlx::com::CreateInstanceFromNew(FailingCreate, nullptr, IID_IUnknown, &p), E_INVALIDARG);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(g_thingsAlive, 0);
  EXPECT_EQ(vlx::com::CreateInstanceFromNew(NullCreate, nullptr, IID_IUnknown, &p), E_OUTOFMEMORY);
  // When the new object lacks the requested interface, the call returns E_NOINTERFACE and the
  // object is deleted.
  EXPECT_EQ(vlx::com::CreateInstanceFromNew(CThing::CreateInstance, nullptr, IID_IClassFactory, &p), E_NOINTERFACE);
  EXPECT_EQ(g_thingsAlive, 0);
  Outer outer;
  // Aggregation with any interface id other than IID_IUnknown is refused with
  // CLASS_E_NOAGGREGATION, and no object is left alive.
  EXPECT_EQ(vlx::com::CreateInstanceFromNew(CThing::CreateInstance, &outer, IID_IThing, &p), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(g_thingsAlive, 0);
}

TEST(ComUnknown, ObjectsCountAgainstTheCreatingModule) {
  vlx::com::ModuleCounts module;
  IUnknown* inModule = nullptr;
  {
    // Objects created while the scope lives count against module, and the count stays with the
    // object after the scope ends until the object is released.
    vlx::com::CreatingModuleScope scope(&module);
    ASSERT_EQ(vlx::com::CreateInstanceFromNew(CThing::CreateInstance, nullptr, IID_IUnknown,
                                              reinterpret_cast<void**>(&inModule)),
              S_OK);
  }
  IUnknown* outside = nullptr;
  ASSERT_EQ(vlx::com::CreateInstanceFromNew(CThing::CreateInstance, nullptr, IID_IUnknown,
                                            reinterpret_cast<void**>(&outside)),
            S_OK);
  EXPECT_EQ(module.objects.load(), 1);
  outside->Release();
  // Releasing the object made outside the scope leaves the module's count at 1.
  EXPECT_EQ(module.objects.load(), 1);
  inModule->Release();
  EXPECT_EQ(module.objects.load(), 0);
}

TEST(ComBuiltin, CreatesByClassIdWithoutRegistry) {
  ASSERT_EQ(vlx::com::RegisterBuiltinClass(CLSID_BuiltinThing, CThing::CreateInstance), S_OK);
  // Registering the same class id a second time is refused with CO_E_OBJISREG.
  EXPECT_EQ(vlx::com::RegisterBuiltinClass(CLSID_BuiltinThing, CThing::CreateInstance), CO_E_OBJISREG);

  IThing* thing = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_BuiltinThing, nullptr, CLSCTX_INPROC_SERVER, IID_IThing,
                             reinterpret_cast<void**>(&thing)),
            S_OK);
  EXPECT_EQ(thing->Id(), 42);
  EXPECT_EQ(thing->Release(), 0u);

  // Aggregation through the outer unknown works for built-in classes too.
  Outer outer;
  ASSERT_EQ(CoCreateInstance(CLSID_BuiltinThing, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&outer.inner)),
            S_OK);
  ASSERT_EQ(outer.QueryInterface(IID_IThing, reinterpret_cast<void**>(&thing)), S_OK);
  EXPECT_EQ(outer.refs, 2u);
  thing->Release();
  outer.inner->Release();

  // Its class object.
  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_BuiltinThing, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IThing, reinterpret_cast<void**>(&thing)), S_OK);
  thing->Release();
  factory->Release();

  // A built-in class answers only its contexts; unregistered it is gone.
  void* p = nullptr;
  // This class was registered without a context, so it answers in-process requests only; a
  // local-server request reports it as not registered.
  EXPECT_EQ(CoCreateInstance(CLSID_BuiltinThing, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &p),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(vlx::com::UnregisterBuiltinClass(CLSID_BuiltinThing), S_OK);
  // A second unregistration is refused with CO_E_OBJNOTREG.
  EXPECT_EQ(vlx::com::UnregisterBuiltinClass(CLSID_BuiltinThing), CO_E_OBJNOTREG);
  EXPECT_EQ(CoCreateInstance(CLSID_BuiltinThing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(g_thingsAlive, 0);
}

TEST(ComBuiltin, GeneralCreatorAndContexts) {
  int calls = 0;
  // The creator is registered for CLSCTX_LOCAL_SERVER only. An in-process request is refused, and
  // CLSCTX_ALL, which includes the local server, succeeds.
  ASSERT_EQ(vlx::com::RegisterBuiltinClassCreator(
                CLSID_BuiltinCreator,
                [&calls](IUnknown* outer, REFIID riid, void** ppv) {
                  ++calls;
                  return vlx::com::CreateInstanceFromNew(CThing::CreateInstance, outer, riid, ppv);
                },
                CLSCTX_LOCAL_SERVER),
            S_OK);
  IThing* thing = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_BuiltinCreator, nullptr, CLSCTX_INPROC_SERVER, IID_IThing,
                             reinterpret_cast<void**>(&thing)),
            REGDB_E_CLASSNOTREG);
  ASSERT_EQ(CoCreateInstance(CLSID_BuiltinCreator, nullptr, CLSCTX_ALL, IID_IThing, reinterpret_cast<void**>(&thing)),
            S_OK);
  EXPECT_EQ(calls, 1);
  thing->Release();
  Outer outer;
  void* p = nullptr;
  // Aggregation is refused before the creator runs, so calls stays at 1.
  EXPECT_EQ(CoCreateInstance(CLSID_BuiltinCreator, &outer, CLSCTX_ALL, IID_IThing, &p), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(vlx::com::UnregisterBuiltinClass(CLSID_BuiltinCreator), S_OK);
}

TEST(ComApartment, InitialisationIsCountedPerThread) {
  EXPECT_FALSE(vlx::com::IsThreadInitialized());
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  // A second initialisation with the same model returns S_FALSE and raises the thread's count to
  // 2. A different model is refused with RPC_E_CHANGED_MODE, which does not add to the count.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
  std::thread([] {
    EXPECT_FALSE(vlx::com::IsThreadInitialized());
    // The new thread starts uninitialised and may choose its own model.
    EXPECT_EQ(CoInitialize(nullptr), S_OK);  // another thread has its own model
    CoUninitialize();
  }).join();
  CoUninitialize();
  // One CoUninitialize brings the count from 2 to 1, so the thread is still initialised.
  EXPECT_TRUE(vlx::com::IsThreadInitialized());
  CoUninitialize();
  EXPECT_FALSE(vlx::com::IsThreadInitialized());
  // An extra CoUninitialize at count zero is ignored.
  CoUninitialize();  // unbalanced: ignored
  // Once the count has reached zero, the thread may pick a different model.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);  // model chosen afresh
  CoUninitialize();
}

}  // namespace
