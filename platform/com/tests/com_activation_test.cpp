// Creation of objects by class id from registered in-process server libraries:
// the object works, reference counts and aggregation are right, the library
// is loaded by absolute path only and unloads when unused, failures are clear.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "testcom.h"
#include "vlxtest/com.h"
#include "vlxtest/machine.h"
#include "vlxtest/registry.h"
#include "win/objbase.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

// kNoExportLibrary is a library without the expected export; the NoExport failure case uses it.
const std::string kLibrary = VLX_COMLIB_VLX_TEST_COMLIB;
const std::string kNoExportLibrary = VLX_COMLIB_VLX_TEST_COMLIB_NOEXPORT;

// {6B1F0D62-3C4A-4E0B-9A51-0F7C2D9E1AFF}: a class id registered by hand.
constexpr CLSID CLSID_HandMade = {0x6B1F0D62, 0x3C4A, 0x4E0B, {0x9A, 0x51, 0x0F, 0x7C, 0x2D, 0x9E, 0x1A, 0xFF}};

// Writes the default value of CLSID\{id}\InprocServer32. A failed ASSERT here ends only this
// helper, not the calling test.
void WriteInprocServer(REFCLSID clsid, const std::wstring& path) {
  std::wstring subKey = L"CLSID\\" + vlx::com::GuidToString(clsid) + L"\\InprocServer32";
  ASSERT_EQ(vlxtest::SetRegText(HKEY_CLASSES_ROOT, subKey, nullptr, path), ERROR_SUCCESS);
}

// Returns marker strings instead of failing, so an EXPECT_EQ shows whether the key, the value or
// the type was missing. The size leaves the last wchar_t zeroed, so the text stays terminated.
std::wstring ReadText(const std::wstring& subKey, const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return L"<no key>";
  wchar_t buf[1024] = {};
  DWORD size = sizeof(buf) - sizeof(wchar_t);
  DWORD type = 0;
  LSTATUS st = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(key);
  if (st != ERROR_SUCCESS) return L"<no value>";
  return type == REG_SZ ? std::wstring(buf) : L"<not text>";
}

bool KeyExists(const std::wstring& subKey) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// The library's DllCanUnloadNow, reached without adding a load of our own.
HRESULT LibraryCanUnloadNow() {
  // RTLD_NOLOAD returns a handle only if the library is already loaded. The matching dlclose drops
  // the count added here, so the probe never keeps the library alive. A library that is not loaded
  // gives E_UNEXPECTED.
  void* handle = ::dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return E_UNEXPECTED;
  auto fn = reinterpret_cast<HRESULT (*)()>(::dlsym(handle, "DllCanUnloadNow"));
  HRESULT hr = fn ? fn() : E_UNEXPECTED;
  ::dlclose(handle);
  return hr;
}

bool LibraryLoaded() {
  void* handle = ::dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) ::dlclose(handle);
  return handle != nullptr;
}

class ComActivation : public ::testing::Test {
 protected:
  // Each test starts in a multithreaded apartment with the test library freshly registered.
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(vlxtest::RegisterComLibrary(kLibrary, vlxtest::LibraryAfterCall::Unload), S_OK);
  }
  void TearDown() override { CoUninitialize(); }
};

// An outer object that aggregates the counter and counts its own references.
class Outer final : public IUnknown {
 public:
  // The outer passes itself as outer and asks for IUnknown, the only interface
  // CreateInstanceFromNew allows under aggregation. inner_ receives the inner's non-delegating
  // unknown, which the outer owns.
  HRESULT Init() { return CoCreateInstance(CLSID_TestCounter, this, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                           reinterpret_cast<void**>(&inner_)); }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return inner_->QueryInterface(riid, ppv);  // the aggregate exposes the inner's interfaces
  }
  // refs_ starts at 1 for the stack object's own reference. When it reaches 0, Release frees the
  // inner and sets a flag instead of deleting, because Outer lives on the stack.
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = --refs_;
    if (n == 0) {
      inner_->Release();
      destroyed_ = true;
    }
    return n;
  }
  ULONG refs() const { return refs_; }
  bool destroyed() const { return destroyed_; }
  IUnknown* inner() const { return inner_; }

 private:
  std::atomic<ULONG> refs_{1};
  IUnknown* inner_ = nullptr;
  bool destroyed_ = false;
};

