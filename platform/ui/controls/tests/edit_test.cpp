// The single-line EDIT and the rich edit: the limit on typing and pasting,
// EN_UPDATE before the change shows and EN_CHANGE after, a filter that
// rewrites the text from EN_UPDATE, alignment, password fields, keys, the
// mouse, the clipboard, read-only and disabled colours, the caret.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "controls_fixture.h"
#include "vlxtest/ui.h"
#include "win/memory.h"
#include "win/text.h"
#include "win/user.h"

namespace {

using vlxtest::Keys;
using vlxtest::Pointer;
using vlxtest::Pump;

class EditTest : public vlxtest::ControlTest {
 protected:
  static std::pair<DWORD, DWORD> Sel(HWND e) {
    DWORD a = 0, b = 0;
    SendMessageW(e, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
    return {a, b};
  }
  static void PutOnClipboard(const std::wstring& text) {
    const std::u16string u = vlx::text::ToUtf16(text);
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (u.size() + 1) * 2);
    auto* p = static_cast<char16_t*>(GlobalLock(mem));
    std::copy(u.begin(), u.end(), p);
    p[u.size()] = 0;
    GlobalUnlock(mem);
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    SetClipboardData(CF_UNICODETEXT, mem);
    CloseClipboard();
  }
  static std::wstring FromClipboard() {
    std::wstring text;
    if (!OpenClipboard(nullptr)) return text;
    if (HANDLE mem = GetClipboardData(CF_UNICODETEXT)) {
      const auto* p = static_cast<const char16_t*>(GlobalLock(mem));
      text = vlx::text::FromUtf16(p);
      GlobalUnlock(mem);
    }
    CloseClipboard();
    return text;
  }
  static void Chord(int modifier, int vk) {
    Keys::Down(modifier);
    Keys::Down(vk);
    Keys::Up(vk);
    Keys::Up(modifier);
    Pump();
  }
  static void Press(int vk) {
    Keys::Down(vk);
    Keys::Up(vk);
    Pump();
  }
  // The texts the screen's last repaint drew, by the colour they were drawn in.
  std::vector<std::wstring> DrawnTexts(HWND e) {
    HDC dc = GetDC(parent_.hwnd());
    vlx::gdi::SetDrawTrace(dc, true);
    RedrawWindow(e, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    std::vector<std::wstring> texts;
    for (const auto& t : vlx::gdi::DrawTrace(dc)) texts.push_back(t.text);
    vlx::gdi::SetDrawTrace(dc, false);
    ReleaseDC(parent_.hwnd(), dc);
    return texts;
  }
};

TEST_F(EditTest, TypingStopsAtTheLimit) {
  HWND e = Make(L"Edit", L"", ES_AUTOHSCROLL | WS_BORDER, RECT{10, 10, 210, 34}, 300);
  EXPECT_EQ(SendMessageW(e, EM_GETLIMITTEXT, 0, 0), 30000);
  SendMessageW(e, EM_LIMITTEXT, 5, 0);
  EXPECT_EQ(SendMessageW(e, EM_GETLIMITTEXT, 0, 0), 5);
  SetFocus(e);
  parent_.Clear();
  Keys::Type(L"abcdefg");
  Pump();
  EXPECT_EQ(Text(e), L"abcde");
  const auto notes = Notes(300);
  EXPECT_EQ(std::count(notes.begin(), notes.end(), EN_CHANGE), 5);
  EXPECT_EQ(std::count(notes.begin(), notes.end(), EN_MAXTEXT), 2);
  // Replacing a selection at the limit is still allowed.
  SendMessageW(e, EM_SETSEL, 0, 1);
  Keys::Type(L"Z");
  Pump();
  EXPECT_EQ(Text(e), L"Zbcde");
  // The program's own text passes the limit; 0 lifts it to the largest.
  SetWindowTextW(e, L"0123456789");
  EXPECT_EQ(Text(e), L"0123456789");
  SendMessageW(e, EM_LIMITTEXT, 0, 0);
  EXPECT_EQ(SendMessageW(e, EM_GETLIMITTEXT, 0, 0), 0x7FFFFFFE);
}

TEST_F(EditTest, PastePastTheLimitIsRefusedAndTheTextStays) {
  HWND e = Make(L"Edit", L"abc", ES_AUTOHSCROLL, RECT{10, 10, 210, 34}, 301);
  SendMessageW(e, EM_LIMITTEXT, 5, 0);
  SendMessageW(e, EM_SETSEL, 3, 3);
  PutOnClipboard(L"defg");
  parent_.Clear();
  SendMessageW(e, WM_PASTE, 0, 0);
  EXPECT_EQ(Text(e), L"abc");
  EXPECT_EQ(Notes(301), std::vector<WORD>{EN_MAXTEXT});
  EXPECT_EQ(Sel(e), std::make_pair(DWORD{3}, DWORD{3}));
  // What fits goes in, by Ctrl+V as well; a pasted line ends at its break.
  PutOnClipboard(L"de\r\nxyz");
  SetFocus(e);
  Chord(VK_CONTROL, 'V');
  EXPECT_EQ(Text(e), L"abcde");
  EXPECT_EQ(Sel(e), std::make_pair(DWORD{5}, DWORD{5}));
}

TEST_F(EditTest, UpdateComesBeforeTheChangeShowsAndChangeAfter) {
  HWND e = Make(L"Edit", L"", ES_AUTOHSCROLL, RECT{10, 10, 210, 34}, 302);
  UpdateWindow(parent_.hwnd());
  SetFocus(e);
  HideCaret(e);  // only the text makes ink
  const RECT field{12, 12, 208, 32};
  const COLORREF white = GetSysColor(COLOR_WINDOW);
  std::vector<std::pair<WORD, bool>> seen;  // code, the text showed
  std::vector<std::wstring> texts;
  parent_.handler = [&](HWND, UINT msg, WPARAM wp, LPARAM, LRESULT*) {
    if (msg == WM_COMMAND && LOWORD(wp) == 302 && (HIWORD(wp) == EN_UPDATE || HIWORD(wp) == EN_CHANGE)) {
      seen.emplace_back(HIWORD(wp), vlxtest::ScreenImage().InkIn(field, white));
      texts.push_back(Text(e));
    }
    return false;
  };
  Keys::Type(L"x");
  Pump();
  EXPECT_EQ(seen, (std::vector<std::pair<WORD, bool>>{{EN_UPDATE, false}, {EN_CHANGE, true}}));
  EXPECT_EQ(texts, (std::vector<std::wstring>{L"x", L"x"})) << "the text is new at EN_UPDATE";
  parent_.handler = nullptr;
}

// A field that keeps only digits, rewriting itself from EN_UPDATE as the
// keypad does: the pasted colons go, both of them, in one update.
TEST_F(EditTest, AFilterOnUpdateRemovesTwoPastedColonsAtOnce) {
  HWND e = Make(L"Edit", L"12", ES_AUTOHSCROLL | ES_RIGHT, RECT{10, 10, 210, 34}, 303);
  SendMessageW(e, EM_LIMITTEXT, 11, 0);
  bool selfUpdate = false;
  int userUpdates = 0;
  parent_.handler = [&](HWND, UINT msg, WPARAM wp, LPARAM, LRESULT*) {
    if (msg != WM_COMMAND || LOWORD(wp) != 303 || HIWORD(wp) != EN_UPDATE) return false;
    if (selfUpdate) {
      selfUpdate = false;
      return false;
    }
    ++userUpdates;
    DWORD a = 0, b = 0;
    SendMessageW(e, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
    const std::wstring old = Text(e);
    std::wstring kept;
    for (wchar_t c : old)
      if (c >= L'0' && c <= L'9') kept += c;
    const int shift = static_cast<int>(kept.size()) - static_cast<int>(old.size());
    selfUpdate = true;
    SetWindowTextW(e, kept.c_str());
    SendMessageW(e, EM_SETSEL, a + shift, b + shift);
    return false;
  };
  SendMessageW(e, EM_SETSEL, 2, 2);
  PutOnClipboard(L"::");
  SendMessageW(e, WM_PASTE, 0, 0);
  EXPECT_EQ(Text(e), L"12");
  EXPECT_EQ(userUpdates, 1);
  EXPECT_EQ(Sel(e), std::make_pair(DWORD{2}, DWORD{2}));
  PutOnClipboard(L"3:4");
  SendMessageW(e, WM_PASTE, 0, 0);
  EXPECT_EQ(Text(e), L"1234");
  EXPECT_EQ(Sel(e), std::make_pair(DWORD{4}, DWORD{4}));
  parent_.handler = nullptr;
}

TEST_F(EditTest, AlignmentPutsTheInkWhereItSays) {
  const struct {
    DWORD style;
    const char* name;
    std::function<bool(const RECT&)> where;
  } cases[] = {
      {ES_LEFT, "left", [](const RECT& ink) { return ink.left >= 10 && ink.left <= 16 && ink.right < 110; }},
      {ES_CENTER, "centre", [](const RECT& ink) { return std::abs((ink.left + ink.right) / 2 - 110) <= 3; }},
      {ES_RIGHT, "right", [](const RECT& ink) { return ink.right >= 203 && ink.right <= 210 && ink.left > 110; }},
  };
  for (const auto& c : cases) {
    HWND e = Make(L"Edit", L"123", ES_AUTOHSCROLL | c.style, RECT{10, 10, 210, 34});
    UpdateWindow(parent_.hwnd());
    const RECT ink = vlxtest::ScreenImage().InkBox(RECT{10, 10, 210, 34}, GetSysColor(COLOR_WINDOW));
    EXPECT_FALSE(IsRectEmpty(&ink)) << c.name;
    EXPECT_TRUE(c.where(ink)) << c.name << ": ink from " << ink.left << " to " << ink.right;
    DestroyWindow(e);
  }
}

TEST_F(EditTest, APasswordFieldShowsStarsAndGivesNothingToTheClipboard) {
  HWND e = Make(L"Edit", L"secret", ES_AUTOHSCROLL | ES_PASSWORD, RECT{10, 10, 210, 34}, 304);
  EXPECT_EQ(Text(e), L"secret");
  EXPECT_EQ(SendMessageW(e, EM_GETPASSWORDCHAR, 0, 0), L'*');
  EXPECT_EQ(DrawnTexts(e), std::vector<std::wstring>{L"******"});
  PutOnClipboard(L"before");
  SendMessageW(e, EM_SETSEL, 0, -1);
  SendMessageW(e, WM_COPY, 0, 0);
  SendMessageW(e, WM_CUT, 0, 0);
  EXPECT_EQ(FromClipboard(), L"before");
  EXPECT_EQ(Text(e), L"secret");
  SendMessageW(e, EM_SETPASSWORDCHAR, 0, 0);
  EXPECT_EQ(DrawnTexts(e), std::vector<std::wstring>{L"secret"});
  EXPECT_FALSE(GetWindowLongPtrW(e, GWL_STYLE) & ES_PASSWORD);
}

TEST_F(EditTest, KeysMoveSelectAndDelete) {
  using Step = std::function<void()>;
  auto shifted = [](int vk) {
    return Step([vk] { Chord(VK_SHIFT, vk); });
  };
  auto key = [](int vk) { return Step([vk] { Press(vk); }); };
  auto typed = [](const wchar_t* t) {
    return Step([t] {
      Keys::Type(t);
      Pump();
    });
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::wstring text;
    DWORD selStart, selEnd;
  } cases[] = {
      {"Home then Shift+End selects all", {key(VK_HOME), shifted(VK_END)}, L"hello world", 0, 11},
      {"Left ends a selection at its start", {key(VK_HOME), shifted(VK_END), key(VK_LEFT)}, L"hello world", 0, 0},
      {"Right ends a selection at its end", {key(VK_HOME), shifted(VK_RIGHT), key(VK_RIGHT)}, L"hello world", 1, 1},
      {"Delete takes the selection", {key(VK_HOME), key(VK_RIGHT), key(VK_RIGHT), shifted(VK_RIGHT),
                                      shifted(VK_RIGHT), shifted(VK_RIGHT), key(VK_DELETE)}, L"he world", 2, 2},
      {"Delete at the end does nothing", {key(VK_END), key(VK_DELETE)}, L"hello world", 11, 11},
      {"Backspace takes the character before", {key(VK_END), key(VK_BACK)}, L"hello worl", 10, 10},
      {"Backspace at the start does nothing", {key(VK_HOME), key(VK_BACK)}, L"hello world", 0, 0},
      {"typing replaces the selection", {key(VK_END), shifted(VK_LEFT), shifted(VK_LEFT), typed(L"!")},
       L"hello wor!", 10, 10},
      {"Ctrl+Left goes back a word", {key(VK_END), [] { Chord(VK_CONTROL, VK_LEFT); }}, L"hello world", 6, 6},
      {"Ctrl+A selects all and types nothing", {key(VK_HOME), [] { Chord(VK_CONTROL, 'A'); }}, L"hello world", 0, 11},
      {"typing after Ctrl+A replaces all", {key(VK_END), [] { Chord(VK_CONTROL, 'A'); }, typed(L"x")}, L"x", 1, 1},
  };
  for (const auto& c : cases) {
    HWND e = Make(L"Edit", L"hello world", ES_AUTOHSCROLL, RECT{10, 10, 210, 34});
    SetFocus(e);
    Pump();
    for (const Step& s : c.steps) s();
    EXPECT_EQ(Text(e), c.text) << c.name;
    EXPECT_EQ(Sel(e), std::make_pair(c.selStart, c.selEnd)) << c.name;
    DestroyWindow(e);
  }
}

TEST_F(EditTest, CutCopyAndPasteGoThroughTheClipboard) {
  HWND e = Make(L"Edit", L"alpha beta", ES_AUTOHSCROLL, RECT{10, 10, 210, 34});
  SetFocus(e);
  SendMessageW(e, EM_SETSEL, 0, 5);
  Chord(VK_CONTROL, 'C');
  EXPECT_EQ(FromClipboard(), L"alpha");
  SendMessageW(e, EM_SETSEL, 5, 10);
  Chord(VK_CONTROL, 'X');
  EXPECT_EQ(FromClipboard(), L" beta");
  EXPECT_EQ(Text(e), L"alpha");
  SendMessageW(e, EM_SETSEL, 0, 0);
  Chord(VK_CONTROL, 'V');
  EXPECT_EQ(Text(e), L" betaalpha");
  EXPECT_EQ(Sel(e), std::make_pair(DWORD{5}, DWORD{5}));
}

TEST_F(EditTest, TheMouseSetsTheCaretAndDragsASelection) {
  HWND e = Make(L"Edit", L"one two three", ES_AUTOHSCROLL, RECT{10, 10, 310, 34});
  Click(305, 20);
  EXPECT_EQ(GetFocus(), e);
  EXPECT_EQ(Sel(e), std::make_pair(DWORD{13}, DWORD{13})) << "past the text: the end";
  Pointer::MoveTo(11, 20);
  Pointer::Down();
  Pointer::MoveTo(305, 20);
  Pointer::Up();
  Pump();
  EXPECT_EQ(Sel(e), std::make_pair(DWORD{0}, DWORD{13}));
  EXPECT_EQ(GetCapture(), nullptr);
  // Shift+click moves the caret end only.
  Click(11, 20);
  Keys::Down(VK_SHIFT);
  Click(305, 20);
  Keys::Up(VK_SHIFT);
  Pump();
  EXPECT_EQ(Sel(e), std::make_pair(DWORD{0}, DWORD{13}));
}

TEST_F(EditTest, ReadOnlyAndDisabledFieldsAskForStaticColoursAndRefuseTyping) {
  HWND e = Make(L"Edit", L"keep", ES_AUTOHSCROLL | ES_READONLY, RECT{10, 10, 210, 34}, 305);
  auto asked = [&] {
    parent_.Clear();
    RedrawWindow(e, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    auto ids = parent_.Only({WM_CTLCOLOREDIT, WM_CTLCOLORSTATIC});
    return ids.empty() ? 0u : ids.back();
  };
  EXPECT_EQ(asked(), WM_CTLCOLORSTATIC);
  SetFocus(e);
  Keys::Type(L"xy");
  Press(VK_BACK);
  EXPECT_EQ(Text(e), L"keep");
  SendMessageW(e, EM_SETREADONLY, FALSE, 0);
  EXPECT_EQ(asked(), WM_CTLCOLOREDIT);
  Keys::Type(L"s");
  Pump();
  EXPECT_EQ(Text(e), L"skeep");
  EnableWindow(e, FALSE);
  EXPECT_EQ(asked(), WM_CTLCOLORSTATIC);
}

TEST_F(EditTest, WithoutAutoScrollTheTextStopsAtTheFieldsWidth) {
  HWND e = Make(L"Edit", L"", 0, RECT{10, 10, 60, 34}, 306);
  SetFocus(e);
  parent_.Clear();
  Keys::Type(L"WWWWWWWWWWWWWWWWWWWW");
  Pump();
  const size_t kept = Text(e).size();
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, 20u);
  const auto notes = Notes(306);
  EXPECT_EQ(static_cast<size_t>(std::count(notes.begin(), notes.end(), EN_MAXTEXT)), 20 - kept);
}

TEST_F(EditTest, TheFocusBringsTheCaretWhichBlinks) {
  HWND e = Make(L"Edit", L"", ES_AUTOHSCROLL, RECT{10, 10, 210, 34}, 307);
  UpdateWindow(parent_.hwnd());
  POINT at{};
  EXPECT_FALSE(GetCaretPos(&at));
  parent_.Clear();
  SetFocus(e);
  EXPECT_EQ(Notes(307), std::vector<WORD>{EN_SETFOCUS});
  ASSERT_TRUE(GetCaretPos(&at));
  const RECT caret{10 + at.x, 10 + at.y + 2, 11 + at.x, 10 + at.y + 6};
  const COLORREF white = GetSysColor(COLOR_WINDOW);
  EXPECT_TRUE(vlxtest::ScreenImage().InkIn(caret, white));
  vlxtest::Advance(GetCaretBlinkTime());
  Pump();
  EXPECT_FALSE(vlxtest::ScreenImage().InkIn(caret, white));
  vlxtest::Advance(GetCaretBlinkTime());
  Pump();
  EXPECT_TRUE(vlxtest::ScreenImage().InkIn(caret, white));
  SetFocus(parent_.hwnd());
  EXPECT_EQ(Notes(307), (std::vector<WORD>{EN_SETFOCUS, EN_KILLFOCUS}));
  EXPECT_FALSE(GetCaretPos(&at));
  EXPECT_FALSE(vlxtest::ScreenImage().InkIn(caret, white));
}

TEST_F(EditTest, RichEditIsThePlainEditWithItsOwnBackground) {
  HWND r = Make(L"RichEdit20W", L"", ES_AUTOHSCROLL | ES_RIGHT, RECT{10, 10, 210, 34}, 308);
  UpdateWindow(parent_.hwnd());
  EXPECT_EQ(SendMessageW(r, EM_GETLIMITTEXT, 0, 0), 32767);
  EXPECT_NE(SendMessageW(r, EM_SETTEXTMODE, TM_RICHTEXT, 0), 0);
  EXPECT_EQ(SendMessageW(r, EM_SETTEXTMODE, TM_PLAINTEXT, 0), 0);
  const COLORREF back = RGB(250, 240, 200);
  EXPECT_EQ(static_cast<COLORREF>(SendMessageW(r, EM_SETBKGNDCOLOR, 0, back)), GetSysColor(COLOR_WINDOW));
  parent_.Clear();
  SetWindowTextW(r, L"42");
  EXPECT_TRUE(parent_.Only({WM_CTLCOLOREDIT, WM_CTLCOLORSTATIC}).empty()) << "it never asks its parent";
  EXPECT_TRUE(Notes(308).empty()) << "no change notifications without the event mask";
  const auto shot = vlxtest::ScreenImage();
  EXPECT_TRUE(shot.Mostly(RECT{10, 10, 210, 34}, back, 0, 0.9));
  const RECT ink = shot.InkBox(RECT{10, 10, 210, 34}, back);
  EXPECT_GT(ink.left, 150) << "right-aligned";

  SendMessageW(r, EM_SETEVENTMASK, 0, ENM_CHANGE | ENM_UPDATE);
  CHARRANGE all{0, -1};
  SendMessageW(r, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&all));
  CHARRANGE got{};
  SendMessageW(r, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&got));
  EXPECT_EQ(got.cpMin, 0);
  EXPECT_EQ(got.cpMax, 2);
  SetFocus(r);
  parent_.Clear();
  Keys::Type(L"7");
  Pump();
  EXPECT_EQ(Text(r), L"7");
  EXPECT_EQ(Notes(308), (std::vector<WORD>{EN_UPDATE, EN_CHANGE}));
}

}  // namespace
