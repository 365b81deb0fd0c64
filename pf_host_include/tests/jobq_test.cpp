// The job queue: scripted puts and gets block and wake as written, halts and
// APCs end waits, and no element is lost or counted twice under racing threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "vlx/jobq.h"
#include "win/kernel.h"

namespace {

using namespace std::chrono_literals;
using vlx::jobq::kAborted;

constexpr auto kGenerous = 10s;     // a wait that must end
constexpr auto kStillWaiting = 150ms;  // how long a blocked call is watched before it is released

// An owner with its auto-reset halt event, as the filters keep it.
struct Owner {
  HANDLE halt = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ~Owner() {
    if (halt != nullptr) CloseHandle(halt);
  }
};

// ---- Scripts ---------------------------------------------------------------------
enum class Op { Put, Peek, Get, Remove, Count, Halt };

struct Step {
  Op op;
  unsigned value = 0;     // Put: the element; Peek/Get: the expected element; Count: the expected count
  HRESULT hr = S_OK;      // Peek/Get: expected result
  bool blocks = false;    // Peek/Get: must wait until the next step (run on this thread) releases it
};

Step Put(unsigned v) { return {Op::Put, v}; }
Step Peek(unsigned v) { return {Op::Peek, v}; }
Step Get(unsigned v) { return {Op::Get, v}; }
Step PeekBlocks(unsigned v) { return {Op::Peek, v, S_OK, true}; }
Step GetBlocks(unsigned v) { return {Op::Get, v, S_OK, true}; }
Step PeekFails(HRESULT hr) { return {Op::Peek, 0, hr}; }
Step GetBlocksThenFails(HRESULT hr) { return {Op::Get, 0, hr, true}; }
Step GetFails(HRESULT hr) { return {Op::Get, 0, hr}; }
Step Remove() { return {Op::Remove}; }
Step Count(unsigned n) { return {Op::Count, n}; }
Step Halt() { return {Op::Halt}; }

struct Script {
  const char* name;
  std::vector<Step> steps;
};

// Ends a waiter that a faulty queue left blocked, so that a failing test
// reports instead of hanging: extra elements and halts until it returns.
template <typename R>
bool Unstick(std::future<R>& done, CJobQueue<unsigned int>& q, HANDLE halt) {
  if (done.wait_for(kGenerous) == std::future_status::ready) return true;
  for (int i = 0; i < 1000 && done.wait_for(10ms) != std::future_status::ready; ++i) {
    q.Put(0xBADu);
    SetEvent(halt);
  }
  return false;
}

HRESULT Take(CJobQueue<unsigned int>& q, Op op, unsigned* out) { return op == Op::Peek ? q.Peek(out) : q.Get(out); }

void CheckTaken(const Step& s, HRESULT hr, unsigned got) {
  EXPECT_EQ(hr, s.hr);
  if (s.hr == S_OK) {
    EXPECT_EQ(got, s.value);
  } else {
    EXPECT_EQ(got, 0xDEADu) << "a failed wait must not hand out an element";
  }
}

// Steps that do not wait run here; Peek and Get run on a worker (the queue's
// one waiting thread at that moment) so that a faulty queue cannot hang the test.
void RunStep(CJobQueue<unsigned int>& q, Owner& owner, const Step& s) {
  switch (s.op) {
    case Op::Put:
      EXPECT_EQ(q.Put(s.value), S_OK);
      break;
    case Op::Peek:
    case Op::Get: {
      unsigned got = 0xDEADu;
      auto done = std::async(std::launch::async, [&] { return Take(q, s.op, &got); });
      ASSERT_TRUE(Unstick(done, q, owner.halt)) << "waited where an element or the halt was due";
      CheckTaken(s, done.get(), got);
      break;
    }
    case Op::Remove:
      EXPECT_EQ(q.RemoveHead(), S_OK);
      break;
    case Op::Count:
      EXPECT_EQ(q.GetCount(), static_cast<int>(s.value));
      break;
    case Op::Halt:
      ASSERT_TRUE(SetEvent(owner.halt));
      break;
  }
}

void RunScript(const Script& script) {
  SCOPED_TRACE(script.name);
  Owner owner;
  CJobQueue<unsigned int> q(&owner.halt);
  for (size_t i = 0; i < script.steps.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "step " << i);
    const Step& s = script.steps[i];
    if (!s.blocks) {
      RunStep(q, owner, s);
      if (testing::Test::HasFatalFailure()) return;
      continue;
    }
    // The next step releases the blocked call.
    ASSERT_LT(i + 1, script.steps.size()) << "a blocking step needs a releasing step";
    unsigned got = 0xDEADu;
    auto done = std::async(std::launch::async, [&] { return Take(q, s.op, &got); });
    EXPECT_EQ(done.wait_for(kStillWaiting), std::future_status::timeout) << "returned without waiting";
    RunStep(q, owner, script.steps[i + 1]);
    ASSERT_TRUE(Unstick(done, q, owner.halt)) << "never returned";
    CheckTaken(s, done.get(), got);
    ++i;
  }
}

