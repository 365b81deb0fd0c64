// The X11 backend: top-levels as X windows, their back buffers presented
// through cairo-xcb, input from the server into the layer's input path.
#include <cairo-xcb.h>
#include <unistd.h>
#include <xcb/shape.h>
// xkb.h names a member "explicit".
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../../gdi/surface.h"
#include "win/text.h"
#include "x11.h"

namespace vlx::ui {

Backend* MakeX11(std::string* why) {
  const char* display = std::getenv("DISPLAY");
  int screen = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen);
  if (!c || xcb_connection_has_error(c)) {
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

constexpr const char* kAtomNames[] = {
    "WM_PROTOCOLS", "WM_DELETE_WINDOW", "_MOTIF_WM_HINTS", "_NET_WM_NAME", "UTF8_STRING", "_NET_WM_PID",
    "_NET_WM_ICON", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_STATE", "_NET_WM_STATE_MODAL", "_NET_WORKAREA", "CLIPBOARD",
    "TARGETS", "VLX_CLIPBOARD", "INCR"};

constexpr uint32_t kEvents = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_BUTTON_PRESS |
                             XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
                             XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_KEY_PRESS |
                             XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_FOCUS_CHANGE;

std::string ProgramName() {
  char buf[256] = {};
  FILE* f = std::fopen("/proc/self/comm", "r");
  if (f) {
    if (!std::fgets(buf, sizeof buf, f)) buf[0] = 0;
    std::fclose(f);
  }
  std::string s(buf);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s.empty() ? "vlx" : s;
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Glyphs of the core cursor font.
uint16_t Glyph(CursorShape s) {
  switch (s) {
    case CursorShape::Wait:
    case CursorShape::AppStarting: return 150;  // watch
    case CursorShape::IBeam: return 152;     // xterm
    case CursorShape::Hand: return 60;       // hand2
    case CursorShape::SizeAll: return 52;    // fleur
    case CursorShape::SizeNS: return 116;    // sb_v_double_arrow
    case CursorShape::SizeWE: return 108;    // sb_h_double_arrow
    case CursorShape::SizeNWSE: return 14;   // bottom_right_corner
    case CursorShape::SizeNESW: return 12;   // bottom_left_corner
    case CursorShape::Cross: return 34;      // crosshair
    case CursorShape::No: return 0;          // X_cursor
    case CursorShape::UpArrow: return 114;   // sb_up_arrow
    // A hidden cursor keeps the arrow on a display.
    case CursorShape::None:
    case CursorShape::Arrow: break;
  }
  return 68;  // left_ptr
}

}  // namespace

X11::X11(xcb_connection_t* c, int screenNum) : c_(c) {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
  for (int i = 0; i < screenNum && it.rem; ++i) xcb_screen_next(&it);
  screen_ = it.data;
  for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen_); d.rem && !visual_; xcb_depth_next(&d))
    for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
      if (v.data->visual_id == screen_->root_visual) {
        visual_ = v.data;
        break;
      }
  xcb_intern_atom_cookie_t cookies[kAtoms];
  for (int i = 0; i < kAtoms; ++i)
    cookies[i] = xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(kAtomNames[i])), kAtomNames[i]);
  for (int i = 0; i < kAtoms; ++i) {
    if (xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c_, cookies[i], nullptr)) {
      atoms_[i] = r->atom;
      std::free(r);
    }
  }
  // The buffer's rows go to the server as they are when its pixels are the
  // same 32-bit words; any other format goes through cairo's conversion.
  const xcb_setup_t* setup = xcb_get_setup(c_);
  for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
    if (f.data->depth == screen_->root_depth && f.data->bits_per_pixel == 32)
      directPut_ = screen_->root_depth == 24 && setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST && visual_ &&
                   visual_->red_mask == 0xFF0000 && visual_->green_mask == 0xFF00 && visual_->blue_mask == 0xFF &&
                   __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
  if (const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c_, &xcb_shape_id); shape && shape->present)
    shapeBase_ = shape->first_event;
  util_ = xcb_generate_id(c_);
  const uint32_t utilMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, util_, screen_->root, -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &utilMask);
  const uint32_t rootMask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  screenSize_ = SIZE{screen_->width_in_pixels, screen_->height_in_pixels};
  xcb_change_window_attributes(c_, screen_->root, XCB_CW_EVENT_MASK, &rootMask);
  ReadWorkArea();
  keys_.Load(c_);
  cursorFont_ = xcb_generate_id(c_);
  xcb_open_font(c_, cursorFont_, 6, "cursor");
  SetCursorShape(CursorShape::Arrow);
  xcb_flush(c_);
}

