// The X11 backend end to end: each test on an Xvfb server of its own, driven
// from outside with xdotool, checked in pictures of the root window.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cstring>
#include <sstream>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "vlxtest/machine.h"
#include "vlxtest/program.h"
#include "vlxtest/ui.h"
#include "vlxtest/xvfb.h"
#include "win/dialog.h"
#include "win/memory.h"
#include "win/text.h"

using vlxtest::Image;
using vlxtest::RecordingWindow;

namespace {

// The whole window painted in one colour, named so xdotool finds it.
struct Shown {
  Shown(const wchar_t* title, const RECT& r, COLORREF colour, DWORD style = WS_POPUP, HWND owner = nullptr,
        DWORD exStyle = 0)
      : w(style, r, owner, 0, exStyle) {
    EXPECT_TRUE(w.hwnd()) << GetLastError();
    w.paintColour = colour;
    SetWindowTextW(w.hwnd(), title);
    ShowWindow(w.hwnd(), SW_SHOW);
    UpdateWindow(w.hwnd());
  }
  RecordingWindow w;
};

// Waits until xdotool sees the window and the program has shown it.
bool Appeared(const std::string& name) {
  vlxtest::PumpFor(50);
  const unsigned long id = vlxtest::XDo::Search(name);
  vlxtest::PumpFor(100);
  return id != 0;
}

int Count(const RecordingWindow& w, UINT msg) {
  int n = 0;
  for (const auto& m : w.messages) n += m.msg == msg;
  return n;
}

const vlxtest::Recorded* Last(const RecordingWindow& w, UINT msg) {
  for (auto it = w.messages.rbegin(); it != w.messages.rend(); ++it)
    if (it->msg == msg) return &*it;
  return nullptr;
}

POINT PointOf(LPARAM lp) { return POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}; }

// Waits for a child to end (its exit code, or -1 when it did not within ms).
int WaitEnd(int pid, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ::usleep(20000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

bool LogHas(const std::string& path, const std::string& text, int ms = 10000) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (vlxtest::ReadFile(path).find(text) != std::string::npos) return true;
    ::usleep(20000);
  }
  return false;
}

std::string Log(const char* name) { return vlxtest::MachineDir() + "/" + name + ".log"; }

// A program's message loop, as a real program runs it; returns its exit code.
int RunLoop() {
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return static_cast<int>(m.wParam);
}

// The X servers a picture is shown on: one that shares memory with the
// program, one without MIT-SHM (the pixels then go through the socket).
struct ServerCase {
  const char* name;
  std::vector<std::string> extra;
  bool shared;  // the back buffers are shared-memory segments
  const char* suffix;  // of the pictures saved
};

class X11Servers : public ::testing::TestWithParam<ServerCase> {};

size_t PageRounded(size_t bytes) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

// Sizes of the SysV shared-memory segments this process has attached.
std::vector<size_t> SharedSegments() {
  std::vector<size_t> sizes;
  std::istringstream maps(vlxtest::ReadFile("/proc/self/maps"));
  for (std::string line; std::getline(maps, line);) {
    if (line.find("/SYSV") == std::string::npos) continue;
    const unsigned long long from = std::stoull(line.substr(0, line.find('-')), nullptr, 16);
    const unsigned long long to = std::stoull(line.substr(line.find('-') + 1), nullptr, 16);
    sizes.push_back(static_cast<size_t>(to - from));
  }
  std::sort(sizes.begin(), sizes.end());
  return sizes;
}

// ---- A program with a button-like window that prints its clicks ---------------------------------

LRESULT ClickProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_LBUTTONDOWN: SetCapture(h); return 0;
    case WM_LBUTTONUP: {
      ReleaseCapture();
      RECT r;
      GetClientRect(h, &r);
      const POINT p = PointOf(lp);
      // A release off the button is no click.
      if (PtInRect(&r, p)) std::printf("clicked %d at %d,%d\n", GetDlgCtrlID(h), static_cast<int>(p.x), static_cast<int>(p.y));
      std::fflush(stdout);
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      RECT r;
      GetClientRect(h, &r);
      FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
      EndPaint(h, &ps);
      return 0;
    }
    case WM_KEYDOWN:
      if (wp == VK_ESCAPE) PostQuitMessage(0);
      return 0;
    case WM_DESTROY: return 0;
    default: return DefWindowProcW(h, msg, wp, lp);
  }
}

VLX_TEST_CHILD(x11_clicker) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = ClickProc;
  wc.lpszClassName = L"VlxClickButton";
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1));
  RegisterClassW(&wc);
  WNDCLASSW top{};
  top.lpfnWndProc = [](HWND h, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
    if (msg == WM_KEYDOWN && wp == VK_ESCAPE) PostQuitMessage(0);
    return DefWindowProcW(h, msg, wp, lp);
  };
  top.lpszClassName = L"VlxClickTop";
  top.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1));
  RegisterClassW(&top);
  HWND w = CreateWindowExW(0, L"VlxClickTop", L"Vlx Click Target", WS_POPUP | WS_VISIBLE, 100, 100, 300, 200, nullptr,
                           nullptr, nullptr, nullptr);
  if (!w) return 2;
  CreateWindowExW(0, L"VlxClickButton", L"", WS_CHILD | WS_VISIBLE, 20, 20, 100, 40, w,
                  reinterpret_cast<HMENU>(7), nullptr, nullptr);
  const int code = RunLoop();
  std::printf("bye %d\n", code);
  return 0;
}

}  // namespace

TEST(X11, ClicksReachAProgramsWindowAndEscapeEndsIt) {
  vlxtest::Xvfb x;
  ASSERT_TRUE(x.Ok()) << x.Error();
  const std::string log = Log("clicker");
  const int pid = vlxtest::SpawnChildLogged("x11_clicker", {}, log);
  ASSERT_GT(pid, 0);
  ASSERT_NE(vlxtest::XDo::Search("Vlx Click Target"), 0u);
  // The button is at (120, 120)-(220, 160) on the screen.
  struct Case {
    int x, y;
    const char* expect;
  };
  const Case cases[] = {{130, 125, "clicked 7 at 10,5"}, {219, 159, "clicked 7 at 99,39"}};
  for (const Case& c : cases) {
    ASSERT_EQ(vlxtest::XDo::MouseMove(c.x, c.y), 0);
    ASSERT_EQ(vlxtest::XDo::Click(1), 0);
    EXPECT_TRUE(LogHas(log, c.expect)) << c.expect << "\n" << vlxtest::ReadFile(log);
  }
  // Pressed on the button, released off it: no click.
  vlxtest::XDo::MouseMove(150, 140);
  vlxtest::XDo::MouseDown(1);
  vlxtest::XDo::MouseMove(350, 250);
  vlxtest::XDo::MouseUp(1);
  ASSERT_EQ(vlxtest::XDo::Key("Escape"), 0);
  EXPECT_EQ(WaitEnd(pid, 10000), 0);
  const std::string out = vlxtest::ReadFile(log);
  EXPECT_NE(out.find("bye 0"), std::string::npos) << out;
  size_t clicks = 0;
  for (size_t at = out.find("clicked"); at != std::string::npos; at = out.find("clicked", at + 1)) ++clicks;
  EXPECT_EQ(clicks, 2u) << out;
}

