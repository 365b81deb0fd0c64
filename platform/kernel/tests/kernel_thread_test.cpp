// Threads: exit codes and waits on thread handles, creation suspended, stack
// sizes, thread ids, priorities, handles closed while the thread runs, and
// recursive critical sections.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "win/kernel.h"

namespace {

using namespace std::chrono_literals;

enum class Ending { Return, ExitThread, EndThreadEx, BeginThreadExReturn };

struct ExitRun {
  Ending ending;
  DWORD code;
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~ExitRun() { CloseHandle(go); }
};

DWORD ExitMain(void* param) {
  auto* r = static_cast<ExitRun*>(param);
  WaitForSingleObject(r->go, INFINITE);
  if (r->ending == Ending::ExitThread) ExitThread(r->code);
  // ExitThread and _endthreadex do not return, so the return below is reached only for Return and
  // BeginThreadExReturn.
  if (r->ending == Ending::EndThreadEx) _endthreadex(r->code);
  return r->code;
}

// Adapts ExitMain to the unsigned return type that _beginthreadex expects.
unsigned BeginMain(void* param) { return ExitMain(param); }

TEST(Threads, ExitCodesAndHandlesSignalledAtTheEnd) {
  struct Case {
    const char* name;
    Ending ending;
    DWORD code;
  };
  const Case cases[] = {
      {"return", Ending::Return, 7},
      {"ExitThread", Ending::ExitThread, 0xC0DE},
      {"_endthreadex", Ending::EndThreadEx, 3},
      {"_beginthreadex and return", Ending::BeginThreadExReturn, 0xFFFFFFFEu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExitRun run{c.ending, c.code};
    HANDLE t;
    if (c.ending == Ending::EndThreadEx || c.ending == Ending::BeginThreadExReturn) {
      unsigned id = 0;
      t = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, BeginMain, &run, 0, &id));
      EXPECT_NE(id, 0u);
    } else {
      t = CreateThread(nullptr, 0, ExitMain, &run, 0, nullptr);
    }
    ASSERT_NE(t, nullptr);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(t, &code));
    // The thread is blocked on go, so it has no exit code yet and reports STILL_ACTIVE.
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
    SetEvent(run.go);
    ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    // A thread handle stays signalled after the end, so a zero-timeout wait succeeds again.
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);  // stays signalled
    ASSERT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, c.code);
    EXPECT_TRUE(CloseHandle(t));
  }
  DWORD code = 0;
  // A null handle makes GetExitCodeThread fail with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(GetExitCodeThread(nullptr, &code));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Threads, WaitAnyOnThreadHandlesReportsTheOneThatEnded) {
  HANDLE go[2] = {CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  auto main = [](void* p) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(p), INFINITE); };
  HANDLE threads[2] = {CreateThread(nullptr, 0, main, go[0], 0, nullptr),
                       CreateThread(nullptr, 0, main, go[1], 0, nullptr)};
  // Neither thread can end while both go events are unset.
  EXPECT_EQ(WaitForMultipleObjects(2, threads, FALSE, 30), WAIT_TIMEOUT);
  SetEvent(go[1]);
  // Only thread 1 has ended, so wait-any reports index 1.
  EXPECT_EQ(WaitForMultipleObjects(2, threads, FALSE, 10000), WAIT_OBJECT_0 + 1);
  // Wait-all still times out because thread 0 is blocked.
  EXPECT_EQ(WaitForMultipleObjects(2, threads, TRUE, 30), WAIT_TIMEOUT);
  SetEvent(go[0]);
  EXPECT_EQ(WaitForMultipleObjects(2, threads, TRUE, 10000), WAIT_OBJECT_0);
  for (HANDLE h : {go[0], go[1], threads[0], threads[1]}) CloseHandle(h);
}

