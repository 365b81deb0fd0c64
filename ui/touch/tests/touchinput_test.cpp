// The keyboard, the keypad, the input dialog and the text entry, run modally
// through the idle script: typed text and the keys, the keypad's sign and
// slider in each mode, the input dialog's limit, and the text entry laid over
// a field, closed by a touch outside or by Enter.
#include <gtest/gtest.h>

#include <optional>

#include "lumetra/TouchInput.h"
#include "touchdlg_fixture.h"
#include "vlxtest/image.h"
#include "win/resource.h"

LUMETRA_TEST_PARENT_MAP()

namespace {

using vlxtest::DialogTest;
using vlxtest::WorkstationDialogTest;
using vlxtest::Keys;
using vlxtest::OnIdle;
using vlxtest::Pointer;
using vlxtest::Step;

// Presses a dialog's control where a finger would.
void Press(CWnd& dlg, UINT id) {
  // The control is looked up by id and clicked at the centre of its screen rectangle. ASSERT_NE
  // returns from Press at once when the id has no control.
  CWnd* control = dlg.GetDlgItem(static_cast<int>(id));
  ASSERT_NE(control, nullptr) << id;
  CRect r;
  control->GetWindowRect(&r);
  Pointer::Click(r.CenterPoint().x, r.CenterPoint().y);
}

// The keypad edit's text and selection.
struct EditState {
  std::wstring text;
  // -1 marks a selection that was never read. The defaulted == and PrintTo let whole vectors of
  // states be compared and printed on failure.
  int start = -1, end = -1;
  bool operator==(const EditState&) const = default;
};
void PrintTo(const EditState& s, std::ostream* os) {
  *os << testing::PrintToString(s.text) << " [" << s.start << "," << s.end << "]";
}
EditState StateOf(CKeypad& pad) {
  EditState s;
  s.text = pad.m_edit.GetWindowTextString();
  pad.m_edit.GetSel(s.start, s.end);
  return s;
}

class KeyboardTest : public DialogTest {};

// The initial text "old name" (8 characters) is fully selected, 0 to 8, with the edit focused, so
// the first typed character replaces it.
TEST_F(KeyboardTest, TypedTextReplacesTheSelectedInitialTextAndComesBackAtOk) {
  CKeyboard board(L"old name", L"Enter File Name", &parent);
  CHARRANGE selected{};
  bool focused = false;
  OnIdle({[&] {
            board.m_edit.GetSel(selected);
            // Focus is compared both through the MFC wrapper and by handle, since CWnd::GetFocus
            // can return a temporary wrapper object rather than &board.m_edit.
            focused = CWnd::GetFocus() == &board.m_edit || ::GetFocus() == board.m_edit.m_hWnd;
            Keys::Type(L"clip 7");
          },
          [&] { Press(board, IDOK); }});
  // Rectangles, selection and focus are read in the idle steps because the modal window is
  // destroyed when DoModal returns. GetText still answers afterwards.
  EXPECT_EQ(board.DoModal(), IDOK);
  EXPECT_EQ(board.GetText(), CString(L"clip 7"));
  EXPECT_TRUE(focused);
  EXPECT_EQ(selected.cpMin, 0);
  EXPECT_EQ(selected.cpMax, 8);
}

TEST_F(KeyboardTest, CancelLeavesNoText) {
  CKeyboard board(L"kept", L"Name", &parent);
  OnIdle({[&] { Keys::Type(L"typed"); }, [&] { Press(board, IDCANCEL); }});
  EXPECT_EQ(board.DoModal(), IDCANCEL);
  // Even with an initial text, Cancel leaves GetText empty.
  EXPECT_TRUE(board.GetText().IsEmpty());
}

TEST_F(KeyboardTest, OkAndCancelSitBesideEachOtherInTheTouchLook) {
  CKeyboard board(L"", L"Name", &parent);
  CRect ok, cancel, edit;
  OnIdle({[&] {
    ok = InParent(*board.GetDlgItem(IDOK));
    cancel = InParent(*board.GetDlgItem(IDCANCEL));
    edit = InParent(board.m_edit);
    // EndDialog from the idle step closes the dialog once the rectangles are read.
    board.EndDialog(IDCANCEL);
  }});
  board.DoModal();
  // OK and Cancel are each 75 wide and 23 high. Cancel starts at 246 + 10, one spacing s to the
  // right of OK.
  EXPECT_EQ(ok, CRect(171, 45, 246, 68));
  EXPECT_EQ(cancel, CRect(256, 45, 331, 68));
  EXPECT_EQ(edit, CRect(13, 82, 607, 114));
  EXPECT_EQ(board.GetDlgSize(), CSize(620, 350));
}

class WorkstationKeyboardTest : public WorkstationDialogTest {};

TEST_F(WorkstationKeyboardTest, TheEditLiesInItsFrameUnderTheCaption) {
  CKeyboard board(L"frame", L"Name", &parent);
  vlxtest::Image shot;
  CRect edit;
  OnIdle({[&] {
    board.UpdateWindow();
    shot = vlxtest::ScreenImage();
    edit = board.GetEditRect();
    board.ClientToScreen(&edit);
    board.EndDialog(IDCANCEL);
  }});
  board.DoModal();
  shot.Save("touchinput-keyboard-workstation.png");
  // The workstation keyboard is 346 x 115, against 620 x 350 in the touch look.
  EXPECT_EQ(board.GetDlgSize(), CSize(346, 115));
  // The frame's black outline along the edit's rectangle, not above it.
  EXPECT_TRUE(shot.Has(CRect(edit.left + 12, edit.top, edit.right - 12, edit.top + 1), RGB(0, 0, 0), 40, 50));
  EXPECT_TRUE(shot.Has(CRect(edit.left + 12, edit.bottom - 1, edit.right - 12, edit.bottom), RGB(0, 0, 0), 40, 50));
}

class KeypadTest : public DialogTest {
 protected:
  // Runs the keypad with the steps, then OK; returns DoModal's result.
  INT_PTR Run(CKeypad& pad, std::vector<Step> steps) {
    // Each step is queued with its own OnIdle call, in order, before DoModal starts the loop that
    // runs them.
    for (Step& s : steps) OnIdle({s});
    return pad.DoModal();
  }
};

// Ids 3001, 3002, 3005 and 3009 are the keys "1", "2", "5" and "9". Left moves the caret from 4 to
// 3, and Back removes the '.' before it, leaving "125" with the caret at 2. Clear then empties the
// edit.
TEST_F(KeypadTest, TheKeysEditTheValue) {
  CKeypad pad(L"", L"Gain", &parent, 0, 0);
  std::vector<EditState> seen;
  auto look = [&] { seen.push_back(StateOf(pad)); };
  using lumetra::kKeyBack, lumetra::kKeyClear, lumetra::kKeyLeft, lumetra::kKeyPoint, lumetra::kKeyRight;
  const INT_PTR result = Run(pad, {
      [&] { Press(pad, 3001); }, [&] { Press(pad, 3002); }, [&] { Press(pad, kKeyPoint); },
      [&] { Press(pad, 3005); }, look,                                    // "12.5"
      [&] { Press(pad, kKeyLeft); }, look,                                // caret before the 5
      [&] { Press(pad, kKeyBack); }, look,                                // the '.' goes
      [&] { Press(pad, kKeyRight); }, look,                               // caret at the end
      [&] { Press(pad, kKeyClear); }, look,                               // empty
      [&] { Press(pad, 3009); }, [&] { Press(pad, lumetra::kKeyOk); }});
  ASSERT_EQ(result, IDOK);
  EXPECT_EQ(seen, (std::vector<EditState>{{L"12.5", 4, 4}, {L"12.5", 3, 3}, {L"125", 2, 2}, {L"125", 3, 3},
                                          {L"", 0, 0}}));
  EXPECT_EQ(pad.GetText(), CString(L"9"));
  // A keypad not in timecode mode ends with the mode "+".
  EXPECT_EQ(pad.GetMode(), CString(L"+"));
}

TEST_F(KeypadTest, TimecodeKeysRegroupAroundTheInitialSeparatorAndBackStepsOverAColon) {
  // With the whole initial value selected, the key 5 replaces it. Then 5, 6, 7 with the separator
  // ';' (read from "01:02:03;04") regroup as 5;67, and the point adds 00 to give 5:67;00.
  CKeypad pad(L"01:02:03;04", L"Timecode", &parent, 1, 1);
  std::vector<EditState> seen;
  auto look = [&] { seen.push_back(StateOf(pad)); };
  const INT_PTR result = Run(pad, {
      look,                                                              // laid out, all selected
      [&] { Press(pad, 3005); }, [&] { Press(pad, 3006); }, [&] { Press(pad, 3007); }, look,
      [&] { Press(pad, lumetra::kKeyPoint); }, look,                     // '#' becomes 00
      [&] { pad.m_edit.SetSel(2, 2); },                                  // after the first ':'
      [&] { Press(pad, lumetra::kKeyBack); }, look,                      // the 5 goes, not the ':'
      [&] { pad.m_edit.SetSel(0, 0); },
      [&] { Press(pad, lumetra::kKeyBack); }, look,                      // nothing before the caret
      [&] { Press(pad, lumetra::kKeyOk); }});
  // Back with the caret at 2, after "5:", steps over the ':' and removes the 5, leaving "67;00"
  // with the caret at 0. A second Back there changes nothing.
  ASSERT_EQ(result, IDOK);
  EXPECT_EQ(pad.GetSeparator(), L';');
  EXPECT_EQ(seen, (std::vector<EditState>{{L"01:02:03;04", 0, 11},
                                          {L"5;67", 4, 4},
                                          {L"5:67;00", 7, 7},
                                          {L"67;00", 0, 0},
                                          {L"67;00", 0, 0}}));
  EXPECT_EQ(pad.GetText(), CString(L"67;00"));
  // Timecode mode starts with "=", and no sign key was pressed.
  EXPECT_EQ(pad.GetMode(), CString(L"="));
}

TEST_F(KeypadTest, TypedSignsSetTheModeInTimecodeModeAndPastedColonsGo) {
  CKeypad pad(L"", L"Offset", &parent, 1, 0);
  EditState after;
  CString mode;
  // In timecode mode, '-' sets the mode and is dropped, and the two colons go. The digits 1234
  // regroup around ',' because the empty initial text gives that separator, so the edit shows
  // "12,34" with the caret at 5.
  Run(pad, {[&] { Keys::Type(L"12-3::4"); },
            [&] {
              after = StateOf(pad);
              pad.m_mode.GetWindowText(mode);
            },
            [&] { Press(pad, lumetra::kKeyCancel); }});
  EXPECT_EQ(after, (EditState{L"12,34", 5, 5}));
  EXPECT_EQ(mode, CString(L"-"));
  // Cancel clears both the text and the mode that was shown.
  EXPECT_TRUE(pad.GetText().IsEmpty());
  EXPECT_TRUE(pad.GetMode().IsEmpty());
}

TEST_F(KeypadTest, TheSignKeysAndSliderFollowTheMode) {
  struct Case {
    int timecode, slider;
    const wchar_t* mode;
    bool plus, minus, equals, sliderShown;
  } cases[] = {
      {0, 0, L"+", true, true, false, false},
      {0, 1, L"+", true, true, false, false},  // the slider serves timecodes only
      {1, 0, L"=", false, false, false, false},
      {1, 1, L"=", false, false, true, true},
  };
  // Plus and minus are enabled only outside timecode mode. Equals is enabled, and the slider
  // shown, only when timecode mode and the slider flag are both set.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "timecode " << c.timecode << ", slider " << c.slider);
    CKeypad pad(L"", L"Mode", &parent, c.timecode, c.slider);
    CString mode;
    bool plus = false, minus = false, equals = false, shown = false;
    Run(pad, {[&] {
      pad.m_mode.GetWindowText(mode);
      plus = pad.GetDlgItem(lumetra::kKeyPlus)->IsWindowEnabled();
      minus = pad.GetDlgItem(lumetra::kKeyMinus)->IsWindowEnabled();
      equals = pad.GetDlgItem(lumetra::kKeyEquals)->IsWindowEnabled();
      shown = pad.m_slider.IsWindowVisible();
      pad.EndDialog(IDCANCEL);
    }});
    EXPECT_EQ(mode, CString(c.mode));
    EXPECT_EQ(plus, c.plus);
    EXPECT_EQ(minus, c.minus);
    EXPECT_EQ(equals, c.equals);
    EXPECT_EQ(shown, c.sliderShown);
  }
}