const Script kScripts[] = {
    {"put then get in order", {Put(1), Put(2), Put(3), Get(1), Get(2), Get(3), Count(0), GetBlocks(4), Put(4)}},
    {"peek without remove repeats the head, once per new put",
     {Put(1), Put(2), Put(3), Peek(1), Peek(1), Peek(1), Count(3), PeekBlocks(1), Put(4), Count(4)}},
    {"peek then remove then get takes the second without waiting",
     {Put(1), Put(2), Peek(1), Remove(), Get(2), Count(0), GetBlocks(3), Put(3)}},
    {"counts of repeated peeks come back when the head goes",
     {Put(1), Put(2), Put(3), Peek(1), Peek(1), Peek(1), Remove(), Peek(2), Remove(), Peek(3), Remove(),
      Count(0), PeekBlocks(4), Put(4)}},
    {"a get after a repeated peek gives the surplus back",
     {Put(1), Peek(1), GetBlocks(1), Put(2), Get(2), Count(0)}},
    {"peek is counted by GetCount", {Put(5), Peek(5), Count(1), Remove(), Count(0)}},
    {"remove on an empty list changes nothing", {Remove(), Count(0), Put(8), Get(8), Count(0)}},
    {"remove without a peek leaves a count without element",
     {Put(7), Remove(), Count(0), GetFails(E_UNEXPECTED), Count(0), GetBlocks(9), Put(9)}},
    {"halt with elements queued: they come first",
     {Put(1), Put(2), Halt(), Get(1), Get(2), GetFails(kAborted), Count(0), GetBlocks(3), Put(3)}},
    {"halt on an empty queue ends one wait", {Halt(), GetFails(kAborted), Count(0), GetBlocks(6), Put(6)}},
    {"halt while waiting leaves the list unchanged",
     {GetBlocksThenFails(kAborted), Halt(), Count(0), Put(5), Get(5)}},
    {"halt after retries lets the worker try the head once more",
     {Put(1), Put(2), Peek(1), Peek(1), Halt(), Peek(1), Remove(), Peek(2), Remove(), PeekFails(kAborted), Count(0)}},
    {"halt after retries ends the worker when the head stays",
     {Put(1), Peek(1), Halt(), Peek(1), PeekFails(kAborted), Count(1), PeekBlocks(1), Put(2)}},
    {"a pending halt still lets new counted elements through",
     {Put(1), Peek(1), Halt(), Get(1), Put(2), Get(2), GetFails(kAborted), GetBlocks(3), Put(3)}},
};

TEST(JobQueueScripts, EachScriptRunsAsWritten) {
  for (const auto& script : kScripts) RunScript(script);
}

