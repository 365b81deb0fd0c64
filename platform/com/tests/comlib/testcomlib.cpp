// A small in-process COM server for the tests: the counter class (aggregatable,
// with filter set-up data), a class whose creation fails and a template without
// a creation function.
#include "testcom.h"

namespace {

// The outer unknown goes to CUnknown, which makes the object aggregatable.
// NonDelegatingQueryInterface adds ITestCounter and leaves every other interface to the base
// class.
class CTestCounter : public CUnknown, public ITestCounter {
 public:
  explicit CTestCounter(IUnknown* outer) : CUnknown(L"Test Counter", outer) {}

  // Reports S_OK on every call.
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr) {
    auto* object = new CTestCounter(outer);
    *phr = S_OK;
    return object;
  }

  DECLARE_IUNKNOWN

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_ITestCounter) return GetInterface(static_cast<ITestCounter*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  STDMETHODIMP Increment(LONG by) override {
    value_ += by;
    return S_OK;
  }
  STDMETHODIMP Get(LONG* value) override {
    if (!value) return E_POINTER;
    *value = value_;
    return S_OK;
  }

 private:
  // The value is atomic, so concurrent Increment calls do not lose updates.
  std::atomic<LONG> value_{0};
};

class CTestFailing : public CUnknown {
 public:
  CTestFailing() : CUnknown(L"Test Failing", nullptr) {}
  static CUnknown* CreateInstance(IUnknown*, HRESULT* phr) {
    *phr = E_ACCESSDENIED;
    return new CTestFailing;  // the factory must delete it
  }
};

// The In pin names one media type (the first entry), and the Out pin names both entries.
const AMOVIESETUP_MEDIATYPE kCounterTypes[] = {
    {&TESTTYPE_Major, &TESTTYPE_Minor},
    {&TESTTYPE_Major, nullptr},
};
const AMOVIESETUP_PIN kCounterPins[] = {
    {L"In", FALSE, FALSE, FALSE, TRUE, nullptr, nullptr, 1, kCounterTypes},
    {L"Out", FALSE, TRUE, TRUE, FALSE, &CLSID_TestFailing, L"In", 2, kCounterTypes},
};
const AMOVIESETUP_FILTER kCounterFilter = {&CLSID_TestCounter, kTestCounterName, MERIT_DO_NOT_USE, 2, kCounterPins};

}  // namespace

// The third template has no creation function, so it can be registered but not created.
CFactoryTemplate g_Templates[] = {
    {kTestCounterName, &CLSID_TestCounter, CTestCounter::CreateInstance, nullptr, &kCounterFilter},
    {L"Test Failing", &CLSID_TestFailing, CTestFailing::CreateInstance, nullptr, nullptr},
    {L"Test No Create", &CLSID_TestNoCreate, nullptr, nullptr, nullptr},
};
// The count follows the array's size, so adding a template needs no other change.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
