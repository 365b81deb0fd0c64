// The dialog manager: dialog units, creation and its failures, the default
// procedure, the modal loop and the dialog keyboard driven by the idle script.
// Most controls here are test classes of their own, answering WM_GETDLGCODE
// as the system's buttons and edits do and recording what they are sent; the
// last case runs over the system's buttons.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "vlxtest/image.h"
#include "vlxtest/ui.h"
#include "win/dialog.h"

namespace {

using vlxtest::Keys;
using vlx::ui::DialogItem;
using vlx::ui::DialogTemplate;

// Message numbers that the test controls switch on and the tests send; the last two tests use the
// headers' BM_GETCHECK with other buttons instead.
constexpr UINT BM_SETCHECK_ = 0x00F1, BM_GETCHECK_ = 0x00F0, BM_SETSTYLE_ = 0x00F4, BM_CLICK_ = 0x00F5,
               EM_SETSEL_ = 0x00B1;
// Button types kept in the low four bits of the style, where ButtonProc and the tests read them
// with & 0xF.
constexpr DWORD BS_DEFPUSH = 1, BS_AUTORADIO = 9;
// Class names that RegisterTestClasses registers for the controls in the keyboard and units
// templates.
constexpr const wchar_t* kButton = L"VlxTestButton";
constexpr const wchar_t* kEdit = L"VlxTestEdit";

// What the test controls were sent.
struct Sent {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
};
// Keeps one static vector per record type, shared by every test; records pile up in call order,
// and the fixture clears both before each test.
template <class T>
std::vector<T>& Records() {
  static std::vector<T> records;
  return records;
}
std::vector<Sent>& Log() { return Records<Sent>(); }
// Returns the recorded messages of one kind sent to one control, in the order they were sent.
std::vector<Sent> SentTo(HWND h, UINT msg) {
  std::vector<Sent> out;
  for (const Sent& s : Log())
    if (s.hwnd == h && s.msg == msg) out.push_back(s);
  return out;
}

// Answers WM_GETDLGCODE from its own style as a radio, default or plain push button, so the dialog
// manager walks it as it would a system button.
LRESULT ButtonProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE));
  switch (msg) {
    case WM_GETDLGCODE:
      if ((style & 0xF) == BS_AUTORADIO) return DLGC_BUTTON | DLGC_RADIOBUTTON;
      return DLGC_BUTTON | ((style & 0xF) == BS_DEFPUSH ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
    case WM_SETFONT:
    case BM_SETSTYLE_:
    case BM_CLICK_:
    case BM_SETCHECK_:
      Log().push_back({h, msg, wp});
      // BM_SETSTYLE_ replaces only the low four bits; the dialog manager moves the default look
      // this way, and the tests read the style back.
      if (msg == BM_SETSTYLE_) SetWindowLongPtrW(h, GWL_STYLE, (style & ~0xFu) | (wp & 0xF));
      // The check state lives in GWLP_USERDATA, where BM_GETCHECK_ reads it.
      if (msg == BM_SETCHECK_) SetWindowLongPtrW(h, GWLP_USERDATA, static_cast<LONG_PTR>(wp));
      // The three setters go on to DefWindowProcW. BM_CLICK_ instead tells the parent with a
      // WM_COMMAND whose notification code is 0, as a click would, and leaves the check unchanged.
      if (msg != BM_CLICK_) break;
      SendMessageW(GetParent(h), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(h), 0), reinterpret_cast<LPARAM>(h));
      return 0;
    case BM_GETCHECK_: return GetWindowLongPtrW(h, GWLP_USERDATA);
    default: break;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

LRESULT EditProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    // Wants characters and arrows, so arrow keys stay in the edit, and it gets EM_SETSEL_ when the
    // focus arrives by the keyboard.
    case WM_GETDLGCODE: return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
    case WM_SETFONT:
    case EM_SETSEL_: Log().push_back({h, msg, wp}); break;
    default: break;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

// Runs for every test; a second registration of a class fails, and the result is ignored.
void RegisterTestClasses() {
  for (auto [name, proc] : {std::pair{kButton, &ButtonProc}, std::pair{kEdit, &EditProc}}) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    RegisterClassExW(&wc);
  }
}

// The dialog procedure of the tests: records what it gets and ends the
// dialog on the buttons' commands (IDOK with 42, IDCANCEL and 3 with their id).
struct Seen {
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};
std::vector<Seen>& Dlg() { return Records<Seen>(); }
// Read by TestDlgProc and reset by the fixture: the WM_INITDIALOG answer and the WM_CTLCOLORDLG
// brush.
INT_PTR initAnswer = TRUE;
HBRUSH backgroundBrush = nullptr;

// Every message is logged before it is handled, so Dlg() also shows the order of messages such as
// WM_SETFONT and WM_INITDIALOG.
INT_PTR TestDlgProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Dlg().push_back({msg, wp, lp});
  switch (msg) {
    case WM_INITDIALOG: return initAnswer;
    case WM_COMMAND:
      // Ids 0 to 3 end the dialog; any other command is marked handled and ignored.
      if (LOWORD(wp) <= 3) EndDialog(h, LOWORD(wp) == IDOK ? 42 : LOWORD(wp));
      return TRUE;
    // A null brush leaves the default background.
    case WM_CTLCOLORDLG: return reinterpret_cast<INT_PTR>(backgroundBrush);
    case WM_APP:
      // The answer goes through DWLP_MSGRESULT while TRUE says the message was handled, so
      // SendMessageW returns 1234.
      SetWindowLongPtrW(h, DWLP_MSGRESULT, 1234);
      return TRUE;
    default: return FALSE;
  }
}

