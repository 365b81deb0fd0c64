// The system reference clock.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#include "win/comobj.h"
#include "win/dshow/clock.h"
#include "win/dshow/uuids.h"
#include "win/kernel.h"

namespace {

using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;  // 100 ns

REFERENCE_TIME Now() {
  return std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::chrono::steady_clock::time_point ToTimePoint(REFERENCE_TIME t) {
  return std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(Ticks(t)));
}

class CSystemClock : public CUnknown, public IReferenceClock {
 public:
  explicit CSystemClock(IUnknown* outer) : CUnknown(L"CSystemClock", outer) {}

  ~CSystemClock() override {
    {
      std::lock_guard<std::mutex> lk(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr) {
    auto* clock = new (std::nothrow) CSystemClock(outer);
    if (!clock && phr) *phr = E_OUTOFMEMORY;
    return clock;
  }

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  STDMETHODIMP GetTime(REFERENCE_TIME* pTime) override {
    if (!pTime) return E_POINTER;
    std::lock_guard<std::mutex> lk(mutex_);
    REFERENCE_TIME t = Now();
    if (t < last_) t = last_;
    last_ = t;
    *pTime = t;
    return S_OK;
  }

  STDMETHODIMP AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                          DWORD_PTR* pdwAdviseCookie) override {
    if (!pdwAdviseCookie) return E_POINTER;
    *pdwAdviseCookie = 0;
    if (!hEvent || baseTime + streamTime <= 0) return E_INVALIDARG;
    return Add(Advise{baseTime + streamTime, 0, hEvent}, pdwAdviseCookie);
  }

  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                              DWORD_PTR* pdwAdviseCookie) override {
    if (!pdwAdviseCookie) return E_POINTER;
    *pdwAdviseCookie = 0;
    if (!hSemaphore || startTime <= 0 || periodTime <= 0) return E_INVALIDARG;
    return Add(Advise{startTime, periodTime, hSemaphore}, pdwAdviseCookie);
  }

  STDMETHODIMP Unadvise(DWORD_PTR dwAdviseCookie) override {
    std::lock_guard<std::mutex> lk(mutex_);
    return advises_.erase(dwAdviseCookie) ? S_OK : S_FALSE;
  }

 private:
  struct Advise {
    REFERENCE_TIME when;
    REFERENCE_TIME period;  // 0: one shot (event), else periodic (semaphore)
    HANDLE handle;
  };

  HRESULT Add(const Advise& advise, DWORD_PTR* cookie) {
    std::lock_guard<std::mutex> lk(mutex_);
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread(&CSystemClock::Worker, this);
      } catch (...) {
        return E_OUTOFMEMORY;
      }
    }
    DWORD_PTR id = nextCookie_++;
    advises_[id] = advise;
    *cookie = id;
    changed_.notify_all();
    return S_OK;
  }

  void Worker() {
    std::unique_lock<std::mutex> lk(mutex_);
    while (!stop_) {
      auto next = advises_.end();
      for (auto it = advises_.begin(); it != advises_.end(); ++it)
        if (next == advises_.end() || it->second.when < next->second.when) next = it;
      if (next == advises_.end()) {
        changed_.wait(lk);
        continue;
      }
      REFERENCE_TIME now = Now();
      if (next->second.when > now) {
        changed_.wait_until(lk, ToTimePoint(next->second.when));
        continue;
      }
      if (next->second.period == 0) {
        SetEvent(next->second.handle);
        advises_.erase(next);
      } else {
        ReleaseSemaphore(next->second.handle, 1, nullptr);
        next->second.when += next->second.period;
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<DWORD_PTR, Advise> advises_;
  DWORD_PTR nextCookie_ = 1;
  REFERENCE_TIME last_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

[[maybe_unused]] const bool kRegistered = [] {
  vlx::com::RegisterBuiltinClass(CLSID_SystemClock, &CSystemClock::CreateInstance);
  return true;
}();

}  // namespace

HRESULT CreateSystemClock(IReferenceClock** ppClock) {
  if (!ppClock) return E_POINTER;
  return vlx::com::CreateInstanceFromNew(&CSystemClock::CreateInstance, nullptr, IID_IReferenceClock,
                                         reinterpret_cast<void**>(ppClock));
}
