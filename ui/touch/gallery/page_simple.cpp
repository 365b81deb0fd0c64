// Bitmap text, static label and sliders.
#include <vector>

#include "lumetra/TouchSlider.h"
#include "lumetra/TouchStatic.h"
#include "page.h"
#include "sorvaine/Sorvaine.h"

namespace gallery {
namespace {

void Build(CPage& p) {
  // A dark thumb: its picture all set, its mask all copying.
  CBitmap& thumb = *p.Keep<CBitmap>();
  CBitmap& mask = *p.Keep<CBitmap>();
  std::vector<BYTE> ones(2 * 20, 0xFF);
  thumb.CreateBitmap(14, 20, 1, 1, nullptr);
  mask.CreateBitmap(14, 20, 1, 1, ones.data());
  CRect r(20, 20, 220, 56);
  auto* text = p.Add<CBitmapText>("bitmaptext", r);
  text->Create(r, &p, 400);
  text->SetWindowTextW(L"Bitmap text");
  text->SetTextColor(RGB(20, 20, 120));
  text->SetFont(PlendarGetFont(IsWorkstationMode() ? 100 : 101));
  auto* label = p.Add<CStaticLabel>("label", CRect(20, 70, 220, 100));
  label->Create(L"", kChild, p.regions.back().rect, &p, 401);
  label->SetWindowTextW(L"Static label");
  auto* h = p.Add<CTouchSliderCtl>("slider-horizontal", CRect(20, 120, 260, 160));
  h->Create(kChild, p.regions.back().rect, &p, 402);
  h->SetBitmaps(nullptr, nullptr, &thumb, &mask);
  h->SetPos(40);
  auto* v = p.Add<CTouchSliderCtl>("slider-vertical", CRect(300, 20, 340, 260));
  v->SetStyle(TouchSliderVertical);
  v->Create(kChild, p.regions.back().rect, &p, 403);
  v->SetBitmaps(nullptr, nullptr, &thumb, &mask);
  v->SetLabel(L"Gain");
  v->SetLabelColor(RGB(20, 20, 120));
  v->SetPos(70);
}

const bool registered = RegisterPage({"simple", 40, Build, nullptr});

}  // namespace
}  // namespace gallery
