// The dialogs on the base: message boxes (button sets and their results, the
// icon's place, growing for a long message), the modeless box, the
// countdown on the manual clock (also across the tick count's wrap) and the
// calendar.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "lumetra/TouchInput.h"
#include "touchdlg_fixture.h"
#include "vlxtest/image.h"
#include "win/resource.h"

LUMETRA_TEST_PARENT_MAP()

namespace {

using vlxtest::DialogMetrics;
using vlxtest::DialogTest;
using vlxtest::WorkstationDialogTest;
using vlxtest::Advance;
using vlxtest::Image;
using vlxtest::Pointer;
using vlxtest::Pump;
using M = DialogMetrics;

constexpr UINT kCountdownText = 900;
// The host's own strings, as an application supplies them.
const vlx::ui::ResourceTable kHostStrings(std::vector<vlx::ui::DialogResource>{}, {{kCountdownText, L"Closing in %1!d! seconds"}});

// The visible buttons of a dialog, top to bottom.
std::vector<UINT> ColumnOf(CWnd& dlg) {
  std::vector<std::pair<int, UINT>> found;
  for (UINT id : {UINT(IDOK), UINT(IDCANCEL), lumetra::kIdYes, lumetra::kIdNo, lumetra::kIdAbort, lumetra::kIdRetry,
                  lumetra::kIdIgnore}) {
    CWnd* b = dlg.GetDlgItem(static_cast<int>(id));
    if (!b || !b->IsWindowVisible()) continue;
    CRect r;
    b->GetWindowRect(&r);
    found.push_back({r.top, id});
  }
  std::sort(found.begin(), found.end());
  std::vector<UINT> ids;
  for (auto& f : found) ids.push_back(f.second);
  return ids;
}

class MessageBoxTest : public DialogTest {};

TEST_F(MessageBoxTest, EachButtonSetShowsItsColumnAndReturnsItsResults) {
  using namespace lumetra;
  struct Case {
    UINT set;
    std::vector<UINT> column;  // top to bottom
    UINT press;
    INT_PTR result;
  } cases[] = {
      {kButtonsOk, {IDOK}, IDOK, IDOK},
      {kButtonsOkCancel, {IDOK, IDCANCEL}, IDCANCEL, IDCANCEL},
      {kButtonsOkCancel, {IDOK, IDCANCEL}, IDOK, IDOK},
      {kButtonsYesNo, {kIdYes, kIdNo}, kIdYes, 6},
      {kButtonsYesNo, {kIdYes, kIdNo}, kIdNo, 7},
      {kButtonsAbortRetryIgnore, {kIdAbort, kIdRetry, kIdIgnore}, kIdAbort, 3},
      {kButtonsAbortRetryIgnore, {kIdAbort, kIdRetry, kIdIgnore}, kIdRetry, 4},
      {kButtonsAbortRetryIgnore, {kIdAbort, kIdRetry, kIdIgnore}, kIdIgnore, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.set << " " << std::dec << c.press);
    CTouchMessageBox box(L"Which one?", L"Question", 0, c.set | kIconQuestion, &parent);
    std::vector<UINT> column;
    CRect window;
    vlxtest::OnIdle({[&] {
      column = ColumnOf(box);
      box.GetWindowRect(&window);
      CPoint p = Centre(*box.GetDlgItem(static_cast<int>(c.press)));
      Pointer::Click(p.x, p.y);
    }});
    EXPECT_EQ(box.DoModal(), c.result);
    EXPECT_EQ(column, c.column);
    const bool large = c.set == kButtonsAbortRetryIgnore;
    EXPECT_EQ(window.Size(), large ? CSize(640, 400) : CSize(480, 260));
  }
}

TEST_F(MessageBoxTest, AnUnknownButtonSetShowsNoButton) {
  CTouchMessageBox box(L"Nothing to press", L"None", 0, 0x30000, &parent);
  std::vector<UINT> column{99};
  vlxtest::OnIdle({[&] {
    column = ColumnOf(box);
    box.EndDialog(IDCANCEL);
  }});
  EXPECT_EQ(box.DoModal(), IDCANCEL);
  EXPECT_TRUE(column.empty());
}

TEST_F(MessageBoxTest, EachIconIsDrawnAtThePanelsCorner) {
  using namespace lumetra;
  const COLORREF panel = PlendarGetColor(kColourList);
  struct Case {
    UINT icon;
    bool drawn;
    const char* name;
  } cases[] = {{kIconError, true, "error"},         {kIconWarning, true, "warning"},
               {kIconInformation, true, "information"}, {kIconQuestion, true, "question"},
               {kIconCustom | 0, false, "custom-missing"}, {0x600000, false, "unknown"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTouchMessageBox box(L"Icon", L"Icons", 4321, kButtonsOk | c.icon, &parent);
    Image shot;
    CRect panelRect;
    vlxtest::OnIdle({[&] {
      box.UpdateWindow();
      shot = vlxtest::ScreenImage();
      CRect client;
      box.GetClientRect(&client);
      panelRect = box.GetMsgRect(client);
      box.ClientToScreen(&panelRect);
      box.EndDialog(IDOK);
    }});
    box.DoModal();
    shot.Save(std::string("touchdlg-msgbox-icon-") + c.name + ".png");
    const CRect icon(panelRect.left + 12, panelRect.top + 12, panelRect.left + 44, panelRect.top + 44);
    EXPECT_EQ(shot.InkIn(icon, panel), c.drawn);
    // Nothing of it left or above the place.
    EXPECT_TRUE(shot.Uniform(CRect(panelRect.left + 4, panelRect.top + 4, panelRect.left + 12, panelRect.top + 44), panel));
  }
}

TEST_F(MessageBoxTest, ALongMessageGrowsTheBoxUpToTheWorkAreaOnly) {
  using namespace lumetra;
  std::wstring some, lots;
  for (int i = 0; i < 60; ++i) some += L"word" + std::to_wstring(i) + L" ";
  for (int i = 0; i < 1500; ++i) lots += L"word" + std::to_wstring(i) + L" ";
  struct Case {
    const wchar_t* text;
    int minHeight, maxHeight;
  } cases[] = {{L"Short.", 260, 260}, {some.c_str(), 261, 699}, {lots.c_str(), M::kHeight, M::kHeight}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minHeight);
    CTouchMessageBox box(c.text, L"Long", 0, kButtonsOk | kIconInformation, &parent);
    CRect window, client, text, ok;
    std::vector<vlx::gdi::TextRecord> lines;
    vlxtest::OnIdle({[&] {
      box.GetWindowRect(&window);
      box.GetClientRect(&client);
      text = box.GetTextRect();
      ok = InParent(*box.GetDlgItem(IDOK));
      HDC dc = ::GetDC(box.m_hWnd);
      vlx::gdi::SetDrawTrace(dc, true);
      box.RedrawWindow();
      lines = vlx::gdi::DrawTrace(dc);
      vlx::gdi::SetDrawTrace(dc, false);
      ::ReleaseDC(box.m_hWnd, dc);
      box.EndDialog(IDOK);
    }});
    box.DoModal();
    // The message's lines: whole lines inside the text rectangle; the last
    // says more follows exactly when the box could not grow enough.
    std::erase_if(lines, [](const vlx::gdi::TextRecord& l) { return l.text.rfind(L"Short", 0) && l.text.rfind(L"word", 0); });
    ASSERT_FALSE(lines.empty());
    for (const auto& l : lines) EXPECT_LE(l.rect.bottom, text.bottom) << CStringA(l.text.c_str()).GetString();
    const std::wstring& last = lines.back().text;
    EXPECT_EQ(last.size() > 3 && last.compare(last.size() - 3, 3, L"...") == 0, c.minHeight == M::kHeight)
        << CStringA(last.c_str()).GetString();
    EXPECT_GE(window.Height(), c.minHeight);
    EXPECT_LE(window.Height(), c.maxHeight);
    // The text stays inside the panel (inset by 12 at the bottom)...
    CRect inner = box.GetMsgRect(client);
    EXPECT_LE(text.bottom, inner.bottom - 12);
    EXPECT_EQ(text.left, inner.left + 52);
    // ...and fills it when the box had to grow.
    if (c.minHeight > 260) {
      EXPECT_GE(text.bottom, inner.bottom - 12 - 20);
    }
    // The button placed before the growth stays where it was.
    EXPECT_EQ(ok.top, 260 - M::y - M::s - M::r);
  }
}

TEST_F(MessageBoxTest, TheModelessBoxPaintsItsMessage) {
  CTouchModelessMsgBox box(&parent);
  ASSERT_TRUE(box.Create(lumetra::kTemplateModelessBox, &parent));
  box.SetMessage(L"Copying the clip, please wait.");
  box.ShowWindow(SW_SHOW);
  Pump();
  EXPECT_EQ(box.GetDlgSize(), CSize(480 - 80, 260 - 10));
  CRect client;
  box.GetClientRect(&client);
  const CRect panel = box.GetMsgRect(client);
  EXPECT_EQ(panel, CRect(5 + 8, 5 + 30 + 10 + 1, 400 - 5 - 8 - 1, 250 - 5 - 10));
  Image shot = vlxtest::ScreenImage();
  CRect text = box.m_textRect, screen = panel;
  box.ClientToScreen(&text);
  box.ClientToScreen(&screen);
  EXPECT_EQ(CRect(box.m_textRect), CRect(panel.left + 12, panel.top + 12, panel.right - 12, panel.bottom - 12));
  EXPECT_TRUE(shot.Has(text, PlendarGetColor(lumetra::kColourDlgText), 60, 20));
  EXPECT_TRUE(shot.Has(CRect(screen.left, screen.top + 20, screen.left + 1, screen.bottom - 20), RGB(0, 0, 0), 0, 50));
}

// Both constructors size the box alike.
TEST_F(MessageBoxTest, TheInputBoxIsSizedByEitherConstructor) {
  const CSize wanted(PlendarGetMetrics(lumetra::kMetricLargeMsgBoxWidth), 188);
  CTouchInputMessageBox plain(&parent);
  CTouchInputMessageBox full(L"Rename?", L"Copy", 0, lumetra::kButtonsOkCancel, &parent);
  EXPECT_EQ(plain.GetDlgSize(), wanted);
  EXPECT_EQ(full.GetDlgSize(), wanted);
}

TEST_F(MessageBoxTest, TheInputBoxTakesItsNameFromTheKeyboardAndItsChoiceFromTheOptions) {
  using namespace lumetra;
  CTouchInputMessageBox box(L"A clip of that name is on the server.", L"Copy", 0, kButtonsOkCancel | kIconQuestion,
                            &parent);
  box.SetNewFileName(L"clip-001");
  EXPECT_EQ(box.GetSelection(), CString(L"Rename"));
  CString keyboardCaption, keyboardText, editAfter;
  CRect window, edit, options[3];
  BOOL renameChecked = FALSE, renameAllChecked = TRUE;
  vlxtest::OnIdle({[&] {
                       box.GetWindowRect(&window);
                       edit = InParent(box.m_edit);
                       options[0] = InParent(box.m_rename);
                       options[1] = InParent(box.m_renameAll);
                       options[2] = InParent(box.m_replace);
                       renameChecked = box.m_rename.GetCheck();
                       box.UpdateWindow();
                       vlxtest::ScreenImage().Save("touchdlg-inputbox.png");
                       CPoint p = Centre(box.m_edit);
                       Pointer::Click(p.x, p.y);
                     },
                     [&] {
                       // The keyboard, over the box.
                       auto* keyboard = dynamic_cast<CKeyboard*>(CWnd::FromHandlePermanent(::GetActiveWindow()));
                       ASSERT_NE(keyboard, nullptr);
                       keyboard->GetWindowText(keyboardCaption);
                       keyboard->m_edit.GetWindowText(keyboardText);
                       vlxtest::Keys::Type(L"clip-002");
                     },
                     [&] {
                       CPoint ok = Centre(*CWnd::FromHandle(::GetActiveWindow())->GetDlgItem(IDOK));
                       Pointer::Click(ok.x, ok.y);
                     },
                     [&] {
                       box.m_edit.GetWindowText(editAfter);
                       CPoint p = Centre(box.m_renameAll);
                       Pointer::Click(p.x, p.y);
                     },
                     [&] {
                       renameAllChecked = box.m_renameAll.GetCheck();
                       renameChecked = renameChecked && !box.m_rename.GetCheck();
                       CPoint ok = Centre(*box.GetDlgItem(IDOK));
                       Pointer::Click(ok.x, ok.y);
                     }});
  EXPECT_EQ(box.DoModal(), IDOK);
  EXPECT_EQ(keyboardCaption, CString(L"Enter File Name"));
  EXPECT_EQ(keyboardText, CString(L"clip-001"));
  EXPECT_EQ(editAfter, CString(L"clip-002"));
  EXPECT_EQ(box.GetNewFileName(), CString(L"clip-002"));
  EXPECT_EQ(box.GetSelection(), CString(L"RenameAll"));
  EXPECT_TRUE(renameChecked);  // checked at first, unchecked by the click on another
  EXPECT_TRUE(renameAllChecked);

  EXPECT_EQ(window.Size(), CSize(640, 188));
  CRect panel = box.GetMsgRect(CRect(0, 0, 640, 188));
  const int top = panel.bottom - M::x - M::s - 60;
  EXPECT_EQ(edit, CRect(panel.left + 52, top, panel.left + 257, top + 25));
  const int optionTop = top + 30, left = panel.left + 52 - 10;
  EXPECT_EQ(options[0], CRect(left, optionTop, left + 98, optionTop + 30));
  EXPECT_EQ(options[1], CRect(left + 98, optionTop, left + 98 + 120, optionTop + 30));
  EXPECT_EQ(options[2], CRect(left + 218, optionTop, left + 218 + 98, optionTop + 30));
}

// With the theme's own sizes and faces (no test metrics), the touch look's
// input box reads whole: the message above the edit, the edit and the
// options inside the panel, each option's label in the room its circle
// leaves.
class InputBoxAsShippedTest : public vlxtest::TouchTest {
 protected:
  explicit InputBoxAsShippedTest(const char* look = "touch") : vlxtest::TouchTest(look) {}
  static CRect InBox(CWnd& box, CWnd& control) {
    CRect r;
    control.GetWindowRect(&r);
    box.ScreenToClient(&r);
    return r;
  }
  void ExpectItReadsWhole(const char* picture) {
    using namespace lumetra;
    CTouchInputMessageBox box(L"A clip named \"Evening news\" is on the server already.", L"Copy", 0,
                              kButtonsOkCancel | kIconQuestion, &parent);
    box.SetNewFileName(L"Evening news 2");
    CRect panel, text, edit;
    struct Seen {
      CRect rect;
      int labelWidth;
      CString label;
    } options[3];
    vlxtest::OnIdle({[&] {
      CRect client;
      box.GetClientRect(&client);
      panel = box.GetMsgRect(client);
      text = box.GetTextRect();
      // The workstation look paints panel and text a title band higher.
      if (IsWorkstationMode()) {
        panel.OffsetRect(0, -PlendarGetMetrics(kMetricTitleBand));
        text.OffsetRect(0, -PlendarGetMetrics(kMetricTitleBand));
      }
      edit = InBox(box, box.m_edit);
      CTouchRadioBtn* buttons[] = {&box.m_rename, &box.m_renameAll, &box.m_replace};
      for (int i = 0; i < 3; ++i) {
        // The workstation look's option is a system radio button inside.
        CWnd& option = buttons[i]->GetSafeHwnd() ? static_cast<CWnd&>(*buttons[i]) : buttons[i]->Inner();
        options[i].rect = InBox(box, option);
        option.GetWindowText(options[i].label);
        CClientDC dc(&option);
        // Without a font of its own the button writes with the DC's.
        CFont* font = option.GetFont();
        CFont* old = font ? dc.SelectObject(font) : nullptr;
        options[i].labelWidth = dc.GetTextExtent(options[i].label.GetString(), options[i].label.GetLength()).cx;
        if (old) dc.SelectObject(old);
      }
      box.UpdateWindow();
      vlxtest::ScreenImage().Save(picture);
      box.EndDialog(IDCANCEL);
    }});
    box.DoModal();
    EXPECT_LE(text.bottom, edit.top) << "the edit covers the message";
    EXPECT_TRUE(panel.PtInRect(edit.TopLeft()) && edit.right <= panel.right && edit.bottom <= panel.bottom);
    for (const Seen& o : options) {
      EXPECT_GE(o.rect.left, panel.left) << CStringA(o.label).GetString();
      EXPECT_LE(o.rect.right, panel.right) << CStringA(o.label).GetString();
      EXPECT_LE(o.rect.bottom, panel.bottom) << CStringA(o.label).GetString() << " hangs below the panel";
      // The label starts right of the circle (the option's height wide).
      EXPECT_LE(o.labelWidth, o.rect.Width() - o.rect.Height() - 2) << CStringA(o.label).GetString() << " is cut";
    }
  }
};

TEST_F(InputBoxAsShippedTest, TheTouchBoxReadsWhole) { ExpectItReadsWhole("inputbox-touch.png"); }

class WorkstationInputBoxAsShippedTest : public InputBoxAsShippedTest {
 protected:
  WorkstationInputBoxAsShippedTest() : InputBoxAsShippedTest("workstation") {}
};

TEST_F(WorkstationInputBoxAsShippedTest, TheWorkstationBoxReadsWhole) {
  ExpectItReadsWhole("inputbox-workstation.png");
}

TEST_F(MessageBoxTest, ACancelledKeyboardKeepsTheName) {
  CTouchInputMessageBox box(L"Rename?", L"Copy", 0, lumetra::kButtonsOkCancel, &parent);
  box.SetNewFileName(L"clip-001");
  vlxtest::OnIdle({[&] {
                       CPoint p = Centre(box.m_edit);
                       Pointer::Click(p.x, p.y);
                     },
                     [&] {
                       vlxtest::Keys::Type(L"other");
                       CPoint cancel = Centre(*CWnd::FromHandle(::GetActiveWindow())->GetDlgItem(IDCANCEL));
                       Pointer::Click(cancel.x, cancel.y);
                     },
                     [&] { box.EndDialog(IDCANCEL); }});
  EXPECT_EQ(box.DoModal(), IDCANCEL);
  EXPECT_EQ(box.GetNewFileName(), CString(L"clip-001"));
  EXPECT_EQ(box.GetSelection(), CString(L"Rename"));
}

class CountdownTest : public DialogTest {
 protected:
  // The countdown shown modeless, from the clock's now for ms.
  void Start(CTouchCountdownDlg& dlg, DWORD startTick, DWORD endTick) {
    dlg.SetMessage(L"The recording stops.");
    dlg.SetCountdownMessage(kCountdownText);
    dlg.SetStartTick(startTick);
    dlg.SetEndTick(endTick);
    ASSERT_TRUE(dlg.Create(lumetra::kTemplateCountdown, &parent));
    dlg.ShowWindow(SW_SHOW);
    Pump();
  }
  size_t Expired() const { return parent.Of(WM_COUNTDOWN_EXPIRED).size(); }
  // The line after each second until the countdown expired.
  std::vector<std::wstring> Run(CTouchCountdownDlg& dlg, int seconds) {
    std::vector<std::wstring> lines;
    for (int i = 0; i < seconds && !Expired(); ++i) {
      Advance(1000);
      Pump();
      if (!Expired()) lines.push_back(dlg.GetCountdownText().GetString());
    }
    return lines;
  }
};

TEST_F(CountdownTest, TheLineShowsTheSecondsLeftThenTheParentHearsOnce) {
  CTouchCountdownDlg dlg(L"Countdown", CSize(500, 260), 0, &parent);
  const DWORD now = GetTickCount();
  Start(dlg, now, now + 4500);
  EXPECT_EQ(Run(dlg, 10), (std::vector<std::wstring>{L"Closing in 3 seconds", L"Closing in 2 seconds",
                                                      L"Closing in 1 seconds", L"Closing in 0 seconds"}));
  ASSERT_EQ(Expired(), 1u);
  auto n = parent.Of(WM_COUNTDOWN_EXPIRED)[0];
  EXPECT_EQ(n.wParam, 0u);
  EXPECT_EQ(n.lParam, 0);
  Advance(5000);
  Pump();
  EXPECT_EQ(Expired(), 1u);
}

TEST_F(CountdownTest, AWindowOutsideTheTicksExpiresAtTheFirstTick) {
  const DWORD now = GetTickCount();
  struct Case {
    DWORD start, end;
  } cases[] = {{now + 10000, now + 20000}, {now - 20000, now - 10000}, {now + 5000, now},
               // The end before the start, both past.
               {now - 1000, now - 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start - now);
    parent.notices.clear();
    CTouchCountdownDlg dlg(&parent);
    Start(dlg, c.start, c.end);
    EXPECT_TRUE(Run(dlg, 1).empty());
    EXPECT_EQ(Expired(), 1u);
  }
}

// The first tick at the start tick itself is not inside the window either.
TEST_F(CountdownTest, AFirstTickAtTheStartExpires) {
  CTouchCountdownDlg dlg(&parent);
  Start(dlg, 0, 0);
  const DWORD firstTick = GetTickCount() + lumetra::kCountdownPeriodMs;
  dlg.SetStartTick(firstTick);
  dlg.SetEndTick(firstTick + 20000);
  EXPECT_TRUE(Run(dlg, 1).empty());
  EXPECT_EQ(Expired(), 1u);
}

TEST_F(CountdownTest, ACountdownAcrossTheTickWrapRunsItsFullLength) {
  vlx::ui::UseManualClock(0x100000000ull - 2500);
  CTouchCountdownDlg dlg(&parent);
  const DWORD now = GetTickCount();
  Start(dlg, now, now + 6000);  // ends at 3500 after the wrap
  EXPECT_EQ(Run(dlg, 10).size(), 5u);
  EXPECT_EQ(Expired(), 1u);
  EXPECT_EQ(dlg.GetCountdownText(), CString(L"Closing in 1 seconds"));
}

TEST_F(CountdownTest, HiddenItStopsCounting) {
  CTouchCountdownDlg dlg(&parent);
  const DWORD now = GetTickCount();
  Start(dlg, now, now + 2000);
  dlg.ShowWindow(SW_HIDE);
  Advance(5000);
  Pump();
  EXPECT_EQ(Expired(), 0u);
  EXPECT_TRUE(dlg.GetCountdownText().IsEmpty());
}

TEST_F(CountdownTest, MessageLineAndIconArePainted) {
  CTouchCountdownDlg dlg(L"Countdown", CSize(500, 260), 0, &parent);
  const DWORD now = GetTickCount();
  Start(dlg, now, now + 9000);
  Advance(1000);
  Pump();
  Image shot = vlxtest::ScreenImage();
  shot.Save("touchdlg-countdown.png");
  CRect client, text = dlg.m_textRect, line = dlg.m_lineRect;
  dlg.GetClientRect(&client);
  CRect panel = dlg.GetMsgRect(client);
  EXPECT_EQ(text, CRect(panel.left + 52, panel.top + M::s, panel.right - M::m, panel.bottom - M::s - 30));
  EXPECT_EQ(line, CRect(text.left, text.bottom, text.right, text.bottom + 20));
  dlg.ClientToScreen(&text);
  dlg.ClientToScreen(&line);
  dlg.ClientToScreen(&panel);
  const COLORREF ink = PlendarGetColor(lumetra::kColourDlgText), back = PlendarGetColor(lumetra::kColourList);
  EXPECT_TRUE(shot.Has(text, ink, 60, 20));
  EXPECT_TRUE(shot.Has(line, ink, 60, 20));
  EXPECT_TRUE(shot.InkIn(CRect(panel.left + 10, panel.top + 10, panel.left + 42, panel.top + 42), back));
}

class WorkstationCountdownTest : public WorkstationDialogTest {};

TEST_F(WorkstationCountdownTest, TheLineIsRepaintedWhereTheShiftedPaintingPutsIt) {
  CTouchCountdownDlg dlg(L"Countdown", CSize(500, 260), 0, &parent);
  dlg.SetMessage(L"The recording stops.");
  dlg.SetCountdownMessage(kCountdownText);
  const DWORD now = GetTickCount();
  dlg.SetStartTick(now);
  dlg.SetEndTick(now + 9000);
  ASSERT_TRUE(dlg.Create(lumetra::kTemplateCountdown, &parent));
  dlg.ShowWindow(SW_SHOW);
  Pump();
  // Only the line changes on a tick: it must come out a band higher, where
  // the workstation look paints everything.
  Advance(1000);
  Pump();
  CRect line = dlg.m_lineRect;
  line.OffsetRect(0, -M::b);
  dlg.ClientToScreen(&line);
  Image shot = vlxtest::ScreenImage();
  EXPECT_TRUE(shot.Has(line, PlendarGetColor(lumetra::kColourDlgText), 60, 20));
}

class CalendarTest : public DialogTest {};

TEST_F(CalendarTest, AClickOnADayEndsWithThatDateInItsThreeForms) {
  CTouchCalendar cal(COleDateTime(2026, 3, 1, 0, 0, 0), &parent);
  SYSTEMTIME shown{}, pressed{};
  CRect month, window, close;
  vlxtest::OnIdle({[&] {
                       cal.m_month.GetCurSel(&shown);
                       close = InParent(cal.CloseButton());
                       month = InParent(cal.m_month);
                       cal.GetWindowRect(&window);
                       cal.UpdateWindow();
                       vlxtest::ScreenImage().Save("touchdlg-calendar.png");
                       CPoint p = Centre(cal.m_month);
                       Pointer::MoveTo(p.x, p.y);
                       Pointer::Down();
                     },
                     [&] {
                       cal.m_month.GetCurSel(&pressed);
                       Pointer::Up();
                     }});
  EXPECT_EQ(cal.DoModal(), IDOK);
  EXPECT_EQ(shown.wDay, 1);
  EXPECT_EQ(shown.wMonth, 3);
  EXPECT_NE(pressed.wDay, 1);
  // Under the title band, with the frame insets around it.
  EXPECT_EQ(month.TopLeft(), CPoint(M::x, M::y + M::b + 1));
  EXPECT_EQ(window.Size(), CSize(month.Width() + 2 * M::x, month.bottom + M::y));
  // The close button followed the band's right end when the dialog shrank.
  EXPECT_EQ(close.right, window.Width() - M::x - 6);

  SYSTEMTIME st{};
  ASSERT_TRUE(cal.GetCurSel(&st));
  EXPECT_EQ(std::make_tuple(st.wYear, st.wMonth, st.wDay), std::make_tuple(pressed.wYear, pressed.wMonth, pressed.wDay));
  COleDateTime ole;
  ASSERT_TRUE(cal.GetCurSel(ole));
  EXPECT_EQ(std::make_tuple(ole.GetYear(), ole.GetMonth(), ole.GetDay()),
            std::make_tuple(int(pressed.wYear), int(pressed.wMonth), int(pressed.wDay)));
  CTime t;
  ASSERT_TRUE(cal.GetCurSel(t));
  EXPECT_EQ(std::make_tuple(t.GetYear(), t.GetMonth(), t.GetDay()),
            std::make_tuple(int(pressed.wYear), int(pressed.wMonth), int(pressed.wDay)));
}

// Right then Down from the 14th highlights the 15th, then the 22nd: Return
// answers that day, Escape the date as given.
TEST_F(CalendarTest, ReturnAnswersTheDayTheArrowKeysChose) {
  struct Case {
    int key;
    INT_PTR result;
    int day;
  } cases[] = {{VK_RETURN, IDOK, 22}, {VK_ESCAPE, IDCANCEL, 14}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.day);
    CTouchCalendar cal(COleDateTime(2026, 12, 14, 0, 0, 0), &parent);
    std::vector<int> highlighted;
    auto press = [](int vk) {
      vlxtest::Keys::Down(vk);
      vlxtest::Keys::Up(vk);
    };
    auto note = [&] {
      SYSTEMTIME st{};
      cal.m_month.GetCurSel(&st);
      highlighted.push_back(st.wDay);
    };
    vlxtest::OnIdle({[&] {
                       note();
                       press(VK_RIGHT);
                     },
                     [&] {
                       note();
                       press(VK_DOWN);
                     },
                     [&] {
                       note();
                       press(c.key);
                     }});
    EXPECT_EQ(cal.DoModal(), c.result);
    EXPECT_EQ(highlighted, (std::vector<int>{14, 15, 22}));
    COleDateTime ole;
    ASSERT_TRUE(cal.GetCurSel(ole));
    EXPECT_EQ(ole, COleDateTime(2026, 12, c.day, 0, 0, 0));
  }
}

