// User APCs: they end alertable waits (also when queued before the wait),
// run on the target thread in order, stay queued through non-alertable waits,
// lose to a wait that can be satisfied, and cannot be queued to an ended thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "win/kernel.h"

namespace {

using namespace std::chrono_literals;

// Each APC appends one entry to both vectors under the same lock, so index i of values and index i
// of threads describe the same call.
struct ApcLog {
  std::mutex lock;
  std::vector<ULONG_PTR> values;
  std::vector<DWORD> threads;
};
// Shared by every test in this file; each test calls ResetLog first so only its own APCs are
// checked.
ApcLog g_log;

// Runs on whichever thread executes the APC, so the recorded id shows which thread was
// interrupted, not which thread queued it.
void RecordApc(ULONG_PTR value) {
  std::lock_guard l(g_log.lock);
  g_log.values.push_back(value);
  g_log.threads.push_back(GetCurrentThreadId());
}

void ResetLog() {
  std::lock_guard l(g_log.lock);
  g_log.values.clear();
  g_log.threads.clear();
}

// Returns a copy taken under the lock, so callers can compare it while other threads may still
// append.
std::vector<ULONG_PTR> LoggedValues() {
  std::lock_guard l(g_log.lock);
  return g_log.values;
}

std::vector<DWORD> LoggedThreads() {
  std::lock_guard l(g_log.lock);
  return g_log.threads;
}

enum class WaitKind { SleepEx, Single, AnyOfTwo, AllOfTwo, SignalAndWait };

const char* Name(WaitKind k) {
  switch (k) {
    case WaitKind::SleepEx: return "SleepEx";
    case WaitKind::Single: return "WaitForSingleObjectEx";
    case WaitKind::AnyOfTwo: return "WaitForMultipleObjectsEx any";
    case WaitKind::AllOfTwo: return "WaitForMultipleObjectsEx all";
    case WaitKind::SignalAndWait: return "SignalObjectAndWait";
  }
  return "";
}

// A thread that makes one alertable wait of a given kind on objects that are
// never signalled, so only an APC can end it.
struct Waiter {
  WaitKind kind;
  // Auto-reset events that nothing ever sets, so every wait kind on them can only end through an
  // APC.
  HANDLE events[2] = {CreateEventW(nullptr, FALSE, FALSE, nullptr), CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  // Signalled only by SignalObjectAndWait before it waits on events[0]; no test waits on it.
  HANDLE toSignal = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // Manual-reset, so once set it stays set for the test's later check no matter when the waiter
  // reached it.
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD result = 0;

  explicit Waiter(WaitKind k) : kind(k) {}
  ~Waiter() {
    for (HANDLE h : {events[0], events[1], toSignal, ready}) CloseHandle(h);
  }
  static DWORD Main(void* param) {
    auto* w = static_cast<Waiter*>(param);
    // Set just before the wait starts, so it proves only that the wait is near; the test adds a
    // sleep to make it likely the thread is already blocked.
    SetEvent(w->ready);
    switch (w->kind) {
      case WaitKind::SleepEx: w->result = SleepEx(INFINITE, TRUE); break;
      case WaitKind::Single: w->result = WaitForSingleObjectEx(w->events[0], INFINITE, TRUE); break;
      case WaitKind::AnyOfTwo: w->result = WaitForMultipleObjectsEx(2, w->events, FALSE, INFINITE, TRUE); break;
      case WaitKind::AllOfTwo: w->result = WaitForMultipleObjectsEx(2, w->events, TRUE, INFINITE, TRUE); break;
      case WaitKind::SignalAndWait: w->result = SignalObjectAndWait(w->toSignal, w->events[0], INFINITE, TRUE); break;
    }
    return 0;
  }
};

const WaitKind kAllKinds[] = {WaitKind::SleepEx, WaitKind::Single, WaitKind::AnyOfTwo, WaitKind::AllOfTwo,
                              WaitKind::SignalAndWait};

TEST(UserApc, QueuedBeforeTheWaitEndsTheNextAlertableWaitRunningAllInOrder) {
  for (WaitKind kind : kAllKinds) {
    SCOPED_TRACE(Name(kind));
    ResetLog();
    Waiter w(kind);
    DWORD tid = 0;
    // Created suspended so all three APCs are queued before the thread runs any code, making the
    // alertable wait the first chance to deliver them.
    HANDLE t = CreateThread(nullptr, 0, &Waiter::Main, &w, CREATE_SUSPENDED, &tid);
    ASSERT_NE(t, nullptr);
    // Queued in the order 1, 2, 3; the expected log checks that they are run in that same order.
    for (ULONG_PTR v : {1u, 2u, 3u}) EXPECT_NE(QueueUserAPC(RecordApc, t, v), 0u);
    // Nothing may run yet: the target is suspended and has never made an alertable wait.
    EXPECT_TRUE(LoggedValues().empty());
    ResumeThread(t);
    ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    // One wait ends once for all pending APCs: it returns WAIT_IO_COMPLETION after running 1, 2
    // and 3, not after the first only.
    EXPECT_EQ(w.result, WAIT_IO_COMPLETION);
    EXPECT_EQ(LoggedValues(), (std::vector<ULONG_PTR>{1, 2, 3}));
    EXPECT_EQ(LoggedThreads(), (std::vector<DWORD>{tid, tid, tid}));
    CloseHandle(t);
  }
}

TEST(UserApc, QueuedWhileWaitingEndsTheWait) {
  for (WaitKind kind : kAllKinds) {
    SCOPED_TRACE(Name(kind));
    ResetLog();
    Waiter w(kind);
    DWORD tid = 0;
    HANDLE t = CreateThread(nullptr, 0, &Waiter::Main, &w, 0, &tid);
    ASSERT_EQ(WaitForSingleObject(w.ready, 10000), WAIT_OBJECT_0);
    // Gives the thread time to enter the wait after setting ready, so the APC below lands during
    // the wait rather than before it.
    std::this_thread::sleep_for(30ms);
    // Still running here shows the wait could not end by itself, so any later return is due to the
    // APC.
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT) << "the wait ended without an APC";
    EXPECT_NE(QueueUserAPC(RecordApc, t, 42), 0u);
    ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(w.result, WAIT_IO_COMPLETION);
    EXPECT_EQ(LoggedValues(), (std::vector<ULONG_PTR>{42}));
    EXPECT_EQ(LoggedThreads(), (std::vector<DWORD>{tid}));
    CloseHandle(t);
  }
}

struct NonAlertableRun {
  HANDLE events[2] = {CreateEventW(nullptr, FALSE, FALSE, nullptr), CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  std::vector<DWORD> results;
  // 99 marks "never written"; the test expects 0, so a thread that died before reaching the store
  // cannot pass by accident.
  size_t runBeforeAlertable = 99;
  DWORD alertable = 0;
  ~NonAlertableRun() {
    CloseHandle(events[0]);
    CloseHandle(events[1]);
  }
  static DWORD Main(void* param) {
    auto* r = static_cast<NonAlertableRun*>(param);
    // Each wait below times out after 40 ms because the events are never set; the pending APC must
    // neither end them early nor be run.
    r->results.push_back(WaitForSingleObject(r->events[0], 40));
    r->results.push_back(WaitForSingleObjectEx(r->events[0], 40, FALSE));
    r->results.push_back(WaitForMultipleObjects(2, r->events, FALSE, 40));
    r->results.push_back(WaitForMultipleObjectsEx(2, r->events, TRUE, 40, FALSE));
    // A non-alertable SleepEx that times out returns 0, which is why the last expected result is 0
    // rather than WAIT_TIMEOUT.
    r->results.push_back(SleepEx(40, FALSE));
    Sleep(10);
    // Reads the log before the first alertable call: 0 here means five waits and a Sleep all left
    // the APC queued.
    r->runBeforeAlertable = LoggedValues().size();
    // A zero timeout still delivers the pending APC and returns WAIT_IO_COMPLETION instead of 0.
    r->alertable = SleepEx(0, TRUE);
    return 0;
  }
};

TEST(UserApc, NonAlertableWaitsLeaveItQueued) {
  ResetLog();
  NonAlertableRun run;
  HANDLE t = CreateThread(nullptr, 0, &NonAlertableRun::Main, &run, CREATE_SUSPENDED, nullptr);
  QueueUserAPC(RecordApc, t, 5);
  ResumeThread(t);
  ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(run.results, (std::vector<DWORD>{WAIT_TIMEOUT, WAIT_TIMEOUT, WAIT_TIMEOUT, WAIT_TIMEOUT, 0}));
  EXPECT_EQ(run.runBeforeAlertable, 0u);
  EXPECT_EQ(run.alertable, WAIT_IO_COMPLETION);
  EXPECT_EQ(LoggedValues(), (std::vector<ULONG_PTR>{5}));
  CloseHandle(t);
}

struct SatisfiableRun {
  BOOL waitAll;
  // Both semaphores start at count 1, so the first wait can be satisfied at once even though an
  // APC is already pending.
  HANDLE sems[2] = {CreateSemaphoreW(nullptr, 1, 1, nullptr), CreateSemaphoreW(nullptr, 1, 1, nullptr)};
  DWORD first = 0, second = 0;
  size_t runAfterFirst = 99;
  ~SatisfiableRun() {
    CloseHandle(sems[0]);
    CloseHandle(sems[1]);
  }
  static DWORD Main(void* param) {
    auto* r = static_cast<SatisfiableRun*>(param);
    r->first = WaitForMultipleObjectsEx(2, r->sems, r->waitAll, INFINITE, TRUE);
    // 0 here shows the satisfiable wait returned without running the pending APC.
    r->runAfterFirst = LoggedValues().size();
    // Wait-any takes sems[0] as the lowest ready index and wait-all takes both, so sems[0] is
    // empty in both modes and only the queued APC can end this wait.
    r->second = WaitForSingleObjectEx(r->sems[0], INFINITE, TRUE);  // now taken: the APC ends it
    return 0;
  }
};

TEST(UserApc, ASatisfiableWaitWinsOverAPendingApc) {
  for (BOOL waitAll : {TRUE, FALSE}) {
    SCOPED_TRACE(waitAll ? "wait-all" : "wait-any");
    ResetLog();
    SatisfiableRun run{waitAll};
    HANDLE t = CreateThread(nullptr, 0, &SatisfiableRun::Main, &run, CREATE_SUSPENDED, nullptr);
    // Queued while suspended so the APC is already pending when the first wait starts.
    QueueUserAPC(RecordApc, t, 9);
    ResumeThread(t);
    ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(run.first, WAIT_OBJECT_0);
    EXPECT_EQ(run.runAfterFirst, 0u);
    EXPECT_EQ(run.second, WAIT_IO_COMPLETION);
    EXPECT_EQ(LoggedValues(), (std::vector<ULONG_PTR>{9}));
    // wait-all took both semaphores, wait-any only the first.
    EXPECT_EQ(WaitForSingleObject(run.sems[1], 0), waitAll ? WAIT_TIMEOUT : WAIT_OBJECT_0);
    CloseHandle(t);
  }
}

TEST(UserApc, CannotBeQueuedToAnEndedThreadOrANonThread) {
  // The thread returns immediately; the wait below makes sure it has ended before the APC is
  // queued.
  HANDLE t = CreateThread(
      nullptr, 0, [](void*) -> DWORD { return 0; }, nullptr, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  // An ended thread whose handle is still open refuses the APC with a return of 0.
  EXPECT_EQ(QueueUserAPC(RecordApc, t, 1), 0u);
  CloseHandle(t);

  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Cleared first so the check below shows QueueUserAPC itself set ERROR_INVALID_HANDLE for an
  // event handle.
  SetLastError(0);
  EXPECT_EQ(QueueUserAPC(RecordApc, e, 1), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // t was closed above, so this is a stale handle and must fail with the same error.
  EXPECT_EQ(QueueUserAPC(RecordApc, t, 1), 0u);  // closed
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(e);
}

// Threads not started by CreateThread (the test's main thread, a std::thread)
// receive APCs through a handle duplicated from GetCurrentThread().
TEST(UserApc, ReachesThreadsNotCreatedByCreateThread) {
  ResetLog();
  // GetCurrentThread returns a pseudo handle that means "the calling thread" wherever it is used,
  // so a real handle is duplicated for the queuer thread to target this thread.
  HANDLE self = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  EXPECT_EQ(GetThreadId(self), GetCurrentThreadId());
  std::thread queuer([self] {
    // Delays so the main thread is likely already inside SleepEx when APC 11 arrives.
    std::this_thread::sleep_for(30ms);
    QueueUserAPC(RecordApc, self, 11);
  });
  EXPECT_EQ(SleepEx(10000, TRUE), WAIT_IO_COMPLETION);
  queuer.join();
  // Queuing to one's own pseudo handle succeeds; the APC waits for this thread's next alertable
  // wait.
  EXPECT_NE(QueueUserAPC(RecordApc, GetCurrentThread(), 12), 0u);
  // A zero-timeout alertable wait on the thread's own unsignalled handle still runs APC 12 and
  // reports WAIT_IO_COMPLETION.
  EXPECT_EQ(WaitForSingleObjectEx(self, 0, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(LoggedValues(), (std::vector<ULONG_PTR>{11, 12}));
  CloseHandle(self);

  // A std::thread: its handle is signalled and refuses APCs once it has ended.
  HANDLE other = nullptr;
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD result = 0;
  // The std::thread duplicates its own pseudo handle into other, giving the test a real handle to
  // a thread it did not create with CreateThread.
  std::thread t([&] {
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &other, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    SetEvent(ready);
    result = SleepEx(INFINITE, TRUE);
  });
  ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);
  // The APC may arrive before or during SleepEx; either way the alertable sleep ends with
  // WAIT_IO_COMPLETION.
  EXPECT_NE(QueueUserAPC(RecordApc, other, 13), 0u);
  t.join();
  EXPECT_EQ(result, WAIT_IO_COMPLETION);
  // After join the duplicated handle is signalled like any ended thread's handle.
  EXPECT_EQ(WaitForSingleObject(other, 10000), WAIT_OBJECT_0);
  // APC 14 is refused, so the expected log ends at 13.
  EXPECT_EQ(QueueUserAPC(RecordApc, other, 14), 0u);
  EXPECT_EQ(LoggedValues(), (std::vector<ULONG_PTR>{11, 12, 13}));
  CloseHandle(other);
  CloseHandle(ready);
}

}  // namespace