// Keeps the order of Dlg() and repeats a message as often as it came.
std::vector<UINT> DlgMessages(std::initializer_list<UINT> which) {
  std::vector<UINT> out;
  for (const Seen& s : Dlg())
    for (UINT w : which)
      if (s.msg == w) out.push_back(s.msg);
  return out;
}

constexpr DWORD kChildTab = WS_CHILD | WS_VISIBLE | WS_TABSTOP;

// The keyboard dialog: an edit, a group of three radio buttons, a second
// edit, OK (default), Cancel, a third button, and two tab stops that are not
// usable (disabled, hidden).
DialogTemplate KeyboardTemplate() {
  // Coordinates are in dialog units. WS_GROUP on A starts the radio group and on 104 ends it, and
  // only A has a tab stop among the radios. 105 is disabled and 106 lacks WS_VISIBLE. WS_GROUP on
  // OK starts the group of the three push buttons.
  return {L"Keys", WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT, 0, L"MS Shell Dlg", 8,
          10, 10, 200, 120,
          {{kEdit, L"", 100, kChildTab | WS_GROUP, 0, 7, 7, 80, 12},
           {kButton, L"A", 101, kChildTab | WS_GROUP | BS_AUTORADIO, 0, 7, 25, 50, 10},
           {kButton, L"B", 102, WS_CHILD | WS_VISIBLE | BS_AUTORADIO, 0, 7, 37, 50, 10},
           {kButton, L"C", 103, WS_CHILD | WS_VISIBLE | BS_AUTORADIO, 0, 7, 49, 50, 10},
           {kEdit, L"", 104, kChildTab | WS_GROUP, 0, 7, 63, 80, 12},
           {kEdit, L"", 105, kChildTab | WS_DISABLED, 0, 7, 77, 80, 12},
           {kEdit, L"", 106, WS_CHILD | WS_TABSTOP, 0, 7, 91, 80, 12},
           {kButton, L"OK", IDOK, kChildTab | WS_GROUP | BS_DEFPUSH, 0, 140, 7, 50, 14},
           {kButton, L"Cancel", IDCANCEL, kChildTab, 0, 140, 24, 50, 14},
           {kButton, L"Other", 3, kChildTab, 0, 140, 41, 50, 14}}};
}

// Each test starts with empty records, initAnswer TRUE and no brush.
class DialogTest : public ::testing::Test {
 protected:
  DialogTest() {
    RegisterTestClasses();
    Log().clear();
    Dlg().clear();
    initAnswer = TRUE;
    backgroundBrush = nullptr;
  }
  vlxtest::UiScreen screen_;
};

