// Push, bitmap and audio-meter buttons in their states.
#include <string>

#include "lumetra/TouchBmpBtn.h"
#include "lumetra/TouchBtn.h"
#include "page.h"
#include "sorvaine/Sorvaine.h"

namespace gallery {
namespace {

void Build(CPage& p) {
  // The face, background and text colours shared by the touch buttons and the drop-down button.
  const COLORREF face = RGB(200, 210, 225), back = kPageBack, text = RGB(20, 20, 20);
  const wchar_t* names[] = {L"Normal", L"Pressed", L"Hover", L"Disabled"};
  // One button per state, 40 high and 50 apart: i = 3 gives CRect(20, 170, 200, 210) with id 103.
  for (int i = 0; i < 4; ++i) {
    auto* b = p.Add<CTouchBtn>("touchbtn-" + std::to_string(i), CRect(20, 20 + i * 50, 200, 60 + i * 50));
    // Create takes the rectangle Add has just recorded, so the drawn control and its probed region
    // are the same.
    b->Create(names[i], kChild | BS_OWNERDRAW, p.regions.back().rect, &p, 100 + i);
    b->SetColor(face, back, text);
    b->SetFont(PlendarGetFont(IsWorkstationMode() ? 100 : 101));
    // SetInternalState gets 1 for the Pressed entry and 2 for Hover; the Normal entry keeps its
    // state.
    if (i == 1) b->SetInternalState(1);
    if (i == 2) b->SetInternalState(2);
    if (i == 3) b->EnableWindow(FALSE);
  }
  auto* std = p.Add<CTouchBtn>("standard", CRect(20, 230, 200, 262));
  std->Create(L"Standard look", kChild | BS_OWNERDRAW, p.regions.back().rect, &p, 110);
  std->SetCheck(TRUE);
  auto* drop = p.Add<CTouchBtn>("dropdown", CRect(20, 280, 200, 320));
  drop->Create(L"Hold for more", kChild | BS_OWNERDRAW, p.regions.back().rect, &p, 111);
  drop->SetColor(face, back, text);
  drop->AddString(L"First choice", 0);
  drop->AddString(L"Second choice", 0);
  drop->AddString(L"Third choice", 0);
  for (int s = 0; s < 4; ++s) {
    static const UINT styles[] = {0, 1, 2, 4};
    // Style 0 gets a 44-wide box, the others 100, in rows 56 apart: s = 3 (style 4) gives
    // CRect(240, 188, 340, 232).
    const int w = styles[s] == 0 ? 44 : 100;
    auto* b = p.Add<CTouchBmpBtn>("bmpbtn-" + std::to_string(styles[s]), CRect(240, 20 + s * 56, 240 + w, 64 + s * 56));
    b->Create(L"", kChild | BS_OWNERDRAW, p.regions.back().rect, &p, 120 + s);
    b->SetColor(RGB(90, 130, 190), back, RGB(255, 255, 255));
    b->LoadBitmapW(22014);
    b->SetTouchButtonStyle(styles[s]);
  }
  auto* meter = p.Add<CAudioMeterBtn>("audiometer", CRect(240, 250, 400, 294));
  meter->Create(L"", kChild | BS_OWNERDRAW, p.regions.back().rect, &p, 130);
}

// Registration runs during static initialisation; order 10 puts this page ahead of checks (20).
const bool registered = RegisterPage({"buttons", 10, Build, nullptr});

}  // namespace
}  // namespace gallery