TEST(JobQueue, HaltHandleSetAfterConstructionIsWatchedByTheNextWait) {
  HANDLE halt = nullptr;
  CJobQueue<unsigned int> q(&halt);
  // No halt handle yet: the wait is on the semaphore alone.
  unsigned got = 0;
  auto done = std::async(std::launch::async, [&] { return q.Get(&got); });
  EXPECT_EQ(done.wait_for(kStillWaiting), std::future_status::timeout);
  ASSERT_EQ(q.Put(11), S_OK);
  HANDLE none = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(Unstick(done, q, none));
  CloseHandle(none);
  EXPECT_EQ(done.get(), S_OK);
  EXPECT_EQ(got, 11u);

  halt = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(halt, nullptr);
  ASSERT_TRUE(SetEvent(halt));
  EXPECT_EQ(q.Get(&got), kAborted);
  EXPECT_EQ(static_cast<uint32_t>(kAborted), 0x800703E3u);
  CloseHandle(halt);
}

// An APC queued to the waiting thread ends its wait with the aborted result
// and runs; the list is unchanged.
struct ApcWorker {
  CJobQueue<unsigned int>* queue;
  std::atomic<HRESULT> result{S_FALSE};
  std::atomic<bool> waiting{false};
};
std::atomic<int> g_apcRuns{0};
void CountApc(ULONG_PTR) { g_apcRuns.fetch_add(1); }

DWORD ApcWorkerMain(void* p) {
  auto* w = static_cast<ApcWorker*>(p);
  unsigned v = 0;
  w->waiting = true;
  w->result = w->queue->Get(&v);
  return 0;
}

TEST(JobQueue, AnApcToTheWaitingThreadEndsTheWait) {
  Owner owner;
  CJobQueue<unsigned int> q(&owner.halt);
  ApcWorker w{&q};
  HANDLE thread = CreateThread(nullptr, 0, ApcWorkerMain, &w, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  while (!w.waiting) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);  // most likely inside the wait; either way the APC ends it
  ASSERT_NE(QueueUserAPC(CountApc, thread, 0), 0u);
  const DWORD ended = WaitForSingleObject(thread, 10000);
  if (ended != WAIT_OBJECT_0) {
    q.Put(0);  // release the worker before failing
    WaitForSingleObject(thread, INFINITE);
  }
  CloseHandle(thread);
  ASSERT_EQ(ended, WAIT_OBJECT_0) << "the APC did not end the wait";
  EXPECT_EQ(w.result.load(), kAborted);
  EXPECT_EQ(g_apcRuns.load(), 1);
  EXPECT_EQ(q.GetCount(), 0);
  // The queue still works afterwards.
  ASSERT_EQ(q.Put(3), S_OK);
  unsigned v = 0;
  EXPECT_EQ(q.Get(&v), S_OK);
  EXPECT_EQ(v, 3u);
}

TEST(JobQueue, WaitReportsWhichHandleEndedIt) {
  Owner owner;
  CJobQueue<unsigned int> q(&owner.halt);
  HANDLE extra = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(extra, nullptr);

  ASSERT_TRUE(SetEvent(extra));
  EXPECT_EQ(q.Wait(extra), S_FALSE);

  // A counted element wins over extra and removes nothing.
  ASSERT_EQ(q.Put(4), S_OK);
  EXPECT_EQ(q.Wait(extra), S_OK);
  EXPECT_EQ(q.GetCount(), 1);
  // Its count is taken: the element is handed out once it leaves.
  EXPECT_EQ(q.RemoveHead(), S_OK);

  ASSERT_TRUE(ResetEvent(extra));
  ASSERT_TRUE(SetEvent(owner.halt));
  EXPECT_EQ(q.Wait(extra), kAborted);
  CloseHandle(extra);
}

TEST(JobQueue, NullOutputIsRefusedWithoutTakingACount) {
  Owner owner;
  CJobQueue<unsigned int> q(&owner.halt);
  ASSERT_EQ(q.Put(1), S_OK);
  EXPECT_EQ(q.Get(nullptr), E_POINTER);
  EXPECT_EQ(q.Peek(nullptr), E_POINTER);
  unsigned v = 0;
  EXPECT_EQ(q.Get(&v), S_OK);
  EXPECT_EQ(v, 1u);
}

