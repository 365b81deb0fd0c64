// The queue: order of sent, posted, paint and timer messages; timers on the
// manual clock; nested loops and WM_QUIT; other threads; the idle script.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "vlxtest/ui.h"
#include "win/kernel.h"
#include "win/user.h"

namespace {

using vlxtest::RecordingWindow;

class QueueTest : public ::testing::Test {
 protected:
  // The manual clock starts 256 ticks below 2^32, so a few hundred ticks into a test GetTickCount
  // wraps to small values.
  vlxtest::UiScreen screen_{0xFFFFFF00ull};  // just below 2^32: tick arithmetic wraps
};

TEST_F(QueueTest, SentBeforePostedBeforePaintBeforeTimer) {
  RecordingWindow w(WS_POPUP | WS_VISIBLE, RECT{0, 0, 50, 50});
  vlxtest::Pump();
  ASSERT_EQ(SetTimer(w.hwnd(), 5, 100, nullptr), 5u);
  // At 150 ticks the 100-tick timer is due before anything else is queued.
  vlxtest::Advance(150);
  InvalidateRect(w.hwnd(), nullptr, FALSE);
  PostMessageW(w.hwnd(), WM_USER, 0, 0);
  std::thread sender([&] { SendMessageW(w.hwnd(), WM_USER + 1, 0, 0); });
  while (!(GetQueueStatus(QS_SENDMESSAGE) & QS_SENDMESSAGE)) std::this_thread::yield();
  w.Clear();
  bool inSend = false;
  w.handler = [&](HWND, UINT m, WPARAM, LPARAM, LRESULT*) {
    if (m == WM_USER + 1) inSend = InSendMessage();
    return false;
  };
  MSG m;
  std::vector<UINT> taken;
  // At most three takes: the sent message is handled inside the first GetMessage and not returned,
  // so three calls return the posted message, the paint and the timer, and a fourth would wait
  // with nothing queued.
  for (int i = 0; i < 3 && GetMessageW(&m, nullptr, 0, 0); ++i) {
    taken.push_back(m.message);
    DispatchMessageW(&m);
  }
  // Joined only now: the send returns only after this thread has handled it.
  sender.join();
  EXPECT_EQ(taken, (std::vector<UINT>{WM_USER, WM_PAINT, WM_TIMER}));
  ASSERT_FALSE(w.messages.empty());
  EXPECT_EQ(w.messages[0].msg, WM_USER + 1u);  // handled inside the first GetMessage
  EXPECT_FALSE(w.messages[0].posted);
  EXPECT_TRUE(inSend);
  const auto posted = std::find_if(w.messages.begin(), w.messages.end(), [](auto& r) { return r.msg == WM_USER; });
  EXPECT_TRUE(posted->posted);
}

TEST_F(QueueTest, FiltersByWindowAndRangeAndPeekCanLeaveMessages) {
  // Hidden windows, so no paint joins the queue. Queue: a's 1, b's 2, a's 3.
  RecordingWindow a(WS_POPUP, RECT{0, 0, 5, 5});
  RecordingWindow b(WS_POPUP, RECT{0, 0, 5, 5});
  PostMessageW(a.hwnd(), WM_USER + 1, 1, 0);
  PostMessageW(b.hwnd(), WM_USER + 2, 2, 0);
  PostMessageW(a.hwnd(), WM_USER + 3, 3, 0);
  MSG m;
  struct Case {
    HWND hwnd;
    UINT min, max, remove;
    bool found;
    WPARAM wParam;
  };
  // Trace: peeking b without removing finds 2 twice; range 3..3 on any window removes 3; a with
  // range 2..3 has only 1 left, so nothing; a removes 1; any removes 2; the queue is empty. A
  // range of 0,0 filters nothing.
  const Case cases[] = {
      {b.hwnd(), 0, 0, PM_NOREMOVE, true, 2},
      {b.hwnd(), 0, 0, PM_NOREMOVE, true, 2},  // still there
      {nullptr, WM_USER + 3, WM_USER + 3, PM_REMOVE, true, 3},
      {a.hwnd(), WM_USER + 2, WM_USER + 3, PM_REMOVE, false, 0},
      {a.hwnd(), 0, 0, PM_REMOVE, true, 1},
      {nullptr, 0, 0, PM_REMOVE, true, 2},
      {nullptr, 0, 0, PM_REMOVE, false, 0},
  };
  for (const Case& c : cases) {
    const BOOL got = PeekMessageW(&m, c.hwnd, c.min, c.max, c.remove);
    EXPECT_EQ(got != FALSE, c.found);
    if (got) {
      EXPECT_EQ(m.wParam, c.wParam);
    }
  }
}

TEST_F(QueueTest, OneTimerMessageHoweverLateAndTimesFollowTheManualClock) {
  RecordingWindow w(WS_POPUP, RECT{0, 0, 5, 5});
  const DWORD start = GetTickCount();
  SetTimer(w.hwnd(), 1, 100, nullptr);
  vlxtest::Advance(99);
  EXPECT_EQ(vlxtest::Pump(), 0);
  vlxtest::Advance(1000);
  // 1099 ticks cover ten intervals but yield one WM_TIMER.
  EXPECT_EQ(vlxtest::Pump(), 1);
  EXPECT_EQ(w.Only({WM_TIMER}).size(), 1u);
  // start lies just below 2^32, so start + 1099 wraps to a value below start.
  EXPECT_EQ(w.messages.back().time, static_cast<DWORD>(start + 1099));  // wrapped past 2^32
  EXPECT_LT(w.messages.back().time, start);
  // The next comes one interval after the late one was taken.
  vlxtest::Advance(99);
  EXPECT_EQ(vlxtest::Pump(), 0);
  vlxtest::Advance(1);
  EXPECT_EQ(vlxtest::Pump(), 1);
}

TEST_F(QueueTest, ReArmingReplacesKillingInsideTheHandlerStopsAndDeadWindowsTimersAreGone) {
  RecordingWindow w(WS_POPUP, RECT{0, 0, 5, 5});
  SetTimer(w.hwnd(), 1, 100, nullptr);
  vlxtest::Advance(60);
  // Re-arming id 1 at 60 moves its due time to 160: nothing at 120, one message at 160.
  SetTimer(w.hwnd(), 1, 100, nullptr);  // re-armed: due 100 from now
  vlxtest::Advance(60);
  EXPECT_EQ(vlxtest::Pump(), 0);
  vlxtest::Advance(40);
  EXPECT_EQ(vlxtest::Pump(), 1);

  w.handler = [](HWND h, UINT m, WPARAM id, LPARAM, LRESULT*) {
    if (m == WM_TIMER) KillTimer(h, id);
    return false;
  };
  vlxtest::Advance(500);
  // The handler kills the timer on its first message: one at 500, none after, and a second
  // KillTimer finds nothing.
  EXPECT_EQ(vlxtest::Pump(), 1);
  vlxtest::Advance(500);
  EXPECT_EQ(vlxtest::Pump(), 0);
  EXPECT_FALSE(KillTimer(w.hwnd(), 1));

  auto doomed = std::make_unique<RecordingWindow>(WS_POPUP, RECT{0, 0, 5, 5});
  HWND d = doomed->hwnd();
  SetTimer(d, 9, 50, nullptr);
  DestroyWindow(d);
  vlxtest::Advance(500);
  EXPECT_EQ(vlxtest::Pump(), 0);
  // Destroying the window removed its timer, and SetTimer on the dead handle fails with 0.
  EXPECT_EQ(SetTimer(d, 9, 50, nullptr), 0u);

  // A timer taken from the queue but killed before dispatch does not fire.
  SetTimer(w.hwnd(), 2, 50, nullptr);
  // Drops the killing handler so only the explicit KillTimer below stops timer 2.
  w.handler = nullptr;
  vlxtest::Advance(60);
  MSG m;
  // Due after 50, taken at 60; killing it before dispatch means the taken message reaches no one.
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  KillTimer(w.hwnd(), 2);
  w.Clear();
  DispatchMessageW(&m);
  EXPECT_TRUE(w.messages.empty());
}

TEST_F(QueueTest, ThreadTimersCallTheirProcedure) {
  // Static because a captureless lambda is needed to convert to the TIMERPROC pointer, and it
  // cannot capture a local.
  static int calls;
  calls = 0;
  // A null window with id 0 asks for a thread timer; the returned id is the one to kill it with.
  const UINT_PTR id = SetTimer(nullptr, 0, 30, [](HWND, UINT, UINT_PTR, DWORD) { ++calls; });
  ASSERT_NE(id, 0u);
  vlxtest::Advance(30);
  vlxtest::Pump();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(KillTimer(nullptr, id));
}

TEST_F(QueueTest, ANestedLoopThatTakesQuitPostsItAgain) {
  RecordingWindow w(WS_POPUP, RECT{0, 0, 5, 5});
  PostMessageW(w.hwnd(), WM_USER, 0, 0);
  PostQuitMessage(7);
  bool done = false;
  // The nested loop takes WM_QUIT before done is ever true and returns false, after dispatching
  // the WM_USER posted ahead of it.
  EXPECT_FALSE(vlx::ui::RunNestedLoop("test loop", [&] { return done; }));
  EXPECT_EQ(w.Only({WM_USER}).size(), 1u);  // what came before still ran
  MSG m;
  // The loop posted the quit again, so the outer GetMessage still ends with exit code 7.
  EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), FALSE);
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 7u);
}

