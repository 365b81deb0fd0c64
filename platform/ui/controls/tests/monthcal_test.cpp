// The month calendar: a click on a day sends MCN_SELCHANGE and MCN_SELECT
// with that date, keys and the arrows move months with MCN_SELCHANGE only,
// setting the selection notifies nothing, the minimum size does not depend on
// the month, today is settable and marked.
#include <gtest/gtest.h>

#include "vlxtest/ui.h"
#include "win/commctrl.h"

namespace {

using vlxtest::Pointer;
using vlxtest::RecordingWindow;

struct Note {
  UINT code;
  WORD year, month, day, dayOfWeek;
  bool operator==(const Note&) const = default;
};

SYSTEMTIME Date(WORD y, WORD m, WORD d) {
  SYSTEMTIME t{};
  t.wYear = y;
  t.wMonth = m;
  t.wDay = d;
  return t;
}

class MonthCalTest : public ::testing::Test {
 protected:
  vlxtest::UiScreen screen_;
  RecordingWindow top_{WS_POPUP | WS_VISIBLE, RECT{100, 100, 500, 500}};
  std::vector<Note> notes_;
  HWND cal_ = nullptr;
  RECT min_{};

  void SetUp() override {
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_DATE_CLASSES};
    ASSERT_TRUE(InitCommonControlsEx(&icc));
    InitCommonControls();
    top_.handler = [this](HWND, UINT m, WPARAM wp, LPARAM lp, LRESULT*) {
      if (m != WM_NOTIFY) return false;
      const auto* nm = reinterpret_cast<const NMSELCHANGE*>(lp);
      EXPECT_EQ(nm->nmhdr.hwndFrom, cal_);
      EXPECT_EQ(nm->nmhdr.idFrom, 22042u);
      EXPECT_EQ(wp, 22042u);
      const SYSTEMTIME& s = nm->stSelStart;
      EXPECT_EQ(Date(s.wYear, s.wMonth, s.wDay).wDay, nm->stSelEnd.wDay);
      notes_.push_back(Note{nm->nmhdr.code, s.wYear, s.wMonth, s.wDay, s.wDayOfWeek});
      return false;
    };
    cal_ = CreateWindowExW(0, MONTHCAL_CLASSW, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 10, 50, 50, top_.hwnd(),
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(22042)), nullptr, nullptr);
    ASSERT_NE(cal_, nullptr);
    ASSERT_TRUE(SendMessageW(cal_, MCM_GETMINREQRECT, 0, reinterpret_cast<LPARAM>(&min_)));
    SetWindowPos(cal_, nullptr, 0, 0, min_.right, min_.bottom, SWP_NOMOVE | SWP_NOZORDER);
    SYSTEMTIME today = Date(2026, 12, 14);
    SendMessageW(cal_, MCM_SETTODAY, 0, reinterpret_cast<LPARAM>(&today));
    ASSERT_TRUE(SendMessageW(cal_, MCM_SETCURSEL, 0, reinterpret_cast<LPARAM>(&today)));
    vlxtest::Pump();
  }
  SYSTEMTIME Selection() {
    SYSTEMTIME t{};
    SendMessageW(cal_, MCM_GETCURSEL, 0, reinterpret_cast<LPARAM>(&t));
    return t;
  }
  // The calendar's pixels on screen (its client is at screen (110, 110)).
  RECT OnScreen() const { return RECT{110, 110, 110 + min_.right, 110 + min_.bottom}; }
  // The smallest box holding the pixels of that colour in r.
  static RECT BoxOf(const vlxtest::Image& s, RECT r, COLORREF c) {
    RECT box{r.right, r.bottom, r.left, r.top};
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        if (s.At(x, y) == c) box = RECT{std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1), std::max(box.bottom, y + 1)};
    return box;
  }
  // The next-month arrow: the button-face pixels at the right end of the title.
  RECT NextArrow(const vlxtest::Image& s) const {
    const RECT screen = OnScreen();
    return BoxOf(s, RECT{(screen.left + screen.right) / 2, screen.top, screen.right, screen.top + 40},
                 GetSysColor(COLOR_BTNFACE));
  }
  void Click(int x, int y) {
    Pointer::Click(x, y);
    vlxtest::Pump();
    vlxtest::Advance(1000);
  }
};