X11::~X11() {
  for (auto& [h, s] : surfaces_) Destroy(*s);
  xcb_disconnect(c_);
}

// ---- The connection ---------------------------------------------------------------------------

int X11::Descriptor() { return lost_ ? -1 : xcb_get_file_descriptor(c_); }

bool X11::Lost() {
  if (!lost_ && xcb_connection_has_error(c_)) Lose("the connection broke");
  return lost_;
}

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

void X11::Dispatch() {
  if (lost_) return;
  // Everything read is reported at once, in order; the core holds input
  // back until the input before it is taken. A window destroyed from outside
  // is known to be gone before the events ahead of its DestroyNotify: the
  // server takes the keyboard from it first, and what repaints on losing the
  // focus would paint there.
  std::vector<xcb_generic_event_t*> read;
  while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) read.push_back(e);
  for (xcb_generic_event_t* e : read) {
    if ((e->response_type & 0x7F) != XCB_DESTROY_NOTIFY) continue;
    Surface* s = SurfaceOf(reinterpret_cast<const xcb_destroy_notify_event_t*>(e)->window);
    if (s && !s->dead) HandleDestroyed(*s);
  }
  for (xcb_generic_event_t* e : read) {
    Handle(e);
    std::free(e);
  }
  Lost();
}

void X11::ReadQueued() {
  // Replies read may have brought events along, which a poll of the
  // descriptor no longer sees.
  while (xcb_generic_event_t* e = xcb_poll_for_queued_event(c_)) {
    Handle(e);
    std::free(e);
  }
}

SIZE X11::Screen() { return screenSize_; }

void X11::HandleRootConfigure(const xcb_configure_notify_event_t* e) {
  // The screen changed size (RandR): its work area is read again with it.
  if (e->width == screenSize_.cx && e->height == screenSize_.cy) return;
  screenSize_ = SIZE{e->width, e->height};
  ReadWorkArea();
  ReportResized();
}

void X11::ReportResized() {
  ScreenEvent r;
  r.kind = ScreenEvent::Kind::Resized;
  r.size = screenSize_;
  r.rect = workArea_;
  Report(r);
}

RECT X11::WorkArea() { return workArea_; }

void X11::ReadWorkArea() {
  workArea_ = RECT{0, 0, screenSize_.cx, screenSize_.cy};
  xcb_get_property_reply_t* r = xcb_get_property_reply(
      c_, xcb_get_property(c_, 0, screen_->root, atoms_[NET_WORKAREA], XCB_ATOM_CARDINAL, 0, 4), nullptr);
  if (!r) return;
  if (r->format == 32 && xcb_get_property_value_length(r) >= 16) {
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r));
    if (v[2] > 0 && v[3] > 0)
      workArea_ = RECT{static_cast<LONG>(v[0]), static_cast<LONG>(v[1]), static_cast<LONG>(v[0] + v[2]),
                       static_cast<LONG>(v[1] + v[3])};
  }
  std::free(r);
}

// ---- Windows ------------------------------------------------------------------------------------

Surface* X11::SurfaceOf(xcb_window_t xid) {
  for (auto& [h, s] : surfaces_)
    if (s->xid == xid) return s.get();
  return nullptr;
}

