// Waits on events and semaphores: which object a wait-any takes, the
// all-or-nothing rule of wait-all, time-outs, bad arguments, the semaphore
// maximum, handle validity and named objects within the process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "win/filemapping.h"
#include "win/kernel.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The three kinds of kernel object these tests build; ObjectSpec pairs a kind with its starting
// state, and Make turns one into a live handle.
enum class Kind { AutoEvent, ManualEvent, Semaphore };
struct ObjectSpec {
  Kind kind;
  int initial;  // events: 0 or 1; semaphores: the count
};

HANDLE Make(const ObjectSpec& s) {
  switch (s.kind) {
    // Any nonzero initial means the event starts signalled; FALSE as the second argument gives
    // auto reset, TRUE manual reset.
    case Kind::AutoEvent: return CreateEventW(nullptr, FALSE, s.initial != 0, nullptr);
    case Kind::ManualEvent: return CreateEventW(nullptr, TRUE, s.initial != 0, nullptr);
    // Every semaphore made here has a maximum of 100, so an initial count above 100 makes creation
    // fail.
    case Kind::Semaphore: return CreateSemaphoreW(nullptr, s.initial, 100, nullptr);
  }
  // Reached only for a Kind value outside the three cases, which leaves a null handle in Objects.
  return nullptr;
}

// How many waits the object would satisfy now (events: 0 or 1), measured
// without changing it.
int Available(HANDLE h, Kind kind) {
  // A zero-timeout wait does not reset a manual event, so this probe leaves the state as it was.
  if (kind == Kind::ManualEvent) return WaitForSingleObject(h, 0) == WAIT_OBJECT_0 ? 1 : 0;
  if (kind == Kind::AutoEvent) {
    // A successful wait resets an auto event, so SetEvent below puts the signal back and the
    // object ends as it started.
    if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return 0;
    SetEvent(h);
    return 1;
  }
  // Semaphores are drained one count per zero-timeout wait, then given back in one release: a
  // count of 2 gives two successful waits, a time-out, n = 2, and ReleaseSemaphore(h, 2) restores
  // it.
  int n = 0;
  while (WaitForSingleObject(h, 0) == WAIT_OBJECT_0) ++n;
  // Skipped at n = 0, since ReleaseSemaphore rejects a release count of 0.
  if (n > 0) ReleaseSemaphore(h, n, nullptr);
  return n;
}

// Owns one handle per spec, created in spec order and all closed on destruction, so handles[i]
// always pairs with specs[i]; Left relies on that pairing to probe each handle as its own kind.
struct Objects {
  std::vector<ObjectSpec> specs;
  std::vector<HANDLE> handles;
  explicit Objects(std::vector<ObjectSpec> s) : specs(std::move(s)) {
    for (const auto& object : specs) handles.push_back(Make(object));
  }
  ~Objects() {
    for (HANDLE h : handles) CloseHandle(h);
  }
  std::vector<int> Left() const {
    std::vector<int> left;
    for (size_t i = 0; i < handles.size(); ++i) left.push_back(Available(handles[i], specs[i].kind));
    return left;
  }
};

// One table row: the objects to create, whether to wait for all, the expected return of a
// zero-timeout wait, and what Left must report afterwards.
struct WaitCase {
  const char* name;
  std::vector<ObjectSpec> objects;
  bool waitAll;
  DWORD expected;
  std::vector<int> left;  // what each object still offers afterwards
};

