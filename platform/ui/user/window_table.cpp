// Window classes and the process-wide window table.
#include <algorithm>
#include <atomic>
#include <cwctype>
#include <map>
#include <mutex>
#include <cstring>

#include "user_internal.h"
#include "vlx/handletable.h"
#include "win/kernel.h"
#include "win/text.h"

namespace vlx::user {

namespace {

// Window handles are vlx/handletable.h's window form: never a kernel
// handle's value (nor a GDI object's, a menu's or a global block's).
vlx::handles::Table<std::shared_ptr<Window>>& TheTable() {
  // The table holds a shared reference to each window, so a window lives until Remove drops it.
  // The table pointer is never deleted, so the table stays usable while other statics are
  // destroyed.
  static auto* t = new vlx::handles::Table<std::shared_ptr<Window>>(vlx::handles::kWindow);
  return *t;
}

std::atomic<DWORD> g_uiThread{0};

std::vector<std::shared_ptr<WndClass>>& Classes() {
  static auto* c = new std::vector<std::shared_ptr<WndClass>>;
  return *c;
}
// Each registration takes the next atom, and unregistering hands none back, so atoms start at
// 0xC000 and never repeat within a process.
ATOM g_nextAtom = 0xC000;

// The system's classes come into the table at its first use, before any
// class of the program: loading the library registers nothing, and a
// program can neither take a system class's name nor find it missing.
// Registering them comes back here (RegisterClassExW looks the name up),
// which the registering thread passes; another thread waits for the end.
void EnsureSystemClasses() {
  static std::once_flag once;
  // Nested registration calls on the registering thread see this flag and return before call_once,
  // which would otherwise wait on itself.
  thread_local bool registering = false;
  if (registering) return;
  std::call_once(once, [] {
    registering = true;
    RegisterScrollBarClass();
    vlx::controls::RegisterClasses();
    registering = false;
  });
}

bool SameName(const std::wstring& a, const std::wstring& b) {
  // Compares case-insensitively with towlower on each character, after the lengths match, so
  // "Edit" matches "EDIT" but not "Edit ".
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return std::towlower(x) == std::towlower(y);
         });
}

}  // namespace

Window::~Window() {
  if (update) cairo_region_destroy(update);
  if (windowRgn) DeleteObject(windowRgn);
}

HWND Insert(std::shared_ptr<Window> w) {
  Window* raw = w.get();
  // The raw pointer is taken before w is moved into the table. A zero handle means the table could
  // not take another entry.
  const HWND h = reinterpret_cast<HWND>(TheTable().Insert(std::move(w)));
  if (!h) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  raw->handle = h;
  return h;
}

void Remove(HWND h) { TheTable().Remove(reinterpret_cast<uintptr_t>(h)); }

// Returns a shared reference, so the window survives a Remove made while the caller uses it. An
// unknown or removed handle yields null with ERROR_INVALID_WINDOW_HANDLE.
std::shared_ptr<Window> Hold(HWND h) {
  if (std::shared_ptr<Window> w = TheTable().Lookup(reinterpret_cast<uintptr_t>(h)).value_or(nullptr)) return w;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return nullptr;
}

Window* Find(HWND h) { return Hold(h).get(); }

std::vector<Window*>& TopLevels() {
  static auto* v = new std::vector<Window*>;
  return *v;
}

bool OnUiThread() { return g_uiThread.load() == GetCurrentThreadId(); }

bool ClaimUiThread() {
  DWORD expected = 0;
  const DWORD me = GetCurrentThreadId();
  // The first claimer stores its id and starts the desktop bus. A repeat claim by that thread
  // finds its own id in expected and succeeds without starting the bus again.
  if (g_uiThread.compare_exchange_strong(expected, me)) {
    StartDesktopBus();
    return true;
  }
  if (expected == me) return true;
  SetLastError(ERROR_NOT_SUPPORTED);
  return false;
}

DWORD UiThreadId() { return g_uiThread.load(); }

std::shared_ptr<WndClass> FindClass(LPCWSTR name) {
  EnsureSystemClasses();
  if (!name) return nullptr;
  // An atom passed as a small integer in the pointer is matched against registered atoms, never
  // against names.
  if (IS_INTRESOURCE(name)) {
    const ATOM a = static_cast<ATOM>(reinterpret_cast<uintptr_t>(name));
    for (auto& c : Classes())
      if (c->atom == a) return c;
    return nullptr;
  }
  const std::wstring n(name);
  for (auto& c : Classes())
    if (SameName(c->name, n)) return c;
  return nullptr;
}

}  // namespace vlx::user

using namespace vlx::user;

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  // Class names given as atoms are refused. Class extra bytes are capped at 40 and window extra
  // bytes at 40 KiB.
  if (!wc || !wc->lpszClassName || IS_INTRESOURCE(wc->lpszClassName) || !wc->lpfnWndProc || wc->cbClsExtra < 0 ||
      wc->cbWndExtra < 0 || wc->cbClsExtra > 40 || wc->cbWndExtra > 40 * 1024) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The duplicate check ignores case, so registering "MyWnd" after "MYWND" fails with
  // ERROR_CLASS_ALREADY_EXISTS.
  if (FindClass(wc->lpszClassName)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto c = std::make_shared<WndClass>();
  c->name = wc->lpszClassName;
  c->atom = g_nextAtom++;
  c->style = wc->style;
  c->proc = wc->lpfnWndProc;
  c->wndExtra = wc->cbWndExtra;
  c->instance = wc->hInstance;
  c->icon = wc->hIcon;
  c->cursor = wc->hCursor;
  c->background = wc->hbrBackground;
  // Class extra bytes start zeroed. Their count is kept as this vector's size, which
  // GetClassInfoExW and GCL_CBCLSEXTRA report back.
  c->extra.assign(static_cast<size_t>(wc->cbClsExtra), 0);
  Classes().push_back(c);
  return c->atom;
}

