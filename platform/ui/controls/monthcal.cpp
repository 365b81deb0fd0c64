// The month calendar class (SysMonthCal32): one month with its title and
// navigation arrows, six weeks from Sunday, today's mark and today's line;
// a click on a day selects it (MCN_SELCHANGE, then MCN_SELECT on release).
// Also the common controls' initialisation.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "control_kit.h"

// Does nothing: the controls' classes are already registered by the load-time hook.
void InitCommonControls() {}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* icc) {
  // Only the structure's size is checked, and dwICC is never read. Any set of requested classes is
  // accepted once the size matches.
  if (!icc || icc->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

namespace vlx::controls {

namespace {

namespace chr = std::chrono;

const wchar_t* const kMonths[] = {L"January", L"February", L"March",     L"April",   L"May",      L"June",
                                  L"July",    L"August",   L"September", L"October", L"November", L"December"};
const wchar_t* const kDays[] = {L"Su", L"Mo", L"Tu", L"We", L"Th", L"Fr", L"Sa"};
constexpr COLORREF kTodayMark = RGB(255, 0, 0);

chr::year_month_day Ymd(const SYSTEMTIME& t) {
  // Builds the date without checking it. An impossible day such as 30 February gives a value whose
  // ok() is false, and ValidDate relies on that.
  return chr::year{t.wYear} / chr::month{t.wMonth} / chr::day{t.wDay};
}

SYSTEMTIME FromYmd(chr::year_month_day d) {
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(static_cast<int>(d.year()));
  t.wMonth = static_cast<WORD>(static_cast<unsigned>(d.month()));
  t.wDay = static_cast<WORD>(static_cast<unsigned>(d.day()));
  // c_encoding counts Sunday as 0 through Saturday as 6, the same numbering SYSTEMTIME's
  // wDayOfWeek uses.
  t.wDayOfWeek = static_cast<WORD>(chr::weekday{chr::sys_days{d}}.c_encoding());
  return t;
}

bool ValidDate(const SYSTEMTIME& t) {
  // Limits the year to 1601..9999, the years SYSTEMTIME dates cover. ok() then rejects impossible
  // months and days.
  return t.wYear >= 1601 && t.wYear <= 9999 && Ymd(t).ok();
}

SYSTEMTIME LocalToday() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  // The round trip keeps only year, month and day: the time of day is dropped and the weekday is
  // recomputed.
  return FromYmd(Ymd(t));
}

// The geometry of the month in client coordinates, from the font alone.
struct Layout {
  // cell is one column's width, row one line of the grid, title the height of the title band and
  // text the font's height.
  int cell = 0, row = 0, title = 0, text = 0;
  int left = 0;  // the grid's left edge
  int width = 0, height = 0;  // the minimum size
  int HeaderTop() const { return title + 2; }
  // Example with text = 16: row = 18 and title = 26, so HeaderTop = 28, GridTop = 28 + 18 + 3 = 49
  // and TodayTop = 49 + 6 × 18 + 3 = 160.
  int GridTop() const { return HeaderTop() + row + 3; }
  int TodayTop() const { return GridTop() + 6 * row + 3; }
  RECT Cell(int index) const {
    const int x = left + (index % 7) * cell, y = GridTop() + (index / 7) * row;
    return RECT{x, y, x + cell, y + row};
  }
  RECT Arrow(bool previous, int clientWidth) const {
    // Each arrow is a square title − 6 pixels across, 3 pixels below the top, inset 6 pixels from
    // the left or right edge.
    const int size = title - 6;
    return previous ? RECT{6, 3, 6 + size, 3 + size} : RECT{clientWidth - 6 - size, 3, clientWidth - 6, 3 + size};
  }
  RECT TodayLine(int clientWidth) const { return RECT{0, TodayTop(), clientWidth, TodayTop() + text + 4}; }
};

struct MonthCal {
  HWND h = nullptr;
  // A placeholder only: WM_NCCREATE replaces it with the month of the local date.
  chr::year_month shown{chr::year{2000}, chr::month{1}};
  SYSTEMTIME selection{};
  SYSTEMTIME today{};
  // Set only by a press on a day cell or on the today line, and cleared on the next button
  // release. Arrow presses leave it false, so they end without MCN_SELECT.
  bool pressedDay = false;  // a press chose a day: MCN_SELECT on its release

  DWORD Style() const { return static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE)); }
};

StateTable<MonthCal>& States() {
  // A function-local static, so the table is built on first use.
  static StateTable<MonthCal> t;
  return t;
}

MonthCal* Get(HWND h) { return States().Get(h).get(); }

Layout Lay(HWND h) {
  HDC dc = GetDC(h);
  // Every size below comes from this font's metrics.
  HGDIOBJ old = SelectObject(dc, ControlFont(h, DEFAULT_GUI_FONT));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SIZE widest{}, number{};
  // "We" stands for the widest day heading and "30" for a two-digit day number; the column width
  // is the wider of the two plus 8.
  GetTextExtentPoint32W(dc, L"We", 2, &widest);
  GetTextExtentPoint32W(dc, L"30", 2, &number);
  SelectObject(dc, old);
  ReleaseDC(h, dc);
  Layout l;
  l.text = std::max<int>(tm.tmHeight, 8);
  l.cell = std::max(widest.cx, number.cx) + 8;
  l.row = l.text + 2;
  l.title = l.text + 10;
  l.width = 7 * l.cell + 12;
  // Measures from a copy of the partly filled layout, since TodayTop needs only title and row.
  // Example: text = 16 gives height 160 + 16 + 8 = 184. A cell of 28 gives width 7 × 28 + 12 =
  // 208.
  l.height = Layout{l}.TodayTop() + l.text + 8;
  RECT c;
  GetClientRect(h, &c);
  // Centres the 7-column grid in the client width, but never closer than 6 pixels to the left
  // edge. Example: client 250, cell 28: (250 − 196) / 2 = 27.
  l.left = std::max(6, (c.right - 7 * l.cell) / 2);
  return l;
}

// The date shown in cell index (0..41): six weeks from the Sunday on or
// before the first of the month.
chr::year_month_day CellDate(const MonthCal* m, int index) {
  const chr::sys_days first{m->shown / chr::day{1}};
  // Days from the Sunday on or before the first. A month starting on a Wednesday gives 3, so cells
  // 0–2 show the previous month's last three days and cell 3 shows the 1st.
  const unsigned lead = chr::weekday{first}.c_encoding();
  return chr::year_month_day{first - chr::days{lead} + chr::days{index}};
}

void NotifySelection(MonthCal* m, UINT code) {
  NMSELCHANGE nm{};
  nm.nmhdr.hwndFrom = m->h;
  nm.nmhdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(m->h));
  nm.nmhdr.code = code;
  // The selection is a single day, so start and end are the same.
  nm.stSelStart = nm.stSelEnd = m->selection;
  // A calendar with no parent sends no notification.
  if (HWND parent = GetParent(m->h)) SendMessageW(parent, WM_NOTIFY, nm.nmhdr.idFrom, reinterpret_cast<LPARAM>(&nm));
}