Surface& X11::Ensure(const TopLevelState& t) {
  auto it = surfaces_.find(t.hwnd);
  if (it != surfaces_.end()) return *it->second;
  auto s = std::make_unique<Surface>();
  s->hwnd = t.hwnd;
  s->xid = xcb_generate_id(c_);
  s->role = t.role;
  s->rect = t.rect;
  s->movesSeen = s->movesReported = t.movesTaken;
  const int width = std::max<LONG>(1, s->rect.right - s->rect.left), height = std::max<LONG>(1, s->rect.bottom - s->rect.top);
  // No background: the buffer is presented on exposure.
  const uint32_t values[] = {XCB_BACK_PIXMAP_NONE, s->role == Role::Popup ? 1u : 0u, kEvents, cursor_};
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, s->xid, screen_->root, static_cast<int16_t>(s->rect.left),
                    static_cast<int16_t>(s->rect.top), static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                    XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK | XCB_CW_CURSOR, values);
  // The layer draws its own frames: no decoration from a window manager.
  const uint32_t motif[5] = {2, 0, 0, 0, 0};
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, s->xid, atoms_[MOTIF_WM_HINTS], atoms_[MOTIF_WM_HINTS], 32, 5, motif);
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, s->xid, atoms_[WM_PROTOCOLS], XCB_ATOM_ATOM, 32, 1,
                      &atoms_[WM_DELETE_WINDOW]);
  const std::string name = ProgramName();
  std::string cls = name + '\0' + "Vlx" + '\0';
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, s->xid, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(cls.size()), cls.data());
  const uint32_t pid = static_cast<uint32_t>(::getpid());
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, s->xid, atoms_[NET_WM_PID], XCB_ATOM_CARDINAL, 32, 1, &pid);
  // WM_HINTS: input taken; WM_NORMAL_HINTS: the program chose the place.
  const uint32_t hints[9] = {1, 1, 0, 0, 0, 0, 0, 0, 0};
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, s->xid, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
  uint32_t normal[18] = {};
  normal[0] = 1 | 4;  // USPosition | PPosition
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, s->xid, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                      normal);
  EnsurePicture(*s, width, height);
  Surface& ref = *s;
  surfaces_[t.hwnd] = std::move(s);
  return ref;
}

void X11::SetAtomList(xcb_window_t w, Atom prop, const std::vector<xcb_atom_t>& values) {
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atoms_[prop], XCB_ATOM_ATOM, 32,
                      static_cast<uint32_t>(values.size()), values.data());
}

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
  if (role != s.role || t.owner != s.owner || modal != s.modal || !s.iconSet) {
    if (role != s.role) {
      const uint32_t redirect = role == Role::Popup ? 1 : 0;
      xcb_change_window_attributes(c_, s.xid, XCB_CW_OVERRIDE_REDIRECT, &redirect);
    }
    s.role = role;
    s.owner = t.owner;
    s.modal = modal;
    xcb_window_t owner = 0;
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
      xcb_shape_mask(c_, XCB_SHAPE_SO_SET, kind, s.xid, 0, 0, XCB_NONE);
      continue;
    }
    std::vector<xcb_rectangle_t> rects;
    for (const cairo_rectangle_int_t& r : s.shape) {
      rects.push_back(xcb_rectangle_t{static_cast<int16_t>(r.x), static_cast<int16_t>(r.y),
                                      static_cast<uint16_t>(r.width), static_cast<uint16_t>(r.height)});
    }
    xcb_shape_rectangles(c_, XCB_SHAPE_SO_SET, kind, XCB_CLIP_ORDERING_YX_BANDED, s.xid, 0, 0,
                         static_cast<uint32_t>(rects.size()), rects.data());
  }
}

void X11::TakeMoves(Surface& s, const TopLevelState& t) {
  if (s.movesSeen >= t.movesTaken || s.movesReported > t.movesTaken) return;
  // The core has taken the moves reported: the place they gave is what the
  // server has.
  s.movesSeen = t.movesTaken;
  s.rect = s.movedTo;
  EnsurePicture(s, std::max<LONG>(1, s.rect.right - s.rect.left), std::max<LONG>(1, s.rect.bottom - s.rect.top));
}

