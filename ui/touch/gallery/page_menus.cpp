// The touch menu (open in the picture), a drop-down button, the menu button,
// the two combo boxes and separators.
#include <cstdio>
#include <string>

#include "lumetra/TouchBtn.h"
#include "lumetra/TouchCombo.h"
#include "lumetra/TouchMenu.h"
#include "lumetra/TouchMenuBtn.h"
#include "page.h"
#include "sorvaine/Sorvaine.h"
#include "vlx/ui.h"

namespace gallery {
namespace {

// The page's menu and combo while the page is shown (one page at a time).
CTouchMenu* g_menu = nullptr;
CTouchComboBox* g_combo = nullptr;

constexpr UINT kMenuOpenerId = 300, kMenuBtnId = 310, kComboId = 311, kSepComboId = 312, kDropDownId = 313;
constexpr UINT kLoopCmd = 320, kComboFirstCmd = 330, kComboChannels = 6;

// A drop-down button that prints the command its drop-down sends it (the page
// prints what the page receives; the choice goes to the button).
class CPrintingDropDown : public CTouchBtn {
 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_COMMAND) {
      std::printf("dropdown WM_COMMAND wParam=0x%lx lParam=0x%lx %s\n", static_cast<unsigned long>(wParam),
                  static_cast<unsigned long>(lParam), vlx::ui::InPostedMessage() ? "posted" : "sent");
      std::fflush(stdout);
    }
    return CTouchBtn::WindowProc(message, wParam, lParam);
  }
};

void Open(CPage& p) {
  CPoint at(20, 62);
  p.ClientToScreen(&at);
  g_menu->TrackPopupMenu(TPM_LEFTBUTTON, at.x, at.y);
}

