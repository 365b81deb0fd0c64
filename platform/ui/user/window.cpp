// Windows: creation, destruction, hierarchy, long values, text, geometry and
// SetWindowPos, and the default window procedure.
#include <algorithm>
#include <cstring>

#include "../backend/backend.h"
#include "user_internal.h"
#include "win/kernel.h"
#include "win/text.h"

namespace vlx::user {

// Manages windows kept as Window records in a handle table, each linked into a sibling list (its
// parent's children or TopLevels) whose front entry is the top of the z-order. Every message goes
// through Call, which holds the record alive during the procedure and records whether the call was
// posted. Any procedure may destroy windows, so code looks a handle up again with Find after each
// Call rather than trusting a raw pointer. Creation runs hooks, then WM_NCCREATE, WM_CREATE,
// WM_SIZE and WM_MOVE. Destruction sends WM_DESTROY parent-first and WM_NCDESTROY children-first.
// SetWindowPos is the one path for moving, sizing, restacking, showing and hiding, and ShowWindow,
// MoveWindow and BringWindowToTop all go through it.
void DestroyTree(Window* w);
DWORD UiThreadId();
std::shared_ptr<WndClass> FindClass(LPCWSTR name);
int CopyText(const std::wstring& s, wchar_t* out, int max);
int CopyText(const std::string& s, char* out, int max);
bool RunCreateHooks(HWND hwnd, CREATESTRUCTW* cs);

namespace {

// Positions are clamped to plus or minus kMaxSize and sizes to 0..kMaxSize everywhere a rectangle
// is built.
constexpr int kMaxSize = 16384;

// For example, Clamp(20000) gives 16384 and Clamp(-20000) gives -16384.
int Clamp(int v) { return std::clamp(v, -kMaxSize, kMaxSize); }

// Holds one entry per nested Call on this thread, true when that call was posted; only the
// innermost entry is read.
thread_local std::vector<bool> t_callKinds;

// Finds the list through w->parent, so callers must unlink before changing the parent. Does
// nothing if w is not listed.
void Unlink(Window* w) {
  auto& list = w->parent ? w->parent->children : TopLevels();
  list.erase(std::remove(list.begin(), list.end(), w), list.end());
}

// pos is capped at the list size, so SIZE_MAX appends, which puts w at the bottom of its siblings.
void LinkAt(Window* w, size_t pos) {
  auto& list = w->parent ? w->parent->children : TopLevels();
  pos = std::min(pos, list.size());
  list.insert(list.begin() + static_cast<long>(pos), w);
}

// Top-levels: topmost windows stay above the others.
size_t TopPosition(Window* w) {
  // Children and topmost top-levels go to index 0. Other top-levels go just after the leading run
  // of topmost ones: with [T1 topmost, T2 topmost, N1], the result is 2.
  if (w->parent || (w->exStyle & WS_EX_TOPMOST)) return 0;
  auto& list = TopLevels();
  size_t i = 0;
  while (i < list.size() && (list[i]->exStyle & WS_EX_TOPMOST)) ++i;
  return i;
}

// Lets the procedure shrink the window rect through WM_NCCALCSIZE, then makes the result
// window-relative. For example, rect {100,50,400,350} with insets {3,25,3,3} becomes
// {103,75,397,347}, so client is {3,25,297,297}. Width and height are floored at zero.
void ComputeClient(Window* w) {
  RECT r{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  NCCALCSIZE_PARAMS p{};
  p.rgrc[0] = w->rect;
  Call(w, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&p.rgrc[0]));
  r = p.rgrc[0];
  OffsetRect(&r, -w->rect.left, -w->rect.top);
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  w->client = r;
}

// There is no screen-level surface to invalidate, so a top-level's departure is handled by
// invalidating every other visible top-level whole.
void InvalidateParentArea(Window* w) {
  if (w->parent) {
    // A child's rectangle is already in its parent's client coordinates.
    const RECT r = w->rect;
    cairo_rectangle_int_t cr{r.left, r.top, r.right - r.left, r.bottom - r.top};
    cairo_region_t* g = cairo_region_create_rectangle(&cr);
    InvalidateWindow(w->parent, g, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    cairo_region_destroy(g);
  } else {
    // Top-levels below it show again on the screen when it goes.
    for (Window* t : TopLevels())
      if (t != w && Visible(t)) InvalidateWindow(t, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
  }
}

// Sends in pre-order, parent before children. Handles are copied first because a handler may
// change the list, and Find skips children destroyed in the meantime.
void SendDestroy(Window* w) {
  Call(w, WM_DESTROY, 0, 0);
  std::vector<HWND> kids;
  for (Window* c : w->children) kids.push_back(c->handle);
  for (HWND k : kids)
    if (Window* c = Find(k)) SendDestroy(c);
}

// Works in post-order, so the deepest windows get WM_NCDESTROY first. Hold keeps w's record valid
// until Remove drops it from the table.
void FreeTree(Window* w) {
  std::vector<HWND> kids;
  for (Window* c : w->children) kids.push_back(c->handle);
  for (HWND k : kids)
    if (Window* c = Find(k)) FreeTree(c);
  auto hold = Hold(w->handle);
  Call(w, WM_NCDESTROY, 0, 0);
  DropTimers(w->handle);
  ForgetWindow(w->handle);
  DropSystemMenu(w->handle);
  Unlink(w);
  // Any children still listed are detached rather than left pointing at a record that is about to
  // go.
  for (Window* c : w->children) c->parent = nullptr;
  w->children.clear();
  Remove(w->handle);
}

}  // namespace

// False outside any Call, and true only when the innermost Call was made with posted set.
bool InPostedCall() { return !t_callKinds.empty() && t_callKinds.back(); }

// A handle that is no longer in the table yields 0 without calling anything. The push and pop
// bracket the procedure so that nested calls see their own kind.
LRESULT Call(Window* w, UINT msg, WPARAM wp, LPARAM lp, bool posted) {
  std::shared_ptr<Window> keep = Hold(w->handle);
  if (!keep) return 0;
  t_callKinds.push_back(posted);
  LRESULT r = keep->proc(keep->handle, msg, wp, lp);
  t_callKinds.pop_back();
  return r;
}

Window* Root(Window* w) {
  while (w->parent) w = w->parent;
  return w;
}

// Adds each ancestor's rect origin plus its client offset, since a child's rect counts from its
// parent's client origin. For example, a child at left 10 in a top-level at left 100 with
// client.left 3 gives x = 113.
POINT WindowOrigin(const Window* w) {
  POINT p{w->rect.left, w->rect.top};
  for (const Window* a = w->parent; a; a = a->parent) {
    p.x += a->rect.left + a->client.left;
    p.y += a->rect.top + a->client.top;
  }
  return p;
}

POINT ClientOrigin(const Window* w) {
  POINT p = WindowOrigin(w);
  return POINT{p.x + w->client.left, p.y + w->client.top};
}

// A window counts as visible only if it and every ancestor have WS_VISIBLE; owners are not
// considered.
bool Visible(const Window* w) {
  for (; w; w = w->parent)
    if (!(w->style & WS_VISIBLE)) return false;
  return true;
}

// The destroying flag makes re-entry, for example from a WM_DESTROY handler, a no-op. Only
// top-levels are searched for owned windows because creation sets owner only on top-levels.
void DestroyTree(Window* w) {
  if (w->destroying) return;
  w->destroying = true;
  HWND h = w->handle;
  auto hold = Hold(h);
  // Owned windows go first.
  std::vector<HWND> owned;
  for (Window* t : TopLevels())
    if (t->owner == h) owned.push_back(t->handle);
  for (HWND o : owned)
    if (Window* ow = Find(o)) DestroyTree(ow);
  if (w->parent && !(w->exStyle & WS_EX_NOPARENTNOTIFY))
    Call(w->parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, static_cast<WORD>(w->id)), reinterpret_cast<LPARAM>(h));
  if (Visible(w)) InvalidateParentArea(w);
  w->style &= ~WS_VISIBLE;
  if (!w->parent) ActiveGoing(w);
  // The notifications above may already have destroyed the window; in that case nothing is left to
  // do.
  if (!Find(h)) return;
  SendDestroy(w);
  FreeTree(w);
}

}  // namespace vlx::user

using namespace vlx::user;

bool vlx::ui::InPostedMessage() { return InPostedCall(); }

// Returns null with last error set for an unknown class or a WS_CHILD window without a parent. A
// missing parent or a failed ClaimUiThread also returns null, but without setting an error here.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menuOrId, HINSTANCE instance, LPVOID param) {
  if (!ClaimUiThread()) return nullptr;
  auto cls = FindClass(className);
  if (!cls) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return nullptr;
  }
  Window* parentWindow = nullptr;
  HWND owner = nullptr;
  // HWND_MESSAGE is treated as no parent at all, so it creates a top-level, or fails when WS_CHILD
  // is given.
  if (parent && parent != HWND_MESSAGE) {
    parentWindow = Find(parent);
    if (!parentWindow) return nullptr;
  }
  if (style & WS_CHILD) {
    if (!parentWindow) {
      SetLastError(ERROR_TLW_WITH_WSCHILD);
      return nullptr;
    }
  } else if (parentWindow) {
    // A top-level's "parent" is its owner: the owner's top-level.
    owner = Root(parentWindow)->handle;
    parentWindow = nullptr;
  }
  // A top-level needs a screen to show on.
  if (!parentWindow && !vlx::ui::CurrentBackend().Usable()) {
    SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    return nullptr;
  }
  const SIZE screen = vlx::ui::ScreenSize();
  // CW_USEDEFAULT in x sets both x and y to 40, whatever y was. In width it sets both sizes to
  // three quarters of the screen: 1920x1080 gives 1440x810.
  if (x == CW_USEDEFAULT) x = y = 40;
  if (width == CW_USEDEFAULT) {
    width = screen.cx * 3 / 4;
    height = screen.cy * 3 / 4;
  }
  auto w = std::make_shared<Window>();
  w->cls = cls;
  w->proc = cls->proc;
  // The window stays hidden through the creation messages; WS_VISIBLE takes effect through the
  // ShowWindow call at the end.
  w->style = style & ~WS_VISIBLE;
  if (!(style & WS_CHILD)) w->style |= WS_CLIPSIBLINGS;
  w->exStyle = exStyle;
  w->instance = instance;
  w->parent = parentWindow;
  w->owner = owner;
  // menuOrId is stored as the id only for children.
  w->id = (style & WS_CHILD) ? reinterpret_cast<LONG_PTR>(menuOrId) : 0;
  // For example, x = -20000 with width 50000 gives left -16384 and right 0.
  w->rect = RECT{Clamp(x), Clamp(y), Clamp(x) + std::clamp(width, 0, kMaxSize), Clamp(y) + std::clamp(height, 0, kMaxSize)};
  // The client covers the whole window until ComputeClient runs after WM_NCCREATE.
  w->client = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  w->extra.assign(static_cast<size_t>(cls->wndExtra), 0);
  // From here the table owns the record, so raw stays valid only while Find(h) still returns it.
  HWND h = Insert(w);
  if (!h) return nullptr;
  Window* raw = w.get();
  w.reset();  // the table owns it
  // Children go below their earlier siblings (creation order is tab order);
  // top-levels go on top.
  LinkAt(raw, parentWindow ? SIZE_MAX : TopPosition(raw));

  // hwndParent here is the caller's original parent handle, even when it was turned into the
  // owner.
  CREATESTRUCTW cs{param, instance, menuOrId, parent, raw->rect.bottom - raw->rect.top,
                   raw->rect.right - raw->rect.left, raw->rect.left, raw->rect.top, static_cast<LONG>(style),
                   windowName, className, exStyle};
  // The create hooks, a vanished window or a zero from WM_NCCREATE all abort creation. The partial
  // window still goes through DestroyTree, so it gets WM_DESTROY and WM_NCDESTROY.
  if (!RunCreateHooks(h, &cs) || !(raw = Find(h)) || !Call(raw, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    if (Window* again = Find(h)) DestroyTree(again);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!(raw = Find(h))) return nullptr;
  ComputeClient(raw);
  // Only -1 from WM_CREATE rejects the window; any other value lets creation continue.
  if (Call(raw, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    if (Window* again = Find(h)) DestroyTree(again);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!(raw = Find(h))) return nullptr;
  const RECT c = raw->client;
  // Sizes and positions are truncated to WORD, so a negative coordinate such as -5 arrives as
  // 65531.
  Call(raw, WM_SIZE, SIZE_RESTORED, MAKELPARAM(static_cast<WORD>(c.right - c.left), static_cast<WORD>(c.bottom - c.top)));
  if (!(raw = Find(h))) return nullptr;
  // Reports the client origin in the parent's client coordinates: rect.left 10 with client.left 2
  // gives 12.
  Call(raw, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(raw->rect.left + c.left), static_cast<WORD>(raw->rect.top + c.top)));
  if (!(raw = Find(h))) return nullptr;
  if (raw->parent && !(raw->exStyle & WS_EX_NOPARENTNOTIFY))
    Call(raw->parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, static_cast<WORD>(raw->id)), reinterpret_cast<LPARAM>(h));
  // Showing through ShowWindow sends WM_SHOWWINDOW and, for top-levels, activation, just as a
  // later show would.
  if ((style & WS_VISIBLE) && Find(h)) ShowWindow(h, SW_SHOW);
  return Find(h) ? h : nullptr;
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menuOrId, HINSTANCE instance, LPVOID param) {
  // Atom class names from IS_INTRESOURCE are passed through unchanged; string names are converted
  // from UTF-8.
  std::wstring cls = className && !IS_INTRESOURCE(className) ? vlx::text::FromUtf8(className) : std::wstring();
  std::wstring name = windowName ? vlx::text::FromUtf8(windowName) : std::wstring();
  LPCWSTR c = cls.empty() ? reinterpret_cast<LPCWSTR>(className) : cls.c_str();
  return CreateWindowExW(exStyle, c, windowName ? name.c_str() : nullptr, style, x, y, width, height, parent,
                         menuOrId, instance, param);
}

