// The UI thread's queue: sent, posted, input, paint and timer messages in
// that order; the clock; timers; waiting with kernel handles.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "../backend/backend.h"
#include "user_internal.h"
#include "vlx/ui_testing.h"
#include "win/kernel.h"

namespace vlx::user {

DWORD UiThreadId();
bool ClaimUiThread();

namespace {

// ---- Clock ----------------------------------------------------------------------------
std::atomic<bool> g_manual{false};
std::atomic<ULONGLONG> g_manualNow{0};

ULONGLONG ManualTicks() { return g_manualNow.load(); }

// ---- Queue ------------------------------------------------------------------------------
struct Sent {
  HWND hwnd;
  UINT msg;
  WPARAM wp;
  LPARAM lp;
  LRESULT result = 0;
  bool done = false;
};

struct InputMsg {
  MSG msg;
  KeyState keys;
  std::wstring text;  // a key's text, for TranslateMessage
};

// A posted message; a broadcast that came over the desktop bus also names
// the user that sent it, whose count of waiting broadcasts it holds.
struct Posted {
  MSG msg;
  std::optional<uid_t> peer;
};

struct Queue {
  std::mutex lock;
  std::condition_variable doneCv;
  std::deque<Posted> posted;
  std::unordered_map<uid_t, size_t> waitingFrom;  // bus broadcasts not yet taken, by sending user
  std::deque<InputMsg> input;
  std::deque<Sent*> sent;
  bool quit = false;
  int quitCode = 0;
  HANDLE wake = nullptr;  // auto-reset: something arrived (for waits with kernel handles)
  int wakeFd = -1;        // the same news as an eventfd, for poll
};

Queue& Q() {
  static Queue* q = [] {
    auto* q = new Queue;
    q->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    q->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return q;
  }();
  return *q;
}

// ---- Descriptors waited together with the queue ------------------------------------------
// The one place where the UI thread's waits gather descriptors: the queue's
// eventfd, then every watched descriptor (the desktop bus, a display).
struct Watched {
  int fd;
  short events;
  uint64_t serial;
  std::function<void(short)> ready;
};
std::vector<Watched>& WatchedList() {
  static auto* v = new std::vector<Watched>;
  return *v;
}
uint64_t g_watchSerial = 0;

// Polls the queue's eventfd and the watched descriptors for up to ms
// (-1: no limit) and runs the handlers of those that are ready; the screen's
// events are taken too unless takeScreen is false (then only read).
void PollDescriptors(int ms, bool takeScreen = true) {
  auto& list = WatchedList();
  // The screen's connection: its events are read by the backend's Dispatch.
  vlx::ui::Backend* screen = vlx::ui::ChosenBackend();
  const int screenFd = screen ? screen->Descriptor() : -1;
  if (list.empty() && screenFd < 0 && ms == 0) return;
  std::vector<pollfd> fds;
  fds.push_back(pollfd{Q().wakeFd, POLLIN, 0});
  for (const Watched& w : list) fds.push_back(pollfd{w.fd, w.events, 0});
  if (screenFd >= 0) fds.push_back(pollfd{screenFd, POLLIN, 0});
  const std::vector<Watched> seen = list;
  if (::poll(fds.data(), fds.size(), ms) <= 0) return;
  if (fds[0].revents) {
    uint64_t n;
    [[maybe_unused]] ssize_t r = ::read(Q().wakeFd, &n, sizeof n);
  }
  if (screenFd >= 0 && fds.back().revents) {
    if (takeScreen) DispatchScreen();
    else screen->Dispatch();
  }
  for (size_t i = 1; i <= seen.size(); ++i) {
    if (!fds[i].revents) continue;
    // A handler may have dropped this one (or put another on its descriptor).
    const uint64_t serial = seen[i - 1].serial;
    auto it = std::find_if(list.begin(), list.end(), [&](const Watched& w) { return w.serial == serial; });
    if (it == list.end()) continue;
    const auto ready = it->ready;
    ready(fds[i].revents);
  }
}

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT interval;
  ULONGLONG due;
  TIMERPROC proc;
};
std::vector<Timer>& Timers() {
  static auto* t = new std::vector<Timer>;
  return *t;
}
UINT_PTR g_nextThreadTimer = 0x7FFF;

thread_local MSG t_current{};
thread_local KeyState t_keys{};
thread_local std::wstring t_keyText;
thread_local int t_inSend = 0;

std::function<bool(const char*)>& IdleHandler() {
  static auto* h = new std::function<bool(const char*)>;
  return *h;
}
std::function<void(const char*)>& StallHandler() {
  static auto* h = new std::function<void(const char*)>;
  return *h;
}

DWORD PackPos(POINT p) { return static_cast<DWORD>(MAKELONG(static_cast<WORD>(p.x), static_cast<WORD>(p.y))); }

bool Matches(const MSG& m, HWND hwnd, UINT min, UINT max) {
  if (m.message == WM_QUIT) return true;
  if (hwnd == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) {
    if (m.hwnd) return false;
  } else if (hwnd && m.hwnd != hwnd) {
    return false;
  }
  return (min == 0 && max == 0) || (m.message >= min && m.message <= max);
}

bool RangeHas(UINT msg, UINT min, UINT max) { return (min == 0 && max == 0) || (msg >= min && msg <= max); }

// Handles messages sent from other threads. Returns whether any was.
bool DeliverSent() {
  Queue& q = Q();
  bool any = false;
  for (;;) {
    Sent* s;
    {
      std::lock_guard<std::mutex> g(q.lock);
      if (q.sent.empty()) return any;
      s = q.sent.front();
      q.sent.pop_front();
    }
    any = true;
    LRESULT r = 0;
    if (Window* w = Find(s->hwnd)) {
      ++t_inSend;
      r = Call(w, s->msg, s->wp, s->lp);
      --t_inSend;
    }
    std::lock_guard<std::mutex> g(q.lock);
    s->result = r;
    s->done = true;
    q.doneCv.notify_all();
  }
}

Timer* DueTimer(HWND hwnd, UINT min, UINT max) {
  if (!RangeHas(WM_TIMER, min, max)) return nullptr;
  const ULONGLONG now = vlx::ui::Now();
  Timer* best = nullptr;
  for (Timer& t : Timers()) {
    if (hwnd && t.hwnd != hwnd) continue;
    if (t.due <= now && (!best || t.due < best->due)) best = &t;
  }
  return best;
}

// Counts a posted message of a peer out of what that peer has waiting.
void Release(Queue& q, const Posted& p) {
  if (!p.peer) return;
  auto w = q.waitingFrom.find(*p.peer);
  if (w != q.waitingFrom.end() && --w->second == 0) q.waitingFrom.erase(w);
}

// A broadcast becomes one posted message for each top-level window (hidden
// ones too), in its place in the queue, when a look at the queue reaches it,
// so a look costs no more for the broadcasts waiting behind the message it
// takes. Each message it becomes still counts for the peer that sent it.
// Under the queue's lock; returns the position of the first message it
// became (the next entry when there is no top-level).
std::deque<Posted>::iterator ExpandBroadcast(Queue& q, std::deque<Posted>::iterator it) {
  const Posted b = *it;
  Release(q, b);
  const auto at = it - q.posted.begin();
  it = q.posted.erase(it);
  for (Window* w : TopLevels()) {
    Posted one = b;
    one.msg.hwnd = w->handle;
    if (one.peer) ++q.waitingFrom[*one.peer];
    it = q.posted.insert(it, one) + 1;
  }
  return q.posted.begin() + at;
}

// One look at the queue; fills *out when a message is there.
bool Look(MSG* out, HWND hwnd, UINT min, UINT max, UINT remove, bool deliver = true) {
  if (deliver) {
    DispatchScreen();
    DeliverSent();
    PollDescriptors(0);
  }
  Queue& q = Q();
  {
    std::lock_guard<std::mutex> g(q.lock);
    for (auto it = q.posted.begin(); it != q.posted.end();) {
      if (it->msg.hwnd == HWND_BROADCAST) {
        it = ExpandBroadcast(q, it);
        continue;
      }
      if ((it->msg.hwnd && !IsWindow(it->msg.hwnd)) || !Matches(it->msg, hwnd, min, max)) {
        ++it;  // for a window that is gone: dropped below
        continue;
      }
      *out = it->msg;
      if (remove & PM_REMOVE) {
        Release(q, *it);
        q.posted.erase(it);
      }
      return true;
    }
    for (auto it = q.input.begin(); it != q.input.end(); ++it) {
      if (!IsWindow(it->msg.hwnd) || !Matches(it->msg, hwnd, min, max)) continue;
      *out = it->msg;
      // GetKeyState answers as of the message taken last.
      t_keys = it->keys;
      t_keyText = it->text;
      if (remove & PM_REMOVE) q.input.erase(it);
      return true;
    }
    // Messages for windows that are gone are dropped.
    q.posted.erase(std::remove_if(q.posted.begin(), q.posted.end(),
                                  [&q](const Posted& p) {
                                    const bool gone = p.msg.hwnd && !IsWindow(p.msg.hwnd);
                                    if (gone) Release(q, p);
                                    return gone;
                                  }),
                   q.posted.end());
    q.input.erase(std::remove_if(q.input.begin(), q.input.end(), [](const InputMsg& m) { return !IsWindow(m.msg.hwnd); }),
                  q.input.end());
    if (q.quit) {
      *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, static_cast<DWORD>(vlx::ui::Now()), CursorPos()};
      if (remove & PM_REMOVE) q.quit = false;
      return true;
    }
  }
  if (RangeHas(WM_PAINT, min, max)) {
    if (Window* w = FirstToPaint(); w && (!hwnd || w->handle == hwnd)) {
      *out = MSG{w->handle, WM_PAINT, 0, 0, static_cast<DWORD>(vlx::ui::Now()), CursorPos()};
      return true;
    }
  }
  if (Timer* t = DueTimer(hwnd, min, max)) {
    *out = MSG{t->hwnd, WM_TIMER, t->id, reinterpret_cast<LPARAM>(t->proc), static_cast<DWORD>(vlx::ui::Now()), CursorPos()};
    // However late, one WM_TIMER; the next comes an interval after it is taken.
    if (remove & PM_REMOVE) t->due = vlx::ui::Now() + t->interval;
    return true;
  }
  // Nothing to do: the screen catches up before the thread waits.
  SyncScreen();
  return false;
}