TEST(Threads, CreateSuspendedRunsOnlyAfterResume) {
  static std::atomic<bool> ran;
  ran = false;
  HANDLE t = CreateThread(
      nullptr, 0,
      [](void*) -> DWORD {
        ran = true;
        return 5;
      },
      nullptr, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(WaitForSingleObject(t, 50), WAIT_TIMEOUT);
  EXPECT_FALSE(ran.load());
  // ResumeThread returns the previous suspend count: 1 for a thread created suspended.
  EXPECT_EQ(ResumeThread(t), 1u);
  ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(ran.load());
  // An ended thread's handle is still valid, and the count it reports is 0.
  EXPECT_EQ(ResumeThread(t), 0u);
  CloseHandle(t);
  // After CloseHandle the handle is invalid and ResumeThread returns (DWORD)-1.
  EXPECT_EQ(ResumeThread(t), static_cast<DWORD>(-1));
}

TEST(Threads, StackSizesAreAtLeastWhatWasAsked) {
  struct Case {
    SIZE_T requested;
    DWORD flags;
    size_t atLeast;
  };
  const Case cases[] = {
      {0x20000, 0, 1u << 20},  // a commit size: the default megabyte stays reserved
      {0x20000, STACK_SIZE_PARAM_IS_A_RESERVATION, 0x20000},
      {4u << 20, 0, 4u << 20},
      {1, STACK_SIZE_PARAM_IS_A_RESERVATION, static_cast<size_t>(PTHREAD_STACK_MIN)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.requested << " flags " << c.flags);
    size_t seen = 0;
    HANDLE t = CreateThread(
        nullptr, c.requested,
        [](void* p) -> DWORD {
          pthread_attr_t attr;
          // The thread reads its own stack size through pthread attributes and stores it into the
          // test's seen variable.
          pthread_getattr_np(pthread_self(), &attr);
          pthread_attr_getstacksize(&attr, static_cast<size_t*>(p));
          pthread_attr_destroy(&attr);
          return 0;
        },
        &seen, c.flags, nullptr);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    // Only a lower bound is checked; for example a reservation of 1 byte must still give at least
    // PTHREAD_STACK_MIN.
    EXPECT_GE(seen, c.atLeast);
    CloseHandle(t);
  }
}

TEST(Threads, IdsAreUniqueAndMatchTheirHandles) {
  constexpr int kThreads = 8;
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  struct Slot {
    HANDLE go;
    std::atomic<DWORD> own{0};
  } slots[kThreads];
  HANDLE threads[kThreads];
  DWORD ids[kThreads];
  for (int i = 0; i < kThreads; ++i) {
    slots[i].go = go;
    threads[i] = CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
          auto* s = static_cast<Slot*>(p);
          s->own = GetCurrentThreadId();
          WaitForSingleObject(s->go, INFINITE);
          return 0;
        },
        &slots[i], 0, &ids[i]);
  }
  // Adds the main thread's id to the eight new ones, so nine distinct values mean no id is reused.
  std::set<DWORD> distinct(ids, ids + kThreads);
  distinct.insert(GetCurrentThreadId());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads + 1));
  SetEvent(go);
  // All threads have ended, so every own value they stored is visible when read below.
  ASSERT_EQ(WaitForMultipleObjects(kThreads, threads, TRUE, 10000), WAIT_OBJECT_0);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_NE(ids[i], 0u);
    EXPECT_EQ(slots[i].own.load(), ids[i]);
    EXPECT_EQ(GetThreadId(threads[i]), ids[i]);
    CloseHandle(threads[i]);
  }
  CloseHandle(go);
}