TEST_F(ComActivation, CreatesWorkingObjectWithRightReferenceCounts) {
  ITestCounter* counter = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                             reinterpret_cast<void**>(&counter)),
            S_OK);
  ASSERT_NE(counter, nullptr);
  EXPECT_TRUE(vlx::com::LastActivationError().empty());
  EXPECT_EQ(counter->Increment(5), S_OK);
  EXPECT_EQ(counter->Increment(-2), S_OK);
  LONG value = 0;
  EXPECT_EQ(counter->Get(&value), S_OK);
  EXPECT_EQ(value, 3);

  // One reference from creation; AddRef and QueryInterface add, Release takes away.
  EXPECT_EQ(counter->AddRef(), 2u);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(counter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  // The count goes 1 at creation, 2 after AddRef, 3 after QueryInterface, then back to 2 here and
  // 1 on the next line.
  EXPECT_EQ(unknown->Release(), 2u);
  EXPECT_EQ(counter->Release(), 1u);

  // Identity: IUnknown is the same pointer whichever interface it is asked from.
  IUnknown* u1 = nullptr;
  IUnknown* u2 = nullptr;
  ASSERT_EQ(counter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u1)), S_OK);
  ASSERT_EQ(u1->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u2)), S_OK);
  EXPECT_EQ(u1, u2);
  u1->Release();
  u2->Release();

  // none starts non-null, so the next check proves that a failed query writes null.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(counter->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  // The library answers S_FALSE while one of its objects lives, and S_OK once the last Release
  // destroys it.
  EXPECT_EQ(LibraryCanUnloadNow(), S_FALSE);
  EXPECT_EQ(counter->Release(), 0u);
  EXPECT_EQ(LibraryCanUnloadNow(), S_OK);
}

TEST_F(ComActivation, AggregatesThroughOuterUnknown) {
  Outer outer;
  ASSERT_EQ(outer.Init(), S_OK);
  ASSERT_NE(outer.inner(), nullptr);

  // The inner's interfaces delegate their counts to the outer object.
  ITestCounter* counter = nullptr;
  ASSERT_EQ(outer.QueryInterface(IID_ITestCounter, reinterpret_cast<void**>(&counter)), S_OK);
  // The inner's QueryInterface adds its reference to the outer, so the outer count goes from 1 to
  // 2.
  EXPECT_EQ(outer.refs(), 2u);
  EXPECT_EQ(counter->Increment(7), S_OK);
  // IUnknown asked from an inner interface is the outer's.
  IUnknown* viaInner = nullptr;
  ASSERT_EQ(counter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaInner)), S_OK);
  EXPECT_EQ(viaInner, static_cast<IUnknown*>(&outer));
  EXPECT_EQ(outer.refs(), 3u);
  viaInner->Release();
  counter->Release();
  EXPECT_EQ(outer.refs(), 1u);

  // The non-delegating unknown answers for the inner object itself.
  IUnknown* innerUnknown = nullptr;
  // This goes through the non-delegating unknown, which touches only the inner's own count, so the
  // outer stays at 1.
  ASSERT_EQ(outer.inner()->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&innerUnknown)), S_OK);
  EXPECT_EQ(innerUnknown, outer.inner());
  innerUnknown->Release();
  EXPECT_EQ(outer.refs(), 1u);

  EXPECT_EQ(LibraryCanUnloadNow(), S_FALSE);
  EXPECT_EQ(outer.Release(), 0u);
  EXPECT_TRUE(outer.destroyed());
  EXPECT_EQ(LibraryCanUnloadNow(), S_OK);
}