// Both corners of the screen rect are mapped into the parent's client coordinates.
RECT InParentClient(HWND h) {
  RECT r;
  GetWindowRect(h, &r);
  MapWindowPoints(nullptr, GetParent(h), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Computes v * mul / div rounded half up: Round(8, 96, 72) = (768 + 36) / 72 = 11, the pixel
// height of 8 points at 96 per inch.
int Round(int v, int mul, int div) { return (v * mul + div / 2) / div; }

TEST_F(DialogTest, ItemsLandWhereTheTemplateFontsBaseUnitsPutThem) {
  // Two point sizes are tried, so a fixed base unit could not pass both.
  for (WORD points : {8, 12}) {
    SCOPED_TRACE(points);
    const DialogTemplate t{L"Units", WS_POPUP | WS_CAPTION | DS_SETFONT, 0, L"MS Shell Dlg", points, 0, 0, 200, 100,
                           {{kEdit, L"", 10, WS_CHILD | WS_VISIBLE, 0, 7, 17, 122, 45}}};
    HWND dlg = CreateDialogIndirectParamW(nullptr, &t, nullptr, TestDlgProc, 0);
    ASSERT_NE(dlg, nullptr);
    HWND item = GetDlgItem(dlg, 10);

    // The base units as the original defines them, from the template's font.
    LOGFONTW lf{};
    // The template's points as pixels, negative to mean a character height.
    lf.lfHeight = -Round(points, 96, 72);
    wcscpy(lf.lfFaceName, L"MS Shell Dlg");
    HFONT font = CreateFontIndirectW(&lf);
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, font);
    SIZE letters;
    GetTextExtentPoint32W(dc, L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &letters);
    TEXTMETRICW tm;
    GetTextMetricsW(dc, &tm);
    DeleteDC(dc);
    DeleteObject(font);
    // bx is the average width of the 52 letters, rounded: 312 pixels gives 312 / 26 = 12, then 13
    // / 2 = 6. by is the font's full height.
    const int bx = (letters.cx / 26 + 1) / 2, by = tm.tmHeight;

    // Each edge is converted on its own: with bx 6 and by 13, the left is (42 + 2) / 4 = 11 and
    // the top is (221 + 4) / 8 = 28.
    const RECT expected{Round(7, bx, 4), Round(17, by, 8), Round(7 + 122, bx, 4), Round(17 + 45, by, 8)};
    RECT mapped{7, 17, 7 + 122, 17 + 45};
    ASSERT_TRUE(MapDialogRect(dlg, &mapped));
    EXPECT_TRUE(EqualRect(&mapped, &expected));
    // The item must sit exactly where MapDialogRect puts the same rect.
    const RECT actual = InParentClient(item);
    EXPECT_TRUE(EqualRect(&actual, &expected)) << actual.left << "," << actual.top << " " << actual.right << ","
                                               << actual.bottom;
    RECT client;
    GetClientRect(dlg, &client);
    EXPECT_EQ(client.right, Round(200, bx, 4));
    EXPECT_EQ(client.bottom, Round(100, by, 8));

    // Every control got the template's font.
    const auto fonts = SentTo(item, WM_SETFONT);
    // Exactly one WM_SETFONT reached the control, carrying the font the dialog made.
    ASSERT_EQ(fonts.size(), 1u);
    LOGFONTW got{};
    GetObjectW(reinterpret_cast<HFONT>(fonts[0].wParam), sizeof got, &got);
    EXPECT_EQ(got.lfHeight, lf.lfHeight);
    EXPECT_STREQ(got.lfFaceName, L"MS Shell Dlg");
    // The dialog hands out the same font handle it gave its controls.
    EXPECT_EQ(SendMessageW(dlg, WM_GETFONT, 0, 0), static_cast<LRESULT>(fonts[0].wParam));
    DestroyWindow(dlg);
  }
  // Without DS_SETFONT: the system font's units.
  const DialogTemplate plain{L"Plain", WS_POPUP, 0, nullptr, 0, 0, 0, 40, 16, {}};
  // With no DS_SETFONT and no face, the units come from GetDialogBaseUnits.
  HWND dlg = CreateDialogIndirectParamW(nullptr, &plain, nullptr, TestDlgProc, 0);
  ASSERT_NE(dlg, nullptr);
  RECT r{0, 0, 40, 16};
  MapDialogRect(dlg, &r);
  const LONG units = GetDialogBaseUnits();
  // 40 units across are 40 * base / 4 = base * 10, and 16 down are 16 * base / 8 = base * 2.
  EXPECT_EQ(r.right, LOWORD(units) * 10);
  EXPECT_EQ(r.bottom, HIWORD(units) * 2);
  DestroyWindow(dlg);
}

TEST_F(DialogTest, AnItemOfAnUnknownClassMakesNothingAndNamesTheClass) {
  // The first item is valid and the second is not, so creation must undo the work done for the
  // first.
  const DialogTemplate t{L"Bad", WS_POPUP | WS_VISIBLE, 0, nullptr, 0, 0, 0, 100, 50,
                         {{kEdit, L"", 1, WS_CHILD, 0, 0, 0, 10, 10},
                          {L"NoSuchClass", L"", 2, WS_CHILD, 0, 0, 20, 10, 10}}};
  int before = 0;
  // Counting top-level windows before and after shows that the dialog window was destroyed again.
  EnumWindows([](HWND, LPARAM p) { ++*reinterpret_cast<int*>(p); return TRUE; }, reinterpret_cast<LPARAM>(&before));
  testing::internal::CaptureStderr();
  // Both the modeless and modal forms are tried; the modal one reports failure as -1.
  EXPECT_EQ(CreateDialogIndirectParamW(nullptr, &t, nullptr, TestDlgProc, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, &t, nullptr, TestDlgProc, 0), -1);
  const std::string log = testing::internal::GetCapturedStderr();
  // The log names the class in quotes.
  EXPECT_NE(log.find("\"NoSuchClass\""), std::string::npos) << log;
  int after = 0;
  EnumWindows([](HWND, LPARAM p) { ++*reinterpret_cast<int*>(p); return TRUE; }, reinterpret_cast<LPARAM>(&after));
  EXPECT_EQ(after, before);
  EXPECT_TRUE(Dlg().empty());  // the dialog procedure never ran
}

TEST_F(DialogTest, InitDialogGetsTheParamAndItsAnswerDecidesTheFocus) {
  const DialogTemplate t = KeyboardTemplate();
  // TRUE: the first tab stop gets the focus (its text selected).
  HWND dlg = CreateDialogIndirectParamW(nullptr, &t, nullptr, TestDlgProc, 777);
  ASSERT_NE(dlg, nullptr);
  ShowWindow(dlg, SW_SHOW);
  EXPECT_EQ(GetFocus(), GetDlgItem(dlg, 100));
  // Selecting the text shows up as EM_SETSEL_ sent to the edit.
  EXPECT_FALSE(SentTo(GetDlgItem(dlg, 100), EM_SETSEL_).empty());
  const auto order = DlgMessages({WM_SETFONT, WM_INITDIALOG});
  // The font is set before WM_INITDIALOG, so the procedure already has it during initialisation.
  EXPECT_EQ(order, (std::vector<UINT>{WM_SETFONT, WM_INITDIALOG}));
  for (const Seen& s : Dlg())
    if (s.msg == WM_INITDIALOG) {
      EXPECT_EQ(s.lParam, 777);
      // The wParam names the first tab stop, 100, the control that later receives the focus.
      EXPECT_EQ(reinterpret_cast<HWND>(s.wParam), GetDlgItem(dlg, 100));
    }
  DestroyWindow(dlg);

  // FALSE: the dialog procedure chose the focus itself (here: none set).
  initAnswer = FALSE;
  // Cleared so that the check below sees only the second dialog's messages.
  Log().clear();
  dlg = CreateDialogIndirectParamW(nullptr, &t, nullptr, TestDlgProc, 0);
  EXPECT_TRUE(SentTo(GetDlgItem(dlg, 100), EM_SETSEL_).empty());
  EXPECT_NE(GetFocus(), GetDlgItem(dlg, 100));
  DestroyWindow(dlg);
}

TEST_F(DialogTest, DefaultProcedurePaintsWithTheCtlColorBrushAndPassesMsgResult) {
  const DialogTemplate t{L"Colour", WS_POPUP | WS_VISIBLE, 0, nullptr, 0, 0, 0, 60, 30, {}};
  // CLR_INVALID marks the run without a brush, which must paint COLOR_3DFACE.
  for (COLORREF colour : {CLR_INVALID, RGB(200, 30, 40)}) {
    backgroundBrush = colour == CLR_INVALID ? nullptr : CreateSolidBrush(colour);
    HWND dlg = CreateDialogIndirectParamW(nullptr, &t, nullptr, TestDlgProc, 0);
    ASSERT_NE(dlg, nullptr);
    // UpdateWindow paints synchronously before the snapshot is taken.
    UpdateWindow(dlg);
    HBITMAP snap = vlx::ui::SnapshotWindow(dlg);
    const vlxtest::Image image = vlxtest::Image::Snapshot(snap);
    DeleteObject(snap);
    RECT c;
    GetClientRect(dlg, &c);
    EXPECT_TRUE(image.Uniform(c, colour == CLR_INVALID ? GetSysColor(COLOR_3DFACE) : colour));
    EXPECT_EQ(SendMessageW(dlg, WM_APP, 0, 0), 1234);  // through DWLP_MSGRESULT
    DestroyWindow(dlg);
    if (backgroundBrush) DeleteObject(backgroundBrush);
  }
}

// One run of the keyboard dialog: keys pressed in idle steps, the focus
// checked after each, and the value DialogBox returns.
struct KeyStep {
  int vk;
  bool shift;
  int focusAfter;  // control id with the focus after the key
};

// Two idle steps per key: one presses it, with Shift held around it when asked, and the next one
// checks the focus.
std::vector<vlxtest::Step> Press(const KeyStep& k) {
  return {[k] {
            if (k.shift) Keys::Down(VK_SHIFT);
            Keys::Down(k.vk);
            Keys::Up(k.vk);
            if (k.shift) Keys::Up(VK_SHIFT);
          },
          [k] { EXPECT_EQ(GetDlgCtrlID(GetFocus()), k.focusAfter) << "after key " << k.vk; }};
}

// Finds the top-level window titled Keys, the keyboard template's caption, or null when there is
// none; eight characters are enough to compare that title.
HWND FindDialog() {
  HWND found = nullptr;
  EnumWindows(
      [](HWND h, LPARAM p) {
        wchar_t text[8] = {};
        GetWindowTextW(h, text, 8);
        if (std::wstring(text) == L"Keys") *reinterpret_cast<HWND*>(p) = h;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

TEST_F(DialogTest, TabOrderArrowsInAGroupAndEscapeEndTheModalLoop) {
  // The owner is made active so that the end of the test can see activation return to it.
  vlxtest::RecordingWindow owner(WS_POPUP | WS_VISIBLE, RECT{0, 0, 500, 400});
  SetActiveWindow(owner.hwnd());
  const DialogTemplate t = KeyboardTemplate();
  HWND dlg = nullptr;
  // Each entry is a key and the id of the control expected to have the focus afterwards.
  const KeyStep keys[] = {
      {VK_TAB, false, 101},   // edit -> first radio (the others have no tab stop)
      {VK_TAB, false, 104},   // -> second edit
      {VK_TAB, false, IDOK},  // disabled and hidden tab stops are passed over
      {VK_TAB, false, IDCANCEL},
      {VK_TAB, false, 3},
      {VK_TAB, false, 100},  // wraps
      {VK_TAB, true, 3},     // Shift+Tab back
      {VK_TAB, true, IDCANCEL},
      {VK_TAB, true, IDOK},
      {VK_TAB, true, 104},
      {VK_TAB, true, 101},
      {VK_DOWN, false, 102},  // arrows move within the radio group and choose
      {VK_RIGHT, false, 103},
      {VK_DOWN, false, 101},  // wraps within the group
      {VK_UP, false, 103},
      {VK_TAB, false, 104},
      {VK_DOWN, false, 104},  // the edit wants its arrows
  };
  // The first idle step runs once the modal dialog is up: the owner is disabled, the dialog is
  // visible, and the focus is on the first tab stop because initAnswer is TRUE.
  vlxtest::OnIdle({[&] {
    dlg = FindDialog();
    ASSERT_NE(dlg, nullptr);
    EXPECT_FALSE(IsWindowEnabled(owner.hwnd()));  // disabled while the dialog runs
    EXPECT_TRUE(IsWindowVisible(dlg));
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), 100);
  }});
  // Each key adds its two steps, in order, behind the first one.
  for (const KeyStep& k : keys)
    for (auto& step : Press(k)) vlxtest::OnIdle({step});
  // The last step checks which radios the arrow keys clicked, then presses Escape to end the loop.
  vlxtest::OnIdle({[&] {
                       // Radio clicks: 102, 103, 101, 103, in that order.
                       std::vector<int> clicked;
                       for (const Sent& s : Log())
                         if (s.msg == BM_CLICK_) clicked.push_back(GetDlgCtrlID(s.hwnd));
                       // Only the four arrow presses inside the group click; the Tabs and the
                       // arrow in edit 104 do not.
                       EXPECT_EQ(clicked, (std::vector<int>{102, 103, 101, 103}));
                       Keys::Down(VK_ESCAPE);
                       Keys::Up(VK_ESCAPE);
                     }});
  // Escape gives IDCANCEL, which TestDlgProc passes to EndDialog unchanged.
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, &t, owner.hwnd(), TestDlgProc, 0), IDCANCEL);
  // Every scripted step ran before the loop ended.
  EXPECT_EQ(vlxtest::IdleStepsLeft(), 0u);
  EXPECT_TRUE(IsWindowEnabled(owner.hwnd()));  // enabled again
  EXPECT_FALSE(IsWindow(dlg));
  // Activation returns to the owner once the dialog is gone.
  EXPECT_EQ(GetActiveWindow(), owner.hwnd());
}

