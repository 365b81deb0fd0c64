// The player pane's layout and painting: the information bar, the tab column
// with its lists, the lights, the dial and the transport strip.
#include "PlayerPane.h"

#include "sorvaine/Sorvaine.h"

namespace corvantis {

namespace {

// Colour indexes handed to PlendarGetColor: the panel one fills the client, colours the child
// controls' brush and backs the dial; the text one draws the clip line.
constexpr int kPanelColour = 700, kTextColour = 104;
// kColumnWidth is measured from the left margin and includes the tab column, so the list column
// runs from 26 to 268 and is 242 wide; kTabLength is both the tab control's first height and each
// tab's length.
constexpr int kMargin = 8, kColumnWidth = 260, kTabsWidth = 18, kTabLength = 96;
constexpr int kLightsHeight = 24;
// The id of the info bar's menu item; the message map sends it to OnLoadClip.
constexpr UINT kLoadClipCommand = lumetra::kInfoLastMenuCommand;
// kClips[c] holds channel c's clips, so both arrays need the same number of rows; ShowPlayer finds
// the current clip in the tree by these names.
constexpr const wchar_t* kChannels[] = {L"Channel 1", L"Channel 2"};
constexpr const wchar_t* kClips[][2] = {{L"Clip001", L"Clip002"}, {L"Clip003", L"Clip004"}};

// The dial's pictures with the label band under them.
CSize DialSize() {
  // The width of the first pie picture and the height down to the bottom of its label band, chosen
  // by the look; OnCreate and Layout both size the dial from this.
  return IsWorkstationMode() ? CSize(lumetra::kPieFirstWorkstation.cx, lumetra::kPieLabelWorkstation.bottom)
                             : CSize(lumetra::kPieFirstTouch.cx, lumetra::kPieLabelTouch.bottom);
}

// Group g's entries are kGroupEntries[g]; GroupOrder reports them in their current order after a
// drop.
constexpr const wchar_t* kGroups[] = {L"Group A", L"Group B"};
constexpr const wchar_t* kGroupEntries[][3] = {{L"Clip001", L"Clip002", L"Clip003"}, {L"Clip004", L"Clip005", L"Clip006"}};

// Each byte becomes one wide character, in order.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

}  // namespace

BEGIN_MESSAGE_MAP(CPlayerPane, CWnd)
  ON_WM_CREATE()
  ON_WM_SIZE()
  ON_WM_PAINT()
  ON_WM_ERASEBKGND()
  ON_WM_CTLCOLOR()
  ON_COMMAND(kLoadClipCommand, &CPlayerPane::OnLoadClip)
  ON_NOTIFY(TCN_SELCHANGE, CPlayerPane::kTabsId, &CPlayerPane::OnTabChanged)
END_MESSAGE_MAP()

BOOL CPlayerPane::Make(CWnd* parent, const RECT& r) {
  // WS_CLIPCHILDREN keeps OnPaint's full-client fill from painting over the child controls.
  return Create(nullptr, L"Player", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, r, parent, kPaneId);
}

int CPlayerPane::OnCreate(LPCREATESTRUCT cs) {
  if (CWnd::OnCreate(cs) == -1) return -1;
  // The strip's first place along the bottom; Layout moves it to the same band on every size.
  const CRect strip(0, cs->cy - kTransportHeight, cs->cx, cs->cy);
  if (!transport_.Create(nullptr, L"Transport", WS_CHILD | WS_VISIBLE, strip, this, kTransportId)) return -1;
  // The bar's height comes from the same metric Layout uses, so both place it identically.
  if (!info_.Create(CRect(0, 0, cs->cx, PlendarGetMetrics(lumetra::kMetricInfoHeight)), this, kInfoId)) return -1;
  info_.SetChannelName(kChannels[0]);
  // ShowPlayer writes the counter as the time left in the clip.
  info_.SetCountdown(TRUE);
  info_.SetCurrentControlPane(TRUE);
  // The touch look's menu: what the bar's menu button offers.
  info_.InsertMenuItemW(0, MF_STRING, kLoadClipCommand, L"Load clip", nullptr);
  CFont* font = PlendarGetFont(IsWorkstationMode() ? lumetra::kFontBodyWorkstation : lumetra::kFontBodyTouch);
  // Only a first size; Layout gives the lights their real place and width.
  CRect lights(0, 0, 200, kLightsHeight);
  if (!lights_.Create(lights, font, this, kLightsId)) return -1;
  // Lights step by a fixed width whatever their names: short ones.
  lights_.AddLight(L"EN", 1);  // the engine
  lights_.AddLight(L"CL", 2);  // the clip: loading, loaded
  lights_.AddLight(L"PL", 0);  // playing
  lights_.ShowWindow(SW_SHOW);
  // DialSize() is the only place the dial's size comes from.
  CRect dial(0, 0, DialSize().cx, DialSize().cy);
  if (!dial_.Create(dial, font, this, kDialId)) return -1;
  dial_.SetBackgroundColor(PlendarGetColor(kPanelColour));
  dial_.SetLabel(L"Progress");
  dial_.ShowWindow(SW_SHOW);
  // The tabs are added in order, so "Channels" is index 0 and "Groups" index 1, the values
  // OnTabChanged compares.
  if (!tabs_.Create(WS_CHILD | WS_VISIBLE, CRect(0, 0, kTabsWidth, kTabLength), this, kTabsId)) return -1;
  tabs_.AddTab(L"Channels");
  tabs_.AddTab(L"Groups");
  tabs_.SetTabWidth(kTabLength);
  if (!tree_.Create(CRect(0, 0, kColumnWidth, 100), this)) return -1;
  FillTree();
  if (!groups_.Create(lumetra::kGroupCheckBoxes | lumetra::kGroupEditLabels, CRect(0, 0, kColumnWidth, 100), this))
    return -1;
  // Hidden to match shownTab_'s starting 0, where only the tree shows.
  groups_.ShowWindow(SW_HIDE);
  FillGroups();
  return 0;
}

void CPlayerPane::FillTree() {
  for (size_t c = 0; c < std::size(kChannels); ++c) {
    CParentTreeItem* channel = tree_.InsertParentItem(kChannels[c], nullptr);
    for (const wchar_t* clip : kClips[c]) tree_.InsertChildItem(clip, nullptr, -1, channel);
  }
}

void CPlayerPane::FillGroups() {
  for (size_t g = 0; g < std::size(kGroups); ++g) {
    CGroupItem* group = groups_.InsertGroup(kGroups[g], nullptr);
    // Numbering restarts at 1 in each group.
    UINT number = 1;
    for (const wchar_t* entry : kGroupEntries[g]) {
      // The entry's name stands for its id as well.
      groups_.InsertSubItem(entry, entry, number++, -1, group, nullptr);
    }
  }
}

void CPlayerGroupList::HandleDrop(CPoint point, const CStringList& uuids) {
  // The base class moves the entries first, so onReordered sees the new order; an empty function
  // is skipped.
  CGroupListCtrl::HandleDrop(point, uuids);
  if (onReordered) onReordered();
}

std::string GroupOrder(CGroupListCtrl& list) {
  std::string out;
  for (auto& group : list.GetParentItemList()) {
    // The "; " goes only between groups, never before the first; an empty list gives "".
    if (!out.empty()) out += "; ";
    const CString& name = group->GetName();
    // Each character of the CString is narrowed to one char; a group without entries gives just
    // "Name:".
    out += std::string(name.GetString(), name.GetString() + name.GetLength()) + ":";
    for (auto& entry : group->GetChildItemList()) {
      const CString& e = entry->GetName();
      out += " " + std::string(e.GetString(), e.GetString() + e.GetLength());
    }
  }
  return out;
}

void CPlayerPane::OnSize(UINT type, int cx, int cy) {
  CWnd::OnSize(type, cx, cy);
  Layout(cx, cy);
}

void CPlayerPane::Layout(int cx, int cy) {
  // WM_SIZE can arrive before OnCreate has made the children; until the strip exists there is
  // nothing to move.
  if (!transport_.GetSafeHwnd()) return;
  const int infoHeight = PlendarGetMetrics(lumetra::kMetricInfoHeight);
  info_.MoveWindow(0, 0, cx, infoHeight);
  const int top = infoHeight + kMargin;
  // The tabs and the column fill the height between the info bar and the strip, a margin from
  // each.
  const int bottom = cy - kTransportHeight - kMargin;
  tabs_.MoveWindow(kMargin, top, kTabsWidth, bottom - top);
  // Kept for OnPaint's frame and OnTabChanged's repaint.
  columnArea_ = CRect(kMargin + kTabsWidth, top, kMargin + kColumnWidth, bottom);
  CRect inside = columnArea_;
  // One pixel in on each side, so the lists leave OnPaint's frame visible.
  inside.DeflateRect(1, 1);
  tree_.MoveWindow(&inside);
  groups_.MoveWindow(&inside);
  // The rows are laid out again for the new height (a size change alone
  // leaves the rows of the old one).
  tree_.ArrangeDisplayItems();
  groups_.ArrangeDisplayItems();
  // 8 + 260 + 8 = 276: the lights, the dial and the clip text start one margin right of the
  // column.
  const int right = kMargin + kColumnWidth + kMargin;
  // At a width of 900 the lights are 900 - 8 - 276 = 616 wide.
  lights_.MoveWindow(right, top, cx - kMargin - right, kLightsHeight);
  dial_.MoveWindow(right, top + 32, DialSize().cx, DialSize().cy);
  // A 24-pixel band 10 to the right of the dial, running to the right margin; OnPaint draws the
  // clip text into it.
  clipArea_ = CRect(right + DialSize().cx + 10, top + 40, cx - kMargin, top + 64);
  transport_.MoveWindow(0, cy - kTransportHeight, cx, kTransportHeight);
}

void CPlayerPane::ShowPlayer(const CSimulatedPlayer& player) {
  const std::wstring text = Wide(player.Describe());
  // Only a changed text repaints the band, and without erasing, since OnPaint fills it again.
  if (text != clipText_) {
    clipText_ = text;
    InvalidateRect(&clipArea_, FALSE);
  }
  // Picked by the mode's integer value, so this order has to follow Mode's enumerators.
  static const wchar_t* const modes[] = {L"Stopped", L"Playing", L"Paused", L"Reverse"};
  info_.SetMessage(player.Loaded() ? modes[static_cast<int>(player.GetMode())] : L"No clip");
  // The frames left: for a 60000 ms clip at 30000 ms that is 30 seconds' worth, shown as
  // 00:00:30:00.
  const int left = (CSimulatedPlayer::kClipMs - player.PositionMs()) * CSimulatedPlayer::kFramesPerSecond / 1000;
  const int fps = CSimulatedPlayer::kFramesPerSecond;
  wchar_t counter[32];
  // Hours, then minutes and seconds wrapped at 60, then the frame within the second.
  std::swprintf(counter, std::size(counter), L"%02d:%02d:%02d:%02d", left / (3600 * fps), left / (60 * fps) % 60,
                left / fps % 60, left % fps);
  info_.SetCounter(counter);
  lights_.SetLight(L"CL", player.Loaded() ? 1 : 2);
  lights_.SetLight(L"PL", player.GetMode() == Mode::Playing || player.GetMode() == Mode::Reverse ? 1 : 0);
  // Fraction() is truncated to a whole percent.
  dial_.SetPercent(static_cast<int>(player.Fraction() * 100));
  CChildTreeItem* current = nullptr;
  if (player.Loaded()) {
    // Each channel is searched until the clip is found; with no clip loaded, or a name in no
    // channel, current stays null and the tree's current item is cleared.
    for (auto& channel : tree_.GetParentItemList())
      if (!current) current = tree_.FindChildItemByName(channel.get(), Wide(player.Clip()).c_str());
  }
  // SetCurrentItem is called only when the item differs.
  if (current != tree_.GetCurrentItem()) tree_.SetCurrentItem(current);
}

void CPlayerPane::ShowTime(const std::wstring& text) { info_.SetCurTime(text.c_str()); }

// Nothing is erased: OnPaint fills the whole client itself.
BOOL CPlayerPane::OnEraseBkgnd(CDC*) { return TRUE; }

// The menu's load does what the strip's load button does.
void CPlayerPane::OnLoadClip() {
  // Posted, not sent, to the parent with kLoad; without a parent nothing happens.
  if (CWnd* main = GetParent()) main->PostMessage(lumetra::FrameworkUpdateMsg(), kLoad, 0);
}

HBRUSH CPlayerPane::OnCtlColor(CDC* dc, CWnd*, UINT) {
  const COLORREF panel = PlendarGetColor(kPanelColour);
  // Made on the first call and reused for every later one.
  if (!panelBrush_.m_hObject) panelBrush_.CreateSolidBrush(panel);
  dc->SetBkColor(panel);
  return panelBrush_;
}

void CPlayerPane::OnTabChanged(NMHDR*, LRESULT* result) {
  CString text;
  shownTab_ = tabs_.GetCurSel(text);
  tree_.ShowWindow(shownTab_ == 0 ? SW_SHOW : SW_HIDE);
  groups_.ShowWindow(shownTab_ == 1 ? SW_SHOW : SW_HIDE);
  // The column's frame is painted again after the lists swap.
  InvalidateRect(&columnArea_, FALSE);
  *result = 0;
}

void CPlayerPane::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  // The whole client is filled here, since OnEraseBkgnd erases nothing.
  dc.FillSolidRect(&client, PlendarGetColor(kPanelColour));
  // The column the tabs choose for, framed against the panel.
  CBrush frame(PlendarGetColor(lumetra::kColourVerticalTabOutline));
  dc.FrameRect(&columnArea_, &frame);
  dc.SetBkMode(TRANSPARENT);
  dc.SetTextColor(PlendarGetColor(kTextColour));
  CFont* font = PlendarGetFont(IsWorkstationMode() ? lumetra::kFontBodyWorkstation : lumetra::kFontBodyTouch);
  // The font is selected only if there is one, and the old one is restored after drawing.
  CFont* old = font ? dc.SelectObject(font) : nullptr;
  CRect text = clipArea_;
  // One line, vertically centred, no & prefixes, cut with an ellipsis when too long for the band.
  dc.DrawText(clipText_.c_str(), -1, &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
  if (old) dc.SelectObject(old);
}

}  // namespace corvantis
