// The gallery's pages: every control of the touch library, in the look of the
// process. Snapshots write gallery-<look>-<page>.png and print each control's
// region as "region <look> <page> <name> <x> <y> <w> <h>".
#include <cairo.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lumetra/TouchBtn.h"
#include "lumetra/TouchCheck.h"
#include "lumetra/TouchMenu.h"
#include "lumetra/TouchSlider.h"
#include "lumetra/TouchStatic.h"
#include "sorvaine/Sorvaine.h"

namespace {

constexpr UINT WM_GALLERY_SNAPSHOT = WM_APP + 1;
constexpr COLORREF kPageBack = RGB(236, 233, 216);
const char* const kPages[] = {"buttons", "checks", "menus", "simple"};

const char* MessageName(UINT m) {
  switch (m) {
    case WM_COMMAND: return "WM_COMMAND";
    case WM_HSCROLL: return "WM_HSCROLL";
    case WM_VSCROLL: return "WM_VSCROLL";
    case WM_LBUTTONDOWN: return "WM_LBUTTONDOWN";
    case WM_LBUTTONUP: return "WM_LBUTTONUP";
    case WM_RADIOBTN_GROUP: return "WM_RADIOBTN_GROUP";
    case WM_TOUCHSLIDER_RELEASED: return "WM_TOUCHSLIDER_RELEASED";
    case WM_TOUCHSLIDER_HOVER: return "WM_TOUCHSLIDER_HOVER";
    case WM_TOUCHSLIDER_LEAVE: return "WM_TOUCHSLIDER_LEAVE";
    case WM_TOUCHLIST_TOPCHANGED: return "WM_TOUCHLIST_TOPCHANGED";
    case WM_MSGLIST_NAVKEY: return "WM_MSGLIST_NAVKEY";
    default: return nullptr;
  }
}

// One page: its controls, made when the page is shown.
class CPage : public CWnd {
 public:
  std::vector<std::unique_ptr<CWnd>> controls;
  std::vector<std::pair<std::string, CRect>> regions;
  std::function<void()> afterShow;

  template <class T>
  T* Add(const std::string& name, const CRect& r) {
    auto c = std::make_unique<T>();
    T* raw = c.get();
    controls.push_back(std::move(c));
    regions.emplace_back(name, r);
    return raw;
  }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (const char* name = MessageName(message))
      std::printf("%s wParam=0x%lx lParam=0x%lx %s\n", name, static_cast<unsigned long>(wParam),
                  static_cast<unsigned long>(lParam), vlx::ui::InPostedMessage() ? "posted" : "sent");
    std::fflush(stdout);
    return CWnd::WindowProc(message, wParam, lParam);
  }
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT kind) {
    dc->SetBkColor(kPageBack);
    return brush_;
  }
  // The snapshot-and-close request a page posts itself before a nested loop.
  afx_msg LRESULT OnSnapshot(WPARAM, LPARAM) {
    MSG m;
    while (PeekMessageW(&m, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) DispatchMessageW(&m);
    if (afterShow) afterShow();
    return 0;
  }
  afx_msg BOOL OnEraseBkgnd(CDC* dc) {
    CRect r;
    GetClientRect(&r);
    dc->FillSolidRect(&r, kPageBack);
    return TRUE;
  }
  DECLARE_MESSAGE_MAP()

 private:
  CBrush brush_{kPageBack};
};

BEGIN_MESSAGE_MAP(CPage, CWnd)
  ON_WM_CTLCOLOR()
  ON_WM_ERASEBKGND()
  ON_MESSAGE(WM_GALLERY_SNAPSHOT, &CPage::OnSnapshot)
END_MESSAGE_MAP()

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

