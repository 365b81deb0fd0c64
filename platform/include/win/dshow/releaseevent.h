// CReleaseEvent: the callback a producer gives an allocator's SetNotify
// (IMemAllocatorCallbackTemp) to wait for free buffers.
#pragma once

#include <atomic>

#include "win/dshow/interfaces.h"

// Sets an event each time the allocator takes a sample back: the caller's
// (who keeps it open while the allocator may call), or with none given one of
// its own (Event()), valid however long the allocator keeps its reference.
class CReleaseEvent : public IMemAllocatorNotifyCallbackTemp {
 public:
  // One reference, the caller's.
  explicit CReleaseEvent(HANDLE event = nullptr);
  CReleaseEvent(const CReleaseEvent&) = delete;
  CReleaseEvent& operator=(const CReleaseEvent&) = delete;
  // NULL when an own event could not be made.
  HANDLE Event() const { return m_event; }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP NotifyRelease() override;

 private:
  virtual ~CReleaseEvent();
  std::atomic<LONG> m_refs{1};
  HANDLE m_event;
  bool m_owned;
};