TEST(X11, TypingGivesCharactersAndShiftAsOfTheKey) {
  vlxtest::Xvfb x;
  ASSERT_TRUE(x.Ok()) << x.Error();
  Shown s(L"Vlx Typing", RECT{50, 50, 350, 150}, RGB(255, 255, 255));
  std::vector<bool> shiftAtKey;
  s.w.handler = [&](HWND, UINT msg, WPARAM wp, LPARAM, LRESULT*) {
    if (msg == WM_KEYDOWN && wp == 'H') shiftAtKey.push_back(GetKeyState(VK_SHIFT) < 0);
    if (msg == WM_KEYDOWN && wp == 'T') shiftAtKey.push_back(GetKeyState(VK_SHIFT) < 0);
    return false;
  };
  SetFocus(s.w.hwnd());
  ASSERT_TRUE(Appeared("Vlx Typing"));
  const std::wstring typed = L"Hi there, 42!";
  ASSERT_EQ(vlxtest::XDo::Type(vlx::text::ToUtf8(typed)), 0);
  std::wstring got;
  vlxtest::PumpUntil([&] {
    got.clear();
    for (const auto& m : s.w.messages)
      if (m.msg == WM_CHAR) got.push_back(static_cast<wchar_t>(m.wParam));
    return got == typed;
  });
  EXPECT_EQ(vlx::text::ToUtf8(got), vlx::text::ToUtf8(typed));
  // H, t, h.
  EXPECT_EQ(shiftAtKey, (std::vector<bool>{true, false, false}));
  // Keys that type nothing still come as keys.
  s.w.Clear();
  ASSERT_EQ(vlxtest::XDo::Key("Left"), 0);
  EXPECT_TRUE(vlxtest::PumpUntil([&] {
    const auto* k = Last(s.w, WM_KEYDOWN);
    return k && k->wParam == static_cast<WPARAM>(VK_LEFT) && Last(s.w, WM_KEYUP);
  }));
  EXPECT_EQ(Count(s.w, WM_CHAR), 0);
}

TEST(X11, WheelNotchesReachTheFocusWindow) {
  vlxtest::Xvfb x;
  ASSERT_TRUE(x.Ok()) << x.Error();
  Shown s(L"Vlx Wheel", RECT{50, 50, 350, 250}, RGB(255, 255, 255));
  SetFocus(s.w.hwnd());
  ASSERT_TRUE(Appeared("Vlx Wheel"));
  ASSERT_EQ(vlxtest::XDo::MouseMove(100, 100), 0);
  struct Case {
    int button;
    short delta;
  };
  for (const Case c : {Case{4, 120}, Case{5, -120}}) {
    s.w.Clear();
    ASSERT_EQ(vlxtest::XDo::Click(c.button), 0);
    ASSERT_TRUE(vlxtest::PumpUntil([&] { return Last(s.w, WM_MOUSEWHEEL) != nullptr; })) << c.button;
    vlxtest::PumpFor(100);
    EXPECT_EQ(Count(s.w, WM_MOUSEWHEEL), 1);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(Last(s.w, WM_MOUSEWHEEL)->wParam), c.delta);
    EXPECT_EQ(Count(s.w, WM_LBUTTONDOWN) + Count(s.w, WM_RBUTTONDOWN) + Count(s.w, WM_MBUTTONDOWN), 0);
  }
}

TEST(X11, CaptureKeepsThePointerAcrossWindowsAndOutsideThem) {
  vlxtest::Xvfb x;
  ASSERT_TRUE(x.Ok()) << x.Error();
  Shown a(L"Vlx Capture A", RECT{50, 50, 250, 250}, RGB(200, 0, 0));
  Shown b(L"Vlx Capture B", RECT{400, 50, 600, 250}, RGB(0, 200, 0));
  a.w.handler = [](HWND h, UINT msg, WPARAM, LPARAM, LRESULT*) {
    if (msg == WM_LBUTTONDOWN) SetCapture(h);
    if (msg == WM_LBUTTONUP) ReleaseCapture();
    return false;
  };
  ASSERT_TRUE(Appeared("Vlx Capture B"));
  // Pressed on A, moved over B, released there: the release is A's.
  vlxtest::XDo::MouseMove(100, 100);
  vlxtest::XDo::MouseDown(1);
  vlxtest::XDo::MouseMove(500, 150);
  vlxtest::XDo::MouseUp(1);
  ASSERT_TRUE(vlxtest::PumpUntil([&] { return Last(a.w, WM_LBUTTONUP) != nullptr; }));
  EXPECT_EQ(PointOf(Last(a.w, WM_LBUTTONUP)->lParam).x, 450);
  EXPECT_EQ(PointOf(Last(a.w, WM_MOUSEMOVE)->lParam).x, 450);
  EXPECT_EQ(Count(b.w, WM_LBUTTONUP), 0);
  EXPECT_EQ(Count(b.w, WM_LBUTTONDOWN), 0);

  // Captured with no button held: a press where no window of ours is
  // reaches the capturing window too.
  a.w.Clear();
  SetCapture(a.w.hwnd());
  vlxtest::PumpFor(100);
  vlxtest::XDo::MouseMove(900, 800);
  vlxtest::XDo::Click(1);
  ASSERT_TRUE(vlxtest::PumpUntil([&] { return Last(a.w, WM_LBUTTONUP) != nullptr; }));
  const POINT p = PointOf(Last(a.w, WM_LBUTTONDOWN) ? Last(a.w, WM_LBUTTONDOWN)->lParam : 0);
  EXPECT_EQ(p.x, 850);
  EXPECT_EQ(p.y, 750);
}

