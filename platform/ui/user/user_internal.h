// Internal: windows, their table and the UI thread's queue. Everything here
// is touched on the UI thread only, but for the queue (its own lock).
#pragma once

#include <cairo.h>
#include <sys/types.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../backend/backend.h"
#include "../gdi/gdi_internal.h"
#include "vlx/ui.h"
#include "win/user.h"

namespace vlx::user {

struct WndClass {
  std::wstring name;
  ATOM atom = 0;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int wndExtra = 0;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  std::vector<BYTE> extra;
};

struct ScrollData {
  int min = 0, max = 100;
  UINT page = 0;
  int pos = 0, trackPos = 0;
};

struct Window {
  HWND handle = nullptr;
  std::shared_ptr<WndClass> cls;
  WNDPROC proc = nullptr;
  DWORD style = 0, exStyle = 0;
  LONG_PTR id = 0, userData = 0;
  HINSTANCE instance = nullptr;
  Window* parent = nullptr;  // null: top-level
  HWND owner = nullptr;
  std::vector<Window*> children;  // z-order, topmost first
  RECT rect{};                      // in the parent's client coordinates (screen for top-levels)
  RECT client{};                    // in window coordinates
  std::wstring text;
  HFONT font = nullptr;
  std::vector<BYTE> extra;
  cairo_region_t* update = nullptr;  // client coordinates; null: valid
  bool erase = false;
  bool frame = false;  // the non-client area needs WM_NCPAINT
  ScrollData vscroll, hscroll;
  ScrollData ctl;  // a scroll bar control's own bar (SB_CTL)
  bool destroying = false;
  HRGN windowRgn = nullptr;  // window coordinates, owned
  HICON icons[2] = {};        // WM_SETICON's ICON_SMALL and ICON_BIG
  // Top-levels: the back buffer all their descendants draw into.
  std::shared_ptr<vlx::gdi::Surface> buffer;
  ~Window();
};

// The system classes the class table takes in at its first use: the core's
// scroll bar control (scrollbar_control.cpp) and the controls above the core
// (vlx::controls::RegisterClasses, controls/control_kit.cpp: the one call
// the core makes upwards, by name, so the library registers nothing at load).
void RegisterScrollBarClass();

// The table: (generation << 22) | (index << 2), never below 0x10000.
HWND Insert(std::shared_ptr<Window> w);
void Remove(HWND h);
// The live window or null (ERROR_INVALID_WINDOW_HANDLE).
Window* Find(HWND h);
std::shared_ptr<Window> Hold(HWND h);
// Top-levels, topmost first.
std::vector<Window*>& TopLevels();
bool OnUiThread();
// Sets the UI thread on first use; false (ERROR_NOT_SUPPORTED) for another thread.
bool ClaimUiThread();

// The window's origin (window and client) in its top-level's buffer and on
// screen.
POINT WindowOrigin(const Window* w);  // screen
POINT ClientOrigin(const Window* w);  // screen
Window* Root(Window* w);
bool Visible(const Window* w);  // it and every ancestor shown

// Calls the window's procedure, keeping the window alive during the call.
LRESULT Call(Window* w, UINT msg, WPARAM wp, LPARAM lp, bool posted = false);

// Queue side of window destruction.
void DropTimers(HWND h);

// Painting.
void InvalidateWindow(Window* w, const cairo_region_t* clientRgn, UINT flags);
bool NeedsPaint(Window* w);
Window* FirstToPaint();
void EnsureBuffer(Window* top);
// A top-level's window region in its own units (a copy the caller destroys);
// null: none, all of it shows.
cairo_region_t* TopLevelShape(const Window* top);
// The shown top-levels composed bottom to top through their shapes in the
// box that holds them all, opaque, transparent around them; false with
// *error when nothing shows.
bool ComposeShown(cairo_surface_t** out, std::string* error);
// The pixels of the window's client area (or whole window) not hidden by
// ancestors, clipped children and clipped siblings, in buffer units.
cairo_region_t* VisibleRegion(Window* w, bool wholeWindow, bool clipChildren);
HDC MakeDc(Window* w, bool wholeWindow, cairo_region_t* extraClip);
void WakeQueue();
// Descriptors the UI thread waits on together with its queue (the desktop
// bus and its connections, a display's connection): ready(revents) runs on
// the UI thread whenever it looks at its queue and poll reports events; it
// may watch and unwatch descriptors itself.
void WatchDescriptor(int fd, short events, std::function<void(short revents)> ready);
void UnwatchDescriptor(int fd);
bool WatchingDescriptors();
// Waits up to ms for another program's answer on the screen, answering
// meanwhile what cannot wait for the UI thread: messages other threads sent
// (they wait for their result) and the watched descriptors. The screen's
// events are read and held for the queue, posted messages and input stay
// queued: nothing changes under the waiting caller. Another thread only
// waits for the screen (the caller reads it: Backend::Dispatch).
void WaitAnswering(int ms);

// The desktop bus (desktop.cpp): listening starts with the UI thread.
void StartDesktopBus();
// Posts to every top-level window of this process (expanded on the UI thread).
void PostBroadcastHere(UINT msg, WPARAM wParam, LPARAM lParam);
// The same for a broadcast that came over the bus from a process of user
// `peer`: refused (false, nothing posted) while that user has
// kMaxWaitingBroadcasts messages waiting (a broadcast taken apart for the
// top-levels counts as the messages it became), so no peer fills the queue.
constexpr size_t kMaxWaitingBroadcasts = 1024;
bool PostBroadcastFromPeer(uid_t peer, UINT msg, WPARAM wParam, LPARAM lParam);
void SendBroadcastToOthers(UINT msg, WPARAM wParam, LPARAM lParam);

// Input: what each key was (bit 0x80 down, 0x01 toggled) when a message
// was made.
using KeyState = std::array<BYTE, 256>;
void PostInput(const MSG& m, const KeyState& keys, const std::wstring& text);
// Input made and not yet taken: a display backend holds the next event back
// until then, so the window that gets it is chosen as it is taken (after
// the program's SetCapture for the press before it).
bool InputQueued();
// The one input path's entries, in screen coordinates (capture, regions, hit
// testing, disabled windows, activation, focus): what a screen reports is
// applied through them in order, and the tests' made-up input
// (vlx/ui_testing.h) goes straight in. notches: positive away from the user;
// text: what the key types (empty: the usual text of the key for the keys
// held).
void PointerInput(POINT screen);
void ButtonInput(vlx::ui::Button b, bool down, POINT screen);
void WheelInput(int notches, POINT screen);
void KeyInput(int vk, bool down, const std::wstring& text);
const KeyState& ThreadKeys();
POINT CursorPos();
// Input's part of destroying a window: capture, focus, activation go.
void ForgetWindow(HWND h);
// Activation follows what is shown: a top-level shown without
// SWP_NOACTIVATE becomes active; when the active one hides or goes, its
// owner (or the next top-level) does, and the focus goes back to what it
// had there.
void ActivateShown(Window* top);
void ActiveGoing(Window* top);
// Another program took the keyboard: nothing of ours is active.
void DeactivateAll();

// The screen (screen_state.cpp, screen_events.cpp). What a top-level is to
// a screen, and whether it is a dialog while its owner is disabled (roles.cpp).
vlx::ui::Role RoleOf(HWND top);
bool IsModal(HWND top);
// A frameless pop-up of a loop of its own (a menu): the pointer goes to it.
bool IsPopupLoop(HWND top);
// Brings the screen in line with the window tree; before the thread waits.
void SyncScreen();
// Shows damage (buffer units; null: all) of a top-level's buffer.
void PresentTop(Window* top, const cairo_region_t* damage);
// Reads what the screen has to say and takes what it reported.
void DispatchScreen();
// Takes the screen's reports, in order, as far as the hold-back rule lets.
void TakeScreenEvents();
// The screen's size and work area, as the screen last reported them.
SIZE ScreenSizeNow();
RECT WorkAreaNow();
// Reports wait that may be taken now.
bool ScreenEventsReady();
// How many moves by others the screen reported for a window were taken.
uint32_t ScreenMovesTaken(HWND h);
LRESULT DefaultInput(Window* w, UINT msg, WPARAM wp, LPARAM lp, bool* handled);
// DefWindowProc's non-client part: WM_NCPAINT, non-client presses, WM_SYSCOMMAND.
LRESULT DefaultNonClient(Window* w, UINT msg, WPARAM wp, LPARAM lp, bool* handled);
// Scroll bars: the non-client bars (SB_VERT, SB_HORZ) and a scroll bar
// control's client-area bar (SB_CTL, vertical with SBS_VERT), which asks its
// parent for colours and sends it WM_VSCROLL/WM_HSCROLL with its handle.
void PaintScrollBars(Window* w, HDC windowDc);
void PaintScrollBar(Window* w, int bar, HDC dc);
void TrackScrollBar(Window* w, int bar, POINT screen);
int SetBarInfo(Window* w, int bar, const SCROLLINFO* info, BOOL redraw);
void GetBarInfo(Window* w, int bar, SCROLLINFO* info);
// Menus.
void OpenSystemMenu(Window* w);
void DropSystemMenu(HWND hwnd);
// The caret comes off the window for its painting and goes back after.
void CaretBeforePaint(HWND hwnd);
void CaretAfterPaint(HWND hwnd);
// Cursors: WM_SETCURSOR to the window under the pointer (the arrow over
// nothing), and DefWindowProc's answer to it.
void SetCursorForPointer(HWND h, LRESULT hit, UINT mouseMsg);
LRESULT DefaultSetCursor(Window* w, WPARAM wp, LPARAM lp);
// Whether the window shows as active (its top-level is the active window).
bool ShowsActive(const Window* w);
// The small icon a caption shows (null: none); a press on it opens the
// system menu.
HICON CaptionIcon(const Window* w);
// The frame around the client area the default WM_NCCALCSIZE leaves.
RECT FrameInsets(DWORD style, DWORD exStyle);

}  // namespace vlx::user

namespace vlx::controls {
void RegisterClasses();
}  // namespace vlx::controls
