// Mutexes, process-local and named: recursive ownership, release by a
// non-owner, abandonment by a thread or a process that ends holding one,
// mutual exclusion across processes, and the named object's shared memory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "vlxtest/machine.h"
#include "win/filemapping.h"
#include "win/kernel.h"
#include "win/machine.h"

namespace {

using namespace std::chrono_literals;

// Runs f on a fresh thread and returns its result.
template <class F>
auto OnOtherThread(F f) {
  // Value-initialised so the lambda's result type needs only default construction and assignment.
  decltype(f()) result{};
  // The thread is joined before returning, so capturing result and f by reference cannot outlive
  // them.
  std::thread t([&] { result = f(); });
  t.join();
  return result;
}

struct MutexKind {
  const char* name;
  const wchar_t* objectName;  // nullptr: process-local
};
// Each test loops over both kinds, checking that a named mutex follows the same rules as a
// process-local one.
const MutexKind kKinds[] = {{"local", nullptr}, {"named", L"Zq_TestMutex"}};

TEST(Mutexes, OwnershipIsRecursiveAndOnlyTheOwnerReleases) {
  for (const auto& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    HANDLE m = CreateMutexW(nullptr, FALSE, kind.objectName);
    ASSERT_NE(m, nullptr);
    // The same thread takes the mutex three times without blocking, giving a recursion count of 3.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(WaitForSingleObject(m, 1000), WAIT_OBJECT_0);
    HANDLE pair[2] = {m, m};
    // Both slots hold the same mutex; wait-any takes it once more through slot 0, so the count is
    // now 4 and needs four releases below.
    EXPECT_EQ(WaitForMultipleObjectsEx(2, pair, FALSE, 1000, TRUE), WAIT_OBJECT_0);  // a fourth level
    EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(m, 30); }), WAIT_TIMEOUT);
    // A thread that does not own the mutex cannot release it, whatever the recursion count.
    EXPECT_EQ(OnOtherThread([&] { return ReleaseMutex(m); }), FALSE);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(ReleaseMutex(m)) << i;
    SetLastError(0);
    // The fifth release, one past the four levels, fails with ERROR_NOT_OWNER.
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    // After all four releases another thread can take it within the timeout, so the count really
    // reached 0.
    EXPECT_EQ(OnOtherThread([&] {
                DWORD r = WaitForSingleObject(m, 1000);
                ReleaseMutex(m);
                return r;
              }),
              WAIT_OBJECT_0);
    CloseHandle(m);
  }
}

TEST(Mutexes, InitialOwnerHoldsTheNewMutex) {
  for (const auto& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    // bInitialOwner TRUE makes the creator hold one level, so one release frees it and a second
    // release fails.
    HANDLE m = CreateMutexW(nullptr, TRUE, kind.objectName);
    EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(m, 30); }), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));
    CloseHandle(m);
  }
}

TEST(Mutexes, ThreadEndingWhileOwningAbandonsIt) {
  struct Case {
    const char* name;
    const wchar_t* objectName;
    // With wait-any the mutex sits at index 1, so abandonment is reported as WAIT_ABANDONED_0 + 1
    // rather than WAIT_ABANDONED.
    bool viaWaitAny;  // wait on {unsignalled event, mutex}
  };
  const Case cases[] = {
      {"local, single wait", nullptr, false},
      {"local, wait-any", nullptr, true},
      {"named, single wait", L"Zq_Abandon", false},
      {"named, wait-any", L"Zq_Abandon", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HANDLE m = CreateMutexW(nullptr, FALSE, c.objectName);
    HANDLE other = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE t = CreateThread(
        nullptr, 0, [](void* p) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(p), 1000); }, m, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeThread(t, &code);
    // Exit code WAIT_OBJECT_0 proves the thread owned the mutex when it ended, so the next wait
    // must see it abandoned.
    ASSERT_EQ(code, WAIT_OBJECT_0);  // the thread took it and ended without releasing
    HANDLE pair[2] = {other, m};
    DWORD r = c.viaWaitAny ? WaitForMultipleObjects(2, pair, FALSE, 10000) : WaitForSingleObject(m, 10000);
    EXPECT_EQ(r, c.viaWaitAny ? WAIT_ABANDONED_0 + 1 : WAIT_ABANDONED);
    // The abandoned mutex is owned now and is reported abandoned once only.
    EXPECT_TRUE(ReleaseMutex(m));
    // A second take after the release reports plain WAIT_OBJECT_0: the abandoned state is cleared
    // by the first report.
    EXPECT_EQ(WaitForSingleObject(m, 1000), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    for (HANDLE h : {m, other, t}) CloseHandle(h);
  }
}

TEST(Mutexes, WaitAllTakesAnAbandonedMutexWithTheRest) {
  HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
  HANDLE s = CreateSemaphoreW(nullptr, 1, 1, nullptr);
  HANDLE t = CreateThread(
      nullptr, 0, [](void* p) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(p), 1000); }, m, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  HANDLE pair[2] = {s, m};
  // Wait-all succeeds with the abandoned mutex at index 1 and reports WAIT_ABANDONED_0 + 1.
  EXPECT_EQ(WaitForMultipleObjects(2, pair, TRUE, 1000), WAIT_ABANDONED_0 + 1);
  // The semaphore's single count was taken by the same wait-all, so it is now empty.
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(m));
  for (HANDLE h : {m, s, t}) CloseHandle(h);
}

