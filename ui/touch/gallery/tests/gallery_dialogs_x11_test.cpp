// The dialogs page end to end on an X screen of its own, in the touch look:
// the timecode keypad typed into with xdotool and closed with its own keys,
// a Yes/No message box answered Yes, and a property sheet whose second page
// button shows that page. Buttons are found with vlx-ui tree, results read
// from the gallery's printed lines, pictures taken from the root window.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lumetra/TouchInput.h"
#include "lumetra/TouchSheet.h"
#include "sorvaine/Sorvaine.h"
#include "vlxtest/machine.h"
#include "vlxtest/xvfb.h"

extern char** environ;

namespace {

using vlxtest::UiWindow;
using vlxtest::WaitFor;

// Ids of the gallery's keypad and sheet (page_dialogs_input.cpp).
constexpr int kGeneralLine = 700, kAudioLine = 710, kHeaderLine = 740;

// The first shown window of pid with that text.
UiWindow WithText(int pid, const std::string& text) {
  for (const UiWindow& w : vlxtest::UiTree(VLX_UI_PROGRAM, pid))
    if (w.visible && w.text == text) return w;
  return {};
}

UiWindow Control(int pid, int id) { return vlxtest::FindControl(VLX_UI_PROGRAM, pid, id, true); }

void ClickAt(POINT p) {
  vlxtest::XDo::MouseMove(p.x, p.y);
  vlxtest::XDo::Click();
}

std::string Utf8(const std::wstring& w) { return std::string(CStringA(CString(w.c_str())).GetString()); }

// What the keypad's rules make of keys typed at the end of a timecode whose
// initial text the first key replaces.
std::wstring Typed(const std::wstring& initial, const std::wstring& keys) {
  const wchar_t separator = lumetra::KeypadSeparator(initial);
  std::wstring text;
  for (wchar_t k : keys) {
    text += k;
    const int end = static_cast<int>(text.size());
    text = lumetra::KeypadApply(text, end, end, true, separator).text;
  }
  return text;
}

class GalleryDialogsX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb.Ok()) << xvfb.Error();
    // The look of the gallery, and of this process's metrics.
    ::setenv("VLX_UI_LOOK", "touch", 1);
    log = vlxtest::MachineDir() + "/gallery-dialogs.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = VLX_GALLERY, flag = "--page", page = "dialogs";
    char* argv[] = {program.data(), flag.data(), page.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_NE(vlxtest::XDo::Search("vlx-gallery"), 0ul);
    ASSERT_TRUE(WaitFor([&] { return WithText(pid, "Property sheet").found; }, 20)) << Output();
  }
  void TearDown() override {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  std::string Output() const { return vlxtest::ReadFile(log); }
  // The printed line of a dialog entry ("dialog <name> ..."), once it came.
  std::string Result(const std::string& name) {
    std::string found;
    WaitFor(
        [&] {
          std::istringstream in(Output());
          for (std::string l; std::getline(in, l);)
            if (l.rfind("dialog " + name + " ", 0) == 0) found = l;
          return !found.empty();
        },
        10);
    return found;
  }
  // Opens a dialog with its button on the page; its caption is on top.
  void Open(const std::string& button, const std::string& caption) {
    const UiWindow b = WithText(pid, button);
    ASSERT_TRUE(b.found) << button;
    ClickAt(b.Centre());
    ASSERT_TRUE(WaitFor([&] { return vlxtest::TopWindow(VLX_UI_PROGRAM, pid).text == caption; }, 10))
        << vlxtest::TopWindow(VLX_UI_PROGRAM, pid).text;
  }

  // Printed lines that start with `start`.
  std::vector<std::string> Lines(const std::string& start) const { return vlxtest::LinesStartingWith(Output(), start); }

  vlxtest::Xvfb xvfb;
  std::string log;
  pid_t pid = -1;
};