TEST_F(DialogTest, EnterEscapeAndCloseGiveTheirCommandsAndEndDialogsValueIsReturned) {
  struct Case {
    const char* what;
    std::vector<vlxtest::Step> steps;
    INT_PTR result;
  };
  // Builds a step that presses and releases one key.
  auto key = [](int vk) {
    return [vk] {
      Keys::Down(vk);
      Keys::Up(vk);
    };
  };
  // Builds a step that posts to the dialog found when the step runs, since the dialog does not
  // exist yet when the cases are built.
  auto send = [](UINT msg, WPARAM wp) { return [msg, wp] { PostMessageW(FindDialog(), msg, wp, 0); }; };
  // Each case scripts its own steps and expects the value DialogBox returns. Four Tabs from edit
  // 100 go 101, 104, IDOK, IDCANCEL, so Enter then presses Cancel.
  const Case cases[] = {
      {"Enter in an edit: the default button, IDOK, ended with 42", {key(VK_RETURN)}, 42},
      {"Escape: IDCANCEL", {key(VK_ESCAPE)}, IDCANCEL},
      {"the close box: IDCANCEL", {send(WM_CLOSE, 0)}, IDCANCEL},
      {"Enter on a focused push button: that button", {key(VK_TAB), key(VK_TAB), key(VK_TAB), key(VK_TAB),
                                                        key(VK_RETURN)}, IDCANCEL},
      {"a new default button", {send(DM_SETDEFID, 3), key(VK_RETURN)}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh owner for each case, which must be enabled again when the dialog ends.
    vlxtest::RecordingWindow owner(WS_POPUP | WS_VISIBLE, RECT{0, 0, 500, 400});
    const DialogTemplate t = KeyboardTemplate();
    for (const auto& s : c.steps) vlxtest::OnIdle({s});
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, &t, owner.hwnd(), TestDlgProc, 0), c.result);
    EXPECT_TRUE(IsWindowEnabled(owner.hwnd()));
    EXPECT_EQ(vlxtest::IdleStepsLeft(), 0u);
  }
}

