// Internal: the X11 backend over xcb. One X window per visible top-level;
// children stay the layer's own. Everything runs on the UI thread. Its files:
// x11_sync (the connection and the windows' state), x11_present, x11_input,
// x11_keys, x11_clipboard, x11_shm.
#pragma once

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../backend.h"

namespace vlx::gdi {
struct Surface;
}

namespace vlx::ui::x11 {

// One top-level's X window and what the server was last told about it.
struct Surface {
  HWND hwnd = nullptr;
  xcb_window_t xid = 0;
  // The last presented picture: a pixmap of the window's size that is also
  // its background, so the server answers exposure from it by itself while
  // the UI thread is busy; presenting draws into it and copies to the window.
  xcb_pixmap_t picture = 0;
  int pictureWidth = 0, pictureHeight = 0;
  bool pictureShown = false;          // set as the background
  cairo_surface_t* target = nullptr;  // cairo-xcb on the picture
  bool dead = false;                  // destroyed from outside: no request goes to it
  RECT rect{};                        // geometry last asked for
  uint32_t movesReported = 0;         // moves by others reported to the core...
  uint32_t movesSeen = 0;             // ...and taken by it, as this screen knows
  RECT movedTo{};                     // the last one reported
  std::vector<RECT> pending;          // asked for, not yet confirmed
  bool mapped = false;                // asked to be shown
  bool viewable = false;              // the server says it is shown
  bool reparented = false;            // a window manager framed it
  Role role = Role::Normal;
  bool modal = false;
  HWND owner = nullptr;
  std::wstring title;
  bool titled = false;
  HICON icon = nullptr;
  bool iconSet = false;
  bool shaped = false;                        // a window region applied...
  std::vector<cairo_rectangle_int_t> shape;  // ...of these rectangles
};

// Keyboard: the server's keymap through xkbcommon.
class Keyboard {
 public:
  ~Keyboard();
  bool Load(xcb_connection_t* c);
  void UpdateMask(uint32_t base, uint32_t latched, uint32_t locked, int32_t baseGroup, int32_t latchedGroup,
                  uint32_t lockedGroup);
  // The VK code of a key (by its unshifted symbol; 0: none) and its text
  // with the modifiers held now.
  int Vk(xcb_keycode_t key) const;
  std::u32string Text(xcb_keycode_t key) const;
  uint8_t EventBase() const { return eventBase_; }

 private:
  xkb_context* context_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* state_ = nullptr;
  int32_t device_ = -1;
  uint8_t eventBase_ = 0;
};

// The VK code of a key symbol (0: none).
int VkFromKeysym(xkb_keysym_t sym);

inline bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

class X11 final : public Backend {
 public:
  X11(xcb_connection_t* c, int screen);
  ~X11() override;

  std::shared_ptr<vlx::gdi::Surface> NewBuffer(HWND top, int width, int height) override;
  bool ShowsWindows() const override { return true; }
  void Present(const ScreenState& state, HWND top, const vlx::gdi::Surface& buffer,
               const cairo_region_t* damage) override;
  void Sync(const ScreenState& state) override;
  void Dispatch() override;
  int Descriptor() override;
  SIZE Screen() override;
  RECT WorkArea() override;
  void SetCursorShape(CursorShape shape) override;
  void OfferClipboardText(const std::u16string& text) override;
  bool AskSharedClipboardText() override;
  std::optional<std::u16string> SharedClipboardAnswer() override;
  void DropSharedClipboardAsk() override;

 private:
  enum Atom {
    WM_PROTOCOLS, WM_DELETE_WINDOW, MOTIF_WM_HINTS, NET_WM_NAME, UTF8_STRING, NET_WM_PID, NET_WM_ICON,
    NET_WM_WINDOW_TYPE, NET_WM_WINDOW_TYPE_NORMAL, NET_WM_WINDOW_TYPE_DIALOG, NET_WM_WINDOW_TYPE_POPUP_MENU,
    NET_WM_STATE, NET_WM_STATE_MODAL, NET_WORKAREA, CLIPBOARD, TARGETS, VLX_CLIPBOARD, INCR, kAtoms
  };