TEST_F(ComActivation, AggregationMustAskForIUnknown) {
  Outer outer;
  void* p = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, &outer, CLSCTX_INPROC_SERVER, IID_ITestCounter, &p),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);
  // The refusal comes before any object is made, and the outer count is untouched.
  EXPECT_EQ(outer.refs(), 1u);
}

TEST_F(ComActivation, UnusedLibraryUnloadsAndLoadsAgain) {
  ITestCounter* counter = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                             reinterpret_cast<void**>(&counter)),
            S_OK);
  EXPECT_EQ(vlx::com::LoadedLibraryCount(), 1u);
  // A zero delay asks for immediate unloading, yet the live object keeps the library loaded.
  CoFreeUnusedLibrariesEx(0, 0);
  EXPECT_TRUE(LibraryLoaded()) << "unloaded while an object lives";

  // A class object held (or a LockServer lock) keeps the library too.
  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  counter->Release();
  EXPECT_EQ(LibraryCanUnloadNow(), S_FALSE);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  EXPECT_EQ(LibraryCanUnloadNow(), S_FALSE);
  CoFreeUnusedLibrariesEx(0, 0);
  EXPECT_TRUE(LibraryLoaded());

  // A new class object is fetched only to undo the lock, because the first one was already
  // released.
  ASSERT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory->Release();
  EXPECT_EQ(LibraryCanUnloadNow(), S_OK);

  // The default delay keeps a just-released library for a while.
  CoFreeUnusedLibraries();
  EXPECT_TRUE(LibraryLoaded());
  CoFreeUnusedLibrariesEx(0, 0);
  EXPECT_FALSE(LibraryLoaded());
  EXPECT_EQ(vlx::com::LoadedLibraryCount(), 0u);

  // Creating again after the unload loads the library anew.
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                             reinterpret_cast<void**>(&counter)),
            S_OK);
  EXPECT_EQ(counter->Increment(1), S_OK);
  counter->Release();
}

TEST_F(ComActivation, FailedCreationReturnsFactoryCodeAndFreesObject) {
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_TestFailing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), E_ACCESSDENIED);
  // The out pointer, preset to 1, must come back null.
  EXPECT_EQ(p, nullptr);
  EXPECT_NE(vlx::com::LastActivationError().find(L"0x80070005"), std::wstring::npos);
  EXPECT_EQ(LibraryCanUnloadNow(), S_OK) << "the half-made object was not destroyed";

  // Registered, but the library has no creation function for it.
  EXPECT_EQ(CoCreateInstance(CLSID_TestNoCreate, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
            CLASS_E_CLASSNOTAVAILABLE);
  // An interface the object does not have: E_NOINTERFACE and nothing left alive.
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory, &p),
            E_NOINTERFACE);
  EXPECT_EQ(LibraryCanUnloadNow(), S_OK);
}

TEST_F(ComActivation, ManyThreadsCreateAtOnce) {
  CoFreeUnusedLibrariesEx(0, 0);  // start unloaded: the threads race to load it
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread enters its own multithreaded apartment and uses its index as a value, so any
    // sharing between objects would show up as a wrong count.
    threads.emplace_back([&failures, t] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      for (int r = 0; r < kRounds; ++r) {
        ITestCounter* counter = nullptr;
        if (CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                             reinterpret_cast<void**>(&counter)) != S_OK) {
          ++failures;
          continue;
        }
        LONG value = -1;
        counter->Increment(t);
        counter->Get(&value);
        if (value != t) ++failures;  // each object keeps its own state
        counter->Release();
        // Looking for unused libraries races with creation. (The default
        // delay: an immediate unload could hit a thread still returning
        // through a just-released object's code, which the delay exists for.)
        if (r % 10 == 0) CoFreeUnusedLibraries();
      }
      CoUninitialize();
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // One copy or none may remain, depending on whether the last sweep unloaded it.
  EXPECT_LE(vlx::com::LoadedLibraryCount(), 1u);
}