TEST(NamedMutexes, WaitAllTakesTheNamedMutexAndTheRestOrNeither) {
  HANDLE m = CreateMutexW(nullptr, FALSE, L"Zq_AllOrNothing");
  // Starts at count 0, so a wait-all on {m, s} cannot be satisfied until the release below.
  HANDLE s = CreateSemaphoreW(nullptr, 0, 1, nullptr);
  HANDLE pair[2] = {m, s};
  // The mutex alone was available; the failed wait-all must take nothing.
  EXPECT_EQ(WaitForMultipleObjects(2, pair, TRUE, 30), WAIT_TIMEOUT);  // semaphore missing
  EXPECT_EQ(OnOtherThread([&] {
              DWORD r = WaitForSingleObject(m, 0);
              ReleaseMutex(m);
              return r;
            }),
            WAIT_OBJECT_0)
      << "the failed wait-all kept the mutex";
  // From here the semaphore is available and only the mutex's owner decides whether wait-all can
  // succeed.
  ReleaseSemaphore(s, 1, nullptr);
  HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread holder([&] {
    WaitForSingleObject(m, 10000);
    SetEvent(taken);
    WaitForSingleObject(release, 10000);
    ReleaseMutex(m);
  });
  ASSERT_EQ(WaitForSingleObject(taken, 10000), WAIT_OBJECT_0);
  // Times out because holder owns the mutex, even though the semaphore is free.
  EXPECT_EQ(WaitForMultipleObjects(2, pair, TRUE, 30), WAIT_TIMEOUT);  // mutex held elsewhere
  // This check takes the semaphore's only count, so it is released again before the successful
  // wait-all.
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0) << "the failed wait-all took the semaphore";
  ReleaseSemaphore(s, 1, nullptr);
  SetEvent(release);
  // Once holder releases, wait-all gets both objects together and returns WAIT_OBJECT_0 for index
  // 0.
  EXPECT_EQ(WaitForMultipleObjectsEx(2, pair, TRUE, 10000, TRUE), WAIT_OBJECT_0);
  holder.join();
  // Shows the successful wait-all consumed the semaphore as well as the mutex.
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(m));
  for (HANDLE h : {m, s, taken, release}) CloseHandle(h);
}