TEST_F(DialogTest, DefaultButtonLookFollowsTheFocusAndDmSetDefId) {
  const DialogTemplate t = KeyboardTemplate();
  HWND dlg = CreateDialogIndirectParamW(nullptr, &t, nullptr, TestDlgProc, 0);
  ShowWindow(dlg, SW_SHOW);
  HWND ok = GetDlgItem(dlg, IDOK), cancel = GetDlgItem(dlg, IDCANCEL), other = GetDlgItem(dlg, 3);
  auto isDefault = [](HWND b) { return (GetWindowLongPtrW(b, GWL_STYLE) & 0xF) == BS_DEFPUSH; };
  // DM_GETDEFID packs the id in the low word and DC_HASDEFID in the high word.
  EXPECT_EQ(SendMessageW(dlg, DM_GETDEFID, 0, 0), MAKELONG(IDOK, DC_HASDEFID));
  // Focus on Cancel: it looks default, OK does not.
  SendMessageW(dlg, 0x0028 /* WM_NEXTDLGCTL */, reinterpret_cast<WPARAM>(cancel), TRUE);
  // With lParam TRUE, the wParam is the control to focus; a push button that gets the focus takes
  // the default look through BM_SETSTYLE_.
  EXPECT_EQ(GetFocus(), cancel);
  EXPECT_TRUE(isDefault(cancel));
  EXPECT_FALSE(isDefault(ok));
  // Back to an edit: OK looks default again.
  SendMessageW(dlg, 0x0028, reinterpret_cast<WPARAM>(GetDlgItem(dlg, 100)), TRUE);
  // Focus on a control that is not a push button gives the look back to the dialog's default id.
  EXPECT_FALSE(isDefault(cancel));
  EXPECT_TRUE(isDefault(ok));
  // DM_SETDEFID moves it.
  SendMessageW(dlg, DM_SETDEFID, 3, 0);
  // The stored default changes as well as the look.
  EXPECT_EQ(SendMessageW(dlg, DM_GETDEFID, 0, 0), MAKELONG(3, DC_HASDEFID));
  EXPECT_TRUE(isDefault(other));
  EXPECT_FALSE(isDefault(ok));
  DestroyWindow(dlg);
}

