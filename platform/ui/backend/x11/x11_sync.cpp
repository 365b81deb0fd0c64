// The X11 screen's connection and its windows' state: one X window per
// visible top-level, told what the core's last ScreenState says (place,
// size, stacking, properties, shape, grab, focus) and nothing the server
// already has. A move by someone else waits until the core has taken it
// before this screen asks for a place again; once the connection breaks,
// no request goes out and the program ends with a failure.
#include <unistd.h>
#include <xcb/shape.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "win/text.h"
#include "x11.h"

namespace vlx::ui {

// Returns a new backend that owns the connection, or null with the reason in why; DISPLAY is read
// only to name the display in that reason.
Backend* MakeX11(std::string* why) {
  const char* display = std::getenv("DISPLAY");
  int screen = 0;
  // With a null name xcb_connect reads DISPLAY itself and stores the default screen number in
  // screen.
  xcb_connection_t* c = xcb_connect(nullptr, &screen);
  if (!c || xcb_connection_has_error(c)) {
    // xcb_connect hands back an object in an error state rather than null when it fails, and that
    // object still has to be disconnected.
    if (c) xcb_disconnect(c);
    *why = std::string("cannot open X display \"") + (display ? display : "") +
           "\": set DISPLAY or VLX_UI_BACKEND=offscreen";
    return nullptr;
  }
  return new x11::X11(c, screen);
}

}  // namespace vlx::ui

namespace vlx::ui::x11 {

namespace {

// The constructor interns kAtomNames[i] into atoms_[i], so this order must match the indices such
// as NET_WORKAREA used with atoms_, and kAtoms must equal its length.
constexpr const char* kAtomNames[] = {
    "WM_PROTOCOLS", "WM_DELETE_WINDOW", "_MOTIF_WM_HINTS", "_NET_WM_NAME", "UTF8_STRING", "_NET_WM_PID",
    "_NET_WM_ICON", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_STATE", "_NET_WM_STATE_MODAL", "_NET_WORKAREA", "CLIPBOARD",
    "TARGETS", "VLX_CLIPBOARD", "INCR"};

// The mask each top-level X window is created with in Ensure.
constexpr uint32_t kEvents = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_BUTTON_PRESS |
                             XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
                             XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_KEY_PRESS |
                             XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_FOCUS_CHANGE;

// Returns the process's command name from /proc/self/comm without its trailing newline, or "vlx"
// when the file cannot be read or is empty; Ensure puts it in WM_CLASS.
std::string ProgramName() {
  char buf[256] = {};
  FILE* f = std::fopen("/proc/self/comm", "r");
  if (f) {
    // On a failed read the buffer is emptied again, so nothing partial is taken as the name.
    if (!std::fgets(buf, sizeof buf, f)) buf[0] = 0;
    std::fclose(f);
  }
  std::string s(buf);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s.empty() ? "vlx" : s;
}

}  // namespace

// Reads everything the windows need later (screen, root visual, atoms, SHAPE) and sets up the
// helper window, root events, work area, keys and cursor, then flushes it all out.
X11::X11(xcb_connection_t* c, int screenNum) : c_(c) {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
  // Steps to the requested screen, stopping early if the server lists fewer screens.
  for (int i = 0; i < screenNum && it.rem; ++i) xcb_screen_next(&it);
  screen_ = it.data;
  // The outer loop ends once visual_ is set; the break only leaves the inner loop over one depth's
  // visuals.
  for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen_); d.rem && !visual_; xcb_depth_next(&d))
    for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
      if (v.data->visual_id == screen_->root_visual) {
        visual_ = v.data;
        break;
      }
  // Every intern request goes out before any reply is awaited, so all atoms cost one round trip;
  // an atom whose reply fails keeps its previous value in atoms_.
  xcb_intern_atom_cookie_t cookies[kAtoms];
  for (int i = 0; i < kAtoms; ++i)
    cookies[i] = xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(kAtomNames[i])), kAtomNames[i]);
  for (int i = 0; i < kAtoms; ++i) {
    if (xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c_, cookies[i], nullptr)) {
      atoms_[i] = r->atom;
      std::free(r);
    }
  }
  directPut_ = DirectPutFits();
  // shapeBase_ stays zero without the SHAPE extension, and SyncShape tests it to skip shaping.
  if (const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c_, &xcb_shape_id); shape && shape->present)
    shapeBase_ = shape->first_event;
  // A 1x1 input-only window off the screen that listens only for property changes; it is never
  // mapped here.
  util_ = xcb_generate_id(c_);
  const uint32_t utilMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, util_, screen_->root, -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &utilMask);
  // The root is asked for property and structure events so changes to its properties, such as the
  // work area, and to its size are reported on this connection.
  const uint32_t rootMask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  screenSize_ = SIZE{screen_->width_in_pixels, screen_->height_in_pixels};
  xcb_change_window_attributes(c_, screen_->root, XCB_CW_EVENT_MASK, &rootMask);
  ReadWorkArea();
  keys_.Load(c_);
  cursorFont_ = xcb_generate_id(c_);
  // Opens the server's standard cursor font; 6 is the length of the name "cursor".
  xcb_open_font(c_, cursorFont_, 6, "cursor");
  SetCursorShape(CursorShape::Arrow);
  // The window, root mask and font requests reach the server now rather than with the first Sync.
  xcb_flush(c_);
}

