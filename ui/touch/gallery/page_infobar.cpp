// The information bar with each outline (control pane current, and not),
// counting down and up, with a message; device lights in their three states;
// pie charts at 0, 25 and 100 % with a sweep hand and labels.
#include <algorithm>

#include "lumetra/InfoBar.h"
#include "page.h"
#include "sorvaine/Sorvaine.h"

namespace gallery {
namespace {

// A dark panel, as the operator's screens have, for the pies: they take their
// corners and label band from it, and their light grey label shows on it.
class CDarkPane : public CWnd {
 protected:
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd*, UINT) {
    dc->SetBkColor(kDark);
    return brush_;
  }
  afx_msg BOOL OnEraseBkgnd(CDC* dc) {
    CRect r;
    GetClientRect(&r);
    dc->FillSolidRect(&r, kDark);
    return TRUE;
  }
  DECLARE_MESSAGE_MAP()

 private:
  static constexpr COLORREF kDark = RGB(48, 48, 48);
  CBrush brush_{kDark};
};

BEGIN_MESSAGE_MAP(CDarkPane, CWnd)
  ON_WM_CTLCOLOR()
  ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

struct Bar {
  const char* region;
  bool currentPane, countdown;
  const wchar_t *channel, *time, *counter, *message;
};

void Build(CPage& p) {
  const bool ws = IsWorkstationMode();
  CFont* font = PlendarGetFont(ws ? 100 : 101);
  CRect page;
  p.GetClientRect(&page);
  const int H = PlendarGetMetrics(lumetra::kMetricInfoHeight);
  // The touch look's arrow and counter lie right of its menu button only on a
  // bar at least 654 wide: the page cuts off the bar's right end.
  const int barWidth = ws ? page.Width() : std::max(page.Width(), 660);
  int y = 10;
  for (const Bar& b : {Bar{"infobar-current", true, true, L"CH 1", L"10:04:31:12", L"00:00:12:05", L"Recording"},
                       Bar{"infobar", false, false, L"CH 2", L"10:04:31:12", L"00:01:30:00", L"Cue at 00:59"}}) {
    auto* bar = p.Add<CAppInfoWnd>(b.region, CRect(0, y, page.Width(), y + H));
    bar->Create(CRect(0, y, barWidth, y + H), &p, 0);
    bar->SetChannelName(b.channel);
    bar->SetCurTime(b.time);
    bar->SetCounter(b.counter);
    bar->SetCountdown(b.countdown);
    bar->SetMessage(b.message);
    bar->SetCurrentControlPane(b.currentPane);
    // Its menu (touch look) posts these to the page.
    bar->InsertMenuItemW(-1, 0, 1001, L"Eject", nullptr);
    bar->InsertMenuItemW(-1, CMenuItem::kCheckable | CMenuItem::kChecked, 1002, L"Loop", nullptr);
    y += H + 16;
  }

  const CRect lightsRect(20, y, 320, y + 30);
  auto* lights = p.Add<CDeviceCtl>("lights", lightsRect);
  CRect r = lightsRect;
  lights->Create(r, font, &p, 0);
  // Short names: the lights step on whatever a name's width.
  lights->AddLight(L"V1", 1);
  lights->AddLight(L"V2", 2);
  lights->AddLight(L"V3", 0);
  lights->ShowWindow(SW_SHOW);
  y += 50;

  const int w = ws ? lumetra::kPieFirstWorkstation.cx : lumetra::kPieFirstTouch.cx;
  const int h = ws ? 60 : 83;
  struct Pie {
    const char* region;
    int percent;
    const wchar_t* label;
  };
  int x = 20;
  const CRect paneRect(20, y, 20 + 3 * w + 4 * 20, y + h + 20);
  auto* pane = p.Add<CDarkPane>("pies", paneRect);
  pane->Create(nullptr, L"", kChild | WS_CLIPCHILDREN, paneRect, &p, 0);
  for (const Pie& pie : {Pie{"pie-0", 0, L"0 %"}, Pie{"pie-25", 25, L"25 %"}, Pie{"pie-100", 100, L"100 %"}}) {
    CRect pr(x, 10, x + w, 10 + h);
    auto* chart = p.Add<CPieChart>(pie.region, pr + paneRect.TopLeft());
    chart->Create(pr, font, pane, 0);
    chart->SetPercent(pie.percent);
    chart->SetLabel(pie.label);
    if (pie.percent == 25) chart->SetSweepPercent(60, TRUE);
    chart->ShowWindow(SW_SHOW);
    x += w + 20;
  }
}

const bool registered = RegisterPage({"infobar", 55, Build, nullptr});

}  // namespace
}  // namespace gallery