TEST_F(DialogTest, QuitInTheModalLoopEndsItAndReachesTheOuterLoop) {
  vlxtest::RecordingWindow owner(WS_POPUP | WS_VISIBLE, RECT{0, 0, 500, 400});
  const DialogTemplate t = KeyboardTemplate();
  // The quit message is posted from inside the modal loop.
  vlxtest::OnIdle({[] { PostQuitMessage(5); }});
  // The loop ends with 0 and destroys the dialog, and the owner is enabled again.
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, &t, owner.hwnd(), TestDlgProc, 0), 0);
  EXPECT_TRUE(IsWindowEnabled(owner.hwnd()));
  EXPECT_EQ(FindDialog(), nullptr);
  MSG m;
  // A WM_QUIT with exit code 5 is still waiting in the queue for the outer loop.
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(m.wParam, 5u);
}

TEST_F(DialogTest, ChildDialogsSitInTheirParentAndJoinItsTabOrder) {
  const DialogTemplate outer{L"Sheet", WS_POPUP | WS_VISIBLE | DS_SETFONT, 0, L"MS Shell Dlg", 8, 0, 0, 200, 120,
                             {{kEdit, L"", 1, kChildTab, 0, 5, 5, 60, 12},
                              {kButton, L"Close", 2, kChildTab, 0, 140, 100, 50, 14}}};
  // The page uses its own font, so its units differ from the sheet's, and its template position is
  // in those units.
  const DialogTemplate page{L"Page", WS_CHILD | WS_VISIBLE | DS_CONTROL | DS_SETFONT | WS_CAPTION, 0, L"Tahoma", 8,
                            10, 30, 120, 60,
                            {{kEdit, L"", 11, kChildTab, 0, 5, 5, 60, 12},
                             {kEdit, L"", 12, kChildTab, 0, 5, 25, 60, 12}}};
  HWND sheet = CreateDialogIndirectParamW(nullptr, &outer, nullptr, TestDlgProc, 0);
  // Created with the sheet as parent, so the WS_CHILD page sits inside the sheet.
  HWND child = CreateDialogIndirectParamW(nullptr, &page, sheet, TestDlgProc, 0);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(GetParent(child), sheet);
  EXPECT_FALSE(GetWindowLongPtrW(child, GWL_STYLE) & WS_CAPTION);  // DS_CONTROL takes the caption off
  // WS_EX_CONTROLPARENT lets the sheet's tab walk go into the page's controls.
  EXPECT_TRUE(GetWindowLongPtrW(child, GWL_EXSTYLE) & WS_EX_CONTROLPARENT);
  // Its place and its size each in dialog units (each rounds on its own).
  RECT place{10, 30, 0, 0}, size{0, 0, 120, 60};
  MapDialogRect(child, &place);
  MapDialogRect(child, &size);
  // Rounding each separately matters: with a vertical base of 13, top 30 maps to (390 + 4) / 8 =
  // 49 and height 60 maps to 98, giving a bottom of 147, while mapping 90 directly gives 146.
  const RECT at = InParentClient(child);
  EXPECT_EQ(at.left, place.left);
  EXPECT_EQ(at.top, place.top);
  EXPECT_EQ(at.right - at.left, size.right);
  EXPECT_EQ(at.bottom - at.top, size.bottom);
  // The page is last in the sheet's z-order: its controls come after Close.
  HWND e1 = GetDlgItem(sheet, 1), close = GetDlgItem(sheet, 2);
  HWND p1 = GetDlgItem(child, 11), p2 = GetDlgItem(child, 12);
  // Tab walks the sheet's controls in z-order, entering the page after Close and wrapping from the
  // page's last control to the first.
  EXPECT_EQ(GetNextDlgTabItem(sheet, e1, FALSE), close);
  EXPECT_EQ(GetNextDlgTabItem(sheet, close, FALSE), p1);
  EXPECT_EQ(GetNextDlgTabItem(sheet, p1, FALSE), p2);
  EXPECT_EQ(GetNextDlgTabItem(sheet, p2, FALSE), e1);
  // Going backwards from the first control leads to the page's last control.
  EXPECT_EQ(GetNextDlgTabItem(sheet, e1, TRUE), p2);
  DestroyWindow(sheet);
}