TEST_F(KeypadTest, SignKeysSetTheMode) {
  CKeypad pad(L"", L"Sign", &parent, 0, 0);
  CString afterMinus;
  Run(pad, {[&] { Press(pad, lumetra::kKeyMinus); }, [&] { pad.m_mode.GetWindowText(afterMinus); },
            [&] { Press(pad, lumetra::kKeyOk); }});
  EXPECT_EQ(afterMinus, CString(L"-"));
  EXPECT_EQ(pad.GetMode(), CString(L"-"));
}

TEST_F(KeypadTest, SliderMovementsReachTheParentWithThePositionInTheHighWord) {
  struct Case {
    int min, max;
    bool toRight;
    WORD high;
  } cases[] = {{0, 200, true, 200}, {0, 200, false, 0}, {-100, 100, false, 0xFFFF}, {0, 70000, true, 0xFFFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << (c.toRight ? " right" : " left"));
    CKeypad pad(L"", L"Jog", &parent, 1, 1);
    pad.InitializeSlider((c.min + c.max) / 2, 0, c.min, c.max);
    // Notices are cleared after InitializeSlider, so only those from the drag are looked at.
    parent.notices.clear();
    CRect slider;
    Run(pad, {[&] {
                slider = WindowOf(pad.m_slider);
                CRect thumb = pad.m_slider.GetThumbRect();
                pad.m_slider.ClientToScreen(&thumb);
                Pointer::MoveTo(thumb.CenterPoint().x, thumb.CenterPoint().y);
                Pointer::Down();
              },
              [&] { Pointer::MoveTo(c.toRight ? slider.right + 40 : slider.left - 40, slider.CenterPoint().y); },
              [&] { Pointer::Up(); }, [&] { pad.EndDialog(IDCANCEL); }});
    int low, high;
    pad.GetSliderRange(low, high);
    EXPECT_EQ(low, c.min);
    EXPECT_EQ(high, c.max);
    // One more pump lets notices still queued reach the parent before they are read.
    vlxtest::Pump();
    auto scrolls = parent.Of(WM_HSCROLL);
    ASSERT_FALSE(scrolls.empty());
    // The last notice is SB_THUMBTRACK with lParam 0.
    EXPECT_EQ(LOWORD(scrolls.back().wParam), SB_THUMBTRACK);
    EXPECT_EQ(HIWORD(scrolls.back().wParam), c.high);
    EXPECT_EQ(scrolls.back().lParam, 0);
  }
}

