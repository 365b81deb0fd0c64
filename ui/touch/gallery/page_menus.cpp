// The touch menu (open in the picture) and separators.
#include <string>

#include "lumetra/TouchBtn.h"
#include "lumetra/TouchMenu.h"
#include "page.h"
#include "sorvaine/Sorvaine.h"

namespace gallery {
namespace {

// The page's menu while the page is shown (one page at a time).
CTouchMenu* g_menu = nullptr;

void Open(CPage& p) {
  CPoint at(20, 62);
  p.ClientToScreen(&at);
  g_menu->TrackPopupMenu(TPM_LEFTBUTTON, at.x, at.y);
}

void Build(CPage& p) {
  CTouchMenu& menu = *(g_menu = p.Own<CTouchMenu>());
  auto* opener = p.Add<CTouchBtn>("menu-opener", CRect(20, 20, 200, 60));
  opener->Create(L"Touch menu", kChild | BS_OWNERDRAW, p.regions.back().rect, &p, 300);
  opener->SetColor(RGB(200, 210, 225), kPageBack, RGB(20, 20, 20));
  const int row = IsWorkstationMode() ? 24 : 48;
  menu.Create(0, 220, row, row * 4 + 10, &p, 0);
  menu.SetColor(RGB(200, 210, 225), RGB(225, 225, 225), RGB(20, 20, 20));
  menu.SetFont(PlendarGetFont(IsWorkstationMode() ? 100 : 101));
  menu.InsertItem(-1, CMenuItem::kCheckable | CMenuItem::kChecked, 301, L"Checked row", nullptr);
  menu.InsertItem(-1, CMenuItem::kSeparator, 302, L"Row with a separator", nullptr);
  for (int i = 3; i <= 6; ++i) menu.InsertItem(-1, 0, 300 + i, (L"Row " + std::to_wstring(i)).c_str(), nullptr);
  auto* h = p.Add<CSeparator>("separator-horizontal", CRect(20, 320, 300, 326));
  h->Create(L"", kChild, p.regions.back().rect, &p, 0xFFFF);
  auto* v = p.Add<CSeparator>("separator-vertical", CRect(320, 250, 326, 400));
  v->Create(L"", kChild, p.regions.back().rect, &p, 0xFFFF);
}

// The open menu runs its own loop: the picture is taken from inside it.
bool Snapshot(CPage& p, const Camera& camera) {
  bool taken = false, ok = false;
  p.RunInside([&] {
    taken = true;
    ok = camera.page("");
    if (IsWorkstationMode()) {
      vlx::ui::InjectKey(VK_ESCAPE, true);
      vlx::ui::InjectKey(VK_ESCAPE, false);
    } else {
      g_menu->ShowWindow(SW_HIDE);
    }
  });
  Open(p);
  return taken && ok;
}

void BuildWithKeys(CPage& p) {
  Build(p);
  // M opens the touch menu.
  p.onKey = [&p](UINT ch) {
    if (ch == 'M') Open(p);
  };
}

const bool registered = RegisterPage({"menus", 30, BuildWithKeys, Snapshot});

}  // namespace
}  // namespace gallery
