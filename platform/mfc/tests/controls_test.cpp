// The control wrappers on the system's controls: an owner-drawn button
// draws through its object's DrawItem in the parent's colours, a subclassed
// button still clicks, a click reflected to the button's own object.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "afx/afxwin.h"
#include "vlxtest/ui.h"

namespace {

using vlxtest::Pointer;

constexpr UINT kButton = 101;
constexpr COLORREF kParentBack = RGB(10, 200, 30);

std::vector<std::string> g_calls;

class CColourParent : public CWnd {
 public:
  CBrush brush{kParentBack};

 protected:
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT kind) {
    if (kind != CTLCOLOR_BTN) return CWnd::OnCtlColor(dc, wnd, kind);
    dc->SetBkColor(kParentBack);
    dc->SetTextColor(RGB(1, 2, 3));
    return brush;
  }
  afx_msg void OnClicked() { g_calls.push_back("parent clicked"); }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CColourParent, CWnd)
  ON_WM_CTLCOLOR()
  ON_BN_CLICKED(kButton, &CColourParent::OnClicked)
END_MESSAGE_MAP()

class COwnerButton : public CButton {
 public:
  COLORREF back = CLR_INVALID, text = CLR_INVALID;
  UINT action = 0;
  void DrawItem(LPDRAWITEMSTRUCT dis) override {
    CDC* dc = CDC::FromHandle(dis->hDC);
    back = dc->GetBkColor();
    text = dc->GetTextColor();
    action = dis->itemAction;
    g_calls.push_back("DrawItem");
    dc->FillSolidRect(&dis->rcItem, dc->GetBkColor());
  }
};

class CReflectButton : public CButton {
 protected:
  afx_msg void OnClicked() { g_calls.push_back("button reflected"); }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CReflectButton, CButton)
  ON_CONTROL_REFLECT(BN_CLICKED, &CReflectButton::OnClicked)
END_MESSAGE_MAP()

// An owner-drawn list box of variable heights: its object measures, draws
// and lets go of its items.
class CHeightsList : public CListBox {
 public:
  std::vector<UINT> measured, drawn;
  std::vector<ULONG_PTR> deleted;
  void MeasureItem(LPMEASUREITEMSTRUCT mis) override {
    measured.push_back(mis->itemID);
    mis->itemHeight = mis->itemID == 1 ? 300 : 20;
  }
  void DrawItem(LPDRAWITEMSTRUCT dis) override { drawn.push_back(dis->itemID); }
  void DeleteItem(LPDELETEITEMSTRUCT dis) override { deleted.push_back(dis->itemData); }
};

// A static whose colours come from its own object.
class CColourStatic : public CStatic {
 public:
  CBrush brush{RGB(200, 10, 10)};
  UINT kind = 99;

 protected:
  afx_msg HBRUSH CtlColor(CDC* dc, UINT ctlColor) {
    kind = ctlColor;
    dc->SetBkColor(RGB(200, 10, 10));
    return brush;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CColourStatic, CStatic)
  ON_WM_CTLCOLOR_REFLECT()
END_MESSAGE_MAP()

class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    ASSERT_TRUE(parent_.CreateEx(0, nullptr, L"parent", WS_POPUP | WS_VISIBLE, 100, 100, 300, 200, nullptr, nullptr));
  }
  // A click in the middle of the window, in screen coordinates.
  static void ClickOn(CWnd& w) {
    CRect r;
    w.GetWindowRect(&r);
    Pointer::Click(r.CenterPoint().x, r.CenterPoint().y);
    vlxtest::Pump();
  }
  vlxtest::UiScreen screen_;
  CColourParent parent_;
};

TEST_F(ControlsTest, AnOwnerDrawnButtonDrawsThroughItsObjectInTheParentsColours) {
  COwnerButton button;
  ASSERT_TRUE(button.Create(L"owner", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(10, 10, 110, 40), &parent_, kButton));
  parent_.UpdateWindow();
  ASSERT_FALSE(g_calls.empty());
  EXPECT_EQ(g_calls[0], "DrawItem");
  EXPECT_EQ(button.back, kParentBack);
  EXPECT_EQ(button.text, RGB(1, 2, 3));
  EXPECT_EQ(button.action, ODA_DRAWENTIRE);
}

