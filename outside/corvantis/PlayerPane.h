// The player view's pane, laid out as an operator application's: the
// information bar across the top, a column of tabs on the left, device lights
// and a progress dial on the right, the clip's place, and the transport strip
// along the bottom. The strip's grandparent is the main window, which gets
// what the strip posts.
#pragma once

#include <string>

#include "afx/afxwin.h"
#include "lumetra/TouchTab.h"
#include "lumetra/Transport.h"

namespace corvantis {

class CPlayerPane : public CWnd {
 public:
  static constexpr UINT kPaneId = 1100, kTransportId = 1101, kTabsId = 1102;
  static constexpr int kTransportHeight = 28;

  BOOL Make(CWnd* parent, const RECT& r);
  CTransportWnd& Transport() { return transport_; }
  CVerticalTab& Tabs() { return tabs_; }
  // The tab shown: 0 channels and clips, 1 groups.
  int ShownTab() const { return shownTab_; }
  // The clip's name, place and mode, shown beside the dial.
  void SetClipText(const std::string& text);

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT cs);
  afx_msg void OnSize(UINT type, int cx, int cy);
  afx_msg void OnPaint();
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg void OnTabChanged(NMHDR* header, LRESULT* result);
  DECLARE_MESSAGE_MAP()

 private:
  void Layout(int cx, int cy);
  CTransportWnd transport_;
  CVerticalTab tabs_;
  int shownTab_ = 0;
  CRect columnArea_;  // beside the tabs: what the selected tab shows
  std::wstring clipText_ = L"No clip";
  CRect clipArea_;
};

}  // namespace corvantis
