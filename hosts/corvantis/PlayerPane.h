// The player view's pane, laid out as an operator application's: the
// information bar across the top, a column of tabs on the left choosing what
// the column shows (channels and their clips; the groups), device lights and
// a progress dial on the right with the clip's place, and the transport strip
// along the bottom. The strip's grandparent is the main window, which gets
// what the strip posts.
#pragma once

#include <functional>
#include <string>

#include "Player.h"
#include "afx/afxwin.h"
#include "lumetra/GroupList.h"
#include "lumetra/InfoBar.h"
#include "lumetra/TouchTab.h"
#include "lumetra/TouchTree.h"
#include "lumetra/Transport.h"

namespace corvantis {

// The grouped list of the Groups tab: it tells its owner the new order after
// a drop.
class CPlayerGroupList : public CGroupListCtrl {
 public:
  std::function<void()> onReordered;
  void HandleDrop(CPoint point, const CStringList& uuids) override;
};
// The entries of each group in order: "Group A: Clip001 Clip002; Group B: ...".
std::string GroupOrder(CGroupListCtrl& list);

class CPlayerPane : public CWnd {
 public:
  static constexpr UINT kPaneId = 1100, kTransportId = 1101, kTabsId = 1102, kInfoId = 1103, kLightsId = 1104,
                        kDialId = 1105;
  static constexpr int kTransportHeight = 28;

  BOOL Make(CWnd* parent, const RECT& r);
  CTransportWnd& Transport() { return transport_; }
  CVerticalTab& Tabs() { return tabs_; }
  CTouchTreeCtrl& Tree() { return tree_; }
  CPlayerGroupList& Groups() { return groups_; }
  // The tab shown: 0 channels and clips, 1 groups.
  int ShownTab() const { return shownTab_; }
  // What the player does: the bar's message and counter, the lights, the
  // dial, the clip's place and the tree's current clip.
  void ShowPlayer(const CSimulatedPlayer& player);
  // The machine's time of day in the information bar.
  void ShowTime(const std::wstring& text);

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT cs);
  afx_msg void OnSize(UINT type, int cx, int cy);
  afx_msg void OnPaint();
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT kind);
  afx_msg void OnTabChanged(NMHDR* header, LRESULT* result);
  afx_msg void OnLoadClip();
  DECLARE_MESSAGE_MAP()

 private:
  void Layout(int cx, int cy);
  void FillTree();
  void FillGroups();
  CAppInfoWnd info_;
  CDeviceCtl lights_;
  CPieChart dial_;
  CVerticalTab tabs_;
  CTouchTreeCtrl tree_;
  CPlayerGroupList groups_;
  CTransportWnd transport_;
  int shownTab_ = 0;
  CRect columnArea_;  // beside the tabs: what the selected tab shows
  std::wstring clipText_ = L"No clip";
  CRect clipArea_;
  CBrush panelBrush_;
};

}  // namespace corvantis