void X11::SyncOne(Surface& s, const TopLevelState& t) {
  if (s.dead) return;
  TakeMoves(s, t);
  SyncProperties(s, t);
  SyncShape(s, t);
  const RECT r = t.rect;
  // While a move by someone else waits in the core, the server's place holds.
  if (s.movesReported == s.movesSeen && !SameRect(r, s.rect)) {
    s.rect = r;
    s.pending.push_back(r);
    const int width = std::max<LONG>(1, r.right - r.left), height = std::max<LONG>(1, r.bottom - r.top);
    const uint32_t v[] = {static_cast<uint32_t>(r.left), static_cast<uint32_t>(r.top), static_cast<uint32_t>(width),
                          static_cast<uint32_t>(height)};
    xcb_configure_window(c_, s.xid,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         v);
    EnsurePicture(s, width, height);
  }
  const bool visible = t.visible;
  if (visible != s.mapped) {
    s.mapped = visible;
    if (visible) xcb_map_window(c_, s.xid);
    else xcb_unmap_window(c_, s.xid);
  }
}

void X11::Destroy(Surface& s) {
  if (s.target) cairo_surface_destroy(s.target);
  s.target = nullptr;
  if (lost_) return;
  if (s.picture) xcb_free_pixmap(c_, s.picture);
  s.picture = 0;
  if (!s.dead) xcb_destroy_window(c_, s.xid);
}

void X11::EnsurePicture(Surface& s, int width, int height) {
  if (s.dead || (s.picture && s.pictureWidth == width && s.pictureHeight == height)) return;
  if (!gc_) {
    gc_ = xcb_generate_id(c_);
    const uint32_t noExposures = 0;
    xcb_create_gc(c_, gc_, s.xid, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
  }
  const xcb_pixmap_t now = xcb_generate_id(c_);
  xcb_create_pixmap(c_, screen_->root_depth, now, s.xid, static_cast<uint16_t>(width), static_cast<uint16_t>(height));
  if (s.picture) {
    // What was shown stays until the new size is presented.
    xcb_copy_area(c_, s.picture, now, gc_, 0, 0, 0, 0, static_cast<uint16_t>(std::min(width, s.pictureWidth)),
                  static_cast<uint16_t>(std::min(height, s.pictureHeight)));
    xcb_free_pixmap(c_, s.picture);
  }
  s.picture = now;
  s.pictureWidth = width;
  s.pictureHeight = height;
  if (s.pictureShown) xcb_change_window_attributes(c_, s.xid, XCB_CW_BACK_PIXMAP, &s.picture);
  if (s.target) cairo_surface_destroy(s.target);
  s.target = cairo_xcb_surface_create(c_, s.picture, visual_, width, height);
}

void X11::HandleDestroyed(Surface& s) {
  // Destroyed by someone else (a window manager's or xdotool's close): the
  // window is told once, and nothing more goes to the X window.
  s.dead = true;
  s.mapped = s.viewable = false;
  if (s.target) cairo_surface_destroy(s.target);
  s.target = nullptr;
  if (s.picture) xcb_free_pixmap(c_, s.picture);
  s.picture = 0;
  if (grabbed_ == s.hwnd) grabbed_ = nullptr;
  if (focused_ == s.hwnd) focused_ = nullptr;
  stacked_.clear();
  ScreenEvent e;
  e.kind = ScreenEvent::Kind::Gone;
  e.window = s.hwnd;
  Report(e);
}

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

bool X11::PressOutside(const xcb_button_press_event_t* b) {
  // With the pop-up's grab, a press outside every window of ours is
  // reported to the pop-up at a point outside it.
  if (!grabbed_ || !popupGrab_) return false;
  auto it = surfaces_.find(grabbed_);
  if (it == surfaces_.end() || it->second->xid != b->event) return false;
  return b->event_x < 0 || b->event_y < 0 || b->event_x >= it->second->rect.right - it->second->rect.left ||
         b->event_y >= it->second->rect.bottom - it->second->rect.top;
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
  if (grabbed_ && (grabbed_ != top || popup != popupGrab_)) {
    xcb_ungrab_pointer(c_, XCB_CURRENT_TIME);
    grabbed_ = nullptr;
  }
  if (!top || grabbed_ || held) return;
  auto it = surfaces_.find(top);
  if (it == surfaces_.end() || !it->second->viewable) return;
  const uint16_t mask = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION;
  xcb_grab_pointer_reply_t* r =
      xcb_grab_pointer_reply(c_,
                             xcb_grab_pointer(c_, popup ? 1 : 0, it->second->xid, mask, XCB_GRAB_MODE_ASYNC,
                                              XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                             nullptr);
  if (r && r->status == XCB_GRAB_STATUS_SUCCESS) {
    grabbed_ = top;
    popupGrab_ = popup;
  }
  std::free(r);
}

void X11::SyncFocus(const ScreenState& state) {
  // No window manager needed: the layer gives its active window the input focus.
  HWND active = state.active;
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
    SyncOne(Ensure(t), t);
  }
  Restack(state);
  SyncGrab(state);
  SyncFocus(state);
  xcb_flush(c_);
  ReadQueued();
}

// ---- Presenting --------------------------------------------------------------------------------

void X11::PutRows(xcb_drawable_t to, const vlx::gdi::Surface& buffer, const cairo_region_t* area) {
  const size_t maxBytes = std::min<size_t>(static_cast<size_t>(xcb_get_maximum_request_length(c_)) * 4 - 64, 1u << 20);
  std::vector<uint32_t> rows;
  for (int i = 0; i < cairo_region_num_rectangles(area); ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(area, i, &r);
    const int band = std::max<int>(1, static_cast<int>(maxBytes / (static_cast<size_t>(r.width) * 4)));
    for (int y = r.y; y < r.y + r.height; y += band) {
      const int h = std::min(band, r.y + r.height - y);
      rows.resize(static_cast<size_t>(r.width) * static_cast<size_t>(h));
      for (int k = 0; k < h; ++k)
        std::memcpy(&rows[static_cast<size_t>(k) * static_cast<size_t>(r.width)], buffer.Row(y + k) + r.x,
                    static_cast<size_t>(r.width) * 4);
      xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, to, gc_, static_cast<uint16_t>(r.width),
                    static_cast<uint16_t>(h), static_cast<int16_t>(r.x), static_cast<int16_t>(y), 0,
                    screen_->root_depth, static_cast<uint32_t>(rows.size() * 4),
                    reinterpret_cast<const uint8_t*>(rows.data()));
    }
  }
}