// An unknown handle fails before the thread check; a call from another thread fails with
// ERROR_ACCESS_DENIED.
BOOL DestroyWindow(HWND hwnd) {
  Window* w = Find(hwnd);
  if (!w) return FALSE;
  if (!OnUiThread()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DestroyTree(w);
  return TRUE;
}

// Keeps the caller's last error unchanged across the lookup.
BOOL IsWindow(HWND hwnd) {
  const DWORD err = GetLastError();
  const bool live = Find(hwnd) != nullptr;
  SetLastError(err);
  return live;
}

BOOL IsWindowVisible(HWND hwnd) {
  Window* w = Find(hwnd);
  return w && Visible(w);
}

BOOL IsWindowEnabled(HWND hwnd) {
  Window* w = Find(hwnd);
  return w && !(w->style & WS_DISABLED);
}

// Returns the previous disabled state. WM_ENABLE is sent only when the state actually changes:
// disabling an enabled window sends WM_ENABLE(FALSE) and returns FALSE.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
  Window* w = Find(hwnd);
  if (!w) return FALSE;
  const BOOL wasDisabled = (w->style & WS_DISABLED) != 0;
  if (wasDisabled == !enable) return wasDisabled;
  if (enable)
    w->style &= ~WS_DISABLED;
  else
    w->style |= WS_DISABLED;
  Call(w, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return wasDisabled;
}

// No minimized state is kept, so the result is FALSE for any handle.
BOOL IsIconic(HWND hwnd) {
  Find(hwnd);
  return FALSE;
}

// Walks only the parent chain, so owners do not count and a window is not its own child.
BOOL IsChild(HWND parent, HWND hwnd) {
  Window* w = Find(hwnd);
  if (!w) return FALSE;
  for (Window* a = w->parent; a; a = a->parent)
    if (a->handle == parent) return TRUE;
  return FALSE;
}

HWND GetParent(HWND hwnd) {
  Window* w = Find(hwnd);
  if (!w) return nullptr;
  if (w->parent) return w->parent->handle;
  // A top-level reports its owner only when it has WS_POPUP.
  return (w->style & WS_POPUP) ? w->owner : nullptr;
}

HWND SetParent(HWND hwnd, HWND parent) {
  Window* w = Find(hwnd);
  if (!w) return nullptr;
  Window* p = nullptr;
  if (parent && !(p = Find(parent))) return nullptr;
  // Rejects a new parent that is w itself or one of its descendants, which would make a cycle.
  for (Window* a = p; a; a = a->parent)
    if (a == w) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  HWND old = w->parent ? w->parent->handle : nullptr;
  // The old area is invalidated while w is still linked under its old parent. The rect is not
  // converted, so the same numbers now count from the new parent's client origin.
  if (Visible(w)) InvalidateParentArea(w);
  Unlink(w);
  w->parent = p;
  // A new child goes to the top of its siblings; a new top-level goes after the topmost run.
  LinkAt(w, p ? 0 : TopPosition(w));
  if (Visible(w)) InvalidateWindow(w, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
  return old;
}

HWND GetWindow(HWND hwnd, UINT cmd) {
  Window* w = Find(hwnd);
  if (!w) return nullptr;
  auto& list = w->parent ? w->parent->children : TopLevels();
  auto it = std::find(list.begin(), list.end(), w);
  switch (cmd) {
    // The list is never empty here because it contains w. NEXT means the next window lower in
    // z-order.
    case GW_HWNDFIRST: return list.front()->handle;
    case GW_HWNDLAST: return list.back()->handle;
    case GW_HWNDNEXT: return (it + 1 != list.end()) ? (*(it + 1))->handle : nullptr;
    case GW_HWNDPREV: return it != list.begin() ? (*(it - 1))->handle : nullptr;
    case GW_OWNER: return w->owner;
    case GW_CHILD: return w->children.empty() ? nullptr : w->children.front()->handle;
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
  }
}

HWND GetTopWindow(HWND hwnd) {
  // A null handle asks for the frontmost top-level.
  if (!hwnd) return TopLevels().empty() ? nullptr : TopLevels().front()->handle;
  return GetWindow(hwnd, GW_CHILD);
}

HWND GetDesktopWindow() { return nullptr; }

HWND GetAncestor(HWND hwnd, UINT flags) {
  Window* w = Find(hwnd);
  if (!w) return nullptr;
  switch (flags) {
    case GA_PARENT: return w->parent ? w->parent->handle : nullptr;
    case GA_ROOT: return Root(w)->handle;
    // Alternates between root and owner until an owner handle no longer resolves.
    case GA_ROOTOWNER: {
      Window* r = Root(w);
      while (r->owner)
        if (Window* o = Find(r->owner))
          r = Root(o);
        else
          break;
      return r->handle;
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
  }
}

HWND GetDlgItem(HWND dialog, int id) {
  Window* w = Find(dialog);
  if (!w) return nullptr;
  // Searches direct children only, front to back, and returns the first id match after truncation
  // to int.
  for (Window* c : w->children)
    if (static_cast<int>(c->id) == id) return c->handle;
  return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
  Window* w = Find(hwnd);
  return w ? static_cast<int>(w->id) : 0;
}

namespace {
// Walks depth-first in pre-order over copied handles, skipping windows destroyed during the walk.
// A FALSE from proc stops the whole walk, not just one branch.
bool EnumTree(Window* w, WNDENUMPROC proc, LPARAM param) {
  std::vector<HWND> kids;
  for (Window* c : w->children) kids.push_back(c->handle);
  for (HWND k : kids) {
    if (!IsWindow(k)) continue;
    if (!proc(k, param)) return false;
    if (Window* c = Find(k); c && !EnumTree(c, proc, param)) return false;
  }
  return true;
}
}  // namespace

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM param) {
  Window* w = Find(parent);
  if (!w || !proc) return FALSE;
  // Returns TRUE for any valid parent and callback, even when the callback stopped early.
  EnumTree(w, proc, param);
  return TRUE;
}

// Visits top-levels only, never their children, and always returns TRUE.
BOOL EnumWindows(WNDENUMPROC proc, LPARAM param) {
  std::vector<HWND> tops;
  for (Window* t : TopLevels()) tops.push_back(t->handle);
  for (HWND t : tops)
    if (IsWindow(t) && !proc(t, param)) break;
  return TRUE;
}

// An unknown class name finds nothing. A null argument matches any window. Classes compare by
// record identity and text must match exactly; the frontmost match wins.
HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  auto cls = className ? FindClass(className) : nullptr;
  if (className && !cls) return nullptr;
  for (Window* t : TopLevels()) {
    if (cls && t->cls != cls) continue;
    if (windowName && t->text != windowName) continue;
    return t->handle;
  }
  return nullptr;
}

// Every window reports the single UI thread and the current process.
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
  if (!Find(hwnd)) return 0;
  if (processId) *processId = GetCurrentProcessId();
  return UiThreadId();
}