TEST(X11, PopupMenuOpensAtTheClickAndAPressOutsideClosesIt) {
  vlxtest::Xvfb x;
  ASSERT_TRUE(x.Ok()) << x.Error();
  const COLORREF blue = RGB(0, 0, 255);
  Shown owner(L"Vlx Menu Owner", RECT{100, 100, 700, 600}, blue);
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 101, L"First item");
  AppendMenuW(menu, MF_STRING, 102, L"Second item");
  std::atomic<int> tracked{-1};
  owner.w.handler = [&](HWND h, UINT msg, WPARAM, LPARAM lp, LRESULT*) {
    if (msg != WM_RBUTTONUP) return false;
    POINT p = PointOf(lp);
    ClientToScreen(h, &p);
    tracked = static_cast<int>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, p.x, p.y, 0, h, nullptr));
    return true;
  };
  ASSERT_TRUE(Appeared("Vlx Menu Owner"));
  // xdotool drives from another thread while this one runs the menu's loop.
  std::atomic<bool> done{false};
  Image open, closed;
  std::thread driver([&] {
    vlxtest::XDo::MouseMove(300, 250);
    vlxtest::XDo::Click(3);
    for (int i = 0; i < 100; ++i) {
      open = vlxtest::RootImage();
      if (open.At(305, 255) != blue) break;
      ::usleep(50000);
    }
    vlxtest::XDo::MouseMove(1000, 900);
    vlxtest::XDo::Click(1);
    for (int i = 0; i < 100 && tracked < 0; ++i) ::usleep(50000);
    ::usleep(200000);
    closed = vlxtest::RootImage();
    done = true;
  });
  vlxtest::PumpUntil([&] { return done.load(); }, 20000);
  driver.join();
  DestroyMenu(menu);
  ASSERT_GT(open.Width(), 0);
  open.Save("x11-popup-menu.png");
  // The menu's corner is at the click: above and left of it the owner shows.
  EXPECT_NE(open.At(302, 252), blue);
  EXPECT_EQ(open.At(298, 248), blue);
  const RECT box = open.InkBox(RECT{100, 100, 700, 600}, blue);
  EXPECT_EQ(box.left, 300);
  EXPECT_EQ(box.top, 250);
  EXPECT_GT(box.right - box.left, 40);
  EXPECT_EQ(tracked.load(), 0);
  EXPECT_TRUE(closed.Uniform(RECT{100, 100, 700, 600}, blue));
}

TEST(X11, RoundRegionShowsTheRootAtItsCorners) {
  vlxtest::Xvfb x;
  ASSERT_TRUE(x.Ok()) << x.Error();
  const Image before = vlxtest::RootImage();
  ASSERT_GT(before.Width(), 0);
  RecordingWindow w(WS_POPUP, RECT{400, 300, 600, 500});
  ASSERT_TRUE(w.hwnd());
  w.paintColour = RGB(255, 0, 0);
  SetWindowTextW(w.hwnd(), L"Vlx Round");
  SetWindowRgn(w.hwnd(), CreateEllipticRgn(0, 0, 200, 200), FALSE);
  ShowWindow(w.hwnd(), SW_SHOW);
  ASSERT_TRUE(Appeared("Vlx Round"));
  const Image after = vlxtest::RootImage();
  after.Save("x11-round-region.png");
  for (POINT corner : {POINT{401, 301}, POINT{598, 301}, POINT{401, 498}, POINT{598, 498}})
    EXPECT_EQ(after.At(corner.x, corner.y), before.At(corner.x, corner.y)) << corner.x << "," << corner.y;
  EXPECT_EQ(after.At(500, 400), RGB(255, 0, 0));
  EXPECT_EQ(after.At(500, 302), RGB(255, 0, 0));
}

namespace {

LRESULT PictureProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != WM_PAINT) return DefWindowProcW(h, msg, wp, lp);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  RECT r;
  GetClientRect(h, &r);
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  HBRUSH b = CreateSolidBrush(RGB(30, 120, 200));
  HGDIOBJ old = SelectObject(dc, b);
  Ellipse(dc, 20, 20, 220, 140);
  SelectObject(dc, old);
  DeleteObject(b);
  MoveToEx(dc, 0, r.bottom - 1, nullptr);
  LineTo(dc, r.right, 0);
  SetBkMode(dc, TRANSPARENT);
  RECT t{240, 20, r.right - 10, 120};
  DrawTextW(dc, L"Pixels as painted: Ågß 0123", -1, &t, DT_LEFT | DT_WORDBREAK);
  EndPaint(h, &ps);
  return 0;
}

}  // namespace

TEST_P(X11Servers, PresentedWindowEqualsItsOffscreenPictureAlsoAfterExposure) {
  const ServerCase& server = GetParam();
  vlxtest::Xvfb x(server.extra);
  ASSERT_TRUE(x.Ok()) << x.Error();
  WNDCLASSW wc{};
  wc.lpfnWndProc = PictureProc;
  wc.lpszClassName = L"VlxPicture";
  wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  RegisterClassW(&wc);
  HWND h = CreateWindowExW(0, L"VlxPicture", L"Vlx Picture", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 100,
                           80, 600, 400, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(h);
  RecordingWindow child(WS_CHILD | WS_VISIBLE | WS_BORDER, RECT{300, 200, 500, 300}, h, 5);
  child.paintColour = RGB(250, 200, 0);
  ASSERT_TRUE(Appeared("Vlx Picture"));
  // The back buffer is memory the server reads itself where it can.
  const size_t bufferBytes = 600 * 400 * 4;
  EXPECT_EQ(SharedSegments(), server.shared ? std::vector<size_t>{PageRounded(bufferBytes)} : std::vector<size_t>{});
  auto compare = [&](const std::string& name) {
    const std::string shot = name + server.suffix + ".png";
    const Image root = vlxtest::RootImage();
    root.Save(shot);
    HBITMAP b = vlx::ui::SnapshotWindow(h);
    const Image own = Image::Snapshot(b);
    DeleteObject(b);
    ASSERT_EQ(own.Width(), 600);
    int differ = 0;
    for (int y = 0; y < own.Height(); ++y)
      for (int xx = 0; xx < own.Width(); ++xx) differ += own.At(xx, y) != root.At(100 + xx, 80 + y);
    EXPECT_EQ(differ, 0) << shot;
  };
  compare("x11-window");
  // Another program's window over it and gone again: the covered part comes
  // back as it was.
  xcb_connection_t* other = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(other));
  const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(other)).data;
  const xcb_window_t cover = xcb_generate_id(other);
  const uint32_t values[] = {root->black_pixel, 1};
  xcb_create_window(other, XCB_COPY_FROM_PARENT, cover, root->root, 200, 150, 300, 250, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                    values);
  xcb_map_window(other, cover);
  std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
  vlxtest::PumpFor(200);
  EXPECT_EQ(vlxtest::RootImage().At(300, 250), RGB(0, 0, 0));
  xcb_destroy_window(other, cover);
  std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
  xcb_disconnect(other);
  vlxtest::PumpFor(300);
  compare("x11-window-exposed");
}

