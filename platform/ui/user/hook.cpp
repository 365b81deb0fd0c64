// Hooks: WH_CBT's window creation notice, which lets a class library attach
// its object to a window before the window's first message.
#include <algorithm>
#include <mutex>
#include <vector>

#include "user_internal.h"
#include "vlx/handletable.h"
#include "win/kernel.h"

namespace vlx::user {
namespace {

struct Hook {
  HHOOK id;
  HOOKPROC proc;
  DWORD thread;
};

std::mutex g_lock;
std::vector<Hook> g_hooks;  // newest last

// Hook values are vlx/handletable.h's hook form: never a window or a GDI
// handle, and an unhooked value is refused, also once a new hook is set.
vlx::handles::Table<bool>& Ids() {
  static auto* ids = new vlx::handles::Table<bool>(vlx::handles::kHook);
  return *ids;
}

// The hook after `after` in calling order (newest first) for this thread.
HOOKPROC NextFor(HHOOK after, HHOOK* id) {
  std::lock_guard lock(g_lock);
  const DWORD me = GetCurrentThreadId();
  bool passed = after == nullptr;
  for (auto it = g_hooks.rbegin(); it != g_hooks.rend(); ++it) {
    if (!passed) {
      passed = it->id == after;
      continue;
    }
    if (it->thread == 0 || it->thread == me) {
      *id = it->id;
      return it->proc;
    }
  }
  return nullptr;
}

}  // namespace

// False when a hook refuses the window.
bool RunCreateHooks(HWND hwnd, CREATESTRUCTW* cs) {
  HHOOK id = nullptr;
  HOOKPROC proc = NextFor(nullptr, &id);
  if (!proc) return true;
  CBT_CREATEWNDW info{cs, HWND_TOP};
  return proc(HCBT_CREATEWND, reinterpret_cast<WPARAM>(hwnd), reinterpret_cast<LPARAM>(&info)) == 0;
}

}  // namespace vlx::user

HHOOK SetWindowsHookExW(int idHook, HOOKPROC proc, HINSTANCE, DWORD threadId) {
  if (idHook != WH_CBT || !proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard lock(vlx::user::g_lock);
  HHOOK id = reinterpret_cast<HHOOK>(vlx::user::Ids().Insert(true));
  if (id == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);  // every value is taken
    return nullptr;
  }
  vlx::user::g_hooks.push_back({id, proc, threadId});
  return id;
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
  std::lock_guard lock(vlx::user::g_lock);
  if (!vlx::user::Ids().Remove(reinterpret_cast<uintptr_t>(hook))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto& hooks = vlx::user::g_hooks;
  hooks.erase(std::find_if(hooks.begin(), hooks.end(), [&](const auto& h) { return h.id == hook; }));
  return TRUE;
}

LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam) {
  HHOOK id = nullptr;
  HOOKPROC proc = vlx::user::NextFor(hook, &id);
  return proc ? proc(code, wParam, lParam) : 0;
}