ULONGLONG NextTimerDue() {
  ULONGLONG due = ~ULONGLONG{0};
  for (const Timer& t : Timers()) due = std::min(due, t.due);
  return due;
}

}  // namespace

void DropTimers(HWND h) {
  auto& t = Timers();
  t.erase(std::remove_if(t.begin(), t.end(), [h](const Timer& x) { return x.hwnd == h; }), t.end());
}

void WakeQueue() {
  SetEvent(Q().wake);
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t r = ::write(Q().wakeFd, &one, sizeof one);
}

void WaitAnswering(int ms) {
  if (!OnUiThread()) {
    // Another thread waits for the screen alone: the windows and the
    // watched descriptors are the UI thread's to answer.
    vlx::ui::Backend* screen = vlx::ui::ChosenBackend();
    pollfd p{screen ? screen->Descriptor() : -1, POLLIN, 0};
    ::poll(&p, 1, ms);
    return;
  }
  DeliverSent();
  PollDescriptors(ms, false);
  DeliverSent();
}

void WatchDescriptor(int fd, short events, std::function<void(short)> ready) {
  UnwatchDescriptor(fd);
  WatchedList().push_back(Watched{fd, events, ++g_watchSerial, std::move(ready)});
}

void UnwatchDescriptor(int fd) {
  auto& l = WatchedList();
  l.erase(std::remove_if(l.begin(), l.end(), [fd](const Watched& w) { return w.fd == fd; }), l.end());
}