TEST_F(ComActivation, RegistrationWritesClassAndFilterEntries) {
  const std::wstring id = vlx::com::GuidToString(CLSID_TestCounter);
  EXPECT_EQ(ReadText(L"CLSID\\" + id, nullptr), kTestCounterName);
  EXPECT_EQ(ReadText(L"CLSID\\" + id + L"\\InprocServer32", nullptr), vlx::text::FromUtf8(kLibrary));
  EXPECT_EQ(ReadText(L"CLSID\\" + id + L"\\InprocServer32", L"ThreadingModel"), L"Both");
  // Templates without set-up data are classes, not filters.
  const std::wstring instance = L"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\";
  // The failing class is registered as a class only, without a filter entry.
  EXPECT_TRUE(KeyExists(L"CLSID\\" + vlx::com::GuidToString(CLSID_TestFailing)));
  EXPECT_FALSE(KeyExists(instance + vlx::com::GuidToString(CLSID_TestFailing)));
  EXPECT_EQ(ReadText(instance + id, L"FriendlyName"), kTestCounterName);
  EXPECT_EQ(ReadText(instance + id, L"CLSID"), id);

  // Only the counter class is registered as a filter, with an input pin and an output pin that
  // carry the connection and media-type data checked below.
  auto filters = vlx::com::ListRegisteredFilters();
  ASSERT_EQ(filters.size(), 1u);
  const auto& f = filters[0];
  EXPECT_EQ(f.clsid, CLSID_TestCounter);
  EXPECT_EQ(f.name, kTestCounterName);
  EXPECT_EQ(f.merit, MERIT_DO_NOT_USE);
  ASSERT_EQ(f.pins.size(), 2u);
  EXPECT_EQ(f.pins[0].name, L"In");
  EXPECT_FALSE(f.pins[0].output);
  EXPECT_TRUE(f.pins[0].many);
  EXPECT_EQ(f.pins[1].name, L"Out");
  EXPECT_TRUE(f.pins[1].output);
  EXPECT_TRUE(f.pins[1].zero);
  EXPECT_EQ(f.pins[1].connectsToFilter, CLSID_TestFailing);
  EXPECT_EQ(f.pins[1].connectsToPin, L"In");
  ASSERT_EQ(f.pins[1].mediaTypes.size(), 2u);
  EXPECT_EQ(f.pins[1].mediaTypes[0].second, TESTTYPE_Minor);
  EXPECT_EQ(f.pins[1].mediaTypes[1].first, TESTTYPE_Major);
  EXPECT_EQ(f.pins[1].mediaTypes[1].second, GUID_NULL);

  // Unregistration removes the class and the filter, not the category.
  ASSERT_EQ(vlxtest::UnregisterComLibrary(kLibrary), S_OK);
  EXPECT_FALSE(KeyExists(L"CLSID\\" + id));
  EXPECT_FALSE(KeyExists(instance + id));
  EXPECT_TRUE(KeyExists(L"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance"));
  void* p = nullptr;
  // After unregistration, creation reports the class as not registered.
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
            REGDB_E_CLASSNOTREG);
}

