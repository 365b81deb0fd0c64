// The gallery's window and its two modes: interactive (one page at a time,
// every notification printed) and snapshot (each registered page in the look
// of the process, written as PNG pictures with the regions of its controls
// printed as "region <look> <picture> <name> <x> <y> <w> <h>").
#include "gallery.h"

#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lumetra/Lumetra.h"
#include "lumetra/TouchDlg.h"
#include "page.h"
#include "sorvaine/Sorvaine.h"
#include "vlx/output_file.h"
#include "vlx/ui.h"

namespace gallery {

namespace {

constexpr UINT WM_GALLERY_RUN_INSIDE = WM_APP + 1;
constexpr int kWidth = 640, kHeight = 480;

std::vector<PageDef>& Pages() {
  static std::vector<PageDef> pages;
  return pages;
}

const char* MessageName(UINT m) {
  if (m == lumetra::FrameworkUpdateMsg()) return corvantis::kFrameworkUpdateMsgName;
  switch (m) {
    case WM_COMMAND:
      return "WM_COMMAND";
    case WM_NOTIFY:
      return "WM_NOTIFY";
    case WM_HSCROLL:
      return "WM_HSCROLL";
    case WM_VSCROLL:
      return "WM_VSCROLL";
    case WM_LBUTTONDOWN:
      return "WM_LBUTTONDOWN";
    case WM_LBUTTONUP:
      return "WM_LBUTTONUP";
    case WM_CONTEXTMENU:
      return "WM_CONTEXTMENU";
    case WM_RADIOBTN_GROUP:
      return "WM_RADIOBTN_GROUP";
    case WM_TOUCHSLIDER_RELEASED:
      return "WM_TOUCHSLIDER_RELEASED";
    case WM_TOUCHSLIDER_HOVER:
      return "WM_TOUCHSLIDER_HOVER";
    case WM_TOUCHSLIDER_LEAVE:
      return "WM_TOUCHSLIDER_LEAVE";
    case WM_TOUCHLIST_TOPCHANGED:
      return "WM_TOUCHLIST_TOPCHANGED";
    case WM_MSGLIST_NAVKEY:
      return "WM_MSGLIST_NAVKEY";
    case WM_COUNTDOWN_EXPIRED:
      return "WM_COUNTDOWN_EXPIRED";
    default:
      return nullptr;
  }
}

}  // namespace

bool RegisterPage(PageDef page) {
  auto& pages = Pages();
  auto at = std::upper_bound(pages.begin(), pages.end(), page.order,
                             [](int order, const PageDef& p) { return order < p.order; });
  pages.insert(at, std::move(page));
  return true;
}

BEGIN_MESSAGE_MAP(CPage, CWnd)
ON_WM_CTLCOLOR()
ON_WM_ERASEBKGND()
ON_MESSAGE(WM_GALLERY_RUN_INSIDE, &CPage::OnRunInside)
END_MESSAGE_MAP()

void CPage::RunInside(std::function<void()> inside) {
  inside_.push_back(std::move(inside));
  PostMessage(WM_GALLERY_RUN_INSIDE);
}

// The snapshot run writes pictures only: what the pages' set-up sends (a tab
// strip's first selection) is no notification a user made.
namespace {
bool g_printMessages = true;
}  // namespace

void PrintMessage(const char* who, UINT message, WPARAM wParam, LPARAM lParam) {
  const char* name = MessageName(message);
  if (!name || !g_printMessages) return;
  const char* how = vlx::ui::InPostedMessage() ? "posted" : "sent";
  const std::string prefix = who ? std::string(who) + " " : std::string();
  if (message == WM_NOTIFY && lParam) {
    // The header the pointer leads to.
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    std::printf("%sWM_NOTIFY id=%lu code=%d %s\n", prefix.c_str(), static_cast<unsigned long>(header->idFrom),
                static_cast<int>(header->code), how);
  } else if (message == WM_CONTEXTMENU && ::IsWindow(reinterpret_cast<HWND>(wParam)) == FALSE && wParam) {
    // A list posts its object with the point in its own coordinates.
    const auto* list = reinterpret_cast<const CWnd*>(wParam);
    std::printf("%sWM_CONTEXTMENU from=%d x=%d y=%d %s\n", prefix.c_str(), list->GetDlgCtrlID(),
                static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)), how);
  } else {
    std::printf("%s%s wParam=0x%lx lParam=0x%lx %s\n", prefix.c_str(), name, static_cast<unsigned long>(wParam),
                static_cast<unsigned long>(lParam), how);
  }
  std::fflush(stdout);
}