// Named indexes are handled first. Other non-negative indexes read from the extra bytes only when
// a whole LONG_PTR fits: with 16 extra bytes and an 8-byte LONG_PTR, index 8 works but index 9
// fails.
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  Window* w = Find(hwnd);
  if (!w) return 0;
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->parent ? w->parent->handle : w->owner);
    case GWLP_ID: return w->id;
    // The style goes through LONG, so a set high bit is sign-extended.
    case GWL_STYLE: return static_cast<LONG_PTR>(static_cast<LONG>(w->style));
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(w->exStyle);
    case GWLP_USERDATA: return w->userData;
    default: break;
  }
  if (index >= 0 && static_cast<size_t>(index) + sizeof(LONG_PTR) <= w->extra.size()) {
    LONG_PTR v;
    std::memcpy(&v, w->extra.data() + index, sizeof v);
    return v;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

namespace {
struct STYLESTRUCT {
  DWORD styleOld;
  DWORD styleNew;
};
}  // namespace

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  Window* w = Find(hwnd);
  if (!w) return 0;
  // old is read before any change; for a bad index this read already sets ERROR_INVALID_INDEX.
  const LONG_PTR old = GetWindowLongPtrW(hwnd, index);
  switch (index) {
    case GWLP_WNDPROC:
      if (!value) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      w->proc = reinterpret_cast<WNDPROC>(value);
      return old;
    case GWLP_HINSTANCE: w->instance = reinterpret_cast<HINSTANCE>(value); return old;
    case GWLP_HWNDPARENT:
      // The owner can be replaced only on a top-level; for a child the call just returns old.
      if (!w->parent) w->owner = reinterpret_cast<HWND>(value);
      return old;
    case GWLP_ID: w->id = value; return old;
    case GWL_STYLE:
    case GWL_EXSTYLE: {
      STYLESTRUCT ss{static_cast<DWORD>(old), static_cast<DWORD>(value)};
      const WPARAM which = static_cast<WPARAM>(static_cast<intptr_t>(index));
      // The handler may rewrite ss.styleNew, and that value, not the value passed in, is what gets
      // stored. No frame is recomputed here; SetWindowPos with SWP_FRAMECHANGED does that.
      Call(w, WM_STYLECHANGING, which, reinterpret_cast<LPARAM>(&ss));
      if (!(w = Find(hwnd))) return 0;
      if (index == GWL_STYLE) {
        // Visibility changes only through ShowWindow and SetWindowPos.
        w->style = (ss.styleNew & ~WS_VISIBLE) | (w->style & WS_VISIBLE);
      } else {
        w->exStyle = ss.styleNew;
      }
      Call(w, WM_STYLECHANGED, which, reinterpret_cast<LPARAM>(&ss));
      return old;
    }
    case GWLP_USERDATA: w->userData = value; return old;
    default: break;
  }
  if (index >= 0 && static_cast<size_t>(index) + sizeof(LONG_PTR) <= w->extra.size()) {
    std::memcpy(w->extra.data() + index, &value, sizeof value);
    return old;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // A null procedure yields 0.
  return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  if (!Find(hwnd)) return FALSE;
  // Goes through WM_SETTEXT so a replaced procedure sees the change. A null text is sent as an
  // empty string.
  return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : L"")) ? TRUE : FALSE;
}

BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
  const std::wstring w = vlx::text::FromUtf8(text ? text : "");
  return SetWindowTextW(hwnd, w.c_str());
}

int GetWindowTextW(HWND hwnd, LPWSTR out, int max) {
  if (!Find(hwnd) || !out || max <= 0) return 0;
  // Terminates the buffer up front in case the procedure copies nothing.
  out[0] = 0;
  return static_cast<int>(SendMessageW(hwnd, WM_GETTEXT, static_cast<WPARAM>(max), reinterpret_cast<LPARAM>(out)));
}

int GetWindowTextA(HWND hwnd, LPSTR out, int max) {
  if (!Find(hwnd) || !out || max <= 0) return 0;
  // Reads the full wide text, converts it to UTF-8, then trims to max-1 bytes on a character
  // boundary.
  const int n = GetWindowTextLengthW(hwnd);
  std::wstring w(static_cast<size_t>(n) + 1, L'\0');
  GetWindowTextW(hwnd, w.data(), n + 1);
  // Cuts at the first terminator in case the procedure returned fewer characters than the length
  // promised.
  w.resize(wcslen(w.c_str()));
  std::string u = vlx::text::ToUtf8(w);
  // Never split a UTF-8 sequence.
  if (u.size() > static_cast<size_t>(max - 1)) {
    size_t cut = static_cast<size_t>(max - 1);
    while (cut > 0 && (static_cast<unsigned char>(u[cut]) & 0xC0) == 0x80) --cut;
    u.resize(cut);
  }
  return CopyText(u, out, max);
}

