// CJobQueue: the blocking queue that hands work from producer threads to one
// worker thread (a pin's delivery thread, the storyboard thread). Producers
// append under a short lock and release one semaphore count per element; the
// worker waits alertably on that semaphore and on its owner's halt event.
//
// Waiting operations (Get, Peek, Wait) belong to one thread per queue; Put,
// RemoveHead and GetCount may be called from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <type_traits>
#include <vector>

#include "entrypoint/EntryPoint.h"
#include "win/kernel.h"
#include "win/types.h"

struct IMediaSample;

namespace vlx::jobq {

// Upper bound of outstanding semaphore counts (elements put and not yet waited for).
constexpr LONG kMaxQueuedJobs = 0x1FFFFFFF;
// List nodes are allocated this many at a time.
constexpr int kNodeBlockSize = 10;
// Result of a wait that the halt event, an APC or a failed wait ended.
constexpr HRESULT kAborted = HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED);

// Entry name of the constructor's log record, per element type.
template <typename T>
struct QueueEntryName {
  static constexpr const wchar_t* kCtor = L"CJobQueue::CJobQueue";
};
template <>
struct QueueEntryName<IMediaSample*> {
  static constexpr const wchar_t* kCtor = L"CJobQueue<struct IMediaSample *,-1>::CJobQueue";
};
template <>
struct QueueEntryName<unsigned int> {
  static constexpr const wchar_t* kCtor = L"CJobQueue<unsigned int,-1>::CJobQueue";
};

// Doubly linked list whose nodes come from blocks of kNodeBlockSize and are
// recycled through a free list, so steady traffic allocates nothing. Blocks
// are kept until the list is destroyed. Not locked: the queue guards it.
template <typename T>
class JobList {
 public:
  JobList() = default;
  JobList(const JobList&) = delete;
  JobList& operator=(const JobList&) = delete;

  bool Empty() const { return head_ == nullptr; }
  const T& Head() const { return head_->value; }

  void PushBack(const T& value) {
    Node* n = Allocate();
    n->value = value;
    n->prev = tail_;
    n->next = nullptr;
    if (tail_ != nullptr) {
      tail_->next = n;
    } else {
      head_ = n;
    }
    tail_ = n;
  }

  // Removes the head (the list must not be empty) and returns its value.
  T PopFront() {
    Node* n = head_;
    T value = n->value;
    head_ = n->next;
    if (head_ != nullptr) {
      head_->prev = nullptr;
    } else {
      tail_ = nullptr;
    }
    n->value = T{};
    n->next = free_;
    n->prev = nullptr;
    free_ = n;
    return value;
  }

  size_t BlockCount() const { return blocks_.size(); }

 private:
  struct Node {
    Node* prev = nullptr;
    Node* next = nullptr;
    T value{};
  };

  Node* Allocate() {
    if (free_ == nullptr) {
      auto block = std::make_unique<Node[]>(kNodeBlockSize);
      for (int i = 0; i < kNodeBlockSize; ++i) {
        block[i].next = free_;
        free_ = &block[i];
      }
      blocks_.push_back(std::move(block));
    }
    Node* n = free_;
    free_ = n->next;
    return n;
  }

  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  Node* free_ = nullptr;
  std::vector<std::unique_ptr<Node[]>> blocks_;
};

}  // namespace vlx::jobq

// Elements are copied by value; the queue never calls anything on them. For
// IMediaSample* the queue carries the producer's reference: the worker
// releases what it takes out, and the destructor discards what is left as is.
//
// Peek and RemoveHead as a pair: a worker that must try its head element
// before consuming it calls Peek, works on the copy and calls RemoveHead when
// done. A Peek that is not followed by RemoveHead leaves the head in place with
// a count taken for it; the next Peek or Get waits for a further Put and sees
// the same head again, so a worker retries its head once per new element.
// Every count such a repeated Peek takes belongs to a later element; the queue
// remembers them and gives them back to the semaphore when the head finally
// leaves the list, so later elements are not held back behind it. And when
// the halt event arrives while elements are queued whose counts went to such
// retries, the worker gets the head once more before it sees the halt (see
// WaitForJob), so a stopping worker still tries what it was given.
template <typename T, int Reserved = -1>
class CJobQueue {
  static_assert(Reserved == -1, "the queue is used with -1 only");
  static_assert(std::is_default_constructible_v<T> && std::is_copy_assignable_v<T>);