TEST_F(KeypadTest, KeysSitAtTheirPlacesAndSetTextSelectsAll) {
  CKeypad pad(L"", L"Places", &parent, 1, 1);
  std::vector<std::pair<UINT, CRect>> places;
  EditState set;
  Run(pad, {[&] {
    for (const lumetra::KeypadKey& k : lumetra::KeypadKeyTable)
      places.push_back({k.id, InParent(*pad.GetDlgItem(static_cast<int>(k.id)))});
    // SetText regroups "1234" with the separator ',' (from the empty initial text) and selects all
    // five characters.
    pad.SetText(L"1234");
    set = StateOf(pad);
    pad.EndDialog(IDCANCEL);
  }});
  for (auto& [id, r] : places) {
    SCOPED_TRACE(id);
    EXPECT_EQ(r, CRect(lumetra::KeypadKeyRect(lumetra::KeypadKeyTable[id - 3000], false)));
  }
  EXPECT_EQ(set, (EditState{L"12,34", 0, 5}));
}

TEST_F(KeypadTest, ThePictureShowsTheKeysTheFramedValueAndTheSlider) {
  CKeypad pad(L"00:10:00:00", L"Go to", &parent, 1, 1);
  // The slider at 50 within 0 to 100 puts the thumb at the middle, where the last check looks for
  // it.
  pad.InitializeSlider(50, 0, 0, 100);
  vlxtest::Image shot;
  CRect edit, slider;
  Run(pad, {[&] {
    pad.UpdateWindow();
    shot = vlxtest::ScreenImage();
    edit = pad.GetEditRect();
    pad.ClientToScreen(&edit);
    slider = WindowOf(pad.m_slider);
    pad.EndDialog(IDCANCEL);
  }});
  shot.Save("touchinput-keypad-timecode.png");
  const COLORREF editBack = PlendarGetColor(lumetra::kColourKeypadEdit);
  // The framed value: white inside, black outline, digits in it.
  EXPECT_TRUE(shot.Has(CRect(edit.left + 12, edit.top, edit.right - 12, edit.top + 1), RGB(0, 0, 0), 40, 50));
  EXPECT_TRUE(shot.Has(edit, editBack, 0, 200));
  EXPECT_TRUE(shot.Has(CRect(edit.left + 60, edit.top + 4, edit.right - 4, edit.bottom - 4), RGB(0, 0, 0), 80, 10));
  // The slider's thumb in its middle.
  EXPECT_TRUE(shot.InkIn(CRect(slider.CenterPoint().x - 10, slider.top, slider.CenterPoint().x + 10, slider.bottom),
                         PlendarGetColor(lumetra::kColourKeypadKeys)));
}