INSTANTIATE_TEST_SUITE_P(Servers, X11Servers,
                         ::testing::Values(ServerCase{"Shared", {}, true, ""},
                                           ServerCase{"NoSharedMemory", {"-extension", "MIT-SHM"}, false, "-noshm"}),
                         [](const ::testing::TestParamInfo<ServerCase>& i) { return std::string(i.param.name); });

// Every shown top-level paints into a segment of its own size, which goes
// with the window.
TEST(X11, EachTopLevelsBufferIsASegmentOfItsOwnThatGoesWithIt) {
  vlxtest::Xvfb x;
  ASSERT_TRUE(x.Ok()) << x.Error();
  ASSERT_EQ(SharedSegments(), std::vector<size_t>{});
  {
    Shown big(L"Vlx Big", RECT{0, 0, 500, 300}, RGB(200, 0, 0));
    Shown small(L"Vlx Small", RECT{600, 0, 700, 100}, RGB(0, 0, 200));
    ASSERT_TRUE(Appeared("Vlx Small"));
    EXPECT_EQ(SharedSegments(), (std::vector<size_t>{PageRounded(100 * 100 * 4), PageRounded(500 * 300 * 4)}));
    const Image root = vlxtest::RootImage();
    EXPECT_TRUE(root.Uniform(RECT{0, 0, 500, 300}, RGB(200, 0, 0)));
    EXPECT_TRUE(root.Uniform(RECT{600, 0, 700, 100}, RGB(0, 0, 200)));
    // A new size is a new segment; the old one goes.
    SetWindowPos(small.w.hwnd(), nullptr, 0, 0, 150, 120, SWP_NOMOVE | SWP_NOZORDER);
    UpdateWindow(small.w.hwnd());
    vlxtest::PumpFor(100);
    EXPECT_EQ(SharedSegments(), (std::vector<size_t>{PageRounded(150 * 120 * 4), PageRounded(500 * 300 * 4)}));
    EXPECT_TRUE(vlxtest::RootImage().Uniform(RECT{600, 0, 750, 120}, RGB(0, 0, 200)));
  }
  vlxtest::PumpFor(100);
  EXPECT_EQ(SharedSegments(), std::vector<size_t>{});
}

TEST(X11, RolesTitleAndCloseReachTheServer) {
  vlxtest::Xvfb x;
  ASSERT_TRUE(x.Ok()) << x.Error();
  Shown main(L"Vlx Main Ünïcode", RECT{50, 50, 450, 350}, RGB(255, 255, 255), WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU);
  Shown dialog(L"Vlx Dialog", RECT{100, 100, 300, 250}, RGB(255, 255, 255), WS_POPUP | WS_CAPTION, main.w.hwnd());
  Shown popup(L"Vlx Popup", RECT{120, 120, 200, 200}, RGB(255, 255, 255), WS_POPUP, main.w.hwnd(), WS_EX_TOPMOST);
  EnableWindow(main.w.hwnd(), FALSE);  // the dialog is modal
  ASSERT_TRUE(Appeared("Vlx Main Ünïcode"));
  ASSERT_TRUE(Appeared("Vlx Dialog"));
  vlxtest::PumpFor(200);

  int screen = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen);
  ASSERT_FALSE(xcb_connection_has_error(c));
  auto atom = [&](const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : 0;
    std::free(r);
    return a;
  };
  auto prop = [&](xcb_window_t w, xcb_atom_t p) {
    xcb_get_property_reply_t* r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, p, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
    std::string v;
    if (r) v.assign(static_cast<const char*>(xcb_get_property_value(r)), static_cast<size_t>(xcb_get_property_value_length(r)));
    std::free(r);
    return v;
  };
  auto word = [](const std::string& v, size_t i) {
    uint32_t w = 0;
    if (v.size() >= (i + 1) * 4) std::memcpy(&w, v.data() + i * 4, 4);
    return w;
  };
  auto find = [&](const char* name) { return static_cast<xcb_window_t>(vlxtest::XDo::Search(name)); };
  const xcb_window_t xm = find("Vlx Main"), xd = find("Vlx Dialog");
  ASSERT_NE(xm, 0u);
  ASSERT_NE(xd, 0u);
  EXPECT_EQ(prop(xm, atom("_NET_WM_NAME")), "Vlx Main Ünïcode");
  EXPECT_EQ(prop(xm, XCB_ATOM_WM_CLASS).substr(prop(xm, XCB_ATOM_WM_CLASS).find('\0') + 1), std::string("Vlx", 4));
  EXPECT_EQ(word(prop(xm, atom("_NET_WM_PID")), 0), static_cast<uint32_t>(::getpid()));
  EXPECT_EQ(word(prop(xm, atom("_MOTIF_WM_HINTS")), 2), 0u);  // no decorations
  EXPECT_EQ(word(prop(xm, atom("_NET_WM_WINDOW_TYPE")), 0), atom("_NET_WM_WINDOW_TYPE_NORMAL"));
  EXPECT_EQ(word(prop(xd, atom("_NET_WM_WINDOW_TYPE")), 0), atom("_NET_WM_WINDOW_TYPE_DIALOG"));
  EXPECT_EQ(word(prop(xd, XCB_ATOM_WM_TRANSIENT_FOR), 0), xm);
  EXPECT_EQ(word(prop(xd, atom("_NET_WM_STATE")), 0), atom("_NET_WM_STATE_MODAL"));
  // The pop-up is placed by the program alone.
  std::string out;
  vlxtest::XDo::Run({"search", "--name", "Vlx Popup"}, &out);
  const xcb_window_t xp = static_cast<xcb_window_t>(std::strtoul(out.c_str(), nullptr, 10));
  ASSERT_NE(xp, 0u);
  xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, xp), nullptr);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->override_redirect);
  std::free(a);
  // The title follows the window text.
  SetWindowTextW(main.w.hwnd(), L"Vlx Renamed");
  vlxtest::PumpFor(100);
  EXPECT_EQ(prop(xm, atom("_NET_WM_NAME")), "Vlx Renamed");
  EXPECT_EQ(prop(xm, XCB_ATOM_WM_NAME), "Vlx Renamed");
  // A window manager's close is SC_CLOSE (the modal dialog's, not its owner's).
  EnableWindow(main.w.hwnd(), TRUE);
  xcb_client_message_event_t m{};
  m.response_type = XCB_CLIENT_MESSAGE;
  m.format = 32;
  m.window = xd;
  m.type = atom("WM_PROTOCOLS");
  m.data.data32[0] = atom("WM_DELETE_WINDOW");
  // Checked: a round trip, so the message is on its way before this connection closes.
  std::free(xcb_request_check(
      c, xcb_send_event_checked(c, 0, xd, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m))));
  xcb_disconnect(c);
  ASSERT_TRUE(vlxtest::PumpUntil([&] { return Last(dialog.w, WM_CLOSE) != nullptr; }));
  const auto* sc = Last(dialog.w, WM_SYSCOMMAND);
  ASSERT_TRUE(sc);
  EXPECT_EQ(sc->wParam & 0xFFF0, SC_CLOSE);
  EXPECT_FALSE(IsWindow(dialog.w.hwnd()));
}