TEST_F(QueueTest, IdleStepsDriveANestedLoopAndAStallNamesTheLoop) {
  RecordingWindow w(WS_POPUP, RECT{0, 0, 5, 5});
  bool done = false;
  w.handler = [&](HWND, UINT m, WPARAM, LPARAM, LRESULT*) {
    if (m == WM_USER + 2) done = true;
    return false;
  };
  HWND h = w.hwnd();
  // Each step runs when the loop would otherwise wait: the first posts WM_USER + 1, the second
  // WM_USER + 2, which sets done. IdleLoops names the loop waiting at each step, so two entries.
  vlxtest::OnIdle({[h] { PostMessageW(h, WM_USER + 1, 0, 0); }, [h] { PostMessageW(h, WM_USER + 2, 0, 0); }});
  EXPECT_TRUE(vlx::ui::RunNestedLoop("menu loop", [&] { return done; }));
  EXPECT_EQ(w.Only({WM_USER + 1, WM_USER + 2}), (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
  EXPECT_EQ(vlxtest::IdleLoops(), (std::vector<std::string>{"menu loop", "menu loop"}));

  // Static because the statement inside EXPECT_NONFATAL_FAILURE may not refer to local non-static
  // variables.
  static std::string s_stalled;
  EXPECT_NONFATAL_FAILURE(
      {
        try {
          MSG m;
          // No messages and no idle steps left: the wait throws UiStall naming "GetMessage" and
          // reports the non-fatal failure matched below.
          GetMessageW(&m, nullptr, 0, 0);
        } catch (const vlxtest::UiStall& s) {
          s_stalled = s.loop;
        }
      },
      "\"GetMessage\" waits");
  EXPECT_EQ(s_stalled, "GetMessage");
}

TEST_F(QueueTest, MessagesForDestroyedWindowsAreDropped) {
  auto w = std::make_unique<RecordingWindow>(WS_POPUP, RECT{0, 0, 5, 5});
  PostMessageW(w->hwnd(), WM_USER, 0, 0);
  w.reset();
  MSG m;
  // The message posted before destruction is dropped with its window.
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
}

// The real clock: waits block on the queue's event.
TEST(QueueRealClockTest, OtherThreadsPostAndSendAndWakeWaits) {
  RecordingWindow w(WS_POPUP, RECT{0, 0, 5, 5});
  vlxtest::Pump();
  HWND h = w.hwnd();
  LRESULT answer = 0;
  w.handler = [](HWND, UINT m, WPARAM wp, LPARAM, LRESULT* r) {
    if (m != WM_USER + 5) return false;
    *r = static_cast<LRESULT>(wp * 2);
    return true;
  };
  std::thread t([&] {
    answer = SendMessageW(h, WM_USER + 5, 21, 0);
    PostMessageW(h, WM_USER + 6, 0, 0);
    PostThreadMessageW(GetWindowThreadProcessId(h, nullptr), WM_USER + 7, 0, 0);
  });
  MSG m;
  // The send from the other thread is handled inside this call, which then returns the posted
  // WM_USER + 6.
  ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, WM_USER + 6u);
  ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, WM_USER + 7u);
  // The thread message has no window.
  EXPECT_EQ(m.hwnd, nullptr);
  t.join();
  EXPECT_EQ(answer, 42);

  // MsgWaitForMultipleObjects: a kernel handle, then a message.
  HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::thread setter([ev] { SetEvent(ev); });
  // The event is auto-reset, so this wait consumes its signal; the next wait can end only by
  // input, index nCount = 1.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0);
  setter.join();
  std::thread poster([h] { PostMessageW(h, WM_USER, 0, 0); });
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  poster.join();
  CloseHandle(ev);
}

}  // namespace