void X11::Blit(Surface& s, const vlx::gdi::Surface& buffer, const cairo_region_t* damage) {
  if (!s.target || s.dead) return;
  cairo_surface_flush(buffer.surface);
  const cairo_rectangle_int_t all{0, 0, buffer.width, buffer.height};
  cairo_region_t* area = damage ? cairo_region_copy(damage) : cairo_region_create_rectangle(&all);
  cairo_region_intersect_rectangle(area, &all);
  const cairo_rectangle_int_t picture{0, 0, s.pictureWidth, s.pictureHeight};
  cairo_region_intersect_rectangle(area, &picture);
  // Into the picture, then from there to the window.
  if (directPut_) {
    if (!ShmPut(s.picture, buffer, area)) PutRows(s.picture, buffer, area);
  } else {
    cairo_t* cr = cairo_create(s.target);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    // Each rectangle from a part of the buffer of its own: cairo sends only
    // that part to the server.
    for (int i = 0; i < cairo_region_num_rectangles(area); ++i) {
      cairo_rectangle_int_t r;
      cairo_region_get_rectangle(area, i, &r);
      cairo_surface_t* part = cairo_surface_create_for_rectangle(buffer.surface, r.x, r.y, r.width, r.height);
      cairo_set_source_surface(cr, part, r.x, r.y);
      cairo_rectangle(cr, r.x, r.y, r.width, r.height);
      cairo_fill(cr);
      cairo_surface_destroy(part);
    }
    cairo_destroy(cr);
    cairo_surface_flush(s.target);
  }
  ShowPicture(s, area);
  cairo_region_destroy(area);
  if (!s.pictureShown) {
    s.pictureShown = true;
    xcb_change_window_attributes(c_, s.xid, XCB_CW_BACK_PIXMAP, &s.picture);
  }
}