void Build(CPage& p) {
  CTouchMenu& menu = *(g_menu = p.Own<CTouchMenu>());
  auto* opener = p.Add<CTouchBtn>("menu-opener", CRect(20, 20, 200, 60));
  opener->Create(L"Touch menu", kChild | BS_OWNERDRAW, p.regions.back().rect, &p, kMenuOpenerId);
  opener->SetColor(RGB(200, 210, 225), kPageBack, RGB(20, 20, 20));
  const int row = IsWorkstationMode() ? 24 : 48;
  menu.Create(0, 220, row, row * 4 + 10, &p, 0);
  menu.SetColor(RGB(200, 210, 225), RGB(225, 225, 225), RGB(20, 20, 20));
  menu.SetFont(PlendarGetFont(IsWorkstationMode() ? 100 : 101));
  menu.InsertItem(-1, CMenuItem::kCheckable | CMenuItem::kChecked, 301, L"Checked row", nullptr);
  menu.InsertItem(-1, CMenuItem::kSeparator, 302, L"Row with a separator", nullptr);
  for (int i = 3; i <= 6; ++i) menu.InsertItem(-1, 0, 300 + i, (L"Row " + std::to_wstring(i)).c_str(), nullptr);

  const COLORREF face = RGB(200, 210, 225), text = RGB(20, 20, 20);
  CFont* font = PlendarGetFont(IsWorkstationMode() ? 100 : 101);
  auto* drop = p.Add<CPrintingDropDown>("dropdown", CRect(20, 340, 200, 380));
  drop->Create(L"Hold for a source", kChild | BS_OWNERDRAW, p.regions.back().rect, &p, kDropDownId);
  drop->SetColor(face, kPageBack, text);
  drop->SetFont(font);
  for (const wchar_t* source : {L"Camera 1", L"Camera 2", L"Server"}) drop->AddString(source, 0);

  // The menu button opens its menu from the page's command; the choice comes back to the page.
  auto* menuBtn = p.Add<CTouchMenuBtn>("menubutton", CRect(360, 20, 400, 60));
  menuBtn->Create(kChild | BS_OWNERDRAW, p.regions.back().rect, &p, kMenuBtnId, TRUE);
  menuBtn->SetColor(RGB(90, 130, 190), kPageBack, RGB(255, 255, 255));
  menuBtn->SetFont(font);
  menuBtn->SetMenuColor(face, RGB(225, 225, 225), text);
  menuBtn->InsertItem(-1, CMenuItem::kCheckable, kLoopCmd, L"Loop", nullptr);
  menuBtn->InsertItem(-1, 0, kLoopCmd + 1, L"Eject", nullptr);

  auto* combo = g_combo = p.Add<CTouchComboBox>("touchcombo", CRect(360, 80, 600, 120));
  combo->Create(L"Channel 1", kChild, p.regions.back().rect, &p, kComboId);
  combo->SetColor(kPageBack, RGB(210, 215, 230), text);
  combo->SetFont(font);
  for (UINT i = 0; i < kComboChannels; ++i)
    combo->InsertItem(-1, 0, kComboFirstCmd + i, (L"Channel " + std::to_wstring(i + 1)).c_str(), nullptr);

  auto* sep = p.Add<CSepComboBox>("sepcombo", CRect(360, 140, 600, 300));
  sep->Create(kChild | WS_VSCROLL | CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS, p.regions.back().rect, &p,
              kSepComboId);
  sep->SetFont(font);
  for (const wchar_t* s : {L"Studio A", L"Studio B", L"studio b", L"Edit suite 1", L"Edit suite 2"}) {
    sep->AddString(s);  // "studio b" is refused: Studio B is there
    if (std::wstring(s) == L"Studio B") sep->AddSeparator();
  }
  sep->SetCurSel(0);
  sep->SetDropDownSize(5);
  // The closed field is what shows.
  CRect field;
  sep->GetWindowRect(&field);
  p.ScreenToClient(&field);
  p.regions.back().rect = field;

  p.onCommand = [menuBtn, combo, &p](UINT id, UINT code) {
    if (id == kMenuOpenerId && code == 0) {
      Open(p);
      return true;
    }
    if (id == kMenuBtnId && code == BN_CLICKED) {
      CPoint at;
      GetCursorPos(&at);
      menuBtn->TrackPopupMenu(TPM_LEFTBUTTON, at.x, at.y);
      return true;
    }
    if (id == kLoopCmd) menuBtn->SetCheck(kLoopCmd, !menuBtn->GetCheck(kLoopCmd));
    // The combo leaves its face to its host: the channel chosen shows there.
    if (id >= kComboFirstCmd && id < kComboFirstCmd + kComboChannels && code == 0) {
      combo->SetWindowTextW(combo->GetCmdString(id).GetString());
      return true;
    }
    return false;
  };

  auto* h = p.Add<CSeparator>("separator-horizontal", CRect(20, 320, 300, 326));
  h->Create(L"", kChild, p.regions.back().rect, &p, 0xFFFF);
  auto* v = p.Add<CSeparator>("separator-vertical", CRect(320, 250, 326, 400));
  v->Create(L"", kChild, p.regions.back().rect, &p, 0xFFFF);
}

// Closes the open menu as a user's Escape does: the key's messages, to the
// window with the keyboard, for the menu's loop to take.
void PressEscape(CPage& p) {
  const HWND to = ::GetFocus() ? ::GetFocus() : p.m_hWnd;
  ::PostMessageW(to, WM_KEYDOWN, VK_ESCAPE, 1);
  ::PostMessageW(to, WM_KEYUP, VK_ESCAPE, 1 | (LPARAM{3} << 30));
}

// The open menu runs its own loop: the picture is taken from inside it.
bool Snapshot(CPage& p, const Camera& camera) {
  bool taken = false, ok = false;
  p.RunInside([&] {
    taken = true;
    ok = camera.page("");
    PressEscape(p);
  });
  Open(p);
  if (!(taken && ok)) return false;
  // The combo's menu, opened by a press on the face.
  taken = ok = false;
  p.RunInside([&] {
    taken = true;
    ok = camera.page("combo");
    PressEscape(p);
  });
  g_combo->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, 0);
  return taken && ok;
}

void BuildWithKeys(CPage& p) {
  Build(p);
  // M opens the touch menu.
  p.onKey = [&p](UINT ch) {
    if (ch != 'M') return false;
    Open(p);
    return true;
  };
}

const bool registered = RegisterPage({"menus", 30, BuildWithKeys, Snapshot});

}  // namespace
}  // namespace gallery
