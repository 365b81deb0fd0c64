// Bitmap text, static label, touch edits, the two lists and sliders.
#include <initializer_list>
#include <string>
#include <vector>

#include "lumetra/TouchEdit.h"
#include "lumetra/TouchList.h"
#include "lumetra/TouchSlider.h"
#include "lumetra/TouchStatic.h"
#include "page.h"
#include "sorvaine/Sorvaine.h"

namespace gallery {
namespace {

constexpr COLORREF kIconMask = RGB(255, 0, 255);

// Round icons of size x size in these colours, drawn here.
void MakeIcons(CImageList& icons, int size, std::initializer_list<COLORREF> colours) {
  icons.Create(size, size, ILC_COLOR32 | ILC_MASK, static_cast<int>(colours.size()), 1);
  CClientDC screen(nullptr);
  for (COLORREF colour : colours) {
    CBitmap picture;
    picture.CreateCompatibleBitmap(&screen, size, size);
    CDC mem;
    mem.CreateCompatibleDC(&screen);
    CBitmap* old = mem.SelectObject(&picture);
    mem.FillSolidRect(0, 0, size, size, kIconMask);
    CBrush brush(colour);
    CBrush* oldBrush = mem.SelectObject(&brush);
    mem.SelectStockObject(NULL_PEN);
    mem.Ellipse(1, 1, size - 1, size - 1);
    mem.SelectObject(oldBrush);
    mem.SelectObject(old);
    icons.Add(&picture, kIconMask);
  }
}

// A normal, a highlighted, a blinking and a read-only edit; a press on one
// blinks it in place of an input dialog.
void AddEdits(CPage& p) {
  struct Kind {
    const char* region;
    const wchar_t* text;
  } kinds[] = {{"edit", L"Clip name"}, {"edit-highlighted", L"Highlighted"}, {"edit-blinking", L"Blinking"},
               {"edit-readonly", L"Read-only"}};
  std::vector<CTouchEdit*> edits;
  for (int i = 0; i < 4; ++i) {
    const CRect r(380, 20 + 44 * i, 600, 56 + 44 * i);
    auto* edit = p.Add<CTouchEdit>(kinds[i].region, r);
    edit->Create(kinds[i].text, r, &p, 410 + i);
    edit->SetFont(PlendarGetFont(IsWorkstationMode() ? 100 : 101));
    edits.push_back(edit);
  }
  // Highlighted as by the pointer passing (the focus would take the gallery's
  // page keys); its poll lets it go once the pointer is elsewhere.
  edits[1]->SendMessage(WM_MOUSEMOVE);
  edits[2]->Blink(1500);
  edits[3]->SetReadOnly(TRUE);
  p.onCommand = [edits](UINT id, UINT) {
    if (id >= 410 && id < 414) edits[id - 410]->Blink(300);
    return false;
  };
}

// A message list with icons and two of its lines selected, and a touch list
// with one row selected.
void AddLists(CPage& p) {
  const bool ws = IsWorkstationMode();
  auto& msgIcons = *p.Keep<CImageList>();
  MakeIcons(msgIcons, 16, {RGB(40, 110, 200), RGB(230, 160, 0), RGB(200, 30, 30)});
  auto* messages = p.Add<CMsgListBox>("msglist", CRect(20, 290, 340, 420));
  messages->Create(kChild | WS_BORDER | WS_VSCROLL | LBS_OWNERDRAWVARIABLE | LBS_HASSTRINGS | LBS_EXTENDEDSEL |
                       LBS_NOINTEGRALHEIGHT,
                   p.regions.back().rect, &p, 420);
  messages->SetFont(PlendarGetFont(ws ? 100 : 101));
  messages->SetImageList(&msgIcons);
  messages->InsertString(-1, L"Recording started on channel 1", 0);
  messages->InsertString(-1, L"Disk 82% full\nArchive older clips soon", 1);
  messages->InsertString(-1, L"Channel 3: no input signal", 2);
  messages->InsertString(-1, L"Proxy encoder ready", 0);
  messages->InsertString(-1, L"Storyboard written", -1);
  messages->SetSel(1);
  messages->SetSel(2);

  auto& rowIcons = *p.Keep<CImageList>();
  MakeIcons(rowIcons, ws ? 12 : 16, {RGB(255, 255, 255), RGB(40, 160, 60)});
  auto* rows = p.Add<CTouchListBox>("touchlist", CRect(380, 210, 620, 380));
  rows->Create(kChild | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY,
               p.regions.back().rect, &p, 421);
  rows->SetFont(PlendarGetFont(ws ? 100 : 101));
  rows->SetItemHeight(0, ws ? 18 : 26);
  rows->SetImageList(&rowIcons);
  for (int i = 1; i <= 8; ++i) rows->AddString((L"Channel " + std::to_wstring(i)).c_str(), i % 3 == 0 ? 1 : 0);
  rows->SetCurSel(1);
}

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
  AddEdits(p);
  AddLists(p);
}

const bool registered = RegisterPage({"simple", 40, Build, nullptr});

}  // namespace
}  // namespace gallery