bool WatchingDescriptors() { return !WatchedList().empty(); }

void PostInput(const MSG& m, const KeyState& keys, const std::wstring& text) {
  Queue& q = Q();
  {
    std::lock_guard<std::mutex> g(q.lock);
    // Mouse moves are coalesced: a newer move replaces one not taken yet.
    if (m.message == WM_MOUSEMOVE && !q.input.empty() && q.input.back().msg.message == WM_MOUSEMOVE &&
        q.input.back().msg.hwnd == m.hwnd) {
      q.input.back() = InputMsg{m, keys, text};
    } else {
      q.input.push_back(InputMsg{m, keys, text});
    }
  }
  WakeQueue();
}

bool InputQueued() {
  Queue& q = Q();
  std::lock_guard<std::mutex> g(q.lock);
  return !q.input.empty();
}

const KeyState& ThreadKeys() { return t_keys; }

// Blocks the UI thread until something may have arrived. With the manual
// clock, runs the idle handler in place of waiting.
bool Idle(const char* loop) {
  Queue& q = Q();
  if (vlx::ui::ManualClock()) {
    // Another thread may have posted or sent meanwhile; another process may
    // have written to a watched descriptor.
    PollDescriptors(0);
    if (WaitForSingleObject(q.wake, 0) == WAIT_OBJECT_0) return true;
    if (IdleHandler() && IdleHandler()(loop)) return true;
    if (StallHandler()) {
      StallHandler()(loop);
    } else {
      std::fprintf(stderr, "%s: the UI loop \"%s\" waits with nothing left to do\n",
                   program_invocation_short_name, loop);
      std::abort();
    }
    return false;
  }
  const ULONGLONG due = NextTimerDue();
  const ULONGLONG now = vlx::ui::Now();
  const int ms = due == ~ULONGLONG{0} ? -1 : static_cast<int>(due > now ? std::min<ULONGLONG>(due - now, 0x7FFFFFFF) : 0);
  PollDescriptors(ms);
  return true;
}

}  // namespace vlx::user