LRESULT CPage::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  PrintMessage(nullptr, message, wParam, lParam);
  if (message == WM_COMMAND && onCommand && onCommand(LOWORD(wParam), HIWORD(wParam))) return 0;
  if (message != WM_COMMAND && onMessage && onMessage(message, wParam, lParam)) return 0;
  return CWnd::WindowProc(message, wParam, lParam);
}

HBRUSH CPage::OnCtlColor(CDC* dc, CWnd*, UINT) {
  dc->SetBkColor(kPageBack);
  return brush_;
}

LRESULT CPage::OnRunInside(WPARAM, LPARAM) {
  MSG m;
  while (PeekMessageW(&m, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) DispatchMessageW(&m);
  if (inside_.empty()) return 0;
  auto inside = std::move(inside_.front());
  inside_.erase(inside_.begin());
  inside();
  return 0;
}

BOOL CPage::OnEraseBkgnd(CDC* dc) {
  CRect r;
  GetClientRect(&r);
  dc->FillSolidRect(&r, kPageBack);
  return TRUE;
}

namespace {

// The main window: one page at a time.
class CGallery : public CWnd {
 public:
  std::unique_ptr<CPage> page;
  const PageDef* def = nullptr;

  void ShowPage(const PageDef& p) {
    page.reset();
    page = std::make_unique<CPage>();
    def = &p;
    CRect client;
    GetClientRect(&client);
    page->Create(nullptr, L"page", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, client, this, 1);
    p.build(*page);
    RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  }
};

// cairo's PNG encoder writes into a string; the file gets it whole.
cairo_status_t AppendPng(void* png, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(png)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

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
  // Encoded, then written to a new file beside the picture's name and put in
  // its place once whole.
  std::string png;
  std::string error = "cannot encode '" + path + "'";
  vlx::cli::CReplacingOutput target(path);
  const bool ok = cairo_surface_write_to_png_stream(s, &AppendPng, &png) == CAIRO_STATUS_SUCCESS &&
                  target.Open(&error) && target.Write(png.data(), png.size(), &error) && target.Commit(&error);
  cairo_surface_destroy(s);
  SelectObject(dc, old);
  DeleteDC(dc);
  if (!ok) std::fprintf(stderr, "vlx-gallery: %s\n", error.c_str());
  return ok;
}

bool TakePicture(const std::string& dir, const char* look, const std::string& picture, const CRect& area,
                 const std::vector<Region>& regions) {
  HBITMAP shot = vlx::ui::SnapshotScreen();
  const bool ok = shot && WritePng(shot, area, dir + "/gallery-" + look + "-" + picture + ".png");
  if (shot) DeleteObject(shot);
  std::printf("picture %s %s\n", look, picture.c_str());
  // The regions are for tests and tools that probe the pictures (--regions).
  const char* wanted = std::getenv("VLX_GALLERY_REGIONS");
  if (wanted != nullptr && std::strcmp(wanted, "1") == 0)
  for (const auto& [name, r] : regions)
    std::printf("region %s %s %s %d %d %d %d\n", look, picture.c_str(), name.c_str(), r.left, r.top, r.Width(),
                r.Height());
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

// Every page in the look of this process.
int SnapshotLook(const std::string& dir) {
  const char* look = IsWorkstationMode() ? "workstation" : "touch";
  CGallery gallery;
  if (!gallery.CreateEx(0, nullptr, L"vlx-gallery", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight, nullptr, nullptr)) {
    std::fprintf(stderr, "vlx-gallery: cannot make its window\n");
    return 1;
  }
  bool ok = true;
  for (const PageDef& def : Pages()) {
    gallery.ShowPage(def);
    Pump();
    auto name = [&](const std::string& suffix) { return suffix.empty() ? def.name : def.name + "-" + suffix; };
    Camera camera;
    camera.page = [&](const std::string& suffix) {
      CRect r;
      gallery.GetWindowRect(&r);
      return TakePicture(dir, look, name(suffix), r, gallery.page->regions);
    };
    camera.area = [&](const std::string& suffix, const CRect& area, const std::vector<Region>& regions) {
      return TakePicture(dir, look, name(suffix), area, regions);
    };
    const bool taken = def.snapshot ? def.snapshot(*gallery.page, camera) : camera.page("");
    if (!taken) std::fprintf(stderr, "vlx-gallery: the %s page's pictures failed\n", def.name.c_str());
    ok = taken && ok;
  }
  return ok ? 0 : 1;
}

// The page a key shows: 1 to 9, then 0 for the tenth.
int PageOfKey(UINT ch) {
  if (ch >= '1' && ch <= '9') return static_cast<int>(ch - '1');
  if (ch == '0') return 9;
  return -1;
}

char KeyOfPage(size_t index) { return index < 9 ? static_cast<char>('1' + index) : index == 9 ? '0' : 0; }

class CInteractive : public CGallery {
 public:
  // The gallery's keys, whichever of its windows has the focus: the page
  // keys and the page's own. True when the key was one of them.
  bool PageKey(UINT ch) {
    const auto& pages = Pages();
    const int index = PageOfKey(ch);
    if (index >= 0 && static_cast<size_t>(index) < pages.size()) {
      ShowPage(pages[static_cast<size_t>(index)]);
      // The new page's controls were made in place of the old: the keys
      // come back to the window.
      SetFocus();
      return true;
    }
    return page && page->onKey && page->onKey(ch);
  }

 protected:
  afx_msg void OnKeyDown(UINT ch, UINT, UINT) { PageKey(ch); }
  afx_msg void OnClose() { PostQuitMessage(0); }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CInteractive, CWnd)
ON_WM_KEYDOWN()
ON_WM_CLOSE()
END_MESSAGE_MAP()

int Interactive(const char* first) {
  const auto& pages = Pages();
  auto start = pages.begin();
  if (first) {
    start = std::find_if(pages.begin(), pages.end(), [&](const PageDef& p) { return p.name == first; });
    if (start == pages.end()) {
      std::fprintf(stderr, "vlx-gallery: no page '%s'\n", first);
      return 2;
    }
  }
  if (start == pages.end()) return 1;
  CInteractive gallery;
  // The pages are laid out for a client area of kWidth x kHeight: the frame
  // comes on top of it.
  constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
  RECT frame{0, 0, kWidth, kHeight};
  ::AdjustWindowRect(&frame, kStyle, FALSE);
  if (!gallery.CreateEx(0, nullptr, L"vlx-gallery", kStyle, 40, 40, frame.right - frame.left, frame.bottom - frame.top,
                        nullptr, nullptr)) {
    std::fprintf(stderr, "vlx-gallery: cannot make its window\n");
    return 1;
  }
  std::printf("keys:");
  for (size_t i = 0; i < pages.size() && KeyOfPage(i); ++i) std::printf(" %c %s", KeyOfPage(i), pages[i].name.c_str());
  std::printf("\n");
  std::fflush(stdout);
  gallery.ShowPage(*start);
  gallery.SetFocus();
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0)) {
    // Keys of the page's controls, and keys left to a window that is no longer
    // shown (a closed menu that kept the focus), are the gallery's first.
    const bool ours = ::IsChild(gallery.m_hWnd, msg.hwnd) || (msg.hwnd && !::IsWindowVisible(msg.hwnd));
    if (msg.message == WM_KEYDOWN && ours && gallery.PageKey(static_cast<UINT>(msg.wParam))) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

}  // namespace

int Run(const char* snapshotDir, const char* page) {
  if (!snapshotDir) return Interactive(page);
  g_printMessages = false;
  return SnapshotLook(snapshotDir);
}

}  // namespace gallery