TEST_F(DialogTest, GroupsRadioButtonsAndItemCalls) {
  const DialogTemplate t = KeyboardTemplate();
  HWND dlg = CreateDialogIndirectParamW(nullptr, &t, nullptr, TestDlgProc, 0);
  ASSERT_NE(dlg, nullptr);
  auto id = [&](HWND h) { return GetDlgCtrlID(h); };
  auto item = [&](int i) { return GetDlgItem(dlg, i); };
  struct Group {
    int from;
    BOOL previous;
    int next;
  };
  // Group steps wrap within a group. Cancel and Other follow OK because OK's WS_GROUP starts that
  // group, and from 3 the walk wraps to OK.
  const Group groups[] = {
      {101, FALSE, 102}, {102, FALSE, 103}, {103, FALSE, 101}, {101, TRUE, 103},
      {100, FALSE, 100},  // alone in its group
      {104, FALSE, 104},  // 105 disabled, 106 hidden: 104 stands alone
      {IDOK, FALSE, IDCANCEL}, {3, FALSE, IDOK},
  };
  for (const Group& g : groups)
    EXPECT_EQ(id(GetNextDlgGroupItem(dlg, item(g.from), g.previous)), g.next) << g.from << " " << g.previous;

  // CheckRadioButton checks 102 and clears 101 and 103 through BM_SETCHECK_, which ButtonProc
  // stores.
  EXPECT_TRUE(CheckRadioButton(dlg, 101, 103, 102));
  for (int i : {101, 102, 103}) EXPECT_EQ(SendDlgItemMessageW(dlg, i, BM_GETCHECK_, 0, 0), i == 102 ? 1 : 0);

  struct Int {
    const wchar_t* text;
    BOOL isSigned;
    BOOL ok;
    UINT value;
  };
  // Signed parsing accepts surrounding spaces and a minus sign; unsigned parsing rejects a minus.
  // Values beyond the range fail: 4294967296 unsigned and 2147483648 signed. Every failure returns
  // 0.
  const Int ints[] = {{L"123", FALSE, TRUE, 123},       {L" -45 ", TRUE, TRUE, static_cast<UINT>(-45)},
                      {L"-45", FALSE, FALSE, 0},        {L"12x", TRUE, FALSE, 0},
                      {L"", TRUE, FALSE, 0},            {L"4294967295", FALSE, TRUE, 4294967295u},
                      {L"4294967296", FALSE, FALSE, 0}, {L"2147483648", TRUE, FALSE, 0}};
  for (const Int& c : ints) {
    SetDlgItemTextW(dlg, 100, c.text);
    // Starts at -1 so the test can see that the call wrote the flag.
    BOOL ok = -1;
    EXPECT_EQ(GetDlgItemInt(dlg, 100, &ok, c.isSigned), c.value) << c.text;
    EXPECT_EQ(ok, c.ok) << c.text;
  }
  // A signed -7 is written as text and reads back as two characters.
  SetDlgItemInt(dlg, 100, static_cast<UINT>(-7), TRUE);
  wchar_t text[16];
  EXPECT_EQ(GetDlgItemTextW(dlg, 100, text, 16), 2u);
  EXPECT_STREQ(text, L"-7");
  // The A forms take and give UTF-8 bytes, and the count they return is in bytes.
  EXPECT_TRUE(SetDlgItemTextA(dlg, 100, "\xc3\xa9t\xc3\xa9"));
  char narrow[16];
  EXPECT_EQ(GetDlgItemTextA(dlg, 100, narrow, 16), 5u);
  EXPECT_STREQ(narrow, "\xc3\xa9t\xc3\xa9");
  // An unknown id gives 0 and still empties the buffer.
  EXPECT_EQ(GetDlgItemTextW(dlg, 999, text, 16), 0u);  // no such control
  EXPECT_STREQ(text, L"");
  DestroyWindow(dlg);
}


// The dialog keyboard over the system's own buttons, named by the original's
// ordinal class: arrows choose auto radio buttons within their group, Enter
// presses the default push button.
INT_PTR EndOnButtons(HWND h, UINT msg, WPARAM wp, LPARAM) {
  // OK and Cancel end the dialog with 11 and 22, so the result shows which button ended it.
  if (msg == WM_COMMAND && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) EndDialog(h, LOWORD(wp) == IDOK ? 11 : 22);
  // Answering TRUE to WM_INITDIALOG lets the focus go to the first tab stop, radio 201.
  return msg == WM_INITDIALOG;
}