 public:
  explicit CJobQueue(HANDLE* haltEvent) : haltEvent_(haltEvent) {
    InitializeCriticalSection(&lock_);
    semaphore_ = CreateSemaphoreW(nullptr, 0, vlx::jobq::kMaxQueuedJobs, nullptr);
    if (semaphore_ == nullptr) {
      const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
      CVlxEntry entry(vlx::jobq::QueueEntryName<T>::kCtor);
      entry.LogErrorText(hr, VLX_WFILE, 29, L"Unable to create job queue semaphore");
    }
  }

  CJobQueue(const CJobQueue&) = delete;
  CJobQueue& operator=(const CJobQueue&) = delete;

  virtual ~CJobQueue() {
    if (semaphore_ != nullptr) {
      CloseHandle(semaphore_);
    }
    DeleteCriticalSection(&lock_);
  }

  // Appends item and releases one count. When the release fails the item stays
  // queued all the same and the failure is returned.
  // The count is released before the lock is left: a waiter that a halt woke
  // then finds, under the lock, every listed element's count already given,
  // and takes the count of an element it hands out (see ClaimAfterHalt).
  virtual HRESULT Put(const T& item) {
    EnterCriticalSection(&lock_);
    list_.PushBack(item);
    size_.fetch_add(1, std::memory_order_relaxed);
    const HRESULT hr = ReleaseCounts(1);
    LeaveCriticalSection(&lock_);
    return hr;
  }

  // Waits for an element and removes the head into *out.
  virtual HRESULT Get(T* out) {
    if (out == nullptr) {
      return E_POINTER;
    }
    WaitEnd end = WaitForJob(nullptr);
    if (end != WaitEnd::Counted && end != WaitEnd::Halted) {
      return vlx::jobq::kAborted;
    }
    EnterCriticalSection(&lock_);
    if (list_.Empty()) {
      LeaveCriticalSection(&lock_);
      return end == WaitEnd::Halted ? vlx::jobq::kAborted : E_UNEXPECTED;
    }
    if (end == WaitEnd::Halted) {
      end = ClaimAfterHalt();
    }
    *out = list_.PopFront();
    size_.fetch_sub(1, std::memory_order_relaxed);
    // A counted wait took the head's own count, so every count that earlier
    // Peeks took for this head belongs to a later element.
    const LONG surplus = end == WaitEnd::Counted ? headTaken_ : SurplusBeyondOwn();
    headTaken_ = 0;
    LeaveCriticalSection(&lock_);
    if (surplus > 0) {
      ReleaseCounts(surplus);
    }
    return S_OK;
  }

  // Waits like Get but only copies the head into *out; the head stays queued
  // and the count taken by the wait is not given back.
  virtual HRESULT Peek(T* out) {
    if (out == nullptr) {
      return E_POINTER;
    }
    WaitEnd end = WaitForJob(nullptr);
    if (end != WaitEnd::Counted && end != WaitEnd::Halted) {
      return vlx::jobq::kAborted;
    }
    EnterCriticalSection(&lock_);
    if (list_.Empty()) {
      LeaveCriticalSection(&lock_);
      return end == WaitEnd::Halted ? vlx::jobq::kAborted : E_UNEXPECTED;
    }
    *out = list_.Head();
    if (end == WaitEnd::Halted) {
      end = ClaimAfterHalt();
    }
    if (end == WaitEnd::Counted) {
      ++headTaken_;
    }
    LeaveCriticalSection(&lock_);
    return S_OK;
  }

  // Drops the head, if any, without waiting. The head's own count (taken by
  // the Peek that preceded this call) stays taken; further counts that
  // repeated Peeks took for it go back to the semaphore. Always S_OK.
  virtual HRESULT RemoveHead() {
    EnterCriticalSection(&lock_);
    LONG surplus = 0;
    if (!list_.Empty()) {
      list_.PopFront();
      size_.fetch_sub(1, std::memory_order_relaxed);
      surplus = SurplusBeyondOwn();
      headTaken_ = 0;
    }
    LeaveCriticalSection(&lock_);
    if (surplus > 0) {
      ReleaseCounts(surplus);
    }
    return S_OK;
  }

  // Number of queued elements, read without the lock (a snapshot for messages).
  virtual int GetCount() { return size_.load(std::memory_order_relaxed); }