TEST(NamedMutexes, OneNameIsOneMutexAndMissingNamesAreNotFound) {
  HANDLE a = CreateMutexW(nullptr, FALSE, L"Zq_TmsStatusShmemMutex");
  // ERROR_SUCCESS requires that no mutex of this name is open in this process; the earlier tests
  // close theirs.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // Opening an existing name ignores the request for initial ownership, so b cannot release before
  // anyone waits.
  HANDLE b = CreateMutexW(nullptr, TRUE, L"Zq_TmsStatusShmemMutex");  // existing: no initial ownership
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(ReleaseMutex(b));
  HANDLE c = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, L"Zq_TmsStatusShmemMutex");
  ASSERT_NE(c, nullptr);
  // Taking the mutex through a makes another thread wait through c, showing a, b and c name one
  // object.
  ASSERT_EQ(WaitForSingleObject(a, 1000), WAIT_OBJECT_0);
  EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(c, 30); }), WAIT_TIMEOUT);
  // Ownership belongs to the thread and object, so releasing through b undoes the wait made
  // through a.
  EXPECT_TRUE(ReleaseMutex(b));  // same object, whichever handle
  for (HANDLE h : {a, b, c}) CloseHandle(h);

  SetLastError(0);
  EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, L"Zq_NoSuchMutex"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Once a, b and c are closed the name no longer resolves; the ANSI variant looks up the same
  // name.
  EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "Zq_TmsStatusShmemMutex"), nullptr);  // gone with its last handle
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Every shared-memory object of this machine folder.
std::vector<std::filesystem::path> SharedObjects() {
  std::vector<std::filesystem::path> found;
  // The first character of the machine's prefix is dropped, and an entry counts when its filename
  // starts with the rest.
  const std::string prefix = vlx::machine::ShmPrefix().substr(1);
  for (const auto& e : std::filesystem::directory_iterator("/dev/shm")) {
    // rfind at position 0 matches only at the start of the filename.
    if (e.path().filename().string().rfind(prefix, 0) == 0) found.push_back(e.path());
  }
  return found;
}

