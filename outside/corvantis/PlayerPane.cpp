#include "PlayerPane.h"

#include "sorvaine/Sorvaine.h"

namespace corvantis {

namespace {

constexpr int kPanelColour = 700, kTextColour = 104;
constexpr int kMetricInfoBarHeight = 500;
constexpr int kMargin = 8, kColumnWidth = 260, kTabsWidth = 18, kTabLength = 96;

}  // namespace

BEGIN_MESSAGE_MAP(CPlayerPane, CWnd)
  ON_WM_CREATE()
  ON_WM_SIZE()
  ON_WM_PAINT()
  ON_WM_ERASEBKGND()
  ON_NOTIFY(TCN_SELCHANGE, CPlayerPane::kTabsId, &CPlayerPane::OnTabChanged)
END_MESSAGE_MAP()

BOOL CPlayerPane::Make(CWnd* parent, const RECT& r) {
  return Create(nullptr, L"Player", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, r, parent, kPaneId);
}

int CPlayerPane::OnCreate(LPCREATESTRUCT cs) {
  if (CWnd::OnCreate(cs) == -1) return -1;
  const CRect strip(0, cs->cy - kTransportHeight, cs->cx, cs->cy);
  if (!transport_.Create(nullptr, L"Transport", WS_CHILD | WS_VISIBLE, strip, this, kTransportId)) return -1;
  if (!tabs_.Create(WS_CHILD | WS_VISIBLE, CRect(0, 0, kTabsWidth, kTabLength), this, kTabsId)) return -1;
  tabs_.AddTab(L"Channels");
  tabs_.AddTab(L"Groups");
  tabs_.SetTabWidth(kTabLength);
  return 0;
}

void CPlayerPane::OnSize(UINT type, int cx, int cy) {
  CWnd::OnSize(type, cx, cy);
  Layout(cx, cy);
}

void CPlayerPane::Layout(int cx, int cy) {
  const int top = PlendarGetMetrics(kMetricInfoBarHeight) + kMargin;
  const int right = kMargin + kColumnWidth + kMargin;
  const int bottom = cy - kTransportHeight - kMargin;
  if (tabs_.GetSafeHwnd()) tabs_.MoveWindow(kMargin, top, kTabsWidth, bottom - top);
  columnArea_ = CRect(kMargin + kTabsWidth, top, kMargin + kColumnWidth, bottom);
  // Beside the dial's place (right, top + 32, 100 x 90): the clip.
  clipArea_ = CRect(right + 110, top + 40, cx - kMargin, top + 64);
  if (transport_.GetSafeHwnd()) transport_.MoveWindow(0, cy - kTransportHeight, cx, kTransportHeight);
}

void CPlayerPane::SetClipText(const std::string& text) {
  std::wstring wide(text.begin(), text.end());
  if (wide == clipText_) return;
  clipText_ = wide;
  InvalidateRect(&clipArea_, FALSE);
}

BOOL CPlayerPane::OnEraseBkgnd(CDC*) { return TRUE; }

void CPlayerPane::OnTabChanged(NMHDR*, LRESULT* result) {
  CString text;
  shownTab_ = tabs_.GetCurSel(text);
  InvalidateRect(&columnArea_, FALSE);
  *result = 0;
}

void CPlayerPane::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  dc.FillSolidRect(&client, PlendarGetColor(kPanelColour));
  // The column the tabs choose for, framed against the panel.
  CBrush frame(PlendarGetColor(lumetra::kColourVerticalTabOutline));
  dc.FrameRect(&columnArea_, &frame);
  dc.SetBkMode(TRANSPARENT);
  dc.SetTextColor(PlendarGetColor(kTextColour));
  CFont* font = PlendarGetFont(IsWorkstationMode() ? 100 : 101);
  CFont* old = font ? dc.SelectObject(font) : nullptr;
  CRect text = clipArea_;
  dc.DrawText(clipText_.c_str(), -1, &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
  if (old) dc.SelectObject(old);
}

}  // namespace corvantis