// Each surface frees its buffer, and while the connection lives also its pixmap and X window,
// before the connection closes.
X11::~X11() {
  for (auto& [h, s] : surfaces_) Destroy(*s);
  xcb_disconnect(c_);
}

// ---- The connection ---------------------------------------------------------------------------

int X11::Descriptor() { return lost_ ? -1 : xcb_get_file_descriptor(c_); }

// Polls the connection's error state, so a broken socket is noticed on the next call even when no
// request reported it.
bool X11::Lost() {
  if (!lost_ && xcb_connection_has_error(c_)) Lose("the connection broke");
  return lost_;
}

// Runs once: later calls return at once, so the message and the Lost event are produced a single
// time.
void X11::Lose(const char* why) {
  if (lost_) return;
  lost_ = true;
  std::fprintf(stderr, "%s: lost the X display (%s); the program ends\n", program_invocation_short_name, why);
  ScreenEvent e;
  e.kind = ScreenEvent::Kind::Lost;
  Report(e);
  // However the program's own loops end, it ends with a failure.
  NeverEndWithSuccess();
}

SIZE X11::Screen() { return screenSize_; }

// Tells the core the current screen size together with the work area.
void X11::ReportResized() {
  ScreenEvent r;
  r.kind = ScreenEvent::Kind::Resized;
  r.size = screenSize_;
  r.rect = workArea_;
  Report(r);
}

RECT X11::WorkArea() { return workArea_; }

// Starts from the whole screen and keeps it when the property is missing, not 32-bit, shorter than
// four values, or has a zero width or height; this is a blocking round trip.
void X11::ReadWorkArea() {
  workArea_ = RECT{0, 0, screenSize_.cx, screenSize_.cy};
  // A long length of 4 asks for four 32-bit values: x, y, width and height of the first desktop's
  // area.
  xcb_get_property_reply_t* r = xcb_get_property_reply(
      c_, xcb_get_property(c_, 0, screen_->root, atoms_[NET_WORKAREA], XCB_ATOM_CARDINAL, 0, 4), nullptr);
  if (!r) return;
  // The value length is in bytes, so 16 means all four values came back.
  if (r->format == 32 && xcb_get_property_value_length(r) >= 16) {
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r));
    // Width and height become right and bottom: x 0, y 24, width 1920, height 1056 gives {0, 24,
    // 1920, 1080}.
    if (v[2] > 0 && v[3] > 0)
      workArea_ = RECT{static_cast<LONG>(v[0]), static_cast<LONG>(v[1]), static_cast<LONG>(v[0] + v[2]),
                       static_cast<LONG>(v[1] + v[3])};
  }
  std::free(r);
}

