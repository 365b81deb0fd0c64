// Tab strips: a strip hanging from the top with the second tab selected, one
// standing on the bottom edge with images, and a vertical strip down the left.
#include "lumetra/TouchTab.h"
#include "page.h"
#include "sorvaine/Sorvaine.h"

namespace gallery {
namespace {

void Build(CPage& p) {
  // The strips have one look (18-pixel tabs in either mode): the body font
  // that fits them, descenders and all.
  CFont* font = PlendarGetFont(lumetra::kFontBodyWorkstation);
  auto* top = p.Add<CTouchTab>("tabs-top", CRect(20, 20, 620, 60));
  top->Create(kChild, p.regions.back().rect, &p, 700);
  top->SetFont(font);
  for (const wchar_t* name : {L"Channels", L"Clips", L"Groups", L"Logs"}) top->AddTab(name);
  top->SetStyle(lumetra::kTabStyleTop);
  top->SetDrawingWidth(120);
  top->SetCurSel(1);

  auto& images = *p.Keep<CImageList>();
  images.Create(lumetra::kCheckStripTouch.id, 16, 1, lumetra::kStripMask);
  auto* bottom = p.Add<CTouchTab>("tabs-bottom", CRect(20, 80, 620, 120));
  bottom->Create(kChild, p.regions.back().rect, &p, 701);
  bottom->SetFont(font);
  int image = 0;
  for (const wchar_t* name : {L"Recording", L"Proxy", L"Storyboard"}) bottom->AddTab(name, image++);
  bottom->SetTabIcons(&images, 16);
  bottom->SetStyle(lumetra::kTabStyleBottom);
  bottom->SetDrawingWidth(150);

  auto* column = p.Add<CVerticalTab>("tabs-vertical", CRect(20, 140, 40, 440));
  column->Create(kChild, p.regions.back().rect, &p, 702);
  for (const wchar_t* name : {L"Channels", L"Clips", L"Groups"}) column->AddTab(name);
  column->SetTabWidth(100);
  column->SetCurSel(1);
}

const bool registered = RegisterPage({"tabs", 90, Build, nullptr});

}  // namespace
}  // namespace gallery