void X11::ShowPicture(Surface& s, const cairo_region_t* area) {
  for (int i = 0; i < cairo_region_num_rectangles(area); ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(area, i, &r);
    xcb_copy_area(c_, s.picture, s.xid, gc_, static_cast<int16_t>(r.x), static_cast<int16_t>(r.y),
                  static_cast<int16_t>(r.x), static_cast<int16_t>(r.y), static_cast<uint16_t>(r.width),
                  static_cast<uint16_t>(r.height));
  }
}

void X11::Present(const ScreenState& state, HWND top, const vlx::gdi::Surface& buffer,
                  const cairo_region_t* damage) {
  if (Lost()) return;
  const TopLevelState* t = state.Find(top);
  if (!t || !t->visible) return;
  Surface& s = Ensure(*t);
  if (s.dead) return;
  TakeMoves(s, *t);
  // A window shown before the thread waited is brought to the screen now;
  // otherwise the last Sync holds, and only pixels go.
  if (!s.mapped || !SameRect(s.rect, t->rect)) {
    SyncOne(s, *t);
    Restack(state);
  }
  Blit(s, buffer, damage);
  xcb_flush(c_);
}

void X11::SetCursorShape(CursorShape shape) {
  if (lost_ || (cursor_ && shape == cursorShape_)) return;
  cursorShape_ = shape;
  const xcb_cursor_t old = cursor_;
  cursor_ = xcb_generate_id(c_);
  const uint16_t g = Glyph(shape);
  xcb_create_glyph_cursor(c_, cursor_, cursorFont_, cursorFont_, g, static_cast<uint16_t>(g + 1), 0, 0, 0, 0xFFFF,
                          0xFFFF, 0xFFFF);
  for (auto& [h, s] : surfaces_)
    if (!s->dead) xcb_change_window_attributes(c_, s->xid, XCB_CW_CURSOR, &cursor_);
  if (grabbed_) xcb_change_active_pointer_grab(c_, cursor_, XCB_CURRENT_TIME,
                                               XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                                   XCB_EVENT_MASK_POINTER_MOTION);
  if (old) xcb_free_cursor(c_, old);
  xcb_flush(c_);
}

// ---- Events ---------------------------------------------------------------------------------------

void X11::HandleConfigure(Surface& s, const xcb_configure_notify_event_t* e) {
  RECT r{e->x, e->y, e->x + e->width, e->y + e->height};
  if (!(e->response_type & 0x80) && s.reparented) {
    // A framed window reports its place in the frame: ask where that is.
    xcb_translate_coordinates_reply_t* t =
        xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, s.xid, screen_->root, 0, 0), nullptr);
    if (!t) return;
    r = RECT{t->dst_x, t->dst_y, t->dst_x + e->width, t->dst_y + e->height};
    std::free(t);
  }
  // Our own requests come back in order: the ones up to a match are done.
  for (size_t i = 0; i < s.pending.size(); ++i)
    if (SameRect(s.pending[i], r)) {
      s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<long>(i) + 1);
      return;
    }
  if (!s.pending.empty()) return;  // ours still on the way; they win
  // Moved or sized by someone else (a window manager): the core is told,
  // and this screen takes the place once it has taken the move.
  ++s.movesReported;
  s.movedTo = r;
  ScreenEvent m;
  m.kind = ScreenEvent::Kind::Moved;
  m.window = s.hwnd;
  m.rect = r;
  Report(m);
}