// ---- Windows ------------------------------------------------------------------------------------

Surface* X11::SurfaceOf(xcb_window_t xid) {
  // surfaces_ is keyed by HWND, so finding a surface by X id is a linear scan.
  for (auto& [h, s] : surfaces_)
    if (s->xid == xid) return s.get();
  return nullptr;
}

// Returns the existing surface for the handle, or creates its X window from the state's rectangle
// and role with the fixed properties set once.
Surface& X11::Ensure(const TopLevelState& t) {
  auto it = surfaces_.find(t.hwnd);
  if (it != surfaces_.end()) return *it->second;
  auto s = std::make_unique<Surface>();
  s->hwnd = t.hwnd;
  s->xid = xcb_generate_id(c_);
  s->role = t.role;
  s->rect = t.rect;
  // Equal counters mean no outside move is waiting, so SyncOne may send the place at once.
  s->movesSeen = s->movesReported = t.movesTaken;
  // X refuses zero sizes, so an empty rectangle still gets a 1x1 window.
  const int width = std::max<LONG>(1, s->rect.right - s->rect.left), height = std::max<LONG>(1, s->rect.bottom - s->rect.top);
  // No background: the buffer is presented on exposure.
  const uint32_t values[] = {XCB_BACK_PIXMAP_NONE, s->role == Role::Popup ? 1u : 0u, kEvents, cursor_};
  // The value list follows the mask bits in ascending order, as X requires; a popup is
  // override-redirect so no window manager places or decorates it.
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, s->xid, screen_->root, static_cast<int16_t>(s->rect.left),
                    static_cast<int16_t>(s->rect.top), static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                    XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK | XCB_CW_CURSOR, values);
  // The layer draws its own frames: no decoration from a window manager.
  const uint32_t motif[5] = {2, 0, 0, 0, 0};
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, s->xid, atoms_[MOTIF_WM_HINTS], atoms_[MOTIF_WM_HINTS], 32, 5, motif);
  // With WM_DELETE_WINDOW listed, a window manager asks by message to close a window instead of
  // killing the client.
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, s->xid, atoms_[WM_PROTOCOLS], XCB_ATOM_ATOM, 32, 1,
                      &atoms_[WM_DELETE_WINDOW]);
  const std::string name = ProgramName();
  // WM_CLASS holds two NUL-terminated strings, instance then class; the explicit '\0's count in
  // size(), so a name "edit" gives 10 bytes.
  std::string cls = name + '\0' + "Vlx" + '\0';
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, s->xid, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(cls.size()), cls.data());
  const uint32_t pid = static_cast<uint32_t>(::getpid());
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, s->xid, atoms_[NET_WM_PID], XCB_ATOM_CARDINAL, 32, 1, &pid);
  // WM_HINTS: input taken; WM_NORMAL_HINTS: the program chose the place.
  const uint32_t hints[9] = {1, 1, 0, 0, 0, 0, 0, 0, 0};
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, s->xid, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
  // All 18 size-hint words start at zero so only the flags set below count.
  uint32_t normal[18] = {};
  normal[0] = 1 | 4;  // USPosition | PPosition
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, s->xid, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                      normal);
  EnsurePicture(*s, width, height);
  // The reference is taken before the move; moving the unique_ptr into the map does not move the
  // Surface, so it stays valid.
  Surface& ref = *s;
  surfaces_[t.hwnd] = std::move(s);
  return ref;
}

void X11::SetAtomList(xcb_window_t w, Atom prop, const std::vector<xcb_atom_t>& values) {
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atoms_[prop], XCB_ATOM_ATOM, 32,
                      static_cast<uint32_t>(values.size()), values.data());
}

