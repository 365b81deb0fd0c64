// OLE drag and drop within the process: drop targets per window and
// DoDragDrop's loop under mouse capture on the UI thread.
#include <mutex>
#include <utility>
#include <vector>

#include "user_internal.h"
#include "win/ole2.h"

namespace {

thread_local int t_oleInit = 0;

struct Registration {
  HWND hwnd;
  IDropTarget* target;  // held
};

std::mutex& RegLock() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<Registration>& Registrations() {
  static auto* v = new std::vector<Registration>;
  return *v;
}

// Drops the registrations of windows that are gone (or, with all, every
// registration), releasing their targets outside the lock.
void Prune(bool all) {
  std::vector<IDropTarget*> gone;
  {
    std::lock_guard<std::mutex> g(RegLock());
    auto& regs = Registrations();
    for (auto it = regs.begin(); it != regs.end();) {
      if (all || !IsWindow(it->hwnd)) {
        gone.push_back(it->target);
        it = regs.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (IDropTarget* t : gone) t->Release();
}

// The target registered for the window at the screen point or its nearest
// ancestor (held for the caller), and the window it is registered for.
std::pair<HWND, IDropTarget*> TargetAt(POINT pt) {
  std::lock_guard<std::mutex> g(RegLock());
  for (vlx::user::Window* w = vlx::user::Find(WindowFromPoint(pt)); w; w = w->parent) {
    for (const auto& r : Registrations()) {
      if (r.hwnd == w->handle) {
        r.target->AddRef();
        return {r.hwnd, r.target};
      }
    }
  }
  return {nullptr, nullptr};
}

DWORD KeysNow() {
  DWORD k = 0;
  if (GetKeyState(VK_LBUTTON) < 0) k |= MK_LBUTTON;
  if (GetKeyState(VK_RBUTTON) < 0) k |= MK_RBUTTON;
  if (GetKeyState(VK_MBUTTON) < 0) k |= MK_MBUTTON;
  if (GetKeyState(VK_SHIFT) < 0) k |= MK_SHIFT;
  if (GetKeyState(VK_CONTROL) < 0) k |= MK_CONTROL;
  if (GetKeyState(VK_MENU) < 0) k |= MK_ALT;
  return k;
}

const wchar_t kTrackerClass[] = L"VlxDragTracker";
constexpr UINT_PTR kOverTimer = 1;
constexpr UINT kOverPeriodMs = 50;

// One drag: the window that holds the capture, the current target and the
// outcome.
class DragSession {
 public:
  DragSession(IDataObject* data, IDropSource* source, DWORD ok) : data_(data), source_(source), ok_(ok) {
    static const bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = DefWindowProcW;
      wc.lpszClassName = kTrackerClass;
      return RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
    tracker_ = CreateWindowExW(0, kTrackerClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (tracker_) {
      SetCapture(tracker_);
      SetTimer(tracker_, kOverTimer, kOverPeriodMs, nullptr);
    }
  }
  ~DragSession() {
    Leave();
    if (tracker_) {
      KillTimer(tracker_, kOverTimer);
      if (GetCapture() == tracker_) ReleaseCapture();
      DestroyWindow(tracker_);
    }
  }
  DragSession(const DragSession&) = delete;
  DragSession& operator=(const DragSession&) = delete;

  bool Ready() const { return tracker_ != nullptr; }
  bool Done() const { return done_; }
  HRESULT Result() const { return result_; }
  DWORD Effect() const { return dropEffect_; }

  // The input that started the loop and each one after it.
  void Step(POINT pt, DWORD keys, bool escape) {
    pt_ = pt;
    keys_ = keys;
    const HRESULT q = source_->QueryContinueDrag(escape, keys);
    if (q == DRAGDROP_S_DROP) {
      Drop();
    } else if (q != S_OK) {
      Leave();
      Finish(q == DRAGDROP_S_CANCEL || SUCCEEDED(q) ? DRAGDROP_S_CANCEL : q);
    } else {
      Track();
    }
  }

  // Takes every pointer and key message, and the tracker's timer; the rest
  // is dispatched as usual.
  bool Filter(const MSG& m) {
    if ((m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST) ||
        (m.message >= WM_NCMOUSEMOVE && m.message <= WM_NCLBUTTONDBLCLK)) {
      Step(m.pt, KeysNow(), false);
      return true;
    }
    if (m.message == WM_KEYDOWN || m.message == WM_KEYUP || m.message == WM_SYSKEYDOWN || m.message == WM_SYSKEYUP) {
      const bool escape = (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN) && m.wParam == VK_ESCAPE;
      Step(pt_, KeysNow(), escape);
      return true;
    }
    if (m.message == WM_TIMER && m.hwnd == tracker_) {
      Step(pt_, keys_, false);
      return true;
    }
    return false;
  }

  void Cancel() {
    Leave();
    Finish(DRAGDROP_S_CANCEL);
  }

 private:
  POINTL Where() const { return POINTL{pt_.x, pt_.y}; }
  DWORD Allowed(DWORD e) const { return e & (ok_ | DROPEFFECT_SCROLL); }

  void Track() {
    auto [hwnd, target] = TargetAt(pt_);
    if (hwnd != hwnd_) {
      Leave();
      hwnd_ = hwnd;
      target_ = target;
      effect_ = DROPEFFECT_NONE;
      if (target_) {
        DWORD e = ok_;
        if (SUCCEEDED(target_->DragEnter(data_, keys_, Where(), &e))) effect_ = Allowed(e);
      }
    } else {
      if (target) target->Release();
      effect_ = DROPEFFECT_NONE;
      if (target_) {
        DWORD e = ok_;
        if (SUCCEEDED(target_->DragOver(keys_, Where(), &e))) effect_ = Allowed(e);
      }
    }
    source_->GiveFeedback(effect_);
  }

  void Drop() {
    if (target_ && (effect_ & ~DROPEFFECT_SCROLL) != DROPEFFECT_NONE) {
      IDropTarget* t = std::exchange(target_, nullptr);
      hwnd_ = nullptr;
      DWORD e = ok_;
      const HRESULT hr = t->Drop(data_, keys_, Where(), &e);
      t->Release();
      dropEffect_ = SUCCEEDED(hr) ? (e & ok_) : DROPEFFECT_NONE;
      Finish(DRAGDROP_S_DROP);
    } else {
      // Released over no target, or one that refuses: nothing is dropped.
      Cancel();
    }
  }

  void Leave() {
    if (IDropTarget* t = std::exchange(target_, nullptr)) {
      t->DragLeave();
      t->Release();
    }
    hwnd_ = nullptr;
  }

  void Finish(HRESULT hr) {
    if (done_) return;
    done_ = true;
    result_ = hr;
  }

  IDataObject* data_;
  IDropSource* source_;
  DWORD ok_;
  HWND tracker_ = nullptr;
  HWND hwnd_ = nullptr;
  IDropTarget* target_ = nullptr;  // held
  DWORD effect_ = DROPEFFECT_NONE;
  POINT pt_{0, 0};
  DWORD keys_ = 0;
  bool done_ = false;
  HRESULT result_ = DRAGDROP_S_CANCEL;
  DWORD dropEffect_ = DROPEFFECT_NONE;
};

}  // namespace

HRESULT OleInitialize(void*) {
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr)) return hr;
  ++t_oleInit;
  return hr;
}

void OleUninitialize() {
  if (t_oleInit == 0) return;
  if (--t_oleInit == 0 && vlx::user::OnUiThread()) Prune(true);
  CoUninitialize();
}

HRESULT RegisterDragDrop(HWND hwnd, IDropTarget* target) {
  if (!IsWindow(hwnd)) return DRAGDROP_E_INVALIDHWND;
  if (!target) return E_INVALIDARG;
  if (t_oleInit == 0) return E_OUTOFMEMORY;
  Prune(false);
  {
    std::lock_guard<std::mutex> g(RegLock());
    for (const auto& r : Registrations())
      if (r.hwnd == hwnd) return DRAGDROP_E_ALREADYREGISTERED;
    Registrations().push_back(Registration{hwnd, target});
  }
  target->AddRef();
  return S_OK;
}

HRESULT RevokeDragDrop(HWND hwnd) {
  // Found by the handle's value even when the window is gone: a handle is
  // never reused for another window, and an owner revoking late must not
  // leave its target behind.
  IDropTarget* target = nullptr;
  {
    std::lock_guard<std::mutex> g(RegLock());
    auto& regs = Registrations();
    for (auto it = regs.begin(); it != regs.end(); ++it) {
      if (it->hwnd == hwnd) {
        target = it->target;
        regs.erase(it);
        break;
      }
    }
  }
  if (!target) return IsWindow(hwnd) ? DRAGDROP_E_NOTREGISTERED : DRAGDROP_E_INVALIDHWND;
  target->Release();
  return S_OK;
}

HRESULT DoDragDrop(IDataObject* data, IDropSource* source, DWORD okEffects, DWORD* effect) {
  if (!data || !source || !effect) return E_INVALIDARG;
  if (t_oleInit == 0) return CO_E_NOTINITIALIZED;
  if (!vlx::user::ClaimUiThread()) return E_UNEXPECTED;
  Prune(false);
  // Held for the whole drag: a source or target may drop its own references.
  data->AddRef();
  source->AddRef();
  HRESULT hr;
  {
    DragSession drag(data, source, okEffects);
    if (!drag.Ready()) {
      hr = E_OUTOFMEMORY;
    } else {
      drag.Step(vlx::user::CursorPos(), KeysNow(), false);
      if (!drag.Done()) {
        vlx::ui::RunNestedLoop(
            "DoDragDrop", [&] { return drag.Done(); }, [&](MSG& m) { return drag.Filter(m); });
      }
      if (!drag.Done()) drag.Cancel();  // WM_QUIT ended the loop
      hr = drag.Result();
      *effect = hr == DRAGDROP_S_DROP ? drag.Effect() : DROPEFFECT_NONE;
    }
  }
  source->Release();
  data->Release();
  return hr;
}
