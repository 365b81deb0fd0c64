// COutputQueue: delivers samples, end of stream and new segments to one input
// pin, either directly on the caller's thread or through a thread of its own
// (so that a downstream pin that blocks does not hold the caller up).
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "win/dshow/interfaces.h"
#include "win/kernel.h"

constexpr LONG DEFAULTCACHE = 10;

class COutputQueue {
 public:
  // pInputPin: the connected input pin (needs IMemInputPin, else *phr = E_NOINTERFACE).
  // bAuto: use a thread exactly when the pin's ReceiveCanBlock says S_OK; else
  // bQueue decides. lBatchSize samples go down together (ReceiveMultiple);
  // with bBatchExact only full batches go unless SendAnyway, EOS or a new
  // segment pushes them. lListSize and dwPriority are accepted for
  // compatibility; the thread runs at normal priority.
  COutputQueue(IPin* pInputPin, HRESULT* phr, BOOL bAuto = TRUE, BOOL bQueue = TRUE, LONG lBatchSize = 1,
               BOOL bBatchExact = FALSE, LONG lListSize = DEFAULTCACHE, DWORD dwPriority = THREAD_PRIORITY_NORMAL,
               bool bFlushingOpt = false);
  // Ends the thread; samples still queued are released undelivered.
  ~COutputQueue();
  COutputQueue(const COutputQueue&) = delete;
  COutputQueue& operator=(const COutputQueue&) = delete;

  // Takes over the caller's reference to the sample (released after delivery).
  // Returns S_OK, or the result of an earlier delivery that was not S_OK (the
  // sample is then released undelivered) until EndFlush or Reset; S_FALSE while flushing.
  HRESULT Receive(IMediaSample* pSample);
  HRESULT ReceiveMultiple(IMediaSample** ppSamples, LONG nSamples, LONG* nSamplesProcessed);
  // Queued behind the samples already given.
  void EOS();
  void NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);
  // Discards what is queued and passes BeginFlush on at once.
  void BeginFlush();
  // Waits until nothing is being delivered, clears the error state and passes EndFlush on.
  void EndFlush();
  // Sends a partial batch now.
  void SendAnyway();
  // Clears the error state.
  void Reset();
  // Nothing queued and nothing being delivered.
  BOOL IsIdle();
  // True when a thread delivers.
  bool IsQueued() const { return m_bQueue; }

 private:
  enum class Kind { Sample, EndOfStream, NewSegment, SendAnyway };
  struct Item {
    Kind kind;
    IMediaSample* sample;
    REFERENCE_TIME tStart;
    REFERENCE_TIME tStop;
    double rate;
  };

  void ThreadMain();
  // Delivers items (outside the lock); returns the result of the sample deliveries.
  HRESULT DeliverItems(std::vector<Item>& items);
  // Takes the next run of items to deliver from the queue (under the lock); empty when not ready.
  std::vector<Item> TakeReady();
  static void ReleaseItems(std::vector<Item>& items);

  IPin* m_pPin = nullptr;                // holds a reference
  IMemInputPin* m_pInputPin = nullptr;  // holds a reference
  bool m_bQueue = false;
  LONG m_lBatchSize = 1;
  bool m_bBatchExact = false;

  std::mutex m_mutex;
  std::condition_variable m_work;
  std::condition_variable m_idle;
  std::deque<Item> m_items;  // waiting for delivery (both modes)
  bool m_busy = false;       // a delivery is under way
  bool m_flushing = false;
  bool m_terminate = false;
  HRESULT m_hr = S_OK;
  std::thread m_thread;
};
