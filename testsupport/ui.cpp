// Window-layer test helpers (vlxtest/ui.h).
#include "vlxtest/ui.h"

#include <gtest/gtest.h>

#include <map>

namespace vlxtest {

namespace {

std::deque<Step>& Steps() {
  static std::deque<Step> s;
  return s;
}
std::vector<std::string>& Loops() {
  static std::vector<std::string> l;
  return l;
}
std::map<HWND, RecordingWindow*>& Recorders() {
  static std::map<HWND, RecordingWindow*> m;
  return m;
}
RecordingWindow* g_creating = nullptr;

const wchar_t kClass[] = L"VlxRecordingWindow";
const wchar_t kDblClass[] = L"VlxRecordingWindowDbl";

}  // namespace

UiScreen::UiScreen(ULONGLONG startTick) {
  vlx::ui::UseManualClock(startTick);
  vlx::ui::SetIdleHandler([](const char* loop) {
    if (Steps().empty()) return false;
    Step s = std::move(Steps().front());
    Steps().pop_front();
    Loops().push_back(loop);
    s();
    return true;
  });
  vlx::ui::SetStallHandler([](const char* loop) {
    ADD_FAILURE() << "the UI loop \"" << loop << "\" waits with no idle step left";
    throw UiStall{loop};
  });
}

UiScreen::~UiScreen() {
  vlx::ui::UseRealClock();
  vlx::ui::SetIdleHandler({});
  vlx::ui::SetStallHandler({});
  Steps().clear();
  Loops().clear();
}

void OnIdle(std::initializer_list<Step> steps) {
  for (const Step& s : steps) Steps().push_back(s);
}
size_t IdleStepsLeft() { return Steps().size(); }
const std::vector<std::string>& IdleLoops() { return Loops(); }

Image ScreenImage() {
  HBITMAP b = vlx::ui::SnapshotScreen();
  Image i = Image::Snapshot(b);
  DeleteObject(b);
  return i;
}

void Advance(ULONGLONG ms) { vlx::ui::Advance(ms); }

int Pump() {
  int n = 0;
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    TranslateMessage(&m);
    DispatchMessageW(&m);
    ++n;
  }
  return n;
}

namespace {
POINT Where() {
  POINT p;
  GetCursorPos(&p);
  return p;
}
}  // namespace

void Pointer::MoveTo(int x, int y) { vlx::ui::InjectPointerMove(POINT{x, y}); }
void Pointer::Down(vlx::ui::Button b) { vlx::ui::InjectButton(b, true, Where()); }
void Pointer::Up(vlx::ui::Button b) { vlx::ui::InjectButton(b, false, Where()); }
void Pointer::Click(int x, int y, vlx::ui::Button b) {
  MoveTo(x, y);
  Down(b);
  Up(b);
}
void Pointer::DoubleClick(int x, int y) {
  Click(x, y);
  Click(x, y);
}
void Pointer::Wheel(int notches) { vlx::ui::InjectWheel(notches, Where()); }

void Keys::Down(int vk) { vlx::ui::InjectKey(vk, true); }
void Keys::Up(int vk) { vlx::ui::InjectKey(vk, false); }
void Keys::Type(const std::wstring& text) {
  for (wchar_t c : text) {
    const int vk = (c >= L'a' && c <= L'z') ? c - 32 : (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ? c : 0xE7;
    vlx::ui::InjectKey(vk, true, std::wstring(1, c));
    vlx::ui::InjectKey(vk, false);
  }
}

RecordingWindow::RecordingWindow(DWORD style, const RECT& r, HWND parent, int id, DWORD exStyle, UINT classStyle) {
  const wchar_t* cls = (classStyle & CS_DBLCLKS) ? kDblClass : kClass;
  WNDCLASSEXW wc{};
  if (!GetClassInfoExW(nullptr, cls, &wc)) {
    wc = WNDCLASSEXW{};
    wc.cbSize = sizeof wc;
    wc.style = classStyle;
    wc.lpfnWndProc = &Proc;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1));
    wc.lpszClassName = cls;
    RegisterClassExW(&wc);
  }
  g_creating = this;
  hwnd_ = CreateWindowExW(exStyle, cls, L"", style, r.left, r.top, r.right - r.left, r.bottom - r.top, parent,
                          reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
  g_creating = nullptr;
}

RecordingWindow::~RecordingWindow() {
  if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
  Recorders().erase(hwnd_);
}

std::vector<UINT> RecordingWindow::Ids() const {
  std::vector<UINT> v;
  for (const Recorded& r : messages) v.push_back(r.msg);
  return v;
}

std::vector<UINT> RecordingWindow::Only(std::initializer_list<UINT> which) const {
  std::vector<UINT> v;
  for (const Recorded& r : messages)
    for (UINT w : which)
      if (r.msg == w) v.push_back(r.msg);
  return v;
}

LRESULT RecordingWindow::Proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  RecordingWindow* self = nullptr;
  if (auto it = Recorders().find(h); it != Recorders().end()) {
    self = it->second;
  } else if (g_creating) {
    self = g_creating;
    self->hwnd_ = h;
    Recorders()[h] = self;
  }
  if (!self) return DefWindowProcW(h, msg, wp, lp);
  const bool posted = vlx::ui::InPostedMessage();
  self->messages.push_back(Recorded{msg, wp, lp, posted, posted ? GetMessageTime() : 0});
  LRESULT result = 0;
  if (self->handler && self->handler(h, msg, wp, lp, &result)) return result;
  if (msg == WM_PAINT && self->paintColour != CLR_INVALID) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    HBRUSH b = CreateSolidBrush(self->paintColour);
    RECT r;
    GetClientRect(h, &r);
    FillRect(dc, &r, b);
    DeleteObject(b);
    EndPaint(h, &ps);
    return 0;
  }
  if (msg == WM_NCDESTROY) Recorders().erase(h);
  return DefWindowProcW(h, msg, wp, lp);
}

}  // namespace vlxtest