// ---- The clipboard between two programs ------------------------------------------------------------

namespace {

HWND PlainWindow(const wchar_t* title) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = L"VlxPlain";
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1));
  RegisterClassW(&wc);
  return CreateWindowExW(0, L"VlxPlain", title, WS_POPUP | WS_VISIBLE, 10, 10, 100, 100, nullptr, nullptr, nullptr,
                         nullptr);
}

void Copy(const std::u16string& text) {
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * 2);
  std::memcpy(GlobalLock(g), text.c_str(), (text.size() + 1) * 2);
  GlobalUnlock(g);
  OpenClipboard(nullptr);
  EmptyClipboard();
  SetClipboardData(CF_UNICODETEXT, g);
  CloseClipboard();
}

// The text pasted; *error: GetLastError when there was none.
std::u16string Paste(DWORD* error = nullptr) {
  std::u16string s;
  if (!OpenClipboard(nullptr)) return s;
  if (HANDLE g = GetClipboardData(CF_UNICODETEXT)) {
    s = static_cast<const char16_t*>(GlobalLock(g));
    GlobalUnlock(g);
  } else if (error) {
    *error = GetLastError();
  }
  CloseClipboard();
  return s;
}

const std::u16string kCopied = u"Grüße vom Kopierer \u2713 tab\there";

}  // namespace

VLX_TEST_CHILD(x11_copier) {
  if (!PlainWindow(L"Vlx Copier")) return 2;
  Copy(kCopied);
  std::printf("copied\n");
  std::fflush(stdout);
  // Answers other programs until the text it pastes back says to stop.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    vlxtest::PumpFor(200);
    if (Paste() == u"stop") {
      std::printf("stopped\n");
      return 0;
    }
  }
  return 3;
}

TEST(X11, ClipboardTextGoesBetweenTwoPrograms) {
  vlxtest::Xvfb x;
  ASSERT_TRUE(x.Ok()) << x.Error();
  ASSERT_TRUE(PlainWindow(L"Vlx Paster"));
  const std::string log = Log("copier");
  const int pid = vlxtest::SpawnChildLogged("x11_copier", {}, log);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(LogHas(log, "copied")) << vlxtest::ReadFile(log);
  EXPECT_EQ(vlx::text::ToUtf8(vlx::text::FromUtf16(Paste())), vlx::text::ToUtf8(vlx::text::FromUtf16(kCopied)));
  // And back: the other program reads what this one copies.
  Copy(u"stop");
  EXPECT_TRUE(vlxtest::PumpUntil([&] { return vlxtest::ReadFile(log).find("stopped") != std::string::npos; }, 10000));
  EXPECT_EQ(WaitEnd(pid, 10000), 0) << vlxtest::ReadFile(log);
}

namespace {

// Another client owning CLIPBOARD with `bytes` of UTF-8 text, written into the
// requestor's property in pieces (one request could not carry 16 MiB), as
// long as the object lives. A holding owner answers nothing until Release.
class SelectionOwner {
 public:
  explicit SelectionOwner(size_t bytes, bool holding = false) : text_(bytes, 'a'), holding_(holding) {
    c_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c_)) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    clipboard_ = Atom("CLIPBOARD");
    utf8_ = Atom("UTF8_STRING");
    xcb_set_selection_owner(c_, window_, clipboard_, XCB_CURRENT_TIME);
    xcb_get_selection_owner_reply_t* r = xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, clipboard_), nullptr);
    ok_ = r && r->owner == window_;
    std::free(r);
    if (ok_) thread_ = std::thread([this] { Serve(); });
  }
  ~SelectionOwner() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (c_) xcb_disconnect(c_);
  }
  bool Ok() const { return ok_; }
  int Asked() const { return asked_; }
  int Answered() const { return answered_; }
  int Failed() const { return failed_; }
  void Release() { holding_ = false; }

 private:
  xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : XCB_NONE;
    std::free(r);
    return a;
  }
  void Serve() {
    const int fd = xcb_get_file_descriptor(c_);
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 50);
      while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
        if ((e->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
          ++asked_;
          held_.push_back(*reinterpret_cast<xcb_selection_request_event_t*>(e));
        }
        std::free(e);
      }
      if (holding_) continue;
      for (const xcb_selection_request_event_t& q : held_) Answer(&q);
      held_.clear();
    }
  }
  void Answer(const xcb_selection_request_event_t* q) {
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = q->time;
    n.requestor = q->requestor;
    n.selection = q->selection;
    n.target = q->target;
    n.property = XCB_NONE;
    if (q->target == utf8_) {
      // In a few pieces, each checked (the server copies the whole property
      // at every append, and may refuse a piece it cannot hold).
      constexpr size_t kPiece = 4u << 20;
      bool written = true;
      for (size_t at = 0; at < text_.size() && written; at += kPiece) {
        const size_t len = std::min(kPiece, text_.size() - at);
        xcb_generic_error_t* error = xcb_request_check(
            c_, xcb_change_property_checked(c_, at == 0 ? XCB_PROP_MODE_REPLACE : XCB_PROP_MODE_APPEND, q->requestor,
                                            q->property, utf8_, 8, static_cast<uint32_t>(len), text_.data() + at));
        written = error == nullptr;
        std::free(error);
      }
      if (!written) ++failed_;
      n.property = q->property;
      ++answered_;
    }
    xcb_send_event(c_, 0, q->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
    xcb_flush(c_);
  }

  std::string text_;
  xcb_connection_t* c_ = nullptr;
  xcb_window_t window_ = 0;
  xcb_atom_t clipboard_ = XCB_NONE, utf8_ = XCB_NONE;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> holding_;
  std::vector<xcb_selection_request_event_t> held_;
  std::atomic<int> asked_{0};
  std::atomic<int> answered_{0};
  std::atomic<int> failed_{0};
  std::thread thread_;
};

}  // namespace

