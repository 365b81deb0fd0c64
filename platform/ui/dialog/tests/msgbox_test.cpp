// Message boxes: their buttons, default button, icon and answers, driven by
// the keyboard and the pointer through the idle script.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vlxtest/image.h"
#include "vlxtest/ui.h"
#include "win/dialog.h"
#include "win/text.h"

namespace {

using vlxtest::Keys;
using vlxtest::Pointer;

HWND FindBox(const wchar_t* caption) { return FindWindowW(L"#32770", caption); }

// Lists the box's BUTTON children in window order as (control ID, caption) pairs, so a case can
// compare all its buttons with one equality. The buffers keep at most 31 characters of a caption
// and 15 of a class name.
std::vector<std::pair<int, std::wstring>> Buttons(HWND box) {
  std::vector<std::pair<int, std::wstring>> out;
  for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    wchar_t cls[16] = {}, text[32] = {};
    GetClassNameW(c, cls, 16);
    GetWindowTextW(c, text, 32);
    if (lstrcmpiW(cls, L"BUTTON") == 0) out.emplace_back(GetDlgCtrlID(c), text);
  }
  return out;
}

class MessageBoxTest : public ::testing::Test {
 protected:
  vlxtest::UiScreen screen_;
  vlxtest::RecordingWindow owner_{WS_POPUP | WS_VISIBLE, RECT{0, 0, 800, 600}};
};

// Each case opens a message box of the given type and expects MessageBoxW to return `result` after
// the keys are pressed. For example, MB_YESNO puts the focus on Yes, Escape does nothing, Tab
// moves to No and Return gives IDNO. With MB_ABORTRETRYIGNORE | MB_DEFBUTTON3 the focus starts on
// Ignore, Tab wraps round to Abort and Return gives IDABORT.
TEST_F(MessageBoxTest, ButtonsDefaultAndKeysPerType) {
  using Ids = std::vector<std::pair<int, std::wstring>>;
  struct Case {
    UINT type;
    Ids buttons;
    int focused;                // the default button has the focus
    std::vector<int> keys;      // pressed in turn
    int result;
  };
  const Case cases[] = {
      {MB_OK, {{IDOK, L"OK"}}, IDOK, {VK_RETURN}, IDOK},
      {MB_OK, {{IDOK, L"OK"}}, IDOK, {VK_ESCAPE}, IDOK},  // OK alone also closes with Escape
      {MB_OKCANCEL, {{IDOK, L"OK"}, {IDCANCEL, L"Cancel"}}, IDOK, {VK_ESCAPE}, IDCANCEL},
      {MB_OKCANCEL | MB_DEFBUTTON2, {{IDOK, L"OK"}, {IDCANCEL, L"Cancel"}}, IDCANCEL, {VK_RETURN}, IDCANCEL},
      {MB_YESNO, {{IDYES, L"Yes"}, {IDNO, L"No"}}, IDYES, {VK_ESCAPE, VK_TAB, VK_RETURN}, IDNO},  // Escape: nothing
      {MB_YESNOCANCEL | MB_DEFBUTTON2, {{IDYES, L"Yes"}, {IDNO, L"No"}, {IDCANCEL, L"Cancel"}}, IDNO, {VK_RETURN},
       IDNO},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3,
       {{IDABORT, L"Abort"}, {IDRETRY, L"Retry"}, {IDIGNORE, L"Ignore"}}, IDIGNORE, {VK_TAB, VK_RETURN}, IDABORT},
      {MB_RETRYCANCEL, {{IDRETRY, L"Retry"}, {IDCANCEL, L"Cancel"}}, IDRETRY, {VK_ESCAPE}, IDCANCEL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type);
    // These idle steps are set up before the modal call and run while the box is open: the first
    // inspects the box, and each later one sends one key down and up.
    vlxtest::OnIdle({[&] {
      HWND box = FindBox(L"Question");
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(Buttons(box), c.buttons);
      // The focused control's ID shows which button is the default, because the box opens with the
      // focus on that button.
      EXPECT_EQ(GetDlgCtrlID(GetFocus()), c.focused);
      EXPECT_FALSE(IsWindowEnabled(owner_.hwnd()));
      wchar_t text[64] = {};
      // The test expects the item with ID 0xFFFF to hold the message text.
      GetDlgItemTextW(box, 0xFFFF, text, 64);
      EXPECT_STREQ(text, L"Go on?");
    }});
    for (int vk : c.keys)
      vlxtest::OnIdle({[vk] {
        Keys::Down(vk);
        Keys::Up(vk);
      }});
    EXPECT_EQ(MessageBoxW(owner_.hwnd(), L"Go on?", L"Question", c.type), c.result);
    // Every step must have been used. A leftover step means the box closed before all the keys
    // were sent.
    EXPECT_EQ(vlxtest::IdleStepsLeft(), 0u);
    EXPECT_TRUE(IsWindowEnabled(owner_.hwnd()));
    EXPECT_EQ(FindBox(L"Question"), nullptr);
  }
}

