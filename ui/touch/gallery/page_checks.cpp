// Check boxes, radio buttons and scroll buttons.
#include <string>

#include "lumetra/TouchCheck.h"
#include "lumetra/TouchScrollBtn.h"
#include "page.h"

namespace gallery {
namespace {

void Build(CPage& p) {
  const COLORREF face = RGB(200, 210, 225), back = kPageBack, text = RGB(20, 20, 20);
  const wchar_t* names[] = {L"Unchecked", L"Checked", L"Checked, disabled", L"Read-only"};
  // Four boxes 36 high and 44 apart with ids 200 to 203; only entries 1 and 2 are checked,
  // matching their names.
  for (int i = 0; i < 4; ++i) {
    auto* c = p.Add<CTouchCheckbox>("check-" + std::to_string(i), CRect(20, 20 + i * 44, 240, 56 + i * 44));
    c->Create(names[i], kChild | BS_AUTOCHECKBOX, p.regions.back().rect, &p, 200 + i);
    c->SetColor(face, back, text);
    c->SetCheck(i == 1 || i == 2);
    if (i == 2) c->EnableWindow(FALSE);
    if (i == 3) c->SetReadOnly(TRUE);
  }
  for (int i = 0; i < 2; ++i) {
    auto* r = p.Add<CTouchRadioBtn>("radio-" + std::to_string(i), CRect(20, 210 + i * 44, 240, 246 + i * 44));
    // WS_GROUP on the first radio button only starts a group holding both, so BS_AUTORADIOBUTTON
    // keeps one of them checked.
    r->Create(i ? L"Radio two" : L"Radio one", kChild | BS_AUTORADIOBUTTON | (i ? 0 : WS_GROUP), p.regions.back().rect,
              &p, 210 + i);
    r->SetColor(face, back, text);
    r->SetCheck(i == 0);
  }
  auto* v = p.Add<CTouchScrollBtn>("scroll-vertical", CRect(300, 20, 336, 101));
  v->Create(L"VScroll", kChild | BS_OWNERDRAW, p.regions.back().rect, &p, 220);
  v->SetColor(RGB(210, 210, 210), RGB(160, 160, 160));
  auto* vd = p.Add<CTouchScrollBtn>("scroll-vertical-up-off", CRect(360, 20, 396, 101));
  vd->Create(L"VScroll", kChild | BS_OWNERDRAW, p.regions.back().rect, &p, 221);
  vd->SetColor(RGB(210, 210, 210), RGB(160, 160, 160));
  // This button differs from the first vertical one only in this call, which the region name
  // records as up-off.
  vd->EnableScrolling(0, FALSE);
  auto* h = p.Add<CTouchScrollBtn>("scroll-horizontal", CRect(300, 130, 381, 166));
  // The horizontal flag is set before Create, and the button is 81 wide and 36 high, the vertical
  // size turned.
  h->SetHorizontalScroll(TRUE);
  h->Create(L"HScroll", kChild | BS_OWNERDRAW, p.regions.back().rect, &p, 222);
  h->SetColor(RGB(210, 210, 210), RGB(160, 160, 160));
}

// Order 20 numbers this page after buttons (10) and before dialogs (60).
const bool registered = RegisterPage({"checks", 20, Build, nullptr});

}  // namespace
}  // namespace gallery