// The title goes out only when it changed or was never sent, as UTF-8 in both WM_NAME and
// _NET_WM_NAME.
void X11::SyncProperties(Surface& s, const TopLevelState& t) {
  if (!s.titled || s.title != t.title) {
    s.title = t.title;
    s.titled = true;
    const std::string utf8 = vlx::text::ToUtf8(s.title);
    for (xcb_atom_t a : {static_cast<xcb_atom_t>(XCB_ATOM_WM_NAME), atoms_[NET_WM_NAME]})
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, s.xid, a, atoms_[UTF8_STRING], 8,
                          static_cast<uint32_t>(utf8.size()), utf8.data());
  }
  const Role role = t.role;
  const bool modal = t.modal;
  // Ensure already copied the role, so on a new window only the unset icon lets this block run and
  // write the window type and state the first time.
  if (role != s.role || t.owner != s.owner || modal != s.modal || !s.iconSet) {
    if (role != s.role) {
      const uint32_t redirect = role == Role::Popup ? 1 : 0;
      xcb_change_window_attributes(c_, s.xid, XCB_CW_OVERRIDE_REDIRECT, &redirect);
    }
    s.role = role;
    s.owner = t.owner;
    s.modal = modal;
    xcb_window_t owner = 0;
    // The owner counts only if it already has an X window; otherwise WM_TRANSIENT_FOR is removed,
    // and so is it for normal windows.
    if (auto it = surfaces_.find(t.owner); t.owner && it != surfaces_.end()) owner = it->second->xid;
    if (owner && role != Role::Normal)
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, s.xid, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &owner);
    else
      xcb_delete_property(c_, s.xid, XCB_ATOM_WM_TRANSIENT_FOR);
    SetAtomList(s.xid, NET_WM_WINDOW_TYPE,
                {atoms_[role == Role::Dialog  ? NET_WM_WINDOW_TYPE_DIALOG
                        : role == Role::Popup ? NET_WM_WINDOW_TYPE_POPUP_MENU
                                              : NET_WM_WINDOW_TYPE_NORMAL]});
    if (modal)
      SetAtomList(s.xid, NET_WM_STATE, {atoms_[NET_WM_STATE_MODAL]});
    else
      xcb_delete_property(c_, s.xid, atoms_[NET_WM_STATE]);
    // On an unmapped window the property alone is enough; a shown one also needs the EWMH request,
    // where 1 adds and 0 removes the modal state.
    if (s.viewable) {
      // A window manager hears of a change of state of a shown window by a message.
      xcb_client_message_event_t m{};
      m.response_type = XCB_CLIENT_MESSAGE;
      m.format = 32;
      m.window = s.xid;
      m.type = atoms_[NET_WM_STATE];
      m.data.data32[0] = modal ? 1 : 0;
      m.data.data32[1] = atoms_[NET_WM_STATE_MODAL];
      xcb_send_event(c_, 0, screen_->root,
                     XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                     reinterpret_cast<const char*>(&m));
    }
  }
  SyncIcon(s, t);
}

void X11::SyncIcon(Surface& s, const TopLevelState& t) {
  // The icon is compared by handle, not by pixels; no handle or no pixels removes the property.
  if (s.iconSet && t.icon == s.icon) return;
  s.icon = t.icon;
  s.iconSet = true;
  if (!t.icon || !t.iconPixels) {
    xcb_delete_property(c_, s.xid, atoms_[NET_WM_ICON]);
    return;
  }
  // Width, height, then non-premultiplied ARGB rows.
  std::vector<uint32_t> data{kIconSize, kIconSize};
  data.insert(data.end(), t.iconPixels->argb.begin(), t.iconPixels->argb.end());
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, s.xid, atoms_[NET_WM_ICON], XCB_ATOM_CARDINAL, 32,
                      static_cast<uint32_t>(data.size()), data.data());
}