// The timecode keypad's slider as the keyboard reaches it: Shift+Tab from
// the value gives it the focus, which it shows; the arrows and the moving
// keys move the thumb (not the focus) and the keypad's parent hears each
// position, as from a drag. Both looks.
class KeypadSliderKeysTest : public DialogTest, public testing::WithParamInterface<const char*> {
 protected:
  KeypadSliderKeysTest() : DialogTest(GetParam()) {}
};

TEST_P(KeypadSliderKeysTest, TheSliderTakesTheKeysAndShowsItsFocus) {
  CKeypad pad(L"00:00:10:00", L"Go to", &parent, 1, 1);
  pad.InitializeSlider(50, 0, 0, 100);
  // Shift is held around the key only when asked, for the Shift+Tab that moves the focus from the
  // value to the slider.
  const auto press = [](int vk, bool shift = false) {
    if (shift) Keys::Down(VK_SHIFT);
    Keys::Down(vk);
    Keys::Up(vk);
    if (shift) Keys::Up(VK_SHIFT);
  };
  const int keys[] = {VK_RIGHT, VK_RIGHT, VK_LEFT, VK_UP, VK_DOWN, VK_END, VK_HOME, VK_PRIOR, VK_NEXT};
  std::vector<int> positions;
  bool focusKept = true;
  vlxtest::Image before, focused;
  CRect slider;
  std::vector<Step> steps{[&] {
    pad.UpdateWindow();
    before = vlxtest::ScreenImage();
    slider = WindowOf(pad.m_slider);
    press(VK_TAB, true);
  }};
  steps.push_back([&] {
    pad.UpdateWindow();
    focused = vlxtest::ScreenImage();
    // Cleared after the focus step, so only the positions sent for the moving keys are collected.
    parent.notices.clear();
  });
  for (int vk : keys)
    steps.push_back([&, vk] {
      focusKept = focusKept && ::GetFocus() == pad.m_slider.m_hWnd;
      press(vk);
    });
  steps.push_back([&] {
    focusKept = focusKept && ::GetFocus() == pad.m_slider.m_hWnd;
    positions.push_back(pad.m_slider.GetPos());
    pad.EndDialog(IDCANCEL);
  });
  for (Step& s : steps) OnIdle({s});
  pad.DoModal();
  focused.Save(std::string("touchinput-keypad-slider-focused-") + GetParam() + ".png");
  EXPECT_TRUE(focusKept) << "a key moved the focus off the slider";
  vlxtest::Pump();
  std::vector<int> told;
  for (const auto& n : parent.Of(WM_HSCROLL)) told.push_back(HIWORD(n.wParam));
  // Starting from 50: Right, Right, Left give 51, 52, 51; Up gives 52 and Down 51; End and Home
  // jump to 100 and 0; Prior then gives 1 and Next 0, which is also the final position.
  EXPECT_EQ(told, (std::vector<int>{51, 52, 51, 52, 51, 100, 0, 1, 0}));
  EXPECT_EQ(positions, std::vector<int>{0});
  // The focus mark: the slider's top row changes where the thumb is not.
  int marked = 0;
  for (int x = slider.left; x < slider.right; ++x) marked += before.At(x, slider.top) != focused.At(x, slider.top);
  EXPECT_NEAR(marked, slider.Width() / 2, 1);
}