TEST_F(MonthCalTest, AClickOnADaySendsSelectWithThatDate) {
  EXPECT_TRUE(notes_.empty());  // setting the selection notifies nothing
  const vlxtest::Image s = vlxtest::ScreenImage();
  s.Save("month-calendar.png");
  // The selected day, Monday the 14th, is the highlighted cell under the
  // title band (which may share its colour).
  const RECT screen = OnScreen();
  const RECT arrow = NextArrow(s);
  const RECT cell = BoxOf(s, RECT{screen.left, arrow.bottom + 4, screen.right, screen.bottom}, GetSysColor(COLOR_HIGHLIGHT));
  ASSERT_LT(cell.left, cell.right);
  const int w = cell.right - cell.left, h = cell.bottom - cell.top;
  EXPECT_GT(w, 10);
  // One week on and two days on: Wednesday the 23rd.
  Click(cell.left + 2 * w + w / 2, cell.top + h + h / 2);
  EXPECT_EQ(notes_, (std::vector<Note>{{MCN_SELCHANGE, 2026, 12, 23, 3}, {MCN_SELECT, 2026, 12, 23, 3}}));
  const SYSTEMTIME t = Selection();
  EXPECT_EQ(t.wDay, 23);
  EXPECT_EQ(t.wDayOfWeek, 3);
  // A day of the next month shown in grey selects it and shows its month.
  notes_.clear();
  Click(cell.left + 5 * w + w / 2, cell.top + 2 * h + h / 2);  // Saturday 2 January 2027
  EXPECT_EQ(notes_, (std::vector<Note>{{MCN_SELCHANGE, 2027, 1, 2, 6}, {MCN_SELECT, 2027, 1, 2, 6}}));
}

TEST_F(MonthCalTest, KeysAndArrowsMoveMonthsWithoutSelect) {
  SetFocus(cal_);
  vlxtest::Pump();
  vlxtest::Keys::Down(VK_NEXT);
  vlxtest::Pump();
  EXPECT_EQ(notes_, (std::vector<Note>{{MCN_SELCHANGE, 2027, 1, 14, 4}}));
  const RECT arrow = NextArrow(vlxtest::ScreenImage());
  ASSERT_LT(arrow.left, arrow.right);
  notes_.clear();
  Click((arrow.left + arrow.right) / 2, (arrow.top + arrow.bottom) / 2);
  EXPECT_EQ(notes_, (std::vector<Note>{{MCN_SELCHANGE, 2027, 2, 14, 0}}));
  // The last day of a longer month stays within the shorter one.
  SYSTEMTIME end = Date(2027, 1, 31);
  SendMessageW(cal_, MCM_SETCURSEL, 0, reinterpret_cast<LPARAM>(&end));
  notes_.clear();
  Click((arrow.left + arrow.right) / 2, (arrow.top + arrow.bottom) / 2);
  EXPECT_EQ(notes_, (std::vector<Note>{{MCN_SELCHANGE, 2027, 2, 28, 0}}));
}

TEST_F(MonthCalTest, TheMinimumSizeIsStableAndBadDatesAreRefused) {
  EXPECT_GT(min_.right, 7 * 10);
  EXPECT_GT(min_.bottom, 8 * 10);
  // A month of four weeks (February 2015 starts on a Sunday) and one of six.
  for (const SYSTEMTIME d : {Date(2015, 2, 1), Date(2026, 8, 31), Date(2026, 12, 14)}) {
    ASSERT_TRUE(SendMessageW(cal_, MCM_SETCURSEL, 0, reinterpret_cast<LPARAM>(&d)));
    RECT r{};
    SendMessageW(cal_, MCM_GETMINREQRECT, 0, reinterpret_cast<LPARAM>(&r));
    EXPECT_EQ(r.right, min_.right) << d.wYear << "-" << d.wMonth;
    EXPECT_EQ(r.bottom, min_.bottom) << d.wYear << "-" << d.wMonth;
  }
  for (const SYSTEMTIME d : {Date(2026, 2, 29), Date(2026, 13, 1), Date(2026, 4, 0), Date(1200, 1, 1)})
    EXPECT_FALSE(SendMessageW(cal_, MCM_SETCURSEL, 0, reinterpret_cast<LPARAM>(&d)));
  EXPECT_EQ(Selection().wDay, 14);
  EXPECT_EQ(Selection().wMonth, 12);
  SYSTEMTIME today{};
  ASSERT_TRUE(SendMessageW(cal_, MCM_GETTODAY, 0, reinterpret_cast<LPARAM>(&today)));
  EXPECT_EQ(today.wDay, 14);
  EXPECT_EQ(today.wDayOfWeek, 1);
}

TEST_F(MonthCalTest, TodayIsMarkedOnlyInItsMonth) {
  const RECT screen = OnScreen();
  const int shown = vlxtest::ScreenImage().Count(screen, RGB(255, 0, 0));
  SYSTEMTIME elsewhere = Date(2026, 6, 1);
  SendMessageW(cal_, MCM_SETTODAY, 0, reinterpret_cast<LPARAM>(&elsewhere));
  vlxtest::Pump();
  const int hidden = vlxtest::ScreenImage().Count(screen, RGB(255, 0, 0));
  EXPECT_GT(hidden, 0);  // the today line keeps its mark
  EXPECT_GT(shown, hidden + 20);
}

}  // namespace