TEST(WaitForMultipleObjects, TakesLowestSignalledForAnyAndEverythingOrNothingForAll) {
  const auto A = Kind::AutoEvent;
  const auto M = Kind::ManualEvent;
  const auto S = Kind::Semaphore;
  // Worked row: {M 0, A 1, A 1} with wait-any returns WAIT_OBJECT_0 + 1, resets that auto event
  // and leaves the later one set, giving {0, 0, 1}. With wait-all on {A 1, S 2, M 1}, the auto
  // event is reset, the semaphore drops from 2 to 1 and the manual event stays set.
  const WaitCase cases[] = {
      {"any: first signalled wins", {{A, 1}, {S, 2}, {M, 1}}, false, WAIT_OBJECT_0, {0, 2, 1}},
      {"any: takes one semaphore count only", {{A, 0}, {S, 2}, {M, 1}}, false, WAIT_OBJECT_0 + 1, {0, 1, 1}},
      {"any: manual event stays set", {{A, 0}, {S, 0}, {M, 1}}, false, WAIT_OBJECT_0 + 2, {0, 0, 1}},
      {"any: lower auto event consumed, higher left", {{M, 0}, {A, 1}, {A, 1}}, false, WAIT_OBJECT_0 + 1, {0, 0, 1}},
      {"any: nothing signalled", {{A, 0}, {S, 0}, {M, 0}}, false, WAIT_TIMEOUT, {0, 0, 0}},
      {"all: one of each taken", {{A, 1}, {S, 2}, {M, 1}}, true, WAIT_OBJECT_0, {0, 1, 1}},
      {"all: nothing taken when one is missing", {{A, 1}, {S, 0}, {M, 1}}, true, WAIT_TIMEOUT, {1, 0, 1}},
      {"all: semaphores keep their counts when an event is missing",
       {{S, 1}, {S, 3}, {A, 0}},
       true,
       WAIT_TIMEOUT,
       {1, 3, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Objects o(c.objects);
    // A timeout of 0 makes every row a poll, so a case expecting WAIT_TIMEOUT returns at once
    // instead of blocking.
    EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(o.handles.size()), o.handles.data(), c.waitAll, 0), c.expected);
    EXPECT_EQ(o.Left(), c.left);
  }
  // A wait-any may name one object twice; it still takes one count.
  HANDLE s = CreateSemaphoreW(nullptr, 2, 2, nullptr);
  // Wait-any accepts the same handle twice and reports the first index, taking 1 of the 2 counts;
  // wait-all rejects the same duplicate further down.
  HANDLE twice[2] = {s, s};
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(Available(s, Kind::Semaphore), 1);
  CloseHandle(s);
}

TEST(WaitForMultipleObjects, BlockedWaitAnyEndsOnTheObjectSignalledLater) {
  Objects o({{Kind::AutoEvent, 0}, {Kind::Semaphore, 0}, {Kind::AutoEvent, 0}});
  DWORD result = 0;
  // The waiter blocks on three unsignalled objects; the 50 ms sleep lets it start waiting before
  // the semaphore is released.
  std::thread waiter([&] { result = WaitForMultipleObjects(3, o.handles.data(), FALSE, 10000); });
  std::this_thread::sleep_for(50ms);
  // Two counts are released but the wait takes only one, so Left shows 1 still on the semaphore.
  ReleaseSemaphore(o.handles[1], 2, nullptr);
  waiter.join();
  EXPECT_EQ(result, WAIT_OBJECT_0 + 1);
  EXPECT_EQ(o.Left(), (std::vector<int>{0, 1, 0}));
}