// Selects a date and shows its month; MCN_SELCHANGE when it changed.
void Select(MonthCal* m, chr::year_month_day d, bool notify) {
  const HWND h = m->h;
  const SYSTEMTIME t = FromYmd(d);
  // Compares only year, month and day of the new and old selection. Selecting the same date again
  // still moves the shown month and repaints, but sends no MCN_SELCHANGE.
  const bool changed = Ymd(t) != Ymd(m->selection);
  m->selection = t;
  // The page follows the selection. Picking a grey cell from a neighbouring month turns to that
  // month.
  m->shown = d.year() / d.month();
  InvalidateRect(h, nullptr, TRUE);
  if (changed && notify) NotifySelection(m, MCN_SELCHANGE);
}

// The same day (or the month's last) months away.
chr::year_month_day MonthsAway(const MonthCal* m, int months) {
  // Counts from the shown month, which every Select sets to the selection's month. The two only
  // part when something sets shown without selecting.
  const chr::year_month ym = m->shown + chr::months{months};
  const auto last = chr::year_month_day_last{ym / chr::last}.day();
  // Clamps the day to the target month's length. Example: day 31 with January shown and months = 1
  // gives February's last day, the 28th or 29th.
  return ym / std::min(chr::day{m->selection.wDay}, last);
}