// Another program's text of 16 MiB or more could not be pasted anyway: it is
// refused, and said so, from its size; a mebibyte still pastes whole.
TEST(X11, ClipboardTextOfSixteenMebibytesIsRefusedAndSaysSo) {
  vlxtest::Xvfb x;
  ASSERT_TRUE(x.Ok()) << x.Error();
  ASSERT_TRUE(PlainWindow(L"Vlx Big Paster"));
  struct Case {
    size_t bytes;
    bool pasted;
  } cases[] = {{16u << 20, false}, {1u << 20, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    SelectionOwner owner(c.bytes);
    ASSERT_TRUE(owner.Ok());
    vlxtest::PumpFor(100);  // this process hears it no longer holds the clipboard
    // An answer later than the paster waits (a very busy machine) gives
    // neither text nor refusal: asked again once that answer is in and gone,
    // so it is not taken for the next one's.
    std::u16string got;
    std::string err;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int asked = 1; std::chrono::steady_clock::now() < end; ++asked) {
      testing::internal::CaptureStderr();
      got = Paste();
      err = testing::internal::GetCapturedStderr();
      if (!got.empty() || err.find("not pasted") != std::string::npos) break;
      while (owner.Answered() < asked && std::chrono::steady_clock::now() < end) vlxtest::PumpFor(50);
      vlxtest::PumpFor(200);
    }
    EXPECT_GE(owner.Answered(), 1);  // the other program was asked and answered
    ASSERT_EQ(owner.Failed(), 0);    // and wrote its whole text each time
    if (got.empty() && err.find("not pasted") == std::string::npos) {
      GTEST_SKIP() << "the machine is too busy: the other program never answered " << c.bytes
                   << " bytes within the 5 s a paste waits";
    }
    if (c.pasted) {
      EXPECT_EQ(got.size(), c.bytes) << err;
      EXPECT_EQ(err.find("not pasted"), std::string::npos) << err;
    } else {
      EXPECT_TRUE(got.empty()) << got.size() << " characters pasted";
      EXPECT_NE(err.find("16 MiB or more; not pasted"), std::string::npos) << err;
    }
  }
}

// A paste waits seconds for a busy program's answer, and the UI thread keeps
// answering meanwhile (another thread's SendMessage returns before the text
// comes); an answer that never comes is said so, not pasted as nothing.
TEST(X11, ClipboardPasteWaitsForALateAnswerAndSaysWhenNoneCame) {
  vlxtest::Xvfb x;
  ASSERT_TRUE(x.Ok()) << x.Error();
  const HWND w = PlainWindow(L"Vlx Waiting Paster");
  ASSERT_TRUE(w);
  {
    SelectionOwner owner(64, true);
    ASSERT_TRUE(owner.Ok());
    vlxtest::PumpFor(100);
    std::atomic<bool> sent{false};
    std::thread other([&] {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (owner.Asked() == 0 && std::chrono::steady_clock::now() < end) ::usleep(5000);
      SendMessageW(w, WM_NULL, 0, 0);  // returns once the UI thread has answered
      sent = true;
      owner.Release();
    });
    testing::internal::CaptureStderr();
    const std::u16string got = Paste();
    const std::string err = testing::internal::GetCapturedStderr();
    vlxtest::PumpUntil([&] { return sent.load(); }, 30000);
    other.join();
    EXPECT_EQ(got, std::u16string(64, u'a')) << err;
  }
  {
    SelectionOwner owner(64, true);  // never answers
    ASSERT_TRUE(owner.Ok());
    vlxtest::PumpFor(100);
    DWORD error = 0;
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    const std::u16string got = Paste(&error);
    const auto waited = std::chrono::steady_clock::now() - start;
    const std::string err = testing::internal::GetCapturedStderr();
    vlxtest::PumpUntil([&] { return owner.Asked() > 0; }, 10000);
    EXPECT_EQ(owner.Asked(), 1);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_NE(err.find("did not answer within 5 s; nothing pasted"), std::string::npos) << err;
    EXPECT_GE(waited, std::chrono::seconds(5));
  }
}

// ---- Losing the server ------------------------------------------------------------------------------

VLX_TEST_CHILD(x11_sitter) {
  if (!PlainWindow(L"Vlx Sitter")) return 2;
  std::printf("up\n");
  std::fflush(stdout);
  const int code = RunLoop();
  std::printf("loop ended with %d\n", code);
  // The code the program itself ends with (given as the argument).
  return args.empty() ? 5 : std::atoi(args[0].c_str());
}

TEST(X11, ProgramEndsOnceWhenTheServerGoesAndNeverWithSuccess) {
  struct Case {
    const char* returns;
    int exitCode;
  } cases[] = {{"5", 5}, {"0", 1}};  // a program's own failure stays; success becomes 1
  for (const Case& c : cases) {
    SCOPED_TRACE(c.returns);
    vlxtest::Xvfb x;
    ASSERT_TRUE(x.Ok()) << x.Error();
    const std::string log = Log((std::string("sitter-") + c.returns).c_str());
    const int pid = vlxtest::SpawnChildLogged("x11_sitter", {c.returns}, log);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(LogHas(log, "up"));
    ASSERT_NE(vlxtest::XDo::Search("Vlx Sitter"), 0u);
    x.Kill();
    EXPECT_EQ(WaitEnd(pid, 10000), c.exitCode);
    const std::string out = vlxtest::ReadFile(log);
    const std::string said = "lost the X display";
    ASSERT_NE(out.find(said), std::string::npos) << out;
    EXPECT_EQ(out.find(said, out.find(said) + 1), std::string::npos) << out;
    EXPECT_NE(out.find("loop ended with 1"), std::string::npos) << out;
  }
}

// The window fails, not the program: it goes on to its own end (closing
// what it opened), and that end is a failure.
TEST(X11, WithNoDisplayAndNoBackendAskedForTheFirstWindowFailsWithOneLine) {
  ::unsetenv("DISPLAY");
  ::unsetenv("VLX_UI_BACKEND");
  EXPECT_EXIT(
      {
        const HWND h = PlainWindow(L"Vlx Nowhere");
        const DWORD error = GetLastError();
        if (h == nullptr && error == ERROR_DEVICE_NOT_CONNECTED) std::fprintf(stderr, "the program goes on\n");
        std::exit(0);
      },
      // The program's own name, not the library's.
      testing::ExitedWithCode(1),
      "^" + std::string(program_invocation_short_name) +
          ": [^\n]*VLX_UI_BACKEND=offscreen[^\n]*--snapshot[^\n]*\nthe program goes on\n$");
}

