// Input: what the server sends, turned into the core's ScreenEvents in the
// order it came. A window destroyed from outside is known to be gone before
// anything else read with it is handled; pointer reports carry the point on
// screen; presses outside the program while a pop-up of its own is active go
// nowhere but take the keyboard away; X errors are logged, never fatal.
#include <cairo.h>
// xkb.h names a member "explicit".
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "x11.h"

namespace vlx::ui::x11 {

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

void X11::HandleRootConfigure(const xcb_configure_notify_event_t* e) {
  // The screen changed size (RandR): its work area is read again with it.
  if (e->width == screenSize_.cx && e->height == screenSize_.cy) return;
  screenSize_ = SIZE{e->width, e->height};
  ReadWorkArea();
  ReportResized();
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

bool X11::PressOutside(const xcb_button_press_event_t* b) {
  // With the pop-up's grab, a press outside every window of ours is
  // reported to the pop-up at a point outside it.
  if (!grabbed_ || !popupGrab_) return false;
  auto it = surfaces_.find(grabbed_);
  if (it == surfaces_.end() || it->second->xid != b->event) return false;
  return b->event_x < 0 || b->event_y < 0 || b->event_x >= it->second->rect.right - it->second->rect.left ||
         b->event_y >= it->second->rect.bottom - it->second->rect.top;
}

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

namespace {

ScreenEvent Told(ScreenEvent::Kind kind, HWND window = nullptr) {
  ScreenEvent r;
  r.kind = kind;
  r.window = window;
  return r;
}

// Pointer reports carry the point on screen.
ScreenEvent At(ScreenEvent::Kind kind, int16_t x, int16_t y) {
  ScreenEvent r;
  r.kind = kind;
  r.point = POINT{x, y};
  return r;
}

}  // namespace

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
  switch (type) {
    case XCB_MOTION_NOTIFY:
    case XCB_ENTER_NOTIFY:
    case XCB_LEAVE_NOTIFY: HandlePointer(e, type); break;
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
      HandleButton(reinterpret_cast<const xcb_button_press_event_t*>(e), type == XCB_BUTTON_PRESS);
      break;
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE: HandleKey(reinterpret_cast<const xcb_key_press_event_t*>(e), type == XCB_KEY_PRESS); break;
    case XCB_EXPOSE: HandleExpose(reinterpret_cast<const xcb_expose_event_t*>(e)); break;
    case XCB_CONFIGURE_NOTIFY:
    case XCB_DESTROY_NOTIFY:
    case XCB_REPARENT_NOTIFY:
    case XCB_MAP_NOTIFY:
    case XCB_UNMAP_NOTIFY: HandleStructure(e, type); break;
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT: HandleFocus(reinterpret_cast<const xcb_focus_in_event_t*>(e), type == XCB_FOCUS_IN); break;
    case XCB_CLIENT_MESSAGE:
    case XCB_PROPERTY_NOTIFY: HandleWindowManager(e, type); break;
    case XCB_SELECTION_REQUEST:
      HandleSelectionRequest(reinterpret_cast<const xcb_selection_request_event_t*>(e));
      break;
    case XCB_SELECTION_NOTIFY:
      HandleSelectionNotify(reinterpret_cast<const xcb_selection_notify_event_t*>(e));
      break;
    case XCB_SELECTION_CLEAR:
      HandleSelectionClear(reinterpret_cast<const xcb_selection_clear_event_t*>(e));
      break;
    default: break;
  }
}

void X11::HandlePointer(const xcb_generic_event_t* e, uint8_t type) {
  if (type == XCB_MOTION_NOTIFY) {
    const auto* m = reinterpret_cast<const xcb_motion_notify_event_t*>(e);
    lastTime_ = m->time;
    Report(At(ScreenEvent::Kind::PointerMove, m->root_x, m->root_y));
    return;
  }
  const auto* n = reinterpret_cast<const xcb_enter_notify_event_t*>(e);
  lastTime_ = n->time;
  if (n->mode != XCB_NOTIFY_MODE_NORMAL || n->detail == XCB_NOTIFY_DETAIL_INFERIOR) return;
  Report(At(type == XCB_ENTER_NOTIFY ? ScreenEvent::Kind::PointerEnter : ScreenEvent::Kind::PointerLeave, n->root_x,
            n->root_y));
}

void X11::HandleButton(const xcb_button_press_event_t* b, bool down) {
  lastTime_ = b->time;
  if (PressOutside(b)) {
    // Pressed on another program or the desktop while a pop-up of ours
    // was active: the press goes nowhere but takes the keyboard away.
    if (down) {
      focused_ = nullptr;
      Report(Told(ScreenEvent::Kind::PressOutside));
    }
    return;
  }
  ScreenEvent r = At(ScreenEvent::Kind::Button, b->root_x, b->root_y);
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
}

void X11::HandleKey(const xcb_key_press_event_t* k, bool down) {
  lastTime_ = k->time;
  ScreenEvent r = Told(ScreenEvent::Kind::Key);
  r.down = down;
  r.vk = keys_.Vk(k->detail);
  if (r.down)
    for (char32_t c : keys_.Text(k->detail)) r.text.push_back(static_cast<wchar_t>(c));
  Report(r);
}

void X11::HandleExpose(const xcb_expose_event_t* x) {
  Surface* s = SurfaceOf(x->window);
  if (!s || s->dead || !s->picture || !s->pictureShown) return;
  // The server has filled it from the picture already (its background);
  // what was presented since is copied again.
  const cairo_rectangle_int_t r{x->x, x->y, x->width, x->height};
  cairo_region_t* g = cairo_region_create_rectangle(&r);
  ShowPicture(*s, g);
  cairo_region_destroy(g);
  xcb_flush(c_);
}

void X11::HandleStructure(const xcb_generic_event_t* e, uint8_t type) {
  switch (type) {
    case XCB_CONFIGURE_NOTIFY: {
      const auto* n = reinterpret_cast<const xcb_configure_notify_event_t*>(e);
      if (n->window == screen_->root) HandleRootConfigure(n);
      else if (Surface* s = SurfaceOf(n->window); s && !s->dead) HandleConfigure(*s, n);
      break;
    }
    case XCB_DESTROY_NOTIFY: {
      // Our own destroyed windows are no longer ours to look up.
      const auto* n = reinterpret_cast<const xcb_destroy_notify_event_t*>(e);
      if (Surface* s = SurfaceOf(n->window); s && !s->dead) HandleDestroyed(*s);
      break;
    }
    case XCB_REPARENT_NOTIFY: {
      const auto* n = reinterpret_cast<const xcb_reparent_notify_event_t*>(e);
      if (Surface* s = SurfaceOf(n->window)) s->reparented = n->parent != screen_->root;
      break;
    }
    case XCB_MAP_NOTIFY:
      if (Surface* s = SurfaceOf(reinterpret_cast<const xcb_map_notify_event_t*>(e)->window)) {
        s->viewable = true;
        if (focused_ == s->hwnd) focused_ = nullptr;  // give it again now that it can take it
        Report(Told(ScreenEvent::Kind::Shown, s->hwnd));
      }
      break;
    case XCB_UNMAP_NOTIFY:
      if (Surface* s = SurfaceOf(reinterpret_cast<const xcb_unmap_notify_event_t*>(e)->window)) {
        s->viewable = false;
        if (focused_ == s->hwnd) focused_ = nullptr;
      }
      break;
    default: break;
  }
}

void X11::HandleFocus(const xcb_focus_in_event_t* f, bool in) {
  if (f->mode != XCB_NOTIFY_MODE_NORMAL && f->mode != XCB_NOTIFY_MODE_WHILE_GRABBED) return;
  if (f->detail == XCB_NOTIFY_DETAIL_POINTER || f->detail == XCB_NOTIFY_DETAIL_INFERIOR) return;
  Surface* s = SurfaceOf(f->event);
  if (!s) return;
  if (in) {
    focused_ = s->hwnd;
    Report(Told(ScreenEvent::Kind::FocusIn, s->hwnd));
    return;
  }
  if (s->hwnd != active_) return;
  // Another program took the keyboard: none of ours shows active.
  xcb_get_input_focus_reply_t* r = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
  const bool ours = r && SurfaceOf(r->focus);
  std::free(r);
  if (ours) return;
  focused_ = nullptr;
  Report(Told(ScreenEvent::Kind::FocusOut));
}

void X11::HandleWindowManager(const xcb_generic_event_t* e, uint8_t type) {
  if (type == XCB_CLIENT_MESSAGE) {
    const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(e);
    if (m->type == atoms_[WM_PROTOCOLS] && m->data.data32[0] == atoms_[WM_DELETE_WINDOW])
      if (Surface* s = SurfaceOf(m->window)) Report(Told(ScreenEvent::Kind::Close, s->hwnd));
    return;
  }
  const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
  if (p->window == screen_->root && p->atom == atoms_[NET_WORKAREA]) {
    ReadWorkArea();
    ReportResized();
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