using namespace vlx::user;

// ---- Clock ------------------------------------------------------------------------------

void vlx::ui::UseManualClock(ULONGLONG start) {
  g_manualNow = start;
  g_manual = true;
  vlx::SetTickSource(&ManualTicks);
}
void vlx::ui::UseRealClock() {
  g_manual = false;
  vlx::SetTickSource(nullptr);
}
bool vlx::ui::ManualClock() { return g_manual.load(); }
ULONGLONG vlx::ui::Now() { return GetTickCount64(); }
void vlx::ui::Advance(ULONGLONG ms) { g_manualNow += ms; }
void vlx::ui::SetIdleHandler(std::function<bool(const char*)> h) { IdleHandler() = std::move(h); }
void vlx::ui::SetStallHandler(std::function<void(const char*)> h) { StallHandler() = std::move(h); }

// ---- Posting and sending --------------------------------------------------------------

namespace {
void Enqueue(const MSG& m) {
  Queue& q = Q();
  {
    std::lock_guard<std::mutex> g(q.lock);
    q.posted.push_back(Posted{m, std::nullopt});
  }
  WakeQueue();
}
}  // namespace

void vlx::user::PostBroadcastHere(UINT msg, WPARAM wParam, LPARAM lParam) {
  Enqueue(MSG{HWND_BROADCAST, msg, wParam, lParam, static_cast<DWORD>(vlx::ui::Now()), CursorPos()});
}