TEST_F(ControlsTest, ASubclassedOwnerDrawButtonGetsTheParentsBackgroundInDrawItem) {
  const HWND h = CreateWindowExW(0, WC_BUTTONW, L"sub", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 10, 50, 100, 30,
                                 parent_.m_hWnd, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kButton)), nullptr,
                                 nullptr);
  ASSERT_NE(h, nullptr);
  COwnerButton button;
  ASSERT_TRUE(button.SubclassDlgItem(kButton, &parent_));
  button.Invalidate();
  button.UpdateWindow();
  ASSERT_EQ(g_calls, std::vector<std::string>{"DrawItem"});
  EXPECT_EQ(button.back, kParentBack);
  // The object's drawing is on the screen.
  vlxtest::Image shot = vlxtest::ScreenImage();
  CRect r;
  button.GetWindowRect(&r);
  EXPECT_EQ(shot.At(r.CenterPoint().x, r.CenterPoint().y), kParentBack);
}

TEST_F(ControlsTest, ASubclassedPushButtonStillClicks) {
  CButton button;
  ASSERT_TRUE(button.Create(L"push", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(10, 10, 110, 40), &parent_, kButton));
  parent_.UpdateWindow();
  ClickOn(button);
  EXPECT_EQ(g_calls, std::vector<std::string>{"parent clicked"});
}

TEST_F(ControlsTest, AClickReflectedToTheButtonsObjectDoesNotReachTheParent) {
  CReflectButton button;
  ASSERT_TRUE(button.Create(L"push", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(10, 10, 110, 40), &parent_, kButton));
  parent_.UpdateWindow();
  ClickOn(button);
  EXPECT_EQ(g_calls, std::vector<std::string>{"button reflected"});
  // An auto check box subclassed after creation keeps its own toggling.
  CButton check;
  ASSERT_TRUE(check.Create(L"check", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, CRect(10, 60, 110, 80), &parent_, 102));
  CButton bound;
  const HWND h = check.UnsubclassWindow();
  ASSERT_TRUE(bound.SubclassWindow(h));
  ClickOn(bound);
  EXPECT_EQ(bound.GetCheck(), BST_CHECKED);
}

TEST_F(ControlsTest, AnOwnerDrawnListBoxMeasuresDrawsAndDeletesThroughItsObject) {
  auto list = std::make_unique<CHeightsList>();
  ASSERT_TRUE(list->Create(WS_CHILD | WS_VISIBLE | LBS_OWNERDRAWVARIABLE | LBS_HASSTRINGS | LBS_NOINTEGRALHEIGHT,
                           CRect(10, 10, 200, 190), &parent_, 300));
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(list->AddString((L"item " + std::to_wstring(i)).c_str()), i);
    list->SetItemData(i, 100 + i);
  }
  EXPECT_EQ(list->measured, (std::vector<UINT>{0, 1, 2}));
  EXPECT_EQ(list->GetItemHeight(1), 300);
  list->UpdateWindow();
  EXPECT_FALSE(list->drawn.empty());
  CString text;
  list->GetText(2, text);
  EXPECT_EQ(text, CString(L"item 2"));
  CHeightsList* raw = list.get();
  std::vector<ULONG_PTR> deleted;
  raw->DestroyWindow();
  deleted = raw->deleted;
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, (std::vector<ULONG_PTR>{100, 101, 102}));
}

TEST_F(ControlsTest, AStaticsColoursComeFromItsOwnObjectByReflection) {
  CColourStatic label;
  ASSERT_TRUE(label.Create(L"label", WS_CHILD | WS_VISIBLE, CRect(10, 10, 110, 30), &parent_, 400));
  HDC dc = GetDC(label.m_hWnd);
  const LRESULT brush = parent_.SendMessage(WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                            reinterpret_cast<LPARAM>(label.m_hWnd));
  EXPECT_EQ(reinterpret_cast<HBRUSH>(brush), label.brush.m_hObject);
  EXPECT_EQ(label.kind, CTLCOLOR_STATIC);
  EXPECT_EQ(GetBkColor(dc), RGB(200, 10, 10));
  ReleaseDC(label.m_hWnd, dc);
}

}  // namespace