void BuildButtons(CPage& p) {
  const COLORREF face = RGB(200, 210, 225), back = kPageBack, text = RGB(20, 20, 20);
  const wchar_t* names[] = {L"Normal", L"Pressed", L"Hover", L"Disabled"};
  for (int i = 0; i < 4; ++i) {
    auto* b = p.Add<CTouchBtn>("touchbtn-" + std::to_string(i), CRect(20, 20 + i * 50, 200, 60 + i * 50));
    b->Create(names[i], kChild | BS_OWNERDRAW, p.regions.back().second, &p, 100 + i);
    b->SetColor(face, back, text);
    b->SetFont(PlendarGetFont(IsWorkstationMode() ? 100 : 101));
    if (i == 1) b->SetInternalState(1);
    if (i == 2) b->SetInternalState(2);
    if (i == 3) b->EnableWindow(FALSE);
  }
  auto* std = p.Add<CTouchBtn>("standard", CRect(20, 230, 200, 262));
  std->Create(L"Standard look", kChild | BS_OWNERDRAW, p.regions.back().second, &p, 110);
  std->SetCheck(TRUE);
  auto* drop = p.Add<CTouchBtn>("dropdown", CRect(20, 280, 200, 320));
  drop->Create(L"Hold for more", kChild | BS_OWNERDRAW, p.regions.back().second, &p, 111);
  drop->SetColor(face, back, text);
  drop->AddString(L"First choice", 0);
  drop->AddString(L"Second choice", 0);
  drop->AddString(L"Third choice", 0);
  for (int s = 0; s < 4; ++s) {
    static const UINT styles[] = {0, 1, 2, 4};
    const int w = styles[s] == 0 ? 44 : 100;
    auto* b = p.Add<CTouchBmpBtn>("bmpbtn-" + std::to_string(styles[s]), CRect(240, 20 + s * 56, 240 + w, 64 + s * 56));
    b->Create(L"", kChild | BS_OWNERDRAW, p.regions.back().second, &p, 120 + s);
    b->SetColor(RGB(90, 130, 190), back, RGB(255, 255, 255));
    b->LoadBitmapW(22014);
    b->SetTouchButtonStyle(styles[s]);
  }
  auto* meter = p.Add<CAudioMeterBtn>("audiometer", CRect(240, 250, 400, 294));
  meter->Create(L"", kChild | BS_OWNERDRAW, p.regions.back().second, &p, 130);
}

void BuildChecks(CPage& p) {
  const COLORREF face = RGB(200, 210, 225), back = kPageBack, text = RGB(20, 20, 20);
  const wchar_t* names[] = {L"Unchecked", L"Checked", L"Checked, disabled", L"Read-only"};
  for (int i = 0; i < 4; ++i) {
    auto* c = p.Add<CTouchCheckbox>("check-" + std::to_string(i), CRect(20, 20 + i * 44, 240, 56 + i * 44));
    c->Create(names[i], kChild | BS_AUTOCHECKBOX, p.regions.back().second, &p, 200 + i);
    c->SetColor(face, back, text);
    c->SetCheck(i == 1 || i == 2);
    if (i == 2) c->EnableWindow(FALSE);
    if (i == 3) c->SetReadOnly(TRUE);
  }
  for (int i = 0; i < 2; ++i) {
    auto* r = p.Add<CTouchRadioBtn>("radio-" + std::to_string(i), CRect(20, 210 + i * 44, 240, 246 + i * 44));
    r->Create(i ? L"Radio two" : L"Radio one", kChild | BS_AUTORADIOBUTTON | (i ? 0 : WS_GROUP),
              p.regions.back().second, &p, 210 + i);
    r->SetColor(face, back, text);
    r->SetCheck(i == 0);
  }
  auto* v = p.Add<CTouchScrollBtn>("scroll-vertical", CRect(300, 20, 336, 101));
  v->Create(L"VScroll", kChild | BS_OWNERDRAW, p.regions.back().second, &p, 220);
  v->SetColor(RGB(210, 210, 210), RGB(160, 160, 160));
  auto* vd = p.Add<CTouchScrollBtn>("scroll-vertical-up-off", CRect(360, 20, 396, 101));
  vd->Create(L"VScroll", kChild | BS_OWNERDRAW, p.regions.back().second, &p, 221);
  vd->SetColor(RGB(210, 210, 210), RGB(160, 160, 160));
  vd->EnableScrolling(0, FALSE);
  auto* h = p.Add<CTouchScrollBtn>("scroll-horizontal", CRect(300, 130, 381, 166));
  h->SetHorizontalScroll(TRUE);
  h->Create(L"HScroll", kChild | BS_OWNERDRAW, p.regions.back().second, &p, 222);
  h->SetColor(RGB(210, 210, 210), RGB(160, 160, 160));
}