TEST_F(DialogTest, OverTheSystemButtonsArrowsChooseRadiosAndEnterPressesTheDefault) {
  constexpr DWORD radio = WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON;
  // Every item names its class by atom except Cancel, which is named by string; the first run
  // presses Cancel, so both forms must give working buttons.
  const vlx::ui::DialogTemplate t{
      L"Radios", WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT, 0, L"MS Shell Dlg", 8, 20, 20, 160, 80,
      {{MAKEINTATOM(0x0080), L"One", 201, radio | WS_GROUP | WS_TABSTOP, 0, 7, 7, 60, 10},
       {MAKEINTATOM(0x0080), L"Two", 202, radio, 0, 7, 19, 60, 10},
       {MAKEINTATOM(0x0080), L"Three", 203, radio, 0, 7, 31, 60, 10},
       {MAKEINTATOM(0x0080), L"OK", IDOK, WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, 0, 100,
        7, 50, 14},
       {L"button", L"Cancel", IDCANCEL, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 100, 24, 50, 14}}};
  auto key = [](int vk) {
    return [vk] {
      Keys::Down(vk);
      Keys::Up(vk);
    };
  };
  auto checked = [](std::vector<int> expected) {
    return [expected] {
      // The dialog is found by class and caption at the moment the step runs.
      HWND dlg = FindWindowW(L"#32770", L"Radios");
      std::vector<int> got;
      for (int id : {201, 202, 203})
        if (SendDlgItemMessageW(dlg, id, BM_GETCHECK, 0, 0) == BST_CHECKED) got.push_back(id);
      EXPECT_EQ(got, expected);
    };
  };
  // Down moves and checks 202, then 203, then wraps to 201; Up wraps back to 203. Tab leaves the
  // group for OK, a second Tab goes to Cancel, and Enter presses it.
  vlxtest::OnIdle({[] { EXPECT_EQ(GetDlgCtrlID(GetFocus()), 201); }, key(VK_DOWN), checked({202}), key(VK_DOWN),
                     checked({203}), key(VK_DOWN), checked({201}), key(VK_UP), checked({203}), key(VK_TAB),
                     [] { EXPECT_EQ(GetDlgCtrlID(GetFocus()), IDOK); }, key(VK_TAB), key(VK_RETURN)});
  // Enter on the focused Cancel button presses it.
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, &t, nullptr, EndOnButtons, 0), 22);
  EXPECT_EQ(vlxtest::IdleStepsLeft(), 0u);
  // From the radios Enter gives the default button.
  vlxtest::OnIdle({key(VK_RETURN)});
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, &t, nullptr, EndOnButtons, 0), 11);
}

// Over the system controls, the default look follows the focus however it
// moves (a click focuses a control directly): a push button that had the
// focus gives the look back to the dialog's real default button, the one
// DM_SETDEFID named, when the focus goes to an edit.
TEST_F(DialogTest, AClickOnAnEditGivesTheDefaultLookBackToTheRealDefaultButton) {
  const vlx::ui::DialogTemplate t{
      L"Defaults", WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT, 0, L"MS Shell Dlg", 8, 20, 20, 160, 80,
      {{MAKEINTATOM(0x0081), L"", 100, kChildTab | WS_BORDER, 0, 7, 7, 80, 12},
       {MAKEINTATOM(0x0080), L"OK", IDOK, kChildTab | BS_DEFPUSHBUTTON, 0, 100, 7, 50, 14},
       {MAKEINTATOM(0x0080), L"Cancel", IDCANCEL, kChildTab, 0, 100, 24, 50, 14},
       {MAKEINTATOM(0x0080), L"Other", 3, kChildTab, 0, 100, 41, 50, 14}}};
  // The procedure answers TRUE only to WM_INITDIALOG, so everything else gets default handling.
  HWND dlg = CreateDialogIndirectParamW(
      nullptr, &t, nullptr, [](HWND, UINT msg, WPARAM, LPARAM) -> INT_PTR { return msg == WM_INITDIALOG; }, 0);
  ASSERT_NE(dlg, nullptr);
  ShowWindow(dlg, SW_SHOW);
  // Pumping lets the show and focus messages settle before any check.
  vlxtest::Pump();
  HWND edit = GetDlgItem(dlg, 100), ok = GetDlgItem(dlg, IDOK), cancel = GetDlgItem(dlg, IDCANCEL),
       other = GetDlgItem(dlg, 3);
  // Returns the ids of the push buttons whose style has the default type.
  auto framed = [&] {
    std::vector<int> ids;
    for (HWND b : {ok, cancel, other})
      if ((GetWindowLongPtrW(b, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) ids.push_back(GetDlgCtrlID(b));
    return ids;
  };
  auto click = [](HWND h) {
    RECT r;
    GetWindowRect(h, &r);
    // The click lands in the control's centre in screen coordinates, and pending messages are then
    // pumped.
    vlxtest::Pointer::Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    vlxtest::Pump();
  };
  click(cancel);
  EXPECT_EQ(GetFocus(), cancel);
  // A focused push button shows the default look alone.
  EXPECT_EQ(framed(), std::vector<int>{IDCANCEL});
  click(edit);
  EXPECT_EQ(GetFocus(), edit);
  EXPECT_EQ(framed(), std::vector<int>{IDOK}) << "the frame goes back to the real default button";
  SendMessageW(dlg, DM_SETDEFID, 3, 0);
  // DM_SETDEFID moves the look while the focus stays on the edit.
  EXPECT_EQ(framed(), std::vector<int>{3});
  click(cancel);
  EXPECT_EQ(framed(), std::vector<int>{IDCANCEL});
  // SetFocus, not only a click, must also give the look back, here to 3, the id DM_SETDEFID named,
  // rather than the template's OK.
  SetFocus(edit);
  EXPECT_EQ(framed(), std::vector<int>{3}) << "the default DM_SETDEFID named";
  DestroyWindow(dlg);
}

}  // namespace