// Each test runs once per look, "touch" and "workstation", and the look is passed to DialogTest.
INSTANTIATE_TEST_SUITE_P(Looks, KeypadSliderKeysTest, testing::Values("touch", "workstation"));

class InputDlgTest : public DialogTest {};

TEST_F(InputDlgTest, KeepsItsLimitAndGivesTheTextAtOk) {
  CInputDlg dlg(L"Clip name", L"first", &parent);
  // The limit is set before DoModal and holds through it: of "abcdefg", only the first five
  // characters are kept.
  dlg.SetLimitText(5);
  CString caption;
  int start = -1, end = -1;
  OnIdle({[&] {
            dlg.GetWindowText(caption);
            // The initial text "first" (5 characters) is selected from 0 to 5, so typing replaces
            // it.
            dlg.m_edit.GetSel(start, end);
            Keys::Type(L"abcdefg");
          },
          [&] { Press(dlg, IDOK); }});
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(caption, CString(L"Clip name"));
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 5);
  EXPECT_EQ(dlg.GetInputText(), CString(L"abcde"));
  EXPECT_TRUE(dlg.IsKindOf(RUNTIME_CLASS(CInputDlg)));
  // The class is registered for MFC's runtime type information under the name "CInputDlg".
  EXPECT_STREQ(CInputDlg::classCInputDlg.m_lpszClassName, "CInputDlg");
}