bool vlx::user::PostBroadcastFromPeer(uid_t peer, UINT msg, WPARAM wParam, LPARAM lParam) {
  Queue& q = Q();
  {
    std::lock_guard<std::mutex> g(q.lock);
    size_t& waiting = q.waitingFrom[peer];
    if (waiting >= kMaxWaitingBroadcasts) return false;
    ++waiting;
    q.posted.push_back(Posted{MSG{HWND_BROADCAST, msg, wParam, lParam, static_cast<DWORD>(vlx::ui::Now()), CursorPos()},
                              peer});
  }
  WakeQueue();
  return true;
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (hwnd == HWND_BROADCAST) {
    PostBroadcastHere(msg, wParam, lParam);
    // Only registered ids cross: nothing else could be understood, or
    // could carry a pointer, in another process.
    if (msg >= 0xC000 && msg <= 0xFFFF) SendBroadcastToOthers(msg, wParam, lParam);
    return TRUE;
  }
  if (hwnd && !IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (!hwnd) return PostThreadMessageW(UiThreadId(), msg, wParam, lParam);
  Enqueue(MSG{hwnd, msg, wParam, lParam, static_cast<DWORD>(vlx::ui::Now()), CursorPos()});
  return TRUE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (threadId == 0 || threadId != UiThreadId()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Enqueue(MSG{nullptr, msg, wParam, lParam, static_cast<DWORD>(vlx::ui::Now()), {}});
  return TRUE;
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (OnUiThread()) return Call(Find(hwnd), msg, wParam, lParam);
  // Another thread: the UI thread runs it and this one waits.
  Queue& q = Q();
  Sent s{hwnd, msg, wParam, lParam};
  std::unique_lock<std::mutex> g(q.lock);
  q.sent.push_back(&s);
  g.unlock();
  WakeQueue();
  g.lock();
  q.doneCv.wait(g, [&] { return s.done; });
  return s.result;
}

BOOL InSendMessage() { return t_inSend > 0; }

void PostQuitMessage(int exitCode) {
  Queue& q = Q();
  {
    std::lock_guard<std::mutex> g(q.lock);
    q.quit = true;
    q.quitCode = exitCode;
  }
  WakeQueue();
}

// ---- Taking messages ---------------------------------------------------------------------

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT min, UINT max, UINT remove) {
  if (!msg || !ClaimUiThread()) return FALSE;
  MSG m;
  if (!Look(&m, hwnd, min, max, remove)) return FALSE;
  *msg = m;
  t_current = m;
  return TRUE;
}

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT min, UINT max) {
  if (!msg || !ClaimUiThread()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  while (!PeekMessageW(msg, hwnd, min, max, PM_REMOVE))
    if (!Idle("GetMessage")) return -1;
  return msg->message != WM_QUIT;
}

BOOL WaitMessage() {
  if (!ClaimUiThread()) return FALSE;
  MSG m;
  while (!Look(&m, nullptr, 0, 0, PM_NOREMOVE))
    if (!Idle("WaitMessage")) return FALSE;
  return TRUE;
}

DWORD GetQueueStatus(UINT flags) {
  MSG m;
  DWORD s = 0;
  {
    Queue& q = Q();
    std::lock_guard<std::mutex> g(q.lock);
    if (!q.sent.empty()) s |= QS_SENDMESSAGE;
  }
  if (Look(&m, nullptr, 0, 0, PM_NOREMOVE, false)) {
    if (m.message == WM_PAINT) s |= QS_PAINT;
    else if (m.message == WM_TIMER) s |= QS_TIMER;
    else s |= QS_POSTMESSAGE;
  }
  s &= flags;
  return s | (s << 16);
}

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD ms, DWORD wakeMask, DWORD flags) {
  if (!ClaimUiThread()) return WAIT_FAILED;
  if (count >= MAXIMUM_WAIT_OBJECTS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  const ULONGLONG start = vlx::ui::Now();
  for (;;) {
    if (count) {
      const DWORD r = WaitForMultipleObjects(count, handles, (flags & MWMO_WAITALL) ? TRUE : FALSE, 0);
      if (r != WAIT_TIMEOUT) return r;
    }
    MSG m;
    if (wakeMask && Look(&m, nullptr, 0, 0, PM_NOREMOVE)) return WAIT_OBJECT_0 + count;
    const ULONGLONG now = vlx::ui::Now();
    if (ms != INFINITE && now - start >= ms) return WAIT_TIMEOUT;
    if (vlx::ui::ManualClock()) {
      if (!Idle("MsgWaitForMultipleObjects")) return WAIT_FAILED;
      continue;
    }
    ULONGLONG wait = ms == INFINITE ? ~ULONGLONG{0} : start + ms - now;
    const ULONGLONG due = NextTimerDue();
    if (due != ~ULONGLONG{0}) wait = std::min(wait, due > now ? due - now : 0);
    if (!count) {
      PollDescriptors(wait == ~ULONGLONG{0} ? -1 : static_cast<int>(std::min<ULONGLONG>(wait, 0x7FFFFFFF)));
      continue;
    }
    // Kernel handles are not descriptors: while descriptors are watched the
    // wait looks at them every 10 ms.
    if (WatchingDescriptors() || (vlx::ui::ChosenBackend() && vlx::ui::ChosenBackend()->Descriptor() >= 0))
      wait = std::min<ULONGLONG>(wait, 10);
    std::vector<HANDLE> all(handles, handles + count);
    all.push_back(Q().wake);
    const DWORD r = WaitForMultipleObjects(static_cast<DWORD>(all.size()), all.data(), FALSE,
                                           wait == ~ULONGLONG{0} ? INFINITE : static_cast<DWORD>(std::min<ULONGLONG>(wait, 0x7FFFFFFF)));
    // An object the wait took is not given back: report it now.
    if (r == WAIT_FAILED || (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + count) ||
        (r >= WAIT_ABANDONED_0 && r < WAIT_ABANDONED_0 + count))
      return r;
  }
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms, DWORD wakeMask) {
  return MsgWaitForMultipleObjectsEx(count, handles, ms, wakeMask, waitAll ? MWMO_WAITALL : 0);
}

DWORD GetMessageTime() { return t_current.time; }
DWORD GetMessagePos() { return PackPos(t_current.pt); }

BOOL TranslateMessage(const MSG* msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN) || t_keyText.empty()) return FALSE;
  // The characters come next, before anything posted later.
  Queue& q = Q();
  {
    std::lock_guard<std::mutex> g(q.lock);
    const UINT charMsg = msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
    auto at = q.posted.begin();
    for (wchar_t c : t_keyText)
      at = q.posted.insert(at, Posted{MSG{msg->hwnd, charMsg, static_cast<WPARAM>(c), msg->lParam, msg->time, msg->pt},
                                      std::nullopt}) +
           1;
  }
  t_keyText.clear();
  return TRUE;
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
    if (msg->hwnd && !IsWindow(msg->hwnd)) return 0;
    proc(msg->hwnd, WM_TIMER, msg->wParam, static_cast<DWORD>(msg->time));
    return 0;
  }
  if (!msg->hwnd) return 0;
  Window* w = Find(msg->hwnd);
  if (!w) return 0;
  if (msg->message == WM_TIMER) {
    // A timer killed after its message was taken fires no more.
    bool live = false;
    for (const Timer& t : Timers()) live |= t.hwnd == msg->hwnd && t.id == msg->wParam;
    if (!live) return 0;
  }
  const MSG saved = t_current;
  t_current = *msg;
  const LRESULT r = Call(w, msg->message, msg->wParam, msg->lParam, true);
  t_current = saved;
  if (msg->message == WM_PAINT && IsWindow(msg->hwnd)) {
    // A window procedure that leaves WM_PAINT unanswered still validates, so
    // the queue does not spin on it.
    if (Window* again = Find(msg->hwnd); again && (again->update || again->frame)) {
      again->frame = false;
      ValidateRect(msg->hwnd, nullptr);
    }
  }
  return r;
}