TEST(WaitForMultipleObjects, WaitAllNeverHoldsHalfWhileWaiting) {
  HANDLE sems[2] = {CreateSemaphoreW(nullptr, 1, 1, nullptr), CreateSemaphoreW(nullptr, 1, 1, nullptr)};
  // The main thread takes B, so the waiter's wait-all cannot complete while A alone is free.
  ASSERT_EQ(WaitForSingleObject(sems[1], 0), WAIT_OBJECT_0);  // B is held here
  DWORD result = 0;
  std::thread waiter([&] { result = WaitForMultipleObjects(2, sems, TRUE, 10000); });
  std::this_thread::sleep_for(50ms);
  // The waiter wants both and has only A available: A must still be free.
  ASSERT_EQ(WaitForSingleObject(sems[0], 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ReleaseSemaphore(sems[0], 1, nullptr));
  // With both released, the waiter takes one count from each, which the two time-outs that follow
  // confirm.
  ASSERT_TRUE(ReleaseSemaphore(sems[1], 1, nullptr));
  waiter.join();
  EXPECT_EQ(result, WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(sems[0], 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(sems[1], 0), WAIT_TIMEOUT);
  CloseHandle(sems[0]);
  CloseHandle(sems[1]);
}

// Two threads take two semaphores with wait-all in opposite orders, and a third
// takes them one at a time; no one may deadlock, and the counts never show
// that a wait-all took only one of them.
TEST(WaitForMultipleObjects, CompetingWaitAllsNeverDeadlockOrTakeHalf) {
  HANDLE a = CreateSemaphoreW(nullptr, 1, 1, nullptr);
  HANDLE b = CreateSemaphoreW(nullptr, 1, 1, nullptr);
  // The two wait-all threads each run 3000 rounds and the one-at-a-time thread runs 1000 (kRounds
  // / 3).
  constexpr int kRounds = 3000;
  std::atomic<int> inside{0};
  std::atomic<int> faults{0};
  auto critical = [&] {
    // Any value but 0 from fetch_add means two threads were inside together, which can only happen
    // if a semaphore was passed on while held.
    if (inside.fetch_add(1) != 0) ++faults;
    std::this_thread::yield();
    inside.fetch_sub(1);
    LONG prevA = -1, prevB = -1;
    // Each previous count must be 0: the holder owns both counts, so a 1 would show that a
    // semaphore had been left free.
    if (!ReleaseSemaphore(a, 1, &prevA) || !ReleaseSemaphore(b, 1, &prevB) || prevA != 0 || prevB != 0) ++faults;
  };
  auto waitAll = [&](HANDLE first, HANDLE second) {
    HANDLE hs[2] = {first, second};
    for (int i = 0; i < kRounds; ++i) {
      if (WaitForMultipleObjects(2, hs, TRUE, 20000) != WAIT_OBJECT_0) {
        ++faults;
        return;
      }
      critical();
    }
  };
  auto oneByOne = [&] {
    for (int i = 0; i < kRounds / 3; ++i) {
      // Takes a, then b, with separate waits, while t2 asks for them in the order b, a; a wait-all
      // that held one part would deadlock against this thread and hit the 20 s timeout.
      if (WaitForSingleObject(a, 20000) != WAIT_OBJECT_0 || WaitForSingleObject(b, 20000) != WAIT_OBJECT_0) {
        ++faults;
        return;
      }
      critical();
    }
  };
  std::thread t1(waitAll, a, b), t2(waitAll, b, a), t3(oneByOne);
  t1.join();
  t2.join();
  t3.join();
  EXPECT_EQ(faults.load(), 0);
  LONG prev = -1;
  // Both semaphores have a maximum of 1, so a failed release shows each count is back at 1 after
  // all rounds.
  EXPECT_FALSE(ReleaseSemaphore(a, 1, &prev));  // both back at their maximum of 1
  EXPECT_FALSE(ReleaseSemaphore(b, 1, &prev));
  CloseHandle(a);
  CloseHandle(b);
}

TEST(Events, AutoResetSetReleasesOneWaiterManualReleasesAll) {
  for (BOOL manual : {FALSE, TRUE}) {
    SCOPED_TRACE(manual ? "manual" : "auto");
    HANDLE e = CreateEventW(nullptr, manual, FALSE, nullptr);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
      waiters.emplace_back([&] {
        if (WaitForSingleObject(e, 10000) == WAIT_OBJECT_0) ++released;
      });
    }
    std::this_thread::sleep_for(50ms);
    // Each waiter has had 50 ms to block before the single SetEvent.
    SetEvent(e);
    auto until = Clock::now() + 5s;
    while (released.load() == 0 && Clock::now() < until) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(released.load(), manual ? 3 : 1);
    // The auto event was consumed by the waiter it released, while the manual event stays set.
    EXPECT_EQ(WaitForSingleObject(e, 0), manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
    if (!manual) {
      // The two remaining auto-reset waiters need one SetEvent each before the joins can return.
      SetEvent(e);
      SetEvent(e);
    }
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released.load(), 3);
    CloseHandle(e);
  }
}

TEST(Events, ResetAndPulseLeaveTheEventUnsignalled) {
  HANDLE e = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  EXPECT_TRUE(ResetEvent(e));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(PulseEvent(e));  // no waiter: nothing released, nothing kept
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);

  std::atomic<int> released{0};
  std::thread waiter([&] {
    if (WaitForSingleObject(e, 10000) == WAIT_OBJECT_0) ++released;
  });
  auto until = Clock::now() + 10s;
  while (released.load() == 0 && Clock::now() < until) {
    // A pulse sent before the waiter is blocked is lost, so pulses repeat every 5 ms until one
    // reaches it.
    PulseEvent(e);
    std::this_thread::sleep_for(5ms);
  }
  waiter.join();
  EXPECT_EQ(released.load(), 1);
  // The pulse released the waiter but did not leave the event set.
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  CloseHandle(e);
}