TEST_F(InputDlgTest, CancelKeepsTheInputText) {
  CInputDlg dlg(L"Clip name", L"first", &parent);
  OnIdle({[&] { Keys::Type(L"other"); }, [&] { Press(dlg, IDCANCEL); }});
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  // Cancel leaves the input text at its initial value, unlike the keyboard, whose text is emptied.
  EXPECT_EQ(dlg.GetInputText(), CString(L"first"));
}

// The host's template the text entry takes, as an application supplies it.
void SupplyHostTemplate(std::optional<vlx::ui::ResourceTable>& t) {
  // The template is a bordered popup of 100 x 14 dialog units in 8-point Tahoma. It holds one EDIT
  // control with the id kTextEntryEdit that fills it. Without this template,
  // CTextEntryDlg::DoModal returns -1, as the last test shows.
  t.emplace(std::vector<vlx::ui::DialogResource>{
      {static_cast<WORD>(lumetra::kTextEntryTemplate),
       {nullptr,
        DS_SETFONT | WS_POPUP | WS_BORDER,
        0,
        L"Tahoma",
        8,
        0,
        0,
        100,
        14,
        {{L"EDIT", nullptr, static_cast<WORD>(lumetra::kTextEntryEdit),
          WS_VISIBLE | ES_AUTOHSCROLL | WS_TABSTOP, 0, 0, 0, 100, 14}}}}});
}