// Sets the bounding and input shapes together, and only when the shaped flag or any rectangle
// differs from what was last sent.
void X11::SyncShape(Surface& s, const TopLevelState& t) {
  if (!shapeBase_) return;
  auto same = [](const cairo_rectangle_int_t& a, const cairo_rectangle_int_t& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
  };
  if (t.shaped == s.shaped &&
      std::equal(t.shape.begin(), t.shape.end(), s.shape.begin(), s.shape.end(), same))
    return;
  s.shaped = t.shaped;
  s.shape = t.shape;
  for (xcb_shape_kind_t kind : {XCB_SHAPE_SK_BOUNDING, XCB_SHAPE_SK_INPUT}) {
    if (!s.shaped) {
      // A None mask gives the window back its plain rectangular shape.
      xcb_shape_mask(c_, XCB_SHAPE_SO_SET, kind, s.xid, 0, 0, XCB_NONE);
      continue;
    }
    std::vector<xcb_rectangle_t> rects;
    for (const cairo_rectangle_int_t& r : s.shape) {
      rects.push_back(xcb_rectangle_t{static_cast<int16_t>(r.x), static_cast<int16_t>(r.y),
                                      static_cast<uint16_t>(r.width), static_cast<uint16_t>(r.height)});
    }
    // YX_BANDED tells the server the rectangles are sorted in bands, so the shape list must
    // already be in that order.
    xcb_shape_rectangles(c_, XCB_SHAPE_SO_SET, kind, XCB_CLIP_ORDERING_YX_BANDED, s.xid, 0, 0,
                         static_cast<uint32_t>(rects.size()), rects.data());
  }
}

// Adopts movedTo only once the core has taken every move reported: seen 2, reported 3, taken 3
// adopts it and sets seen to 3, while taken 3 with reported 4 waits.
void X11::TakeMoves(Surface& s, const TopLevelState& t) {
  if (s.movesSeen >= t.movesTaken || s.movesReported > t.movesTaken) return;
  // The core has taken the moves reported: the place they gave is what the
  // server has.
  s.movesSeen = t.movesTaken;
  s.rect = s.movedTo;
  EnsurePicture(s, std::max<LONG>(1, s.rect.right - s.rect.left), std::max<LONG>(1, s.rect.bottom - s.rect.top));
}

// TakeMoves goes first so s.rect matches the server before it is compared with the core's
// rectangle; dead windows are left alone.
void X11::SyncOne(Surface& s, const TopLevelState& t) {
  if (s.dead) return;
  TakeMoves(s, t);
  SyncProperties(s, t);
  SyncShape(s, t);
  const RECT r = t.rect;
  // While a move by someone else waits in the core, the server's place holds.
  if (s.movesReported == s.movesSeen && !SameRect(r, s.rect)) {
    s.rect = r;
    // Each requested place is queued in pending after s.rect takes it.
    s.pending.push_back(r);
    const int width = std::max<LONG>(1, r.right - r.left), height = std::max<LONG>(1, r.bottom - r.top);
    // Negative positions cast to uint32 keep their bits, which the server reads as signed values.
    const uint32_t v[] = {static_cast<uint32_t>(r.left), static_cast<uint32_t>(r.top), static_cast<uint32_t>(width),
                          static_cast<uint32_t>(height)};
    xcb_configure_window(c_, s.xid,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         v);
    EnsurePicture(s, width, height);
  }
  const bool visible = t.visible;
  // Map and unmap go out only when the visible flag changes, so a repeated state sends nothing.
  if (visible != s.mapped) {
    s.mapped = visible;
    if (visible) xcb_map_window(c_, s.xid);
    else xcb_unmap_window(c_, s.xid);
  }
}

// The cairo buffer is always freed; server resources are freed only while the connection lives,
// and a dead window is not destroyed again.
void X11::Destroy(Surface& s) {
  if (s.target) cairo_surface_destroy(s.target);
  s.target = nullptr;
  if (lost_) return;
  if (s.picture) xcb_free_pixmap(c_, s.picture);
  s.picture = 0;
  if (!s.dead) xcb_destroy_window(c_, s.xid);
}