// ---- Timers ---------------------------------------------------------------------------------

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT ms, TIMERPROC proc) {
  if (hwnd && !IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (!ClaimUiThread()) return 0;
  ms = std::max<UINT>(ms, 10);
  if (!hwnd) {
    bool known = false;
    for (const Timer& t : Timers()) known |= !t.hwnd && t.id == id;
    if (!known) id = ++g_nextThreadTimer;
  }
  const ULONGLONG due = vlx::ui::Now() + ms;
  for (Timer& t : Timers()) {
    if (t.hwnd == hwnd && t.id == id) {
      t.interval = ms;
      t.due = due;
      t.proc = proc;
      return hwnd ? 1 : id;
    }
  }
  Timers().push_back(Timer{hwnd, id, ms, due, proc});
  return hwnd ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  auto& t = Timers();
  auto it = std::find_if(t.begin(), t.end(), [&](const Timer& x) { return x.hwnd == hwnd && x.id == id; });
  if (it == t.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  t.erase(it);
  return TRUE;
}

// ---- Nested loops -----------------------------------------------------------------------------

bool vlx::ui::RunNestedLoop(const char* name, const std::function<bool()>& done,
                            const std::function<bool(MSG&)>& filter) {
  MSG m;
  while (!done()) {
    if (!PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (!Idle(name)) return false;
      continue;
    }
    if (m.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(m.wParam));
      return false;
    }
    if (filter && filter(m)) continue;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return true;
}