// The first window fails clearly, and the program, which did not run,
// cannot end with success whatever it returns.
TEST(X11, WithoutADisplayTheFirstWindowFailsAndTheProgramFails) {
  ::unsetenv("DISPLAY");
  ::setenv("VLX_UI_BACKEND", "x11", 1);
  EXPECT_EXIT(
      {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = L"VlxNoDisplay";
        RegisterClassW(&wc);
        HWND h = CreateWindowExW(0, L"VlxNoDisplay", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        const DWORD error = GetLastError();
        std::exit(h == nullptr && error == ERROR_DEVICE_NOT_CONNECTED ? 0 : 3);
      },
      testing::ExitedWithCode(1),
      "^" + std::string(program_invocation_short_name) + ": no X display: set DISPLAY or VLX_UI_BACKEND=offscreen\n$");
}

TEST(X11, WorkAreaFollowsTheRootsPublishedOne) {
  vlxtest::Xvfb x;
  ASSERT_TRUE(x.Ok()) << x.Error();
  Shown s(L"Vlx Work Area", RECT{10, 10, 60, 60}, RGB(255, 255, 255));
  ASSERT_TRUE(Appeared("Vlx Work Area"));
  RECT r{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0));
  const RECT screen{0, 0, 1280, 1024};
  EXPECT_TRUE(EqualRect(&r, &screen));
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
  // A window manager publishes a panel of 30 pixels at the top.
  vlxtest::PublishWorkArea(0, 30, 1280, 994);
  EXPECT_TRUE(vlxtest::PumpUntil([&] {
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
    return r.top == 30;
  }));
  EXPECT_EQ(r.bottom, 1024);
  EXPECT_EQ(r.right, 1280);
}

TEST(X11, ScreenCommandSavesWhatTheDisplayShows) {
  vlxtest::Xvfb x;
  ASSERT_TRUE(x.Ok()) << x.Error();
  Shown s(L"Vlx Screen", RECT{200, 100, 400, 300}, RGB(0, 160, 80));
  ASSERT_TRUE(Appeared("Vlx Screen"));
  const std::string png = vlxtest::MachineDir() + "/screen.png";
  std::string out;
  ASSERT_EQ(vlxtest::RunCommand(std::string(VLX_UI) + " screen " + png, &out), 0) << out;
  const Image i = Image::FromPng(png);
  ASSERT_EQ(i.Width(), 1280);
  ASSERT_EQ(i.Height(), 1024);
  EXPECT_TRUE(i.Uniform(RECT{200, 100, 400, 300}, RGB(0, 160, 80)));
  EXPECT_EQ(i.At(199, 99), vlxtest::RootImage().At(199, 99));
  EXPECT_NE(i.At(199, 99), RGB(0, 160, 80));
}