int GetWindowTextLengthW(HWND hwnd) {
  if (!Find(hwnd)) return 0;
  return static_cast<int>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

// ---- Geometry ------------------------------------------------------------------------------

BOOL GetWindowRect(HWND hwnd, RECT* out) {
  Window* w = Find(hwnd);
  if (!w || !out) return FALSE;
  const POINT o = WindowOrigin(w);
  *out = RECT{o.x, o.y, o.x + w->rect.right - w->rect.left, o.y + w->rect.bottom - w->rect.top};
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* out) {
  Window* w = Find(hwnd);
  if (!w || !out) return FALSE;
  *out = RECT{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* pt) {
  Window* w = Find(hwnd);
  if (!w || !pt) return FALSE;
  const POINT o = ClientOrigin(w);
  pt->x += o.x;
  pt->y += o.y;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* pt) {
  Window* w = Find(hwnd);
  if (!w || !pt) return FALSE;
  const POINT o = ClientOrigin(w);
  pt->x -= o.x;
  pt->y -= o.y;
  return TRUE;
}

int MapWindowPoints(HWND from, HWND to, POINT* pts, UINT count) {
  // A null handle stands for the screen, with origin 0,0.
  POINT a{0, 0}, b{0, 0};
  if (from) {
    Window* w = Find(from);
    if (!w) return 0;
    a = ClientOrigin(w);
  }
  if (to) {
    Window* w = Find(to);
    if (!w) return 0;
    b = ClientOrigin(w);
  }
  const LONG dx = a.x - b.x, dy = a.y - b.y;
  for (UINT i = 0; i < count; ++i) {
    pts[i].x += dx;
    pts[i].y += dy;
  }
  // Clears the last error so that a zero result from a zero offset can be told apart from a lookup
  // failure.
  SetLastError(0);
  // Packs dx low and dy high: mapping from a client origin at (113,60) to one at (100,40) returns
  // MAKELONG(13,20).
  return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

namespace vlx::user {
// The frame around the client area that the default WM_NCCALCSIZE leaves.
RECT FrameInsets(DWORD style, DWORD exStyle) {
  // Picks one frame width for all four sides, then adds the caption to the top, the client edge to
  // every side, and the scroll bars to the right and bottom. For example, a WS_CAPTION window with
  // a fixed frame of 3 and a caption of 19 gets {3,22,3,3}.
  RECT in{0, 0, 0, 0};
  int b = 0;
  if (exStyle & WS_EX_DLGMODALFRAME)
    b = GetSystemMetrics(SM_CXFIXEDFRAME);
  else if ((style & WS_CAPTION) == WS_CAPTION || (style & WS_DLGFRAME))
    b = GetSystemMetrics(SM_CXFIXEDFRAME);
  else if (style & WS_BORDER)
    b = GetSystemMetrics(SM_CXBORDER);
  in = RECT{b, b, b, b};
  if ((style & WS_CAPTION) == WS_CAPTION) in.top += GetSystemMetrics(SM_CYCAPTION);
  if (exStyle & WS_EX_CLIENTEDGE) InflateRect(&in, GetSystemMetrics(SM_CXEDGE), GetSystemMetrics(SM_CYEDGE));
  if (style & WS_VSCROLL) in.right += GetSystemMetrics(SM_CXVSCROLL);
  if (style & WS_HSCROLL) in.bottom += GetSystemMetrics(SM_CYHSCROLL);
  return in;
}
}  // namespace vlx::user

BOOL AdjustWindowRectEx(RECT* r, DWORD style, BOOL, DWORD exStyle) {
  if (!r) return FALSE;
  // Scroll bars are left out and the menu flag is ignored, so the rect only grows by the frame,
  // caption and edge.
  const RECT in = FrameInsets(style & ~(WS_VSCROLL | WS_HSCROLL), exStyle);
  r->left -= in.left;
  r->top -= in.top;
  r->right += in.right;
  r->bottom += in.bottom;
  return TRUE;
}

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  Window* w = Find(hwnd);
  if (!w) return FALSE;
  if (!OnUiThread()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Values are clamped once here and again after WM_WINDOWPOSCHANGING, since the handler may
  // change them.
  WINDOWPOS wp{hwnd, insertAfter, Clamp(x), Clamp(y), std::clamp(cx, 0, kMaxSize), std::clamp(cy, 0, kMaxSize), flags};
  // With NOMOVE or NOSIZE, the current values are filled in so the handler sees real numbers.
  if (flags & SWP_NOMOVE) {
    wp.x = w->rect.left;
    wp.y = w->rect.top;
  }
  if (flags & SWP_NOSIZE) {
    wp.cx = w->rect.right - w->rect.left;
    wp.cy = w->rect.bottom - w->rect.top;
  }
  // Show and hide flags that would not change the state are dropped, so they trigger neither
  // invalidation nor activation.
  if ((flags & SWP_SHOWWINDOW) && (w->style & WS_VISIBLE)) wp.flags &= ~SWP_SHOWWINDOW;
  if ((flags & SWP_HIDEWINDOW) && !(w->style & WS_VISIBLE)) wp.flags &= ~SWP_HIDEWINDOW;
  if (!(flags & SWP_NOSENDCHANGING)) {
    Call(w, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
    if (!(w = Find(hwnd))) return FALSE;
  }
  wp.cx = std::clamp(wp.cx, 0, kMaxSize);
  wp.cy = std::clamp(wp.cy, 0, kMaxSize);
  wp.x = Clamp(wp.x);
  wp.y = Clamp(wp.y);
  const RECT newRect{wp.x, wp.y, wp.x + wp.cx, wp.y + wp.cy};
  // A move or size counts only when it actually differs from the current rect.
  const bool moved = !(wp.flags & SWP_NOMOVE) && (newRect.left != w->rect.left || newRect.top != w->rect.top);
  const bool sized = !(wp.flags & SWP_NOSIZE) && (newRect.right - newRect.left != w->rect.right - w->rect.left ||
                                                  newRect.bottom - newRect.top != w->rect.bottom - w->rect.top);
  const bool wasVisible = Visible(w);
  const bool showing = (wp.flags & SWP_SHOWWINDOW) != 0, hiding = (wp.flags & SWP_HIDEWINDOW) != 0;
  bool restack = false;
  if (!(wp.flags & SWP_NOZORDER)) {
    auto& list = w->parent ? w->parent->children : TopLevels();
    // The topmost flag changes only for top-levels; for children, TOPMOST and NOTOPMOST act like
    // HWND_TOP.
    if (wp.hwndInsertAfter == HWND_TOPMOST && !w->parent) w->exStyle |= WS_EX_TOPMOST;
    if (wp.hwndInsertAfter == HWND_NOTOPMOST && !w->parent) w->exStyle &= ~WS_EX_TOPMOST;
    // before is taken ahead of Unlink so that an unchanged position can be detected. For example,
    // in [A,B,W,C], inserting after C gives before 2; after the unlink C sits at index 2, so pos
    // is 3 and the list becomes [A,B,C,W] with restack true. Inserting after B gives pos 2, the
    // same as before, so restack is false.
    const size_t before = static_cast<size_t>(std::find(list.begin(), list.end(), w) - list.begin());
    Unlink(w);
    size_t pos = 0;
    if (wp.hwndInsertAfter == HWND_BOTTOM) {
      pos = list.size();
    } else if (wp.hwndInsertAfter == HWND_TOP || wp.hwndInsertAfter == HWND_TOPMOST ||
               wp.hwndInsertAfter == HWND_NOTOPMOST) {
      pos = TopPosition(w);
    } else if (Window* after = Find(wp.hwndInsertAfter); after && after != w &&
                                                         std::find(list.begin(), list.end(), after) != list.end()) {
      pos = static_cast<size_t>(std::find(list.begin(), list.end(), after) - list.begin()) + 1;
    } else {
      // An unknown window or one that is not a sibling keeps w where it was.
      pos = before;
    }
    LinkAt(w, pos);
    restack = pos != before;
  }
  // The old area is invalidated before the rect changes.
  if ((moved || sized || hiding || restack) && wasVisible) InvalidateParentArea(w);
  // If the handler added SWP_NOSIZE, the old size is kept at the new origin.
  if (moved || sized) w->rect = RECT{newRect.left, newRect.top, (wp.flags & SWP_NOSIZE) ? newRect.left + (w->rect.right - w->rect.left) : newRect.right,
                                     (wp.flags & SWP_NOSIZE) ? newRect.top + (w->rect.bottom - w->rect.top) : newRect.bottom};
  if (showing) w->style |= WS_VISIBLE;
  if (hiding) w->style &= ~WS_VISIBLE;
  if (sized || (wp.flags & SWP_FRAMECHANGED)) ComputeClient(w);
  // ComputeClient sends WM_NCCALCSIZE, which may destroy the window; the call still counts as
  // done.
  if (!(w = Find(hwnd))) return TRUE;
  if (Visible(w) && (moved || sized || showing || restack || (wp.flags & SWP_FRAMECHANGED)) &&
      !(wp.flags & SWP_NOREDRAW))
    InvalidateWindow(w, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
  // wp is rewritten to the final rect and the flags that really apply, so WM_WINDOWPOSCHANGED
  // sends WM_SIZE and WM_MOVE only for real changes.
  if (!moved) wp.flags |= SWP_NOMOVE;
  if (!sized) wp.flags |= SWP_NOSIZE;
  wp.x = w->rect.left;
  wp.y = w->rect.top;
  wp.cx = w->rect.right - w->rect.left;
  wp.cy = w->rect.bottom - w->rect.top;
  Call(w, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
  // Activation changes only for top-levels: hiding hands activation off, and showing activates
  // unless SWP_NOACTIVATE is set.
  if ((w = Find(hwnd)) && !w->parent) {
    if (hiding) ActiveGoing(w);
    else if (showing && !(wp.flags & SWP_NOACTIVATE)) ActivateShown(w);
  }
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  // Never changes z-order or activation. A repaint of FALSE suppresses invalidation of the new
  // area.
  return SetWindowPos(hwnd, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0u : static_cast<UINT>(SWP_NOREDRAW)));
}

BOOL BringWindowToTop(HWND hwnd) { return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

// Any command other than SW_HIDE means show. Returns the window's own previous WS_VISIBLE bit,
// ignoring its ancestors.
BOOL ShowWindow(HWND hwnd, int cmd) {
  Window* w = Find(hwnd);
  if (!w) return FALSE;
  const BOOL was = (w->style & WS_VISIBLE) != 0;
  const bool show = cmd != SW_HIDE;
  if (show == static_cast<bool>(was)) return was;
  // WM_SHOWWINDOW goes out before the state changes.
  Call(w, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
  if (!Find(hwnd)) return was;
  UINT flags = SWP_NOMOVE | SWP_NOSIZE | (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW);
  // Hiding, the no-activate commands and children keep their z-order. Showing a top-level
  // otherwise raises it and activates it.
  if (!show || cmd == SW_SHOWNA || cmd == SW_SHOWNOACTIVATE || (w->style & WS_CHILD))
    flags |= SWP_NOZORDER | SWP_NOACTIVATE;
  SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, flags);
  return was;
}

namespace {
// Tests the screen rectangle first, then any window region, whose coordinates count from the
// window's top-left.
bool InWindowRegion(Window* w, POINT screen) {
  const POINT o = WindowOrigin(w);
  const RECT r{o.x, o.y, o.x + w->rect.right - w->rect.left, o.y + w->rect.bottom - w->rect.top};
  if (!PtInRect(&r, screen)) return false;
  return !w->windowRgn || PtInRegion(w->windowRgn, screen.x - o.x, screen.y - o.y);
}

// A point on the frame rather than in the client area stays with w. Otherwise the first visible
// child containing it, front to back, is searched in turn.
Window* Deepest(Window* w, POINT screen) {
  const POINT c = ClientOrigin(w);
  RECT cr = w->client;
  OffsetRect(&cr, c.x - w->client.left, c.y - w->client.top);
  if (!PtInRect(&cr, screen)) return w;
  for (Window* ch : w->children)
    if ((ch->style & WS_VISIBLE) && InWindowRegion(ch, screen)) return Deepest(ch, screen);
  return w;
}
}  // namespace

HWND WindowFromPoint(POINT screen) {
  // The frontmost visible top-level containing the point wins; disabled windows are not skipped.
  for (Window* t : TopLevels())
    if ((t->style & WS_VISIBLE) && InWindowRegion(t, screen)) return Deepest(t, screen)->handle;
  return nullptr;
}

// The point is in the parent's client coordinates. A point outside the client area returns null;
// one that hits no direct child returns the parent.
HWND ChildWindowFromPointEx(HWND parent, POINT client, UINT flags) {
  Window* w = Find(parent);
  if (!w) return nullptr;
  RECT cr{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
  if (!PtInRect(&cr, client)) return nullptr;
  const POINT o = ClientOrigin(w);
  const POINT screen{client.x + o.x, client.y + o.y};
  for (Window* ch : w->children) {
    if ((flags & CWP_SKIPINVISIBLE) && !(ch->style & WS_VISIBLE)) continue;
    if ((flags & CWP_SKIPDISABLED) && (ch->style & WS_DISABLED)) continue;
    if ((flags & CWP_SKIPTRANSPARENT) && (ch->exStyle & WS_EX_TRANSPARENT)) continue;
    if (InWindowRegion(ch, screen)) return ch->handle;
  }
  return parent;
}

int SetWindowRgn(HWND hwnd, HRGN rgn, BOOL redraw) {
  Window* w = Find(hwnd);
  if (!w) return 0;
  if (rgn && GetObjectType(rgn) != OBJ_REGION) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The old area is invalidated first because the region changes what the parent shows.
  if (Visible(w)) InvalidateParentArea(w);
  // The window takes ownership of rgn and deletes the previous region; a null rgn removes the
  // region.
  if (w->windowRgn) DeleteObject(w->windowRgn);
  w->windowRgn = rgn;
  if (redraw && Visible(w)) InvalidateWindow(w, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
  return 1;
}

int GetWindowRgn(HWND hwnd, HRGN out) {
  Window* w = Find(hwnd);
  if (!w || !w->windowRgn) return ERROR;
  // Copies into the caller's region; a window without a region yields ERROR.
  return CombineRgn(out, w->windowRgn, nullptr, RGN_COPY);
}

// ---- The default procedure -----------------------------------------------------------------

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Window* w = Find(hwnd);
  if (!w) return 0;
  bool handled = false;
  // The input and non-client handlers get the first chance at each message.
  const LRESULT input = DefaultInput(w, msg, wParam, lParam, &handled);
  if (handled) return input;
  const LRESULT nc = DefaultNonClient(w, msg, wParam, lParam, &handled);
  if (handled) return nc;
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
      if (cs && cs->lpszName) w->text = cs->lpszName;
      // Stores the initial text; TRUE lets creation continue.
      return TRUE;
    }
    case WM_NCCALCSIZE: {
      // lParam points at the rectangle to shrink, as ComputeClient sends it.
      auto* r = reinterpret_cast<RECT*>(lParam);
      const RECT in = FrameInsets(w->style, w->exStyle);
      r->left += in.left;
      r->top += in.top;
      r->right -= in.right;
      r->bottom -= in.bottom;
      return 0;
    }
    case WM_SETTEXT:
      w->text = lParam ? reinterpret_cast<LPCWSTR>(lParam) : L"";
      if ((w->style & WS_CAPTION) == WS_CAPTION) RedrawWindow(hwnd, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
      return TRUE;
    // wParam is the buffer size in characters.
    case WM_GETTEXT: return CopyText(w->text, reinterpret_cast<LPWSTR>(lParam), static_cast<int>(wParam));
    // The length excludes the terminator.
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(w->text.size());
    case WM_SETFONT:
      w->font = reinterpret_cast<HFONT>(wParam);
      // The low word of lParam asks for a redraw.
      if (LOWORD(static_cast<DWORD_PTR>(lParam))) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(w->font);
    case WM_SETICON: {
      // Indexes above ICON_BIG are rejected. The caption frame is redrawn only when the icon
      // actually changes.
      if (wParam > ICON_BIG) return 0;
      HICON old = w->icons[wParam];
      w->icons[wParam] = reinterpret_cast<HICON>(lParam);
      if (old != w->icons[wParam] && (w->style & WS_CAPTION) == WS_CAPTION)
        RedrawWindow(hwnd, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_NOCHILDREN);
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETICON: return wParam <= ICON_BIG ? reinterpret_cast<LRESULT>(w->icons[wParam]) : 0;
    // The default response to a close request is destruction.
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC: {
      // Editable fields on the window colour, the rest on the face colour.
      const int back = msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX ? COLOR_WINDOW : COLOR_BTNFACE;
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, GetSysColor(back));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(back));
    }
    case WM_ERASEBKGND: {
      HBRUSH b = w->cls->background;
      if (!b) return 0;
      // A class brush may be a system colour index + 1.
      if (reinterpret_cast<uintptr_t>(b) <= 31) b = GetSysColorBrush(static_cast<int>(reinterpret_cast<uintptr_t>(b)) - 1);
      RECT r;
      GetClientRect(hwnd, &r);
      FillRect(reinterpret_cast<HDC>(wParam), &r, b);
      return 1;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // Begin and end validate the update area, so WM_PAINT is not sent again for it.
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_WINDOWPOSCHANGED: {
      auto* wp = reinterpret_cast<WINDOWPOS*>(lParam);
      // SetWindowPos sets NOSIZE and NOMOVE when nothing changed, so these messages mark real
      // changes. The handle is looked up again because the WM_SIZE handler may destroy the window.
      if (!(wp->flags & SWP_NOSIZE)) {
        const RECT c = w->client;
        Call(w, WM_SIZE, SIZE_RESTORED,
             MAKELPARAM(static_cast<WORD>(c.right - c.left), static_cast<WORD>(c.bottom - c.top)));
      }
      if (!(wp->flags & SWP_NOMOVE) && (w = Find(hwnd))) {
        const RECT c = w->client;
        Call(w, WM_MOVE, 0,
             MAKELPARAM(static_cast<WORD>(w->rect.left + c.left), static_cast<WORD>(w->rect.top + c.top)));
      }
      return 0;
    }
    case WM_NCACTIVATE:
      // Only captioned windows redraw their frame; returning TRUE allows the change.
      if ((w->style & WS_CAPTION) == WS_CAPTION) RedrawWindow(hwnd, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_NOCHILDREN);
      return TRUE;
    default: return 0;
  }
}