// The compressed-frame reader's loop: Peek the head frame, deliver it when the
// ring has it (RemoveHead), else retry on the next request, drop it after 10
// tries; at the end the owner marks exiting and sets the halt event, and a
// frame that is still not ready ends the loop. Frames become ready some
// requests after their own, as when the encoder in the other process lags.
struct ReaderModel {
  CJobQueue<unsigned int>* queue = nullptr;
  std::atomic<unsigned> requests{0};
  std::atomic<bool> exiting{false};
  unsigned lag = 0;
  std::vector<unsigned> delivered;
  std::atomic<size_t> deliveredCount{0};
  std::vector<unsigned> dropped;

  bool Ready(unsigned n) const { return exiting || requests >= n + 1 + lag; }

  void Run() {
    int retry = 0;
    unsigned n = 0;
    for (;;) {
      if (retry >= 10) {
        dropped.push_back(n);
        queue->RemoveHead();
        retry = 0;
      }
      if (queue->Peek(&n) != S_OK) return;
      if (Ready(n)) {
        delivered.push_back(n);
        deliveredCount = delivered.size();
        queue->RemoveHead();
        retry = 0;
      } else if (exiting) {
        queue->RemoveHead();
        return;
      } else {
        ++retry;
      }
    }
  }
};

TEST(JobQueue, ReaderRetriesDeliverEveryFrameInOrderDespiteLaggingFrames) {
  for (unsigned lag : {0u, 1u, 3u}) {
    SCOPED_TRACE(testing::Message() << "lag " << lag);
    Owner owner;
    CJobQueue<unsigned int> q(&owner.halt);
    ReaderModel reader;
    reader.queue = &q;
    reader.lag = lag;
    auto worker = std::async(std::launch::async, [&] { reader.Run(); });
    const unsigned kFrames = 200;
    for (unsigned n = 0; n < kFrames; ++n) {
      reader.requests = n + 1;
      EXPECT_EQ(q.Put(n), S_OK);
      if (n % 7 == 0) std::this_thread::sleep_for(1ms);
    }
    // Frames of the last `lag` requests are not in the ring yet: the reader
    // has tried the first of them and waits for a request that never comes.
    for (int i = 0; i < 10000 && reader.deliveredCount < kFrames - lag; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(reader.deliveredCount.load(), kFrames - lag);
    std::this_thread::sleep_for(50ms);
    // The writer has caught up by the time the owner flushes.
    reader.exiting = true;
    ASSERT_TRUE(SetEvent(owner.halt));
    ASSERT_TRUE(Unstick(worker, q, owner.halt)) << "the reader never ended";
    ASSERT_EQ(reader.delivered.size(), kFrames);
    for (unsigned n = 0; n < kFrames; ++n) EXPECT_EQ(reader.delivered[n], n);
    EXPECT_TRUE(reader.dropped.empty());
    EXPECT_EQ(q.GetCount(), 0);
  }
}

TEST(JobQueue, ManyProducersOneWorkerEveryElementOnce) {
  Owner owner;
  CJobQueue<unsigned int> q(&owner.halt);
  constexpr unsigned kProducers = 4, kEach = 2000;
  std::vector<std::thread> producers;
  for (unsigned p = 0; p < kProducers; ++p) {
    producers.emplace_back([&q, p] {
      for (unsigned i = 0; i < kEach; ++i) EXPECT_EQ(q.Put(p * kEach + i), S_OK);
    });
  }
  std::set<unsigned> seen;
  std::vector<unsigned> lastOf(kProducers, 0);
  std::vector<bool> any(kProducers, false);
  for (unsigned k = 0; k < kProducers * kEach; ++k) {
    unsigned v = 0;
    ASSERT_EQ(q.Get(&v), S_OK);
    EXPECT_TRUE(seen.insert(v).second) << v;
    // Each producer's elements come out in its own order.
    unsigned p = v / kEach;
    if (any[p]) {
      EXPECT_GT(v, lastOf[p]);
    }
    any[p] = true;
    lastOf[p] = v;
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(q.GetCount(), 0);
  ASSERT_TRUE(SetEvent(owner.halt));
  unsigned v = 0;
  EXPECT_EQ(q.Get(&v), kAborted);
}

// A delivery thread's loop (Get until the halt ends it) while a producer puts
// one element at the moment the owner sets the halt. Whichever ends the wait,
// the element is handed out once, the loop ends on the halt and no count is
// left over to make a later wait find an empty list.
TEST(JobQueue, HaltRacingAPutNeitherLosesTheElementNorLeavesASurplusCount) {
  constexpr int kRounds = 500;
  int surplus = 0, lost = 0, twice = 0;
  for (int round = 0; round < kRounds; ++round) {
    Owner owner;
    CJobQueue<unsigned int> q(&owner.halt);
    std::atomic<int> handed{0};
    std::atomic<bool> waiting{false};
    auto worker = std::async(std::launch::async, [&] {
      unsigned v = 0;
      waiting = true;
      for (;;) {
        const HRESULT hr = q.Get(&v);
        if (hr != S_OK) return hr;
        handed.fetch_add(1);
      }
    });
    while (!waiting) std::this_thread::yield();
    std::atomic<bool> go{false};
    std::thread producer([&] {
      while (!go) {
      }
      // Spread the put over the halt's wake-up so that some rounds land in it.
      for (int spin = 0; spin < round % 64; ++spin) std::atomic_signal_fence(std::memory_order_seq_cst);
      q.Put(42);
    });
    go = true;
    SetEvent(owner.halt);
    producer.join();
    ASSERT_TRUE(Unstick(worker, q, owner.halt));
    const HRESULT ended = worker.get();
    if (ended != kAborted) ++surplus;
    // An element the worker did not take before it ended is still queued with its count.
    unsigned v = 0;
    int left = 0;
    for (HRESULT hr; (hr = (SetEvent(owner.halt), q.Get(&v))) == S_OK;) ++left;
    if (handed + left == 0) ++lost;
    if (handed + left > 1) ++twice;
  }
  EXPECT_EQ(surplus, 0) << "rounds whose loop ended on an empty list instead of the halt";
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(twice, 0);
}

TEST(JobQueue, SamplePointersAreCarriedAndLeftAloneOnDestruction) {
  // The queue never calls anything on its elements: fake sample addresses
  // stand in for real samples, and the destructor must not touch them.
  alignas(8) static unsigned char fakeSamples[3][16];
  Owner owner;
  {
    CJobQueue<IMediaSample*> q(&owner.halt);
    for (auto& s : fakeSamples) ASSERT_EQ(q.Put(reinterpret_cast<IMediaSample*>(s)), S_OK);
    IMediaSample* got = nullptr;
    ASSERT_EQ(q.Get(&got), S_OK);
    EXPECT_EQ(got, reinterpret_cast<IMediaSample*>(fakeSamples[0]));
    EXPECT_EQ(q.GetCount(), 2);
  }
}

TEST(JobList, NodesComeFromBlocksOfTenAndAreRecycled) {
  vlx::jobq::JobList<unsigned> list;
  EXPECT_TRUE(list.Empty());
  for (unsigned i = 0; i < 10; ++i) list.PushBack(i);
  EXPECT_EQ(list.BlockCount(), 1u);
  list.PushBack(10);
  EXPECT_EQ(list.BlockCount(), 2u);
  for (unsigned i = 0; i <= 10; ++i) {
    ASSERT_FALSE(list.Empty());
    EXPECT_EQ(list.Head(), i);
    EXPECT_EQ(list.PopFront(), i);
  }
  EXPECT_TRUE(list.Empty());
  // Steady traffic reuses the nodes it has.
  for (int round = 0; round < 100; ++round) {
    for (unsigned i = 0; i < 20; ++i) list.PushBack(i);
    for (unsigned i = 0; i < 20; ++i) EXPECT_EQ(list.PopFront(), i);
  }
  EXPECT_EQ(list.BlockCount(), 2u);
}

}  // namespace