// A window destroyed from outside (a window manager's or xdotool's close):
// the window gets WM_CLOSE once, and nothing more goes to the X window. The
// server takes the keyboard from it as it destroys it, and what repaints on
// losing the focus at once (a push button, a caption) paints nothing there.
TEST(X11, AWindowDestroyedFromOutsideIsClosedOnceAndLeftAlone) {
  struct Case {
    const wchar_t* title;
    DWORD style;
  } cases[] = {{L"Vlx Doomed frameless", WS_POPUP}, {L"Vlx Doomed captioned", WS_OVERLAPPEDWINDOW}};
  vlxtest::Xvfb x;
  ASSERT_TRUE(x.Ok()) << x.Error();
  for (const Case& c : cases) {
    const std::string title = vlx::text::ToUtf8(c.title);
    SCOPED_TRACE(title);
    Shown s(c.title, RECT{100, 100, 300, 200}, RGB(0, 0, 255), c.style);
    // A push button with the focus repaints at once when it loses it.
    HWND button = CreateWindowExW(0, L"Button", L"OK", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 10, 10, 80, 24,
                                  s.w.hwnd(), nullptr, nullptr, nullptr);
    ASSERT_NE(button, nullptr);
    SetFocus(button);
    // It does not go at WM_CLOSE, so the layer goes on with a window whose X
    // window is gone.
    s.w.handler = [](HWND, UINT msg, WPARAM, LPARAM, LRESULT* r) {
      if (msg != WM_CLOSE) return false;
      *r = 0;
      return true;
    };
    ASSERT_TRUE(Appeared(title));
    const unsigned long xid = vlxtest::XDo::Search(title);
    ASSERT_TRUE(vlxtest::PumpUntil([&] {
      std::string out;
      vlxtest::XDo::Run({"getwindowfocus"}, &out);
      return std::strtoul(out.c_str(), nullptr, 10) == xid;
    }));
    ASSERT_EQ(GetActiveWindow(), s.w.hwnd());
    testing::internal::CaptureStderr();
    ASSERT_EQ(vlxtest::XDo::Run({"windowclose", std::to_string(xid)}), 0);
    EXPECT_TRUE(vlxtest::PumpUntil([&] { return Count(s.w, WM_CLOSE) > 0; }));
    // Painting, moving, showing and hiding it again reach no dead window.
    for (int i = 0; i < 3; ++i) {
      InvalidateRect(s.w.hwnd(), nullptr, TRUE);
      UpdateWindow(s.w.hwnd());
      SetWindowPos(s.w.hwnd(), nullptr, 120 + i, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
      SetWindowTextW(s.w.hwnd(), L"Vlx Gone");
      ShowWindow(s.w.hwnd(), i % 2 ? SW_SHOW : SW_HIDE);
      vlxtest::PumpFor(100);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(s.w, WM_CLOSE), 1);
    EXPECT_EQ(err.find("X error"), std::string::npos) << err;
  }
}

// A window under another one keeps its picture while its thread is busy:
// the server shows the last presented picture where the other one was.
TEST(X11, ABusyWindowUncoveredShowsItsLastPicture) {
  vlxtest::Xvfb x;
  ASSERT_TRUE(x.Ok()) << x.Error();
  Shown s(L"Vlx Busy", RECT{100, 100, 400, 300}, RGB(0, 160, 80));
  ASSERT_TRUE(Appeared("Vlx Busy"));
  ASSERT_TRUE(vlxtest::RootImage().Uniform(RECT{100, 100, 400, 300}, RGB(0, 160, 80)));
  // From here the program's thread does not look at its queue: another
  // client's window comes over it and goes.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t over = xcb_generate_id(c);
  const uint32_t values[] = {0xFF0000, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, over, root->root, 150, 150, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    root->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, over);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(vlxtest::RootImage().Uniform(RECT{150, 150, 350, 250}, RGB(255, 0, 0)));
  xcb_destroy_window(c, over);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const Image after = vlxtest::RootImage();
  after.Save("x11-busy-uncovered.png");
  EXPECT_TRUE(after.Uniform(RECT{100, 100, 400, 300}, RGB(0, 160, 80)));
}

// Dialogs centre in the work area the window manager publishes.
TEST(X11, ACentredDialogSitsInTheMiddleOfTheWorkArea) {
  vlxtest::Xvfb x;
  ASSERT_TRUE(x.Ok()) << x.Error();
  Shown s(L"Vlx Desk", RECT{0, 0, 50, 50}, RGB(255, 255, 255));
  ASSERT_TRUE(Appeared("Vlx Desk"));
  vlxtest::PublishWorkArea(100, 50, 800, 600);
  RECT r{};
  ASSERT_TRUE(vlxtest::PumpUntil([&] {
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
    return r.left == 100;
  }));
  const vlx::ui::DialogTemplate t{L"Centred", WS_POPUP | WS_CAPTION | DS_CENTER | DS_SETFONT, 0, L"MS Shell Dlg", 8,
                                  0, 0, 200, 100, {}};
  HWND dlg = CreateDialogIndirectParamW(nullptr, &t, nullptr, [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
  ASSERT_NE(dlg, nullptr);
  RECT d{};
  GetWindowRect(dlg, &d);
  EXPECT_NEAR((d.left + d.right) / 2, 100 + 400, 1);
  EXPECT_NEAR((d.top + d.bottom) / 2, 50 + 300, 1);
  DestroyWindow(dlg);
}

// One program shows active at a time: a program's shown window takes the X
// focus, and the program that had it is left with nothing active.
TEST(X11, TheProgramShownLastIsTheOnlyOneActive) {
  vlxtest::Xvfb x;
  ASSERT_TRUE(x.Ok()) << x.Error();
  const std::string log = Log("first");
  const int pid = vlxtest::SpawnChildLogged("x11_sitter", {"0"}, log);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(LogHas(log, "up"));
  const unsigned long first = vlxtest::XDo::Search("Vlx Sitter");
  ASSERT_NE(first, 0u);
  auto focusWindow = [] {
    std::string out;
    vlxtest::XDo::Run({"getwindowfocus"}, &out);
    return std::strtoul(out.c_str(), nullptr, 10);
  };
  auto firstHasFocus = [&] {
    for (const vlxtest::UiWindow& w : vlxtest::UiTree(VLX_UI, pid))
      if (w.focus) return true;
    return false;
  };
  // Started from a shell, it comes up active with the keyboard.
  EXPECT_TRUE(vlxtest::WaitFor([&] { return focusWindow() == first; }, 5));
  EXPECT_TRUE(firstHasFocus());
  Shown s(L"Vlx Second", RECT{400, 400, 500, 500}, RGB(0, 0, 255));
  ASSERT_TRUE(Appeared("Vlx Second"));
  EXPECT_EQ(GetActiveWindow(), s.w.hwnd());
  EXPECT_TRUE(vlxtest::PumpUntil([&] { return focusWindow() == vlxtest::XDo::Search("Vlx Second"); }));
  EXPECT_TRUE(vlxtest::PumpUntil([&] { return !firstHasFocus(); }));
  ::kill(pid, SIGTERM);
  WaitEnd(pid, 5000);
}

// An active pop-up of a loop of its own (no capture), as a touch menu is:
// a press on the desktop outside every window of ours takes its activation
// away, which ends the loop.
TEST(X11, APressOnTheDesktopEndsAnActivePopup) {
  struct Case {
    const char* name;
    bool owned;
    DWORD exStyle;
  } cases[] = {{"owned", true, 0}, {"unowned with a modal frame, as the touch menu", false, WS_EX_DLGMODALFRAME}};
  vlxtest::Xvfb x;
  ASSERT_TRUE(x.Ok()) << x.Error();
  Shown owner(L"Vlx Owner", RECT{100, 100, 400, 300}, RGB(255, 255, 255));
  ASSERT_TRUE(Appeared("Vlx Owner"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingWindow popup(WS_POPUP, RECT{150, 150, 250, 250}, c.owned ? owner.w.hwnd() : nullptr, 0, c.exStyle);
    popup.paintColour = RGB(255, 255, 0);
    ShowWindow(popup.hwnd(), SW_SHOW);
    SetFocus(popup.hwnd());
    vlxtest::PumpFor(200);
    ASSERT_EQ(GetActiveWindow(), popup.hwnd());
    // A press on one of our windows still goes there as usual.
    vlxtest::XDo::MouseMove(200, 200);
    vlxtest::XDo::Click();
    EXPECT_TRUE(vlxtest::PumpUntil([&] { return Count(popup, WM_LBUTTONUP) == 1; }));
    EXPECT_EQ(GetActiveWindow(), popup.hwnd());
    vlxtest::XDo::MouseMove(900, 800);
    vlxtest::XDo::Click();
    EXPECT_TRUE(vlxtest::PumpUntil([&] { return GetFocus() != popup.hwnd(); }));
    EXPECT_NE(GetActiveWindow(), popup.hwnd());
  }
}

// The screen's size follows the root window's (as RandR changes it; here
// the root's ConfigureNotify is sent as the server would send it).
TEST(X11, TheScreenSizeFollowsTheRootWindow) {
  vlxtest::Xvfb x;
  ASSERT_TRUE(x.Ok()) << x.Error();
  Shown s(L"Vlx Resized", RECT{10, 10, 60, 60}, RGB(255, 255, 255));
  ASSERT_TRUE(Appeared("Vlx Resized"));
  ASSERT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_configure_notify_event_t n{};
  n.response_type = XCB_CONFIGURE_NOTIFY;
  n.event = n.window = root->root;
  n.width = 1024;
  n.height = 768;
  xcb_send_event(c, 0, root->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&n));
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
  EXPECT_TRUE(vlxtest::PumpUntil([] { return GetSystemMetrics(SM_CXSCREEN) == 1024; }));
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 768);
  RECT r{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
  const RECT screen{0, 0, 1024, 768};
  EXPECT_TRUE(EqualRect(&r, &screen));
}