void BuildMenus(CPage& p, CTouchMenu& menu) {
  auto* opener = p.Add<CTouchBtn>("menu-opener", CRect(20, 20, 200, 60));
  opener->Create(L"Touch menu", kChild | BS_OWNERDRAW, p.regions.back().second, &p, 300);
  opener->SetColor(RGB(200, 210, 225), kPageBack, RGB(20, 20, 20));
  const int row = IsWorkstationMode() ? 24 : 48;
  menu.Create(0, 220, row, row * 4 + 10, &p, 0);
  menu.SetColor(RGB(200, 210, 225), RGB(225, 225, 225), RGB(20, 20, 20));
  menu.SetFont(PlendarGetFont(IsWorkstationMode() ? 100 : 101));
  menu.InsertItem(-1, CMenuItem::kCheckable | CMenuItem::kChecked, 301, L"Checked row", nullptr);
  menu.InsertItem(-1, CMenuItem::kSeparator, 302, L"Row with a separator", nullptr);
  for (int i = 3; i <= 6; ++i) menu.InsertItem(-1, 0, 300 + i, (L"Row " + std::to_wstring(i)).c_str(), nullptr);
  auto* h = p.Add<CSeparator>("separator-horizontal", CRect(20, 320, 300, 326));
  h->Create(L"", kChild, p.regions.back().second, &p, 0xFFFF);
  auto* v = p.Add<CSeparator>("separator-vertical", CRect(320, 250, 326, 400));
  v->Create(L"", kChild, p.regions.back().second, &p, 0xFFFF);
}

void BuildSimple(CPage& p, CBitmap& thumb, CBitmap& mask) {
  CRect r(20, 20, 220, 56);
  auto* text = p.Add<CBitmapText>("bitmaptext", r);
  text->Create(r, &p, 400);
  text->SetWindowTextW(L"Bitmap text");
  text->SetTextColor(RGB(20, 20, 120));
  text->SetFont(PlendarGetFont(IsWorkstationMode() ? 100 : 101));
  auto* label = p.Add<CStaticLabel>("label", CRect(20, 70, 220, 100));
  label->Create(L"", kChild, p.regions.back().second, &p, 401);
  label->SetWindowTextW(L"Static label");
  auto* h = p.Add<CTouchSliderCtl>("slider-horizontal", CRect(20, 120, 260, 160));
  h->Create(kChild, p.regions.back().second, &p, 402);
  h->SetBitmaps(nullptr, nullptr, &thumb, &mask);
  h->SetPos(40);
  auto* v = p.Add<CTouchSliderCtl>("slider-vertical", CRect(300, 20, 340, 260));
  v->SetStyle(TouchSliderVertical);
  v->Create(kChild, p.regions.back().second, &p, 403);
  v->SetBitmaps(nullptr, nullptr, &thumb, &mask);
  v->SetLabel(L"Gain");
  v->SetLabelColor(RGB(20, 20, 120));
  v->SetPos(70);
}

// The main window: one page at a time.
class CGallery : public CWnd {
 public:
  CTouchMenu menu;
  std::unique_ptr<CPage> page;
  std::string pageName;
  CBitmap thumb, thumbMask;

  void ShowPage(const std::string& name) {
    page.reset();
    page = std::make_unique<CPage>();
    pageName = name;
    CRect client;
    GetClientRect(&client);
    page->Create(nullptr, L"page", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, client, this, 1);
    if (name == "buttons") BuildButtons(*page);
    if (name == "checks") BuildChecks(*page);
    if (name == "menus") BuildMenus(*page, menu);
    if (name == "simple") {
      if (!thumb.m_hObject) {
        // A dark thumb: its picture all set, its mask all copying.
        std::vector<BYTE> ones(2 * 20, 0xFF);
        thumb.CreateBitmap(14, 20, 1, 1, nullptr);
        thumbMask.CreateBitmap(14, 20, 1, 1, ones.data());
      }
      BuildSimple(*page, thumb, thumbMask);
    }
    RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  }
};