void X11::Handle(xcb_generic_event_t* e) {
  const uint8_t type = e->response_type & 0x7F;
  if (type == 0) {
    // Errors are logged, never fatal: most are about windows already gone.
    const auto* err = reinterpret_cast<const xcb_generic_error_t*>(e);
    std::fprintf(stderr, "%s: X error %u on 0x%x (request %u.%u)\n",
                 program_invocation_short_name, err->error_code, err->resource_id,
                 err->major_code, err->minor_code);
    return;
  }
  if (keys_.EventBase() && type == keys_.EventBase()) {
    HandleXkb(e);
    return;
  }
  auto live = [this](xcb_window_t xid) { return SurfaceOf(xid); };
  auto report = [](ScreenEvent::Kind kind, HWND window = nullptr) {
    ScreenEvent r;
    r.kind = kind;
    r.window = window;
    return r;
  };
  // Pointer reports carry the point on screen.
  auto at = [](ScreenEvent::Kind kind, int16_t x, int16_t y) {
    ScreenEvent r;
    r.kind = kind;
    r.point = POINT{x, y};
    return r;
  };
  switch (type) {
    case XCB_MOTION_NOTIFY: {
      const auto* m = reinterpret_cast<const xcb_motion_notify_event_t*>(e);
      lastTime_ = m->time;
      Report(at(ScreenEvent::Kind::PointerMove, m->root_x, m->root_y));
      break;
    }
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE: {
      const auto* b = reinterpret_cast<const xcb_button_press_event_t*>(e);
      lastTime_ = b->time;
      const bool down = type == XCB_BUTTON_PRESS;
      if (PressOutside(b)) {
        // Pressed on another program or the desktop while a pop-up of ours
        // was active: the press goes nowhere but takes the keyboard away.
        if (down) {
          focused_ = nullptr;
          Report(report(ScreenEvent::Kind::PressOutside));
        }
        break;
      }
      ScreenEvent r = at(ScreenEvent::Kind::Button, b->root_x, b->root_y);
      r.down = down;
      switch (b->detail) {
        case 1: r.button = Button::Left; break;
        case 2: r.button = Button::Middle; break;
        case 3: r.button = Button::Right; break;
        case 4:
        case 5:
          // The wheel: a press per notch, away from the user first.
          if (!down) return;
          r.kind = ScreenEvent::Kind::Wheel;
          r.notches = b->detail == 4 ? 1 : -1;
          break;
        default: return;
      }
      Report(r);
      break;
    }
    case XCB_ENTER_NOTIFY:
    case XCB_LEAVE_NOTIFY: {
      const auto* n = reinterpret_cast<const xcb_enter_notify_event_t*>(e);
      lastTime_ = n->time;
      if (n->mode != XCB_NOTIFY_MODE_NORMAL || n->detail == XCB_NOTIFY_DETAIL_INFERIOR) break;
      Report(at(type == XCB_ENTER_NOTIFY ? ScreenEvent::Kind::PointerEnter : ScreenEvent::Kind::PointerLeave,
                n->root_x, n->root_y));
      break;
    }
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE: {
      const auto* k = reinterpret_cast<const xcb_key_press_event_t*>(e);
      lastTime_ = k->time;
      ScreenEvent r = report(ScreenEvent::Kind::Key);
      r.down = type == XCB_KEY_PRESS;
      r.vk = keys_.Vk(k->detail);
      if (r.down)
        for (char32_t c : keys_.Text(k->detail)) r.text.push_back(static_cast<wchar_t>(c));
      Report(r);
      break;
    }
    case XCB_EXPOSE: {
      const auto* x = reinterpret_cast<const xcb_expose_event_t*>(e);
      if (Surface* s = live(x->window); s && !s->dead && s->picture && s->pictureShown) {
        // The server has filled it from the picture already (its
        // background); what was presented since is copied again.
        const cairo_rectangle_int_t r{x->x, x->y, x->width, x->height};
        cairo_region_t* g = cairo_region_create_rectangle(&r);
        ShowPicture(*s, g);
        cairo_region_destroy(g);
        xcb_flush(c_);
      }
      break;
    }
    case XCB_CONFIGURE_NOTIFY: {
      const auto* n = reinterpret_cast<const xcb_configure_notify_event_t*>(e);
      if (n->window == screen_->root) HandleRootConfigure(n);
      else if (Surface* s = live(n->window); s && !s->dead) HandleConfigure(*s, n);
      break;
    }
    case XCB_DESTROY_NOTIFY: {
      // Our own destroyed windows are no longer ours to look up.
      const auto* n = reinterpret_cast<const xcb_destroy_notify_event_t*>(e);
      if (Surface* s = live(n->window); s && !s->dead) HandleDestroyed(*s);
      break;
    }
    case XCB_REPARENT_NOTIFY: {
      const auto* n = reinterpret_cast<const xcb_reparent_notify_event_t*>(e);
      if (Surface* s = live(n->window)) s->reparented = n->parent != screen_->root;
      break;
    }
    case XCB_MAP_NOTIFY: {
      const auto* n = reinterpret_cast<const xcb_map_notify_event_t*>(e);
      if (Surface* s = live(n->window)) {
        s->viewable = true;
        if (focused_ == s->hwnd) focused_ = nullptr;  // give it again now that it can take it
        Report(report(ScreenEvent::Kind::Shown, s->hwnd));
      }
      break;
    }
    case XCB_UNMAP_NOTIFY: {
      const auto* n = reinterpret_cast<const xcb_unmap_notify_event_t*>(e);
      if (Surface* s = live(n->window)) {
        s->viewable = false;
        if (focused_ == s->hwnd) focused_ = nullptr;
      }
      break;
    }
    case XCB_FOCUS_OUT: {
      const auto* f = reinterpret_cast<const xcb_focus_out_event_t*>(e);
      if (f->mode != XCB_NOTIFY_MODE_NORMAL && f->mode != XCB_NOTIFY_MODE_WHILE_GRABBED) break;
      if (f->detail == XCB_NOTIFY_DETAIL_POINTER || f->detail == XCB_NOTIFY_DETAIL_INFERIOR) break;
      Surface* s = live(f->event);
      if (!s || s->hwnd != active_) break;
      // Another program took the keyboard: none of ours shows active.
      xcb_get_input_focus_reply_t* r = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
      const bool ours = r && SurfaceOf(r->focus);
      std::free(r);
      if (ours) break;
      focused_ = nullptr;
      Report(report(ScreenEvent::Kind::FocusOut));
      break;
    }
    case XCB_FOCUS_IN: {
      const auto* f = reinterpret_cast<const xcb_focus_in_event_t*>(e);
      if (f->mode != XCB_NOTIFY_MODE_NORMAL && f->mode != XCB_NOTIFY_MODE_WHILE_GRABBED) break;
      if (f->detail == XCB_NOTIFY_DETAIL_POINTER || f->detail == XCB_NOTIFY_DETAIL_INFERIOR) break;
      Surface* s = live(f->event);
      if (!s) break;
      focused_ = s->hwnd;
      Report(report(ScreenEvent::Kind::FocusIn, s->hwnd));
      break;
    }
    case XCB_CLIENT_MESSAGE: {
      const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(e);
      if (m->type == atoms_[WM_PROTOCOLS] && m->data.data32[0] == atoms_[WM_DELETE_WINDOW])
        if (Surface* s = live(m->window)) Report(report(ScreenEvent::Kind::Close, s->hwnd));
      break;
    }
    case XCB_PROPERTY_NOTIFY: {
      const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
      if (p->window == screen_->root && p->atom == atoms_[NET_WORKAREA]) {
        ReadWorkArea();
        ReportResized();
      }
      break;
    }
    case XCB_SELECTION_REQUEST:
      HandleSelectionRequest(reinterpret_cast<const xcb_selection_request_event_t*>(e));
      break;
    case XCB_SELECTION_NOTIFY:
      HandleSelectionNotify(reinterpret_cast<const xcb_selection_notify_event_t*>(e));
      break;
    case XCB_SELECTION_CLEAR: {
      const auto* c = reinterpret_cast<const xcb_selection_clear_event_t*>(e);
      if (c->selection == atoms_[CLIPBOARD]) {
        ownsClipboard_ = false;
        clipboard_.clear();
      }
      break;
    }
    default: break;
  }
}

void X11::HandleXkb(const xcb_generic_event_t* e) {
  // Every XKB event starts with its own type after the common header.
  const uint8_t kind = reinterpret_cast<const uint8_t*>(e)[1];
  if (kind == XCB_XKB_STATE_NOTIFY) {
    const auto* s = reinterpret_cast<const xcb_xkb_state_notify_event_t*>(e);
    keys_.UpdateMask(s->baseMods, s->latchedMods, s->lockedMods, s->baseGroup, s->latchedGroup, s->lockedGroup);
  } else if (kind == XCB_XKB_NEW_KEYBOARD_NOTIFY || kind == XCB_XKB_MAP_NOTIFY) {
    keys_.Load(c_);
  }
}

}  // namespace vlx::ui::x11