TEST_F(CalendarTest, EscapeLeavesTheDateAsGiven) {
  CTouchCalendar cal(COleDateTime(2025, 12, 24, 0, 0, 0), &parent);
  vlxtest::OnIdle({[&] { cal.EndDialog(IDCANCEL); }});
  EXPECT_EQ(cal.DoModal(), IDCANCEL);
  COleDateTime ole;
  ASSERT_TRUE(cal.GetCurSel(ole));
  EXPECT_EQ(ole, COleDateTime(2025, 12, 24, 0, 0, 0));
}

class WorkstationMessageBoxTest : public WorkstationDialogTest {};

TEST_F(WorkstationMessageBoxTest, TheCalendarSitsInTheSystemFrame) {
  CTouchCalendar cal(COleDateTime(2026, 3, 1, 0, 0, 0), &parent);
  CRect month, window;
  vlxtest::OnIdle({[&] {
    month = InParent(cal.m_month);
    cal.GetWindowRect(&window);
    cal.EndDialog(IDCANCEL);
  }});
  cal.DoModal();
  EXPECT_EQ(month.TopLeft(), CPoint(M::x, M::y));
  EXPECT_EQ(window.Size(), CSize(month.Width() + 2 * GetSystemMetrics(SM_CXFIXEDFRAME) + 2 * M::x,
                                 month.Height() + GetSystemMetrics(SM_CYCAPTION) +
                                     2 * GetSystemMetrics(SM_CYFIXEDFRAME) + 2 * M::y));
}

TEST_F(WorkstationMessageBoxTest, TheLargeBoxWithItsThreeButtons) {
  using namespace lumetra;
  CTouchMessageBox box(L"The disk is full.", L"Recording", 0, kButtonsAbortRetryIgnore | kIconError, &parent);
  std::vector<UINT> column;
  CRect window;
  Image shot;
  vlxtest::OnIdle({[&] {
    column = ColumnOf(box);
    box.GetWindowRect(&window);
    box.UpdateWindow();
    shot = vlxtest::ScreenImage();
    CPoint p = Centre(*box.GetDlgItem(kIdRetry));
    Pointer::Click(p.x, p.y);
  }});
  EXPECT_EQ(box.DoModal(), 4);
  shot.Save("touchdlg-msgbox-workstation.png");
  EXPECT_EQ(window.Size(), CSize(640, 400));
  EXPECT_EQ(column, (std::vector<UINT>{kIdAbort, kIdRetry, kIdIgnore}));
}

}  // namespace