bool WritePng(HBITMAP bitmap, const RECT& crop, const std::string& path) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  const int w = crop.right - crop.left, h = crop.bottom - crop.top;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_surface_flush(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s) + static_cast<size_t>(y) * stride);
    for (int x = 0; x < w; ++x) {
      COLORREF c = GetPixel(dc, crop.left + x, crop.top + y);
      line[x] = (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
    }
  }
  cairo_surface_mark_dirty(s);
  const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  SelectObject(dc, old);
  DeleteDC(dc);
  if (!ok) std::fprintf(stderr, "vlx-gallery: cannot write %s\n", path.c_str());
  return ok;
}

bool SnapshotPage(CGallery& gallery, const std::string& dir, const char* look) {
  CRect r;
  gallery.GetWindowRect(&r);
  HBITMAP shot = vlx::ui::SnapshotScreen();
  const std::string path = dir + "/gallery-" + look + "-" + gallery.pageName + ".png";
  const bool ok = shot && WritePng(shot, r, path);
  if (shot) DeleteObject(shot);
  for (const auto& [name, region] : gallery.page->regions)
    std::printf("region %s %s %s %ld %ld %ld %ld\n", look, gallery.pageName.c_str(), name.c_str(), region.left,
                region.top, region.Width(), region.Height());
  std::fflush(stdout);
  return ok;
}

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// One look, in this process.
int SnapshotLook(const std::string& dir) {
  const char* look = IsWorkstationMode() ? "workstation" : "touch";
  CGallery gallery;
  if (!gallery.CreateEx(0, nullptr, L"vlx-gallery", WS_POPUP | WS_VISIBLE, 0, 0, 480, 420, nullptr, nullptr)) {
    std::fprintf(stderr, "vlx-gallery: cannot make its window\n");
    return 1;
  }
  bool ok = true;
  for (const char* name : kPages) {
    gallery.ShowPage(name);
    Pump();
    if (std::strcmp(name, "menus") != 0) {
      ok = SnapshotPage(gallery, dir, look) && ok;
      continue;
    }
    // The open menu runs its own loop: the snapshot is taken from inside it.
    bool taken = false;
    gallery.page->afterShow = [&] {
      taken = true;
      ok = SnapshotPage(gallery, dir, look) && ok;
      if (IsWorkstationMode()) {
        vlx::ui::InjectKey(VK_ESCAPE, true);
        vlx::ui::InjectKey(VK_ESCAPE, false);
      } else {
        gallery.menu.ShowWindow(SW_HIDE);
      }
    };
    gallery.page->PostMessage(WM_GALLERY_SNAPSHOT);
    CPoint at(20, 62);
    gallery.page->ClientToScreen(&at);
    gallery.menu.TrackPopupMenu(TPM_LEFTBUTTON, at.x, at.y);
    ok = ok && taken;
  }
  return ok ? 0 : 1;
}

class CInteractive : public CGallery {
 protected:
  afx_msg void OnKeyDown(UINT ch, UINT, UINT) {
    if (ch >= '1' && ch <= '4') ShowPage(kPages[ch - '1']);
    if (ch == 'M' && pageName == "menus") {
      CPoint at(20, 62);
      page->ClientToScreen(&at);
      menu.TrackPopupMenu(TPM_LEFTBUTTON, at.x, at.y);
    }
  }
  afx_msg void OnClose() { PostQuitMessage(0); }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CInteractive, CWnd)
  ON_WM_KEYDOWN()
  ON_WM_CLOSE()
END_MESSAGE_MAP()

int Interactive() {
  CInteractive gallery;
  if (!gallery.CreateEx(0, nullptr, L"vlx-gallery", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 480, 420, nullptr,
                        nullptr)) {
    std::fprintf(stderr, "vlx-gallery: cannot make its window\n");
    return 1;
  }
  std::printf("keys 1-4: pages (buttons, checks, menus, simple); M: open the touch menu\n");
  gallery.ShowPage("buttons");
  gallery.SetFocus();
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

}  // namespace

// The pages' entry for vlx-gallery, which loads this library only when it
// shows pages (so that its help touches nothing): a null folder runs
// interactively, else one look's snapshots into the folder.
extern "C" __attribute__((visibility("default"))) int VlxGalleryRun(const char* snapshotDir) {
  return snapshotDir ? SnapshotLook(snapshotDir) : Interactive();
}