void Paint(MonthCal* m) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(m->h, &ps);
  RECT c;
  GetClientRect(m->h, &c);
  const Layout l = Lay(m->h);
  // WM_ERASEBKGND is answered without erasing, so the whole client is filled here.
  FillRect(dc, &c, GetSysColorBrush(COLOR_WINDOW));
  HGDIOBJ oldFont = SelectObject(dc, ControlFont(m->h, DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);

  RECT title{0, 0, c.right, l.title};
  FillRect(dc, &title, GetSysColorBrush(COLOR_ACTIVECAPTION));
  SetTextColor(dc, GetSysColor(COLOR_CAPTIONTEXT));
  // month() runs 1..12, hence the −1 to index kMonths.
  const std::wstring heading = std::wstring(kMonths[static_cast<unsigned>(m->shown.month()) - 1]) + L" " +
                               std::to_wstring(static_cast<int>(m->shown.year()));
  DrawTextW(dc, heading.c_str(), static_cast<int>(heading.size()), &title, DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_NOPREFIX);
  RECT back = l.Arrow(true, c.right), forward = l.Arrow(false, c.right);
  DrawFrameControl(dc, &back, DFC_SCROLL, DFCS_SCROLLLEFT);
  DrawFrameControl(dc, &forward, DFC_SCROLL, DFCS_SCROLLRIGHT);

  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  for (int d = 0; d < 7; ++d) {
    RECT r{l.left + d * l.cell, l.HeaderTop(), l.left + (d + 1) * l.cell, l.HeaderTop() + l.row};
    DrawTextW(dc, kDays[d], 2, &r, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
  }
  RECT rule{l.left, l.GridTop() - 2, l.left + 7 * l.cell, l.GridTop() - 1};
  FillRect(dc, &rule, GetSysColorBrush(COLOR_GRAYTEXT));

  const auto today = Ymd(m->today), selected = Ymd(m->selection);
  // One pen for the whole paint. It is selected out again after each use and deleted at the end.
  HPEN mark = CreatePen(PS_SOLID, 1, kTodayMark);
  for (int i = 0; i < 42; ++i) {
    const auto d = CellDate(m, i);
    RECT r = l.Cell(i);
    // Cells outside the shown month are drawn grey unless they hold the selection.
    const bool inMonth = d.year() / d.month() == m->shown;
    if (d == selected) {
      FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
      SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    } else {
      SetTextColor(dc, GetSysColor(inMonth ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
    }
    const std::wstring n = std::to_wstring(static_cast<unsigned>(d.day()));
    DrawTextW(dc, n.c_str(), static_cast<int>(n.size()), &r, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    // Drawn after the number, with the null brush, so the red frame does not cover the day.
    if (d == today && !(m->Style() & MCS_NOTODAYCIRCLE)) {
      HGDIOBJ oldPen = SelectObject(dc, mark), oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
      Rectangle(dc, r.left, r.top, r.right, r.bottom);
      SelectObject(dc, oldPen);
      SelectObject(dc, oldBrush);
    }
  }
  if (!(m->Style() & MCS_NOTODAY)) {
    RECT line = l.TodayLine(c.right);
    // The date is always written as month/day/year, with no locale formatting.
    const std::wstring text = L"Today: " + std::to_wstring(m->today.wMonth) + L"/" + std::to_wstring(m->today.wDay) +
                              L"/" + std::to_wstring(m->today.wYear);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    // The small red box sits in the first column of the today line, mirroring the mark drawn
    // around today's cell.
    RECT box{l.left, line.top + 2, l.left + l.cell - 8, line.bottom - 2};
    HGDIOBJ oldPen = SelectObject(dc, mark), oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, box.left, box.top, box.right, box.bottom);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    // The text starts one cell to the right, clear of the box.
    line.left = l.left + l.cell;
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &line, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  }
  DeleteObject(mark);
  SelectObject(dc, oldFont);
  EndPaint(m->h, &ps);
}

void Press(MonthCal* m, POINT p) {
  RECT c;
  GetClientRect(m->h, &c);
  const Layout l = Lay(m->h);
  const RECT previous = l.Arrow(true, c.right), next = l.Arrow(false, c.right);
  // The arrows lie in the title band, above every cell. An arrow press turns the month but leaves
  // pressedDay unset, so its release sends no MCN_SELECT.
  if (PtInRect(&previous, p) || PtInRect(&next, p)) {
    Select(m, MonthsAway(m, PtInRect(&previous, p) ? -1 : 1), true);
    return;
  }
  // Any of the 42 cells can be chosen, including grey ones from the neighbouring months.
  for (int i = 0; i < 42; ++i) {
    const RECT cell = l.Cell(i);
    if (PtInRect(&cell, p)) {
      m->pressedDay = true;
      Select(m, CellDate(m, i), true);
      return;
    }
  }
  RECT today = l.TodayLine(c.right);
  // The today line reacts only while it is shown. A press there selects today as if it were a day
  // cell.
  if (!(m->Style() & MCS_NOTODAY) && PtInRect(&today, p)) {
    m->pressedDay = true;
    Select(m, Ymd(m->today), true);
  }
}

LRESULT Keys(MonthCal* m, WPARAM vk) {
  const chr::sys_days at{Ymd(m->selection)};
  switch (vk) {
    // Left/right move one day and up/down one week, crossing month ends through sys_days
    // arithmetic. Page Up/Down move a month through MonthsAway. Other keys are ignored, and 0 is
    // returned whatever the key.
    case VK_LEFT: Select(m, chr::year_month_day{at - chr::days{1}}, true); break;
    case VK_RIGHT: Select(m, chr::year_month_day{at + chr::days{1}}, true); break;
    case VK_UP: Select(m, chr::year_month_day{at - chr::days{7}}, true); break;
    case VK_DOWN: Select(m, chr::year_month_day{at + chr::days{7}}, true); break;
    case VK_PRIOR: Select(m, MonthsAway(m, -1), true); break;
    case VK_NEXT: Select(m, MonthsAway(m, 1), true); break;
    default: break;
  }
  return 0;
}

LRESULT Handle(HWND h, UINT msg, WPARAM wp, LPARAM lp, MonthCal* m) {
  switch (msg) {
    case WM_NCCREATE: {
      m->h = h;
      // today, the selection and the shown month all start from the local date. The message then
      // goes to DefWindowProcW so creation carries on.
      m->today = m->selection = LocalToday();
      const auto d = Ymd(m->today);
      m->shown = d.year() / d.month();
      return DefWindowProcW(h, msg, wp, lp);
    }
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: Paint(m); return 0;
    // left and the right arrow depend on the client width, so a resize repaints everything.
    case WM_SIZE: InvalidateRect(h, nullptr, TRUE); return 0;
    // Asks a dialog to leave arrow keys to the calendar instead of using them to move the focus.
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_KEYDOWN: return Keys(m, wp);
    case WM_LBUTTONDOWN:
      if (GetFocus() != h && (m->Style() & WS_TABSTOP)) SetFocus(h);
      // SetFocus sends focus messages that can run other code, so the state is looked up again and
      // the press is dropped if it is gone.
      if ((m = Get(h))) Press(m, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      return 0;
    case WM_LBUTTONUP:
      // Only a press that chose a day ends with MCN_SELECT, and only once, since the flag is
      // cleared here.
      if (m->pressedDay) {
        m->pressedDay = false;
        NotifySelection(m, MCN_SELECT);
      }
      return 0;
    case MCM_GETMINREQRECT: {
      // A null RECT pointer is refused with FALSE.
      if (!lp) return FALSE;
      const Layout l = Lay(h);
      *reinterpret_cast<RECT*>(lp) = RECT{0, 0, l.width, l.height};
      return TRUE;
    }
    case MCM_SETCURSEL: {
      const auto* t = reinterpret_cast<const SYSTEMTIME*>(lp);
      // A null or invalid date is refused and the selection stays as it was.
      if (!t || !ValidDate(*t)) return FALSE;
      // A selection set by message sends no MCN_SELCHANGE.
      Select(m, Ymd(*t), false);
      return TRUE;
    }
    case MCM_GETCURSEL:
      if (!lp) return FALSE;
      *reinterpret_cast<SYSTEMTIME*>(lp) = m->selection;
      return TRUE;
    case MCM_SETTODAY: {
      const auto* t = reinterpret_cast<const SYSTEMTIME*>(lp);
      // A null pointer resets today to the local date. An invalid date is ignored. Either way the
      // message returns 0.
      if (t && !ValidDate(*t)) return 0;
      // The time fields are dropped and the weekday is recomputed.
      m->today = t ? FromYmd(Ymd(*t)) : LocalToday();
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    }
    case MCM_GETTODAY:
      if (!lp) return FALSE;
      *reinterpret_cast<SYSTEMTIME*>(lp) = m->today;
      return TRUE;
    default: return DefWindowProcW(h, msg, wp, lp);
  }
}

}  // namespace

LRESULT MonthCalProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  return WithState(States(), h, msg, wp, lp, [&](MonthCal& held) { return Handle(h, msg, wp, lp, &held); });
}

}  // namespace vlx::controls