// state.tops is topmost first: for A, B, C, A is raised, B placed below A, then C below B; only
// mapped windows count, and an unchanged order sends nothing.
void X11::Restack(const ScreenState& state) {
  std::vector<xcb_window_t> order;
  for (const TopLevelState& t : state.tops)
    if (auto it = surfaces_.find(t.hwnd); it != surfaces_.end() && it->second->mapped) order.push_back(it->second->xid);
  if (order == stacked_) return;
  stacked_ = order;
  if (order.empty()) return;
  const uint32_t top = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(c_, order[0], XCB_CONFIG_WINDOW_STACK_MODE, &top);
  for (size_t i = 1; i < order.size(); ++i) {
    const uint32_t v[] = {order[i - 1], XCB_STACK_MODE_BELOW};
    xcb_configure_window(c_, order[i], XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, v);
  }
}

void X11::SyncGrab(const ScreenState& state) {
  // SetCapture with no button held takes the pointer, so presses outside the
  // program's windows come here too; a held button's own grab covers the rest.
  // An active pop-up (a menu of its own loop) takes it too, with the
  // program's own windows getting their events as usual.
  const bool held = state.buttonHeld;
  HWND top = state.captureTop;
  const bool popup = !top && state.active && state.activePopup;
  if (popup) top = state.active;
  // An existing grab is dropped when its window or its pop-up mode no longer matches.
  if (grabbed_ && (grabbed_ != top || popup != popupGrab_)) {
    xcb_ungrab_pointer(c_, XCB_CURRENT_TIME);
    grabbed_ = nullptr;
  }
  // While a button is held no new grab is taken, and the server's own grab for that press covers
  // it.
  if (!top || grabbed_ || held) return;
  auto it = surfaces_.find(top);
  if (it == surfaces_.end() || !it->second->viewable) return;
  const uint16_t mask = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION;
  xcb_grab_pointer_reply_t* r =
      xcb_grab_pointer_reply(c_,
                             xcb_grab_pointer(c_, popup ? 1 : 0, it->second->xid, mask, XCB_GRAB_MODE_ASYNC,
                                              XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                             nullptr);
  // A failed grab, such as one held by another client, leaves grabbed_ empty so the next Sync
  // tries again.
  if (r && r->status == XCB_GRAB_STATUS_SUCCESS) {
    grabbed_ = top;
    popupGrab_ = popup;
  }
  std::free(r);
}

void X11::SyncFocus(const ScreenState& state) {
  // No window manager needed: the layer gives its active window the input focus.
  HWND active = state.active;
  // focused_ changes only when focus is actually sent, so an active window not yet viewable is
  // retried on a later Sync.
  if (!active || active == focused_) return;
  auto it = surfaces_.find(active);
  if (it == surfaces_.end() || !it->second->viewable) return;
  xcb_set_input_focus(c_, XCB_INPUT_FOCUS_PARENT, it->second->xid, XCB_CURRENT_TIME);
  focused_ = active;
}

void X11::Sync(const ScreenState& state) {
  if (Lost()) return;
  active_ = state.active;
  // Windows that are gone (or no longer top-levels) go first.
  for (auto it = surfaces_.begin(); it != surfaces_.end();) {
    // Clearing grabbed_ and focused_ for a removed handle keeps them from pointing at a window
    // that no longer exists.
    if (!state.Find(it->first)) {
      Destroy(*it->second);
      if (grabbed_ == it->first) grabbed_ = nullptr;
      if (focused_ == it->first) focused_ = nullptr;
      it = surfaces_.erase(it);
    } else {
      ++it;
    }
  }
  for (const TopLevelState& t : state.tops) {
    // A window never shown needs no X window yet.
    if (!t.visible && !surfaces_.count(t.hwnd)) continue;
    // Ensure runs first so a newly visible window has its X window before SyncOne maps and places
    // it.
    SyncOne(Ensure(t), t);
  }
  // Stacking, grab and focus come after every window has been placed and mapped, since they check
  // mapped and viewable.
  Restack(state);
  SyncGrab(state);
  SyncFocus(state);
  xcb_flush(c_);
  ReadQueued();
}

}  // namespace vlx::ui::x11