  // Waits on the semaphore, the halt event and extra; removes nothing.
  // S_OK: the semaphore ended the wait (one count taken), or the halt event
  // did while elements were still queued; S_FALSE: extra ended it.
  virtual HRESULT Wait(HANDLE extra) {
    const WaitEnd end = WaitForJob(extra);
    if (end == WaitEnd::Extra) {
      return S_FALSE;
    }
    if (end != WaitEnd::Counted && end != WaitEnd::Halted) {
      return vlx::jobq::kAborted;
    }
    HRESULT hr = S_OK;
    EnterCriticalSection(&lock_);
    if (end == WaitEnd::Counted) {
      if (!list_.Empty()) {
        ++headTaken_;  // as with Peek: the count is the head's
      }
    } else if (list_.Empty()) {
      hr = vlx::jobq::kAborted;
    } else if (ClaimAfterHalt() == WaitEnd::Counted) {
      ++headTaken_;
    }
    LeaveCriticalSection(&lock_);
    return hr;
  }

  // Whether the semaphore exists (creation can fail; the queue then refuses
  // every wait).
  bool HasSemaphore() const { return semaphore_ != nullptr; }

 private:
  enum class WaitEnd { Counted, Halted, Extra, Aborted };

  // The alertable wait of Get, Peek and Wait. The halt event is read through
  // the owner's variable at each call, so an event created after the queue is
  // watched from the next wait on. The semaphore has the lowest index, so
  // counted elements are taken before a pending halt. A halt that ends a wait
  // while elements are still queued without a count of their own (their
  // counts were taken by repeated Peeks of the head) lets the caller have the
  // head once more and stays pending: the next wait that finds no count ends
  // on it. One halt therefore still ends exactly one worker loop, but not
  // before the worker had a last try at what it was given.
  WaitEnd WaitForJob(HANDLE extra) {
    if (semaphore_ == nullptr) {
      return WaitEnd::Aborted;
    }
    if (haltPending_) {
      const DWORD rc = WaitForSingleObjectEx(semaphore_, 0, TRUE);
      if (rc == WAIT_OBJECT_0) {
        return WaitEnd::Counted;
      }
      if (rc == WAIT_TIMEOUT) {
        haltPending_ = false;
      }
      return WaitEnd::Aborted;
    }
    HANDLE handles[3];
    DWORD count = 0;
    handles[count++] = semaphore_;
    const HANDLE halt = haltEvent_ != nullptr ? *haltEvent_ : nullptr;
    DWORD haltIndex = MAXIMUM_WAIT_OBJECTS;
    if (halt != nullptr) {
      haltIndex = count;
      handles[count++] = halt;
    }
    DWORD extraIndex = MAXIMUM_WAIT_OBJECTS;
    if (extra != nullptr) {
      extraIndex = count;
      handles[count++] = extra;
    }
    const DWORD rc = WaitForMultipleObjectsEx(count, handles, FALSE, INFINITE, TRUE);
    if (rc == WAIT_OBJECT_0) {
      return WaitEnd::Counted;
    }
    if (rc == WAIT_OBJECT_0 + haltIndex) {
      return WaitEnd::Halted;
    }
    if (rc == WAIT_OBJECT_0 + extraIndex) {
      return WaitEnd::Extra;
    }
    return WaitEnd::Aborted;
  }

  // A halt ended the wait while elements are listed (called under the lock).
  // The halt stays pending so that it still ends one later wait. An element
  // put while the halt woke us has its count in the semaphore by now (Put
  // releases it under the lock): take it, so that no surplus count is left to
  // end a later wait on an empty list. Without one, the listed elements'
  // counts went to repeated Peeks and the caller has the head once more.
  WaitEnd ClaimAfterHalt() {
    haltPending_ = true;
    return WaitForSingleObjectEx(semaphore_, 0, FALSE) == WAIT_OBJECT_0 ? WaitEnd::Counted : WaitEnd::Halted;
  }

  // Counts taken for the head beyond its own one (called under the lock when
  // the head leaves the list without a new count).
  LONG SurplusBeyondOwn() const { return headTaken_ > 0 ? headTaken_ - 1 : 0; }

  HRESULT ReleaseCounts(LONG n) {
    if (semaphore_ == nullptr) {
      return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    }
    if (!ReleaseSemaphore(semaphore_, n, nullptr)) {
      const DWORD err = GetLastError();
      return err != ERROR_SUCCESS ? HRESULT_FROM_WIN32(err) : E_FAIL;
    }
    return S_OK;
  }

  vlx::jobq::JobList<T> list_;
  CRITICAL_SECTION lock_;
  HANDLE semaphore_ = nullptr;
  HANDLE* haltEvent_;
  // Counts taken by Peek or Wait for the current head (guarded by lock_).
  LONG headTaken_ = 0;
  // A halt ended a wait while elements were queued (waiting thread only).
  bool haltPending_ = false;
  std::atomic<int> size_{0};
};