// For each icon type, the icon's ink colour must appear left of the text and must not appear from
// the text's left edge rightward. A click on No then ends the box, so every case returns IDNO.
TEST_F(MessageBoxTest, AClickChoosesAndTheIconIsDrawn) {
  struct Case {
    UINT icon;
    COLORREF ink;  // a colour of this layer's picture for the icon
  };
  const Case cases[] = {{MB_ICONERROR, RGB(217, 26, 26)},
                        {MB_ICONWARNING, RGB(255, 204, 0)},
                        {MB_ICONINFORMATION, RGB(26, 89, 204)},
                        {MB_ICONQUESTION, RGB(26, 89, 204)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.icon);
    vlxtest::OnIdle({[&] {
      HWND box = FindBox(L"Save");
      ASSERT_NE(box, nullptr);
      // Forces the pending paint so that the screen capture on the next line already shows the
      // icon.
      UpdateWindow(box);
      const vlxtest::Image image = vlxtest::ScreenImage();
      RECT client;
      GetClientRect(box, &client);
      // The capture is in screen coordinates, so the client rectangle is mapped to the screen; its
      // two corners are passed as two POINTs.
      MapWindowPoints(box, nullptr, reinterpret_cast<POINT*>(&client), 2);
      // The icon sits at the top left of the body, left of the text.
      RECT text;
      GetWindowRect(GetDlgItem(box, 0xFFFF), &text);
      // The icon area runs from the client's top-left corner to the text's left edge, and down to
      // 8 pixels below the text.
      const RECT iconArea{client.left, client.top, text.left, text.bottom + 8};
      EXPECT_TRUE(image.Has(iconArea, c.ink, 12, 40));
      EXPECT_FALSE(image.Has(RECT{text.left, client.top, client.right, client.bottom}, c.ink, 12, 1));
      // Only the error icon's capture is written to a file.
      if (c.icon == MB_ICONERROR) image.Save("messagebox.png");
      RECT no;
      GetWindowRect(GetDlgItem(box, IDNO), &no);
      // Clicks the centre of the No button; for example, a button spanning x 300..376 is clicked
      // at x 338.
      Pointer::Click((no.left + no.right) / 2, (no.top + no.bottom) / 2);
    }});
    EXPECT_EQ(MessageBoxW(owner_.hwnd(), L"Save the changes to the channel list before closing?", L"Save",
                          MB_YESNOCANCEL | c.icon),
              IDNO);
    EXPECT_EQ(vlxtest::IdleStepsLeft(), 0u);
  }
}

// A 300-character ANSI message with no owner must wrap into a box that lies wholly on the screen.
// Return then closes the box with IDOK.
TEST_F(MessageBoxTest, NarrowFormAndLongTextWraps) {
  vlxtest::OnIdle({[] {
    HWND box = FindBox(L"\u00c9tat");
    ASSERT_NE(box, nullptr);
    RECT r, screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    GetWindowRect(box, &r);
    RECT inside;
    EXPECT_TRUE(IntersectRect(&inside, &r, &screen) && EqualRect(&inside, &r));  // on the screen
    // The width limit is three fifths of the screen plus 100; on a 1920-pixel screen that is 1252
    // pixels.
    EXPECT_LE(r.right - r.left, screen.right * 3 / 5 + 100);  // wrapped, not one long line
    RECT text;
    GetWindowRect(GetDlgItem(box, 0xFFFF), &text);
    // The text must be at least 39 pixels tall, which is three lines of the 13-pixel face.
    EXPECT_GE(text.bottom - text.top, 3 * 13);  // several lines of the 13-pixel dialog face
    Keys::Down(VK_RETURN);
    Keys::Up(VK_RETURN);
  }});
  std::string longText;
  // Sixty copies of "word " give 300 characters with no line breaks, so only wrapping can keep the
  // box narrow.
  for (int i = 0; i < 60; ++i) longText += "word ";
  EXPECT_EQ(MessageBoxA(nullptr, longText.c_str(), "\xc3\x89tat", MB_OK | MB_ICONINFORMATION), IDOK);
}

}  // namespace