TEST(Waits, TimeOutsEndTheWaitWithoutTakingAnything) {
  HANDLE unset = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE sem = CreateSemaphoreW(nullptr, 1, 1, nullptr);
  // The semaphore starts with its one count free while the event is unset, so a wait-all on the
  // pair must time out without taking the count.
  HANDLE pair[2] = {sem, unset};
  struct Case {
    const char* name;
    DWORD ms;
    std::function<DWORD(DWORD)> wait;
    DWORD expected;
  };
  // SleepEx returns 0 when its time runs out; every other row expects WAIT_TIMEOUT.
  const Case cases[] = {
      {"single, poll", 0, [&](DWORD ms) { return WaitForSingleObject(unset, ms); }, WAIT_TIMEOUT},
      {"single", 40, [&](DWORD ms) { return WaitForSingleObject(unset, ms); }, WAIT_TIMEOUT},
      {"single alertable", 40, [&](DWORD ms) { return WaitForSingleObjectEx(unset, ms, TRUE); }, WAIT_TIMEOUT},
      {"wait-all with one signalled", 40, [&](DWORD ms) { return WaitForMultipleObjects(2, pair, TRUE, ms); },
       WAIT_TIMEOUT},
      {"wait-all alertable, poll", 0, [&](DWORD ms) { return WaitForMultipleObjectsEx(2, pair, TRUE, ms, TRUE); },
       WAIT_TIMEOUT},
      {"alertable sleep", 40, [&](DWORD ms) { return SleepEx(ms, TRUE); }, 0},
      {"sleep", 40, [&](DWORD ms) { return SleepEx(ms, FALSE); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto start = Clock::now();
    EXPECT_EQ(c.wait(c.ms), c.expected);
    // Elapsed time must be at least the requested timeout, so a wait ending early fails here.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(c.ms));
    // The semaphore's count must still be free after each wait; the release on the next line puts
    // it back for the next row.
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0) << "the semaphore was taken";
    ReleaseSemaphore(sem, 1, nullptr);
  }
  CloseHandle(unset);
  CloseHandle(sem);
}

TEST(Waits, BadHandlesAndCountsFail) {
  HANDLE good = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  CloseHandle(closed);
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
  std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, good);
  struct Case {
    const char* name;
    DWORD count;
    const HANDLE* handles;
    BOOL waitAll;
    DWORD error;
  };
  HANDLE withNull[2] = {good, nullptr};
  HANDLE withClosed[2] = {good, closed};
  HANDLE withGarbage[2] = {good, reinterpret_cast<HANDLE>(0x12345678)};
  HANDLE withProcess[1] = {GetCurrentProcess()};
  HANDLE withMapping[2] = {good, mapping};
  HANDLE twice[2] = {good, good};
  // MAXIMUM_WAIT_OBJECTS + 1 is one past the limit (65 in the row name), and `many` holds exactly
  // that many copies of the set event.
  const Case cases[] = {
      {"count 0", 0, many.data(), FALSE, ERROR_INVALID_PARAMETER},
      {"count 65", MAXIMUM_WAIT_OBJECTS + 1, many.data(), FALSE, ERROR_INVALID_PARAMETER},
      {"no array", 1, nullptr, FALSE, ERROR_INVALID_PARAMETER},
      {"NULL handle", 2, withNull, FALSE, ERROR_INVALID_HANDLE},
      {"closed handle", 2, withClosed, FALSE, ERROR_INVALID_HANDLE},
      {"garbage handle", 2, withGarbage, TRUE, ERROR_INVALID_HANDLE},
      {"process pseudo handle", 1, withProcess, FALSE, ERROR_INVALID_HANDLE},
      {"object that cannot be waited on", 2, withMapping, FALSE, ERROR_INVALID_HANDLE},
      {"wait-all naming one object twice", 2, twice, TRUE, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the error first keeps a value left by an earlier call from passing the check.
    SetLastError(0);
    // Every row uses an alertable wait with a 1 s timeout and must fail with WAIT_FAILED.
    EXPECT_EQ(WaitForMultipleObjectsEx(c.count, c.handles, c.waitAll, 1000, TRUE), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), c.error);
  }
  SetLastError(0);
  // With an INFINITE timeout, this returns only if a closed handle is refused.
  EXPECT_EQ(WaitForSingleObject(closed, INFINITE), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // `good` is a manual event that is set, so 64 copies in a wait-any return index 0.
  EXPECT_EQ(WaitForMultipleObjects(64, many.data(), FALSE, 0), WAIT_OBJECT_0);  // 64 is allowed
  CloseHandle(good);
  CloseHandle(mapping);
}

TEST(Semaphores, MaximumCountIsNeverPassed) {
  struct Case {
    LONG initial, maximum, release;
    BOOL ok;
    DWORD error;
    // `previous` is checked only on success; on failure the out value must still hold the -7
    // sentinel.
    LONG previous;  // when ok
    LONG after;
  };
  // Worked rows: 3 of 5 plus 2 succeeds with previous 3 and leaves 5, while 4 of 5 plus 2 would
  // make 6, so it fails and the count stays 4. A release count of 0 or -1 is an invalid parameter.
  const Case cases[] = {
      {0, 1, 1, TRUE, 0, 0, 1},
      {1, 1, 1, FALSE, ERROR_TOO_MANY_POSTS, 0, 1},
      {0, 5, 6, FALSE, ERROR_TOO_MANY_POSTS, 0, 0},
      {3, 5, 2, TRUE, 0, 3, 5},
      {4, 5, 2, FALSE, ERROR_TOO_MANY_POSTS, 0, 4},
      {2, 5, 0, FALSE, ERROR_INVALID_PARAMETER, 0, 2},
      {2, 5, -1, FALSE, ERROR_INVALID_PARAMETER, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.initial << "/" << c.maximum << " + " << c.release);
    HANDLE s = CreateSemaphoreW(nullptr, c.initial, c.maximum, nullptr);
    ASSERT_NE(s, nullptr);
    LONG previous = -7;
    SetLastError(0);
    EXPECT_EQ(ReleaseSemaphore(s, c.release, &previous), c.ok);
    if (c.ok) {
      EXPECT_EQ(previous, c.previous);
    } else {
      EXPECT_EQ(GetLastError(), c.error);
      EXPECT_EQ(previous, -7);
    }
    EXPECT_EQ(Available(s, Kind::Semaphore), c.after);
    CloseHandle(s);
  }
  // Near the largest maximum the check must not overflow.
  HANDLE big = CreateSemaphoreW(nullptr, 0x7FFFFFFF, 0x7FFFFFFF, nullptr);
  // 0x7FFFFFFF + 0x7FFFFFFF does not fit in a LONG; the call must still report too many posts and
  // not wrap around to a count that looks in range.
  EXPECT_FALSE(ReleaseSemaphore(big, 0x7FFFFFFF, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  CloseHandle(big);

  struct Bad {
    LONG initial, maximum;
  };
  // In order: initial above maximum, negative initial, zero maximum, negative maximum.
  for (const Bad& b : {Bad{2, 1}, Bad{-1, 1}, Bad{0, 0}, Bad{0, -3}}) {
    SetLastError(0);
    EXPECT_EQ(CreateSemaphoreW(nullptr, b.initial, b.maximum, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

TEST(Handles, CloseFailsForBadClosedAndStaleHandles) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_TRUE(CloseHandle(e));
  for (HANDLE bad : {e, static_cast<HANDLE>(nullptr), reinterpret_cast<HANDLE>(0x4444), reinterpret_cast<HANDLE>(3)}) {
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  // The closed value is not handed out again soon, and never names a new object.
  for (int i = 0; i < 2000; ++i) {
    HANDLE n = CreateSemaphoreW(nullptr, 0, 1, nullptr);
    ASSERT_NE(n, e);
    CloseHandle(n);
  }
  EXPECT_FALSE(SetEvent(e));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Pseudo handles need no closing.
  EXPECT_TRUE(CloseHandle(GetCurrentThread()));
  EXPECT_TRUE(CloseHandle(GetCurrentProcess()));
}

TEST(Handles, OperationsRefuseObjectsOfAnotherKind) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE s = CreateSemaphoreW(nullptr, 0, 1, nullptr);
  SetLastError(0);
  EXPECT_FALSE(ReleaseSemaphore(e, 1, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetEvent(s));
  // A failed SetEvent or ReleaseMutex must not signal the semaphore, which is still at 0 on the
  // next line.
  EXPECT_FALSE(ReleaseMutex(s));
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);  // unchanged
  CloseHandle(e);
  CloseHandle(s);
}

TEST(Handles, DuplicateKeepsTheObjectAliveAfterTheOriginalCloses) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE dup = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), e, GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS));
  ASSERT_NE(dup, e);
  // The duplicate's own reference keeps the event alive after the original closes.
  CloseHandle(e);
  EXPECT_TRUE(SetEvent(dup));
  EXPECT_EQ(WaitForSingleObject(dup, 0), WAIT_OBJECT_0);
  HANDLE moved = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), dup, GetCurrentProcess(), &moved, 0, FALSE,
                              DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
  EXPECT_FALSE(CloseHandle(dup));
  EXPECT_EQ(WaitForSingleObject(moved, 0), WAIT_OBJECT_0);
  CloseHandle(moved);
}

TEST(NamedObjects, NamesReachOneObjectWithinTheProcess) {
  HANDLE a = CreateEventW(nullptr, TRUE, FALSE, L"Halt");
  // The create call sets ERROR_SUCCESS even when it makes a new object, which keeps this check
  // apart from the ERROR_ALREADY_EXISTS check below.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE b = CreateEventW(nullptr, FALSE, TRUE, L"Global\\Halt");  // settings of an existing event are ignored
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  HANDLE c = OpenEventW(EVENT_ALL_ACCESS, FALSE, L"Halt");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
  SetEvent(a);
  EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);  // manual reset: still set

  SetLastError(0);
  // The name belongs to an event, so creating or opening a semaphore with it fails with
  // ERROR_INVALID_HANDLE.
  EXPECT_EQ(CreateSemaphoreW(nullptr, 0, 1, L"Halt"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, L"Halt"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, L"halt"), nullptr);  // names are case-sensitive
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  CloseHandle(a);
  CloseHandle(b);
  CloseHandle(c);
  // The last handle took the object with it.
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, L"Halt"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The name is free again, and the narrow-string calls reach the same namespace.
  HANDLE s = CreateSemaphoreA(nullptr, 1, 2, "Halt");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE s2 = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, "Halt");
  // s2 takes the only count, so the poll through s times out, which shows both handles name one
  // semaphore.
  EXPECT_EQ(WaitForSingleObject(s2, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  CloseHandle(s);
  CloseHandle(s2);
}

TEST(SignalObjectAndWait, SignalsOneAndWaitsForTheOther) {
  HANDLE toSignal = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE toWait = CreateSemaphoreW(nullptr, 0, 1, nullptr);
  DWORD seen = 0;
  std::thread peer([&] {
    seen = WaitForSingleObject(toSignal, 10000);
    ReleaseSemaphore(toWait, 1, nullptr);
  });
  // Signalling toSignal wakes the peer, whose release of toWait ends this wait.
  EXPECT_EQ(SignalObjectAndWait(toSignal, toWait, 10000, FALSE), WAIT_OBJECT_0);
  peer.join();
  EXPECT_EQ(seen, WAIT_OBJECT_0);
  HANDLE full = CreateSemaphoreW(nullptr, 1, 1, nullptr);
  // full is already at its maximum, so the signal step fails with ERROR_TOO_MANY_POSTS and the
  // call returns WAIT_FAILED.
  EXPECT_EQ(SignalObjectAndWait(full, toWait, 0, FALSE), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  CloseHandle(full);
  CloseHandle(toSignal);
  CloseHandle(toWait);
}

}  // namespace