TEST(NamedMutexes, SharedMemoryIsForTheOwnerOnlyAndRemovedWithTheLastHandle) {
  ::unsetenv(vlx::machine::kGroupEnvVar);
  ASSERT_TRUE(SharedObjects().empty());
  // With umask 0 nothing masks the requested bits, so the expected 0600 must come from the mode
  // the code requests.
  const mode_t old = ::umask(0);  // a permissive umask must not widen the mode
  HANDLE m = CreateMutexA(nullptr, FALSE, "Zq_Mode");
  ::umask(old);
  auto objects = SharedObjects();
  // Exactly one new object shows the named mutex is backed by one shared-memory file.
  ASSERT_EQ(objects.size(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(objects[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  CloseHandle(m);
  // Closing the only handle removes the file, leaving the prefix unmatched.
  EXPECT_TRUE(SharedObjects().empty());
}

// ---- Across processes ---------------------------------------------------------

std::string ReadyFile(const std::string& tag) { return vlxtest::MachineDir() + "/ready-" + tag; }

bool WaitForFile(const std::string& path) {
  // Polls up to 10000 times with a 1 ms sleep each, so it gives up after at least about ten
  // seconds.
  for (int i = 0; i < 10000 && !std::filesystem::exists(path); ++i) std::this_thread::sleep_for(1ms);
  return std::filesystem::exists(path);
}

// Child: takes the named mutex, says so, and dies holding it.
VLX_TEST_CHILD(hold_mutex_and_die) {
  // Opens the parent's mutex by name; exit code 2 means the name did not exist, 3 means the wait
  // failed.
  HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, L"Zq_CrossAbandon");
  if (!m) return 2;
  if (WaitForSingleObject(m, 10000) != WAIT_OBJECT_0) return 3;
  // Creates the ready path as a directory; the parent only checks that it exists.
  std::filesystem::create_directories(ReadyFile(args.at(0)));
  std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(args.at(1))));
  ::_exit(0);
}

TEST(NamedMutexes, ProcessDyingWhileOwningAbandonsIt) {
  struct Case {
    const char* name;
    bool waitWhileHeld;  // the wait starts before the child dies
    int how;             // 0 single blocking, 1 single alertable, 2 wait-any after an event
  };
  const Case cases[] = {
      {"child already dead, single wait", false, 0},
      {"while held, single wait", true, 0},
      {"while held, alertable wait", true, 1},
      {"while held, wait-any", true, 2},
  };
  // Kept across test repeats so each child gets a fresh ready-flag name and an old flag cannot
  // satisfy WaitForFile.
  static int round = 0;  // flag names stay unique when the test repeats
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HANDLE m = CreateMutexW(nullptr, FALSE, L"Zq_CrossAbandon");
    HANDLE other = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const std::string tag = std::to_string(round++);
    // "200" keeps the child alive 200 ms after taking the mutex so the parent's wait starts while
    // it is held; "0" makes it die at once.
    int pid = vlxtest::SpawnChild("hold_mutex_and_die", {tag, c.waitWhileHeld ? "200" : "0"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForFile(ReadyFile(tag)));
    if (!c.waitWhileHeld) {
      // Reaps the child before waiting, so this case sees a mutex whose owner process has already
      // ended.
      ASSERT_EQ(vlxtest::WaitChild(pid), 0);
    }
    HANDLE pair[2] = {other, m};
    DWORD r = c.how == 0   ? WaitForSingleObject(m, 10000)
              : c.how == 1 ? WaitForSingleObjectEx(m, 10000, TRUE)
                           : WaitForMultipleObjects(2, pair, FALSE, 10000);
    // Wait-any puts the mutex at index 1, hence WAIT_ABANDONED_0 + 1; the single waits report
    // WAIT_ABANDONED.
    EXPECT_EQ(r, c.how == 2 ? WAIT_ABANDONED_0 + 1 : WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitForSingleObject(m, 1000), WAIT_OBJECT_0);  // reported once
    EXPECT_TRUE(ReleaseMutex(m));
    if (c.waitWhileHeld) {
      // Reaped only after the wait, because in these cases the child is still sleeping when the
      // wait begins.
      EXPECT_EQ(vlxtest::WaitChild(pid), 0);
    }
    CloseHandle(m);
    CloseHandle(other);
  }
}

constexpr int kIncrements = 1500;

// Adds kIncrements to the shared counter, one read-modify-write at a time
// under the named mutex; the wait kind varies to use every waiting path.
int AddUnderMutex(int waitKind) {
  HANDLE m = CreateMutexW(nullptr, FALSE, L"Zq_CounterLock");
  // Every participant creates or opens the same named 4096-byte mapping; the test's final count of
  // 3 * kIncrements relies on the counter starting at 0.
  HANDLE map = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"Zq_Counter");
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!m || !map || !never) return 2;
  auto* counter = static_cast<volatile int*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!counter) return 3;
  HANDLE pair[2] = {never, m};
  for (int i = 0; i < kIncrements; ++i) {
    // For waitKind 1 the mutex is at index 1, so success returns WAIT_OBJECT_0 + 1 and subtracting
    // 1 gives WAIT_OBJECT_0; with a timeout the subtraction gives a value other than
    // WAIT_OBJECT_0.
    DWORD r = waitKind == 0   ? WaitForSingleObject(m, 20000)
              : waitKind == 1 ? WaitForMultipleObjectsEx(2, pair, FALSE, 20000, TRUE) - 1
                              : WaitForSingleObjectEx(m, 20000, TRUE);
    if (r != WAIT_OBJECT_0) return 4;
    // Read and write are separate steps, so without mutual exclusion two processes could store the
    // same v + 1 and lose an increment.
    int v = *counter;
    // Yields on iterations 0, 64, 128 and so on, widening the gap between read and write.
    if (i % 64 == 0) std::this_thread::yield();
    *counter = v + 1;
    if (!ReleaseMutex(m)) return 5;
  }
  UnmapViewOfFile(const_cast<int*>(counter));
  CloseHandle(map);
  CloseHandle(m);
  CloseHandle(never);
  return 0;
}

VLX_TEST_CHILD(add_under_mutex) { return AddUnderMutex(std::stoi(args.at(0))); }

TEST(NamedMutexes, ExcludeAcrossProcesses) {
  HANDLE m = CreateMutexW(nullptr, FALSE, L"Zq_CounterLock");
  HANDLE map = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"Zq_Counter");
  // The parent's view is read-only; its own increments go through the read-write view that
  // AddUnderMutex maps.
  auto* counter = static_cast<int*>(MapViewOfFile(map, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(counter, nullptr);
  // The two children and the parent each use a different wait kind, so every waiting path is
  // tested under contention.
  int a = vlxtest::SpawnChild("add_under_mutex", {"1"});
  int b = vlxtest::SpawnChild("add_under_mutex", {"2"});
  EXPECT_EQ(AddUnderMutex(0), 0);
  EXPECT_EQ(vlxtest::WaitChild(a), 0);
  EXPECT_EQ(vlxtest::WaitChild(b), 0);
  // Three participants each add 1500, so the counter must read 4500 when no increment was lost.
  EXPECT_EQ(*counter, 3 * kIncrements);
  UnmapViewOfFile(counter);
  CloseHandle(map);
  CloseHandle(m);
}

}  // namespace