ATOM RegisterClassW(const WNDCLASSW* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The fields are copied in WNDCLASSEXW order with no small icon, so every check and the
  // registration itself happen in RegisterClassExW.
  WNDCLASSEXW ex{sizeof(WNDCLASSEXW), wc->style,   wc->lpfnWndProc,   wc->cbClsExtra,    wc->cbWndExtra,
                 wc->hInstance,       wc->hIcon,   wc->hCursor,       wc->hbrBackground, wc->lpszMenuName,
                 wc->lpszClassName,   nullptr};
  return RegisterClassExW(&ex);
}

ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
  if (!wc || !wc->lpszClassName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::wstring name = vlx::text::FromUtf8(wc->lpszClassName);
  WNDCLASSEXW ex{sizeof(WNDCLASSEXW), wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra, wc->hInstance,
                 wc->hIcon,           wc->hCursor, wc->hbrBackground, nullptr,      name.c_str(),   wc->hIconSm};
  return RegisterClassExW(&ex);
}

BOOL UnregisterClassW(LPCWSTR name, HINSTANCE) {
  auto c = FindClass(name);
  if (!c) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  auto& all = Classes();
  // Every entry equal to the found pointer is erased. The name and atom then fail FindClass, and
  // the atom is not reused.
  all.erase(std::remove(all.begin(), all.end(), c), all.end());
  return TRUE;
}

BOOL GetClassInfoExW(HINSTANCE, LPCWSTR name, WNDCLASSEXW* out) {
  // The class name pointer written into out points at the registered class's own string, not a
  // copy.
  auto c = FindClass(name);
  if (!c || !out) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *out = WNDCLASSEXW{sizeof(WNDCLASSEXW), c->style,   c->proc,       static_cast<int>(c->extra.size()),
                     c->wndExtra,         c->instance, c->icon,      c->cursor,
                     c->background,       nullptr,     c->name.c_str(), nullptr};
  return TRUE;
}

ULONG_PTR GetClassLongPtrW(HWND hwnd, int index) {
  Window* w = Find(hwnd);
  if (!w) return 0;
  WndClass& c = *w->cls;
  switch (index) {
    case GCL_STYLE: return c.style;
    case GCLP_HBRBACKGROUND: return reinterpret_cast<ULONG_PTR>(c.background);
    case GCLP_HCURSOR: return reinterpret_cast<ULONG_PTR>(c.cursor);
    case GCLP_HICON: return reinterpret_cast<ULONG_PTR>(c.icon);
    case GCLP_WNDPROC: return reinterpret_cast<ULONG_PTR>(c.proc);
    case GCL_CBWNDEXTRA: return static_cast<ULONG_PTR>(c.wndExtra);
    case GCL_CBCLSEXTRA: return c.extra.size();
    default: break;
  }
  // Non-negative indexes read pointer-sized values from the class extra bytes. With 16 extra bytes
  // and an 8-byte LONG_PTR, index 8 reads bytes 8 to 15, while index 9 would need 17 bytes and
  // fails with ERROR_INVALID_INDEX.
  if (index >= 0 && static_cast<size_t>(index) + sizeof(LONG_PTR) <= c.extra.size()) {
    ULONG_PTR v;
    std::memcpy(&v, c.extra.data() + index, sizeof v);
    return v;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

ULONG_PTR SetClassLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  Window* w = Find(hwnd);
  if (!w) return 0;
  WndClass& c = *w->cls;
  // The old value is read first through the getter, so each setter case returns what was there
  // before the write.
  const ULONG_PTR old = GetClassLongPtrW(hwnd, index);
  switch (index) {
    case GCL_STYLE: c.style = static_cast<UINT>(value); return old;
    case GCLP_HBRBACKGROUND: c.background = reinterpret_cast<HBRUSH>(value); return old;
    case GCLP_HCURSOR: c.cursor = reinterpret_cast<HCURSOR>(value); return old;
    case GCLP_HICON: c.icon = reinterpret_cast<HICON>(value); return old;
    case GCLP_WNDPROC: c.proc = reinterpret_cast<WNDPROC>(value); return old;
    default: break;
  }
  if (index >= 0 && static_cast<size_t>(index) + sizeof(LONG_PTR) <= c.extra.size()) {
    std::memcpy(c.extra.data() + index, &value, sizeof value);
    return old;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

namespace {
template <class Ch>
int CopyOut(const std::basic_string<Ch>& s, Ch* out, int max) {
  if (!out || max <= 0) return 0;
  // Truncates to leave room for the terminator. With "window" and max 5, it copies "wind", writes
  // a zero after it and returns 4. A max of 0 writes nothing.
  const int n = std::min(static_cast<int>(s.size()), max - 1);
  std::copy(s.begin(), s.begin() + n, out);
  out[n] = 0;
  return n;
}
}  // namespace

namespace vlx::user {
int CopyText(const std::wstring& s, wchar_t* out, int max) { return CopyOut(s, out, max); }
int CopyText(const std::string& s, char* out, int max) { return CopyOut(s, out, max); }
}  // namespace vlx::user

int GetClassNameW(HWND hwnd, LPWSTR out, int max) {
  Window* w = Find(hwnd);
  return w ? CopyText(w->cls->name, out, max) : 0;
}

int GetClassNameA(HWND hwnd, LPSTR out, int max) {
  Window* w = Find(hwnd);
  // The name is converted to UTF-8 before copying, so max and the returned count are in bytes, not
  // characters.
  return w ? CopyText(vlx::text::ToUtf8(w->cls->name), out, max) : 0;
}