TEST(Threads, PrioritiesAreRememberedAndNeverFailForLackOfRights) {
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE t = CreateThread(
      nullptr, 0, [](void* p) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(p), INFINITE); }, go, 0,
      nullptr);
  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_NORMAL);
  for (int p : {THREAD_PRIORITY_TIME_CRITICAL, THREAD_PRIORITY_HIGHEST, THREAD_PRIORITY_ABOVE_NORMAL,
                THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_IDLE, THREAD_PRIORITY_NORMAL}) {
    EXPECT_TRUE(SetThreadPriority(t, p)) << p;
    EXPECT_EQ(GetThreadPriority(t), p);
  }
  SetThreadPriority(t, THREAD_PRIORITY_ABOVE_NORMAL);
  for (int bad : {3, -3, 100}) {
    // Values outside the listed priority constants fail with ERROR_INVALID_PARAMETER and leave the
    // stored priority unchanged.
    EXPECT_FALSE(SetThreadPriority(t, bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_ABOVE_NORMAL);
  EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL));
  SetEvent(go);
  WaitForSingleObject(t, 10000);
  CloseHandle(t);
  // After the handle is closed, GetThreadPriority returns THREAD_PRIORITY_ERROR_RETURN.
  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_ERROR_RETURN);
  EXPECT_FALSE(SetThreadPriority(t, THREAD_PRIORITY_NORMAL));
  CloseHandle(go);
}

TEST(Threads, TheThreadOutlivesItsClosedHandle) {
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE pair[2] = {go, done};
  HANDLE t = CreateThread(
      nullptr, 0,
      [](void* p) -> DWORD {
        auto* hs = static_cast<HANDLE*>(p);
        // pair stays alive because the test waits on done before returning, after the thread's
        // last use of hs.
        WaitForSingleObject(hs[0], INFINITE);
        // The thread's own pseudo handle still names its object.
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
        SetEvent(hs[1]);
        return 0;
      },
      pair, 0, nullptr);
  // Closing the only handle before go is set must not stop the thread, which still signals done.
  EXPECT_TRUE(CloseHandle(t));
  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
  CloseHandle(done);
  CloseHandle(go);
}

TEST(CriticalSections, AreRecursiveAndExclusive) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  // Tries from another thread because the owning thread would always succeed by recursion.
  auto otherCanEnter = [&] {
    BOOL got = FALSE;
    std::thread t([&] {
      got = TryEnterCriticalSection(&cs);
      if (got) LeaveCriticalSection(&cs);
    });
    t.join();
    return got != FALSE;
  };
  EnterCriticalSection(&cs);
  // A second entry by the owning thread succeeds and raises the recursion level to 2.
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  EXPECT_FALSE(otherCanEnter());
  LeaveCriticalSection(&cs);
  // One Leave leaves a level held, so another thread still cannot enter.
  EXPECT_FALSE(otherCanEnter());
  LeaveCriticalSection(&cs);
  EXPECT_TRUE(otherCanEnter());

  // Counting under the lock from several threads loses nothing.
  long counter = 0;
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back([&] {
      for (int n = 0; n < 10000; ++n) {
        EnterCriticalSection(&cs);
        ++counter;
        LeaveCriticalSection(&cs);
      }
    });
  }
  for (auto& w : workers) w.join();
  // Four workers each add 10000 under the lock, so every increment is kept only if the lock
  // excludes them: 40000.
  EXPECT_EQ(counter, 40000);
  DeleteCriticalSection(&cs);
  EXPECT_EQ(cs.impl, nullptr);
}

}  // namespace

// A thread's id is the kernel's, also in a child forked from a thread that
// asked before.
TEST(Threads, TheIdIsTheKernelsAlsoInAForkedChild) {
  std::thread([] {
    const DWORD before = GetCurrentThreadId();
    // The id equals the kernel's thread id from gettid, and asking twice gives the same value.
    EXPECT_EQ(before, static_cast<DWORD>(::syscall(SYS_gettid)));
    EXPECT_EQ(GetCurrentThreadId(), before);
    const pid_t child = ::fork();
    // The forked child has one thread whose kernel id equals its pid; GetCurrentThreadId must
    // report that rather than the value the parent thread got before the fork.
    if (child == 0) _exit(GetCurrentThreadId() == static_cast<DWORD>(::getpid()) ? 0 : 1);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit status 0 means the child's id matched its pid.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }).join();
}
