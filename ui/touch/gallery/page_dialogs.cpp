// The dialogs page: a button per registered dialog (page_dialogs.h); in
// snapshot mode every dialog pictured from inside its own loop.
#include "page_dialogs.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "lumetra/TouchBtn.h"
#include "sorvaine/Sorvaine.h"
#include "win/dialog.h"

namespace gallery {
namespace {

constexpr UINT kFirstButton = 600;
constexpr int kColumns = 3, kButtonWidth = 190, kButtonHeight = 34, kGap = 10;

std::vector<DialogDemo>& Demos() {
  static std::vector<DialogDemo> demos;
  return demos;
}

CRect ButtonRect(size_t i) {
  const int col = static_cast<int>(i % kColumns), row = static_cast<int>(i / kColumns);
  const int left = 20 + col * (kButtonWidth + kGap), top = 20 + row * (kButtonHeight + kGap);
  return CRect(left, top, left + kButtonWidth, top + kButtonHeight);
}

void Open(CPage& p, const DialogDemo& d) {
  const std::string result = d.open(p);
  std::printf("dialog %s %s\n", d.name.c_str(), result.c_str());
  std::fflush(stdout);
}

void Build(CPage& p) {
  const auto& demos = Demos();
  for (size_t i = 0; i < demos.size(); ++i) {
    auto* b = p.Add<CTouchBtn>("open-" + demos[i].name, ButtonRect(i));
    b->Create(demos[i].label.c_str(), kChild | BS_OWNERDRAW, p.regions.back().rect, &p,
              kFirstButton + static_cast<UINT>(i));
    b->SetColor(RGB(200, 210, 225), kPageBack, RGB(20, 20, 20));
    b->SetFont(PlendarGetFont(IsWorkstationMode() ? 100 : 101));
  }
  p.onCommand = [&p](UINT id, UINT) {
    const auto& all = Demos();
    if (id < kFirstButton || id >= kFirstButton + all.size()) return false;
    Open(p, all[id - kFirstButton]);
    return true;
  };
}

// What the thread timer of a later picture runs.
std::function<void()>* g_due = nullptr;

void Due(HWND, UINT, UINT_PTR id, DWORD) {
  ::KillTimer(nullptr, id);
  if (auto* due = std::exchange(g_due, nullptr)) (*due)();
}

// The dialog's client area in its window's coordinates.
std::vector<Region> ClientRegion(CWnd& dialog) {
  CRect window, client;
  dialog.GetWindowRect(&window);
  dialog.GetClientRect(&client);
  dialog.ClientToScreen(&client);
  client.OffsetRect(-window.left, -window.top);
  return {{"client", client}};
}

// The page, then each dialog from inside its loop.
bool Snapshot(CPage& p, const Camera& camera) {
  bool ok = camera.page("");
  for (const DialogDemo& d : Demos()) {
    bool taken = false;
    std::function<void()> shoot = [&] {
      CWnd* dialog = CWnd::FromHandle(::GetActiveWindow());
      if (!dialog || dialog->m_hWnd == p.GetTopLevelParent()->m_hWnd) {
        // No dialog to picture or close: end its loop rather than wait.
        std::fprintf(stderr, "vlx-gallery: the dialog %s is not the active window\n", d.name.c_str());
        PostQuitMessage(1);
        return;
      }
      dialog->UpdateWindow();
      CRect area;
      dialog->GetWindowRect(&area);
      taken = camera.area(d.name, area, d.regions ? d.regions(*dialog) : ClientRegion(*dialog));
      if (d.close)
        d.close(*dialog);
      else
        dialog->PostMessage(WM_COMMAND, IDCANCEL);
    };
    // A later picture waits on a timer: the dialog's own timers come only
    // while its queue is empty.
    std::function<void()> later = [&] { p.RunInside(shoot); };
    if (d.pictureAfterMs) {
      g_due = &later;
      ::SetTimer(nullptr, 0, d.pictureAfterMs, &Due);
    } else {
      later();
    }
    d.open(p);
    if (!taken) std::fprintf(stderr, "vlx-gallery: no picture of the dialog %s\n", d.name.c_str());
    ok = ok && taken;
  }
  return ok;
}

const bool registered = RegisterPage({"dialogs", 60, Build, Snapshot});

}  // namespace

bool RegisterDialog(DialogDemo demo) {
  auto& demos = Demos();
  auto at = std::upper_bound(demos.begin(), demos.end(), demo.order,
                             [](int order, const DialogDemo& d) { return order < d.order; });
  demos.insert(at, std::move(demo));
  return true;
}

std::string ResultText(INT_PTR result) {
  switch (result) {
    case IDOK:
      return "IDOK";
    case IDCANCEL:
      return "IDCANCEL";
    default:
      return std::to_string(result);
  }
}

}  // namespace gallery