// Failures of activation: the code, and words that say what is wrong.
struct FailureCase {
  const char* name;
  std::wstring path;  // InprocServer32 value; empty: no registration at all
  HRESULT expected;
  // The thread's last-error code expected after the failed activation.
  DWORD lastError;
  const wchar_t* message;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ComActivationFailure : public ComActivation, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ComActivationFailure, GivesClearCode) {
  const FailureCase& c = GetParam();
  std::wstring path = c.path;
  // Marker paths are replaced with files made during the test: the export-less library, a
  // non-library file, or a world-writable copy.
  if (path == L"<noexport>") path = vlx::text::FromUtf8(kNoExportLibrary);
  if (path == L"<garbage>") {
    std::string file = vlxtest::MachineDir() + "/garbage.so";
    std::ofstream(file) << "this is not a shared library";
    path = vlx::text::FromUtf8(file);
  }
  if (path == L"<writable>") {
    // The class's real library, in a copy that others could have changed.
    std::string file = vlxtest::MachineDir() + "/writable.so";
    std::filesystem::copy_file(kLibrary, file);
    ::chmod(file.c_str(), 0666);
    path = vlx::text::FromUtf8(file);
  }
  // An empty path writes nothing, so the class stays unregistered.
  if (!path.empty()) WriteInprocServer(CLSID_HandMade, path);
  // p starts non-null, so the next check proves that failure writes null.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_HandMade, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), c.expected);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(GetLastError(), c.lastError);
  std::wstring message = vlx::com::LastActivationError();
  // The message must name the class id as well as the cause.
  EXPECT_NE(message.find(vlx::com::GuidToString(CLSID_HandMade)), std::wstring::npos) << vlx::text::ToUtf8(message);
  EXPECT_NE(message.find(c.message), std::wstring::npos) << vlx::text::ToUtf8(message);
  // CoGetClassObject fails the same way.
  EXPECT_EQ(CoGetClassObject(CLSID_HandMade, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &p), c.expected);
  // No failure may leave a library loaded, not even the writable copy, which is a working library.
  EXPECT_EQ(vlx::com::LoadedLibraryCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    ComActivationCases, ComActivationFailure,
    ::testing::Values(
        FailureCase{"Unregistered", L"", REGDB_E_CLASSNOTREG, ERROR_FILE_NOT_FOUND, L"not registered"},
        FailureCase{"MissingLibrary", L"/nonexistent/dir/libgone.so", CO_E_DLLNOTFOUND, ERROR_MOD_NOT_FOUND,
                    L"does not exist"},
        FailureCase{"RelativePath", L"libvlx_test_comlib.so", CO_E_DLLNOTFOUND, ERROR_BAD_PATHNAME,
                    L"not absolute"},
        FailureCase{"DotRelativePath", L"./lib/libx.so", CO_E_DLLNOTFOUND, ERROR_BAD_PATHNAME, L"not absolute"},
        FailureCase{"NoExport", L"<noexport>", CO_E_ERRORINDLL, ERROR_PROC_NOT_FOUND, L"DllGetClassObject"},
        FailureCase{"NotALibrary", L"<garbage>", CO_E_ERRORINDLL, ERROR_DLL_INIT_FAILED, L"cannot be loaded"},
        FailureCase{"WritableByOthers", L"<writable>", E_ACCESSDENIED, ERROR_ACCESS_DENIED,
                    L"may be written by its group or others (mode 0666)"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(ComActivation, RelativePathIsNotLoadedEvenWhenFindable) {
  // Even a name the loader could find through its search path is refused.
  WriteInprocServer(CLSID_HandMade, L"libvlx_platform.so");
  void* p = nullptr;
  // Even with CLSCTX_ALL, the relative name gives CO_E_DLLNOTFOUND and nothing is loaded.
  EXPECT_EQ(CoCreateInstance(CLSID_HandMade, nullptr, CLSCTX_ALL, IID_IUnknown, &p), CO_E_DLLNOTFOUND);
  EXPECT_EQ(vlx::com::LoadedLibraryCount(), 0u);
}

TEST_F(ComActivation, OnlyInProcessContextLoadsLibraries) {
  void* p = nullptr;
  // The class has only an in-process registration, so a local-server request finds nothing.
  // CLSCTX_ALL includes in-process and succeeds.
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &p),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_ALL, IID_IUnknown, &p), S_OK);
  static_cast<IUnknown*>(p)->Release();
}

// A plain TEST without the fixture, so CoInitializeEx never runs. The test registers the library
// itself and needs no CoUninitialize.
TEST(ComActivationUninitialised, CreationWorksBeforeCoInitialize) {
  ASSERT_FALSE(vlx::com::IsThreadInitialized());
  ASSERT_EQ(vlxtest::RegisterComLibrary(kLibrary, vlxtest::LibraryAfterCall::Unload), S_OK);
  IUnknown* p = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&p)),
            S_OK);
  p->Release();
}

}  // namespace