  // The connection and the windows' state (x11_sync.cpp).
  bool Lost();
  void Lose(const char* why);
  void ReadWorkArea();
  void ReportResized();
  Surface* SurfaceOf(xcb_window_t xid);
  Surface& Ensure(const TopLevelState& t);
  void SetAtomList(xcb_window_t w, Atom prop, const std::vector<xcb_atom_t>& values);
  void TakeMoves(Surface& s, const TopLevelState& t);
  void SyncOne(Surface& s, const TopLevelState& t);
  void SyncProperties(Surface& s, const TopLevelState& t);
  void SyncShape(Surface& s, const TopLevelState& t);
  void SyncIcon(Surface& s, const TopLevelState& t);
  void Restack(const ScreenState& state);
  void SyncGrab(const ScreenState& state);
  void SyncFocus(const ScreenState& state);
  void Destroy(Surface& s);

  // Presenting (x11_present.cpp).
  bool DirectPutFits() const;
  void EnsurePicture(Surface& s, int width, int height);
  void Blit(Surface& s, const vlx::gdi::Surface& buffer, const cairo_region_t* damage);
  void PutRows(xcb_drawable_t to, const vlx::gdi::Surface& buffer, const cairo_region_t* area);
  void ShowPicture(Surface& s, const cairo_region_t* area);
  // Presenting from a buffer NewBuffer made in shared memory (x11_shm.cpp);
  // false: the buffer is not one of those.
  bool ShmAvailable();
  bool ShmPut(xcb_drawable_t to, const vlx::gdi::Surface& buffer, const cairo_region_t* area);

  // Input (x11_input.cpp).
  void ReadQueued();
  void Handle(xcb_generic_event_t* e);
  // One event family each, as Handle sorts them.
  void HandlePointer(const xcb_generic_event_t* e, uint8_t type);
  void HandleButton(const xcb_button_press_event_t* b, bool down);
  void HandleKey(const xcb_key_press_event_t* k, bool down);
  void HandleExpose(const xcb_expose_event_t* x);
  void HandleStructure(const xcb_generic_event_t* e, uint8_t type);
  void HandleFocus(const xcb_focus_in_event_t* f, bool in);
  void HandleWindowManager(const xcb_generic_event_t* e, uint8_t type);
  void HandleRootConfigure(const xcb_configure_notify_event_t* e);
  void HandleConfigure(Surface& s, const xcb_configure_notify_event_t* e);
  void HandleDestroyed(Surface& s);
  bool PressOutside(const xcb_button_press_event_t* b);
  void HandleXkb(const xcb_generic_event_t* e);

  // The clipboard (x11_clipboard.cpp).
  void HandleSelectionRequest(const xcb_selection_request_event_t* e);
  void HandleSelectionNotify(const xcb_selection_notify_event_t* e);
  void HandleSelectionClear(const xcb_selection_clear_event_t* e);
  std::u16string ReadSelection(xcb_atom_t property);

  xcb_connection_t* c_;
  xcb_screen_t* screen_ = nullptr;
  xcb_visualtype_t* visual_ = nullptr;
  xcb_atom_t atoms_[kAtoms] = {};
  xcb_gcontext_t gc_ = 0;  // for presenting with PutImage
  bool directPut_ = false;
  enum class ShmState { Unknown, On, Off } shmState_ = ShmState::Unknown;
  xcb_window_t util_ = 0;  // unmapped: owns the clipboard, receives its answers
  uint8_t shapeBase_ = 0;  // 0: no shape extension
  bool lost_ = false;
  Keyboard keys_;
  std::map<HWND, std::unique_ptr<Surface>> surfaces_;
  std::vector<xcb_window_t> stacked_;  // the order last applied, topmost first
  xcb_timestamp_t lastTime_ = XCB_CURRENT_TIME;
  HWND grabbed_ = nullptr;
  bool popupGrab_ = false;  // the grab is an active pop-up's, not a capture's
  HWND focused_ = nullptr;
  HWND active_ = nullptr;  // the core's active window, as of the last state
  RECT workArea_{};
  SIZE screenSize_{};  // the root window's, followed as it changes
  CursorShape cursorShape_ = CursorShape::Arrow;
  xcb_cursor_t cursor_ = 0;
  xcb_font_t cursorFont_ = 0;
  // The clipboard this process holds (UTF-8), when it does.
  bool ownsClipboard_ = false;
  std::string clipboard_;
  // Another program's text asked for and not yet given to the core.
  bool askedClipboard_ = false;
  std::optional<std::u16string> clipboardAnswer_;
};

}  // namespace vlx::ui::x11