class TextEntryTest : public DialogTest {
 protected:
  TextEntryTest() { SupplyHostTemplate(host); }
  // The template is held in an optional so a test can remove it with reset before making the
  // dialog.
  std::optional<vlx::ui::ResourceTable> host;
  // The field the entry is laid over, 300 wide and 30 high, in screen coordinates.
  const CRect target{200, 300, 500, 330};
};

TEST_F(TextEntryTest, LiesOverTheTargetAndATouchOutsideCancels) {
  CTextEntryDlg entry(L"start", target, &parent);
  CRect window, edit;
  bool captured = false;
  OnIdle({[&] {
            window = WindowOf(entry);
            edit = WindowOf(entry.m_edit);
            // The entry holds the pointer capture while open, so it receives the click outside its
            // window. After DoModal, no window holds the capture.
            captured = ::GetCapture() == entry.m_hWnd;
            Keys::Type(L"x");
          },
          [&] { Pointer::Click(target.left + 10, target.bottom + 40); }});
  EXPECT_EQ(entry.DoModal(), IDCANCEL);
  EXPECT_EQ(window.TopLeft(), target.TopLeft());
  EXPECT_EQ(window.Width(), target.Width());
  EXPECT_EQ(edit.Width(), target.Width());
  EXPECT_TRUE(captured);
  EXPECT_EQ(entry.m_text, CString(L"start"));
  EXPECT_EQ(::GetCapture(), nullptr);
}

TEST_F(TextEntryTest, ATouchOnTheEditKeepsItOpenAndEnterTakesTheText) {
  CTextEntryDlg entry(L"start", target, &parent);
  bool openAfterTouch = false;
  // A click on the edit inside the field leaves the entry open, and Enter then ends it with IDOK,
  // taking the typed text "new".
  OnIdle({[&] { Pointer::Click(target.left + 20, target.top + 5); },
          [&] {
            openAfterTouch = entry.IsWindowVisible();
            Keys::Type(L"new");
          },
          [&] {
            Keys::Down(VK_RETURN);
            Keys::Up(VK_RETURN);
          }});
  EXPECT_EQ(entry.DoModal(), IDOK);
  EXPECT_TRUE(openAfterTouch);
  EXPECT_EQ(entry.m_text, CString(L"new"));
}

TEST_F(TextEntryTest, MoreThan32CharactersGiveTheFrameworksMessageAndKeepTheDialog) {
  CTextEntryDlg entry(L"", target, &parent);
  std::wstring message;
  bool stillOpen = false;
  OnIdle({[&] {
            // SetWindowText puts 33 characters in the edit at once, one more than the 32 allowed.
            // Enter then brings up the message box instead of closing the entry.
            entry.m_edit.SetWindowText(std::wstring(33, L'a').c_str());
            Keys::Down(VK_RETURN);
            Keys::Up(VK_RETURN);
          },
          [&] {
            // Inside the message box's loop.
            HWND box = ::GetActiveWindow();
            // The message is read from the box's text control, and Enter then closes only the box.
            HWND text = ::GetDlgItem(box, 0xFFFF);
            message = CWnd::FromHandle(text)->GetWindowTextString();
            Keys::Down(VK_RETURN);
            Keys::Up(VK_RETURN);
          },
          [&] {
            // The entry is still visible after the box, so the over-long text did not end it.
            // EndDialog then closes it with IDCANCEL.
            stillOpen = entry.IsWindowVisible();
            entry.EndDialog(IDCANCEL);
          }});
  EXPECT_EQ(entry.DoModal(), IDCANCEL);
  EXPECT_EQ(message, L"Enter no more than 32 characters.");
  EXPECT_TRUE(stillOpen);
}

TEST_F(TextEntryTest, WithoutTheHostsTemplateDoModalFails) {
  // reset removes the supplied template before the dialog is made.
  host.reset();
  CTextEntryDlg entry(L"", target, &parent);
  EXPECT_EQ(entry.DoModal(), -1);
}

}  // namespace