TEST_F(GalleryDialogsX11, TheKeypadTheMessageBoxAndTheSheetAnswerThePointerAndKeys) {
  // The timecode keypad: typed, then "." and OK pressed.
  ASSERT_NO_FATAL_FAILURE(Open("Keypad: timecode", "Go to"));
  vlxtest::XDo::Type("1234567");
  const std::string typed = Utf8(Typed(L"00:00:00:00", L"1234567"));
  EXPECT_TRUE(WaitFor([&] { return Control(pid, lumetra::kKeypadEdit).text == typed; }, 10))
      << Control(pid, lumetra::kKeypadEdit).text;
  ClickAt(Control(pid, lumetra::kKeyPoint).Centre());
  const std::string value = Utf8(Typed(L"00:00:00:00", L"1234567#"));
  EXPECT_TRUE(WaitFor([&] { return Control(pid, lumetra::kKeypadEdit).text == value; }, 10));
  vlxtest::RootImage().Save("gallery-x11-keypad.png");
  ClickAt(Control(pid, lumetra::kKeyOk).Centre());
  EXPECT_EQ(Result("keypad-timecode"), "dialog keypad-timecode IDOK text=\"" + value + "\" mode=\"=\"") << Output();

  // A message box answered Yes.
  ASSERT_NO_FATAL_FAILURE(Open("Message: Yes, No", "Playlist"));
  ClickAt(Control(pid, 22029).Centre());
  EXPECT_EQ(Result("msgbox-yesno"), "dialog msgbox-yesno 6") << Output();

  // The property sheet: the second page's button shows the second page.
  ASSERT_NO_FATAL_FAILURE(Open("Property sheet", "Channel settings"));
  ASSERT_TRUE(WaitFor([&] { return Control(pid, kGeneralLine).found; }, 10));
  EXPECT_FALSE(Control(pid, kAudioLine).found);
  // The header page's first line sits 12, 8 into the page, the page 4 into the page area.
  const UiWindow header = Control(pid, kHeaderLine);
  ASSERT_TRUE(header.found);
  const CRect area(header.rect.left - 16, header.rect.top - 12, header.rect.right, header.rect.bottom);
  const CRect second = lumetra::SheetPageButtonRect(area, 1, lumetra::SheetMetricsOfLook());
  ClickAt(POINT{second.CenterPoint().x, second.CenterPoint().y});
  EXPECT_TRUE(WaitFor([&] { return Control(pid, kAudioLine).found; }, 10)) << "the Audio page shows";
  EXPECT_FALSE(Control(pid, kGeneralLine).found) << "and the General page does not";
  const vlxtest::Image sheet = vlxtest::RootImage();
  sheet.Save("gallery-x11-sheet.png");
  // The Audio page's button is now the one merged with the page: the page's colour behind it.
  EXPECT_TRUE(sheet.Mostly(CRect(second.right - 20, second.top + 4, second.right, second.top + 8),
                           PlendarGetColor(lumetra::kColourPage), 0, 0.9));
  vlxtest::XDo::Key("Escape");
  EXPECT_EQ(Result("sheet"), "dialog sheet IDCANCEL page=\"Audio\"") << Output();
}

// The timecode keypad's slider notifies the keypad: dragging it prints what
// it carries, the positions and one release.
TEST_F(GalleryDialogsX11, DraggingTheTimecodeKeypadsSliderPrintsItsPositionsAndRelease) {
  ASSERT_NO_FATAL_FAILURE(Open("Keypad: timecode", "Go to"));
  const UiWindow slider = Control(pid, lumetra::kKeypadSlider);
  ASSERT_TRUE(slider.found);
  // The thumb stands at 50 of 0-100: the middle.
  const POINT at = slider.Centre();
  vlxtest::XDo::MouseMove(at.x, at.y);
  vlxtest::XDo::MouseDown();
  for (int dx : {10, 25, 45}) {
    usleep(100 * 1000);
    vlxtest::XDo::MouseMove(at.x + dx, at.y);
  }
  usleep(100 * 1000);
  vlxtest::XDo::MouseUp();
  EXPECT_TRUE(WaitFor([&] { return !Lines("keypad WM_TOUCHSLIDER_RELEASED ").empty(); }, 10)) << Output();
  EXPECT_FALSE(Lines("keypad WM_HSCROLL ").empty()) << Output();
  vlxtest::XDo::Key("Escape");
  EXPECT_EQ(Result("keypad-timecode").rfind("dialog keypad-timecode IDCANCEL ", 0), 0u) << Output();
}

// Escape closes the modeless box as its close button does.
TEST_F(GalleryDialogsX11, EscapeClosesTheModelessBox) {
  ASSERT_NO_FATAL_FAILURE(Open("Modeless box", "Copying"));
  vlxtest::XDo::Key("Escape");
  EXPECT_EQ(Result("modeless"), "dialog modeless closed") << Output();
  EXPECT_NE(vlxtest::TopWindow(VLX_UI_PROGRAM, pid).text, "Copying");
}

// The countdown runs 30 seconds; at its end the page gets its expiry, prints
// it and closes the dialog.
TEST_F(GalleryDialogsX11, TheCountdownClosesAndPrintsItsExpiry) {
  ASSERT_NO_FATAL_FAILURE(Open("Countdown", "Recording"));
  EXPECT_TRUE(WaitFor([&] { return !Lines("WM_COUNTDOWN_EXPIRED ").empty(); }, 45)) << Output();
  EXPECT_EQ(Result("countdown"), "dialog countdown IDOK") << Output();
  EXPECT_NE(vlxtest::TopWindow(VLX_UI_PROGRAM, pid).text, "Recording");
}

}  // namespace
