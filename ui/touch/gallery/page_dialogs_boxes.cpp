// The message boxes, the modeless box, the countdown and the calendar on the
// dialogs page.
#include <string>
#include <utility>

#include "lumetra/TouchDlg.h"
#include "page_dialogs.h"
#include "sorvaine/Sorvaine.h"
#include "vlx/ui.h"
#include "win/resource.h"

namespace gallery {
namespace {

using namespace lumetra;

constexpr UINT kCountdownString = 30001;
// The countdown's line is a string of the host, as an application supplies it.
const vlx::ui::ResourceTable kHostStrings(nullptr, {}, {{kCountdownString, L"Stopping in %1!d! seconds."}});

// Returns a page action that shows a modal message box with the given text, caption and button and
// icon flags, then reports how it closed through ResultText; it captures the raw text pointer, so
// that text must outlive the action.
std::function<std::string(CPage&)> MessageBoxDemo(const wchar_t* text, const wchar_t* caption, UINT flags) {
  return [=](CPage& p) {
    CTouchMessageBox box(text, caption, 0, flags, &p);
    return ResultText(box.DoModal());
  };
}

// The message panel and the button column of a message box.
std::vector<Region> MessageBoxRegions(CWnd& dialog) {
  // The cast assumes the dialog is a CTouchMessageBox, which holds for every registration below
  // that passes this function.
  auto& box = static_cast<CTouchMessageBox&>(dialog);
  CRect window, client;
  box.GetWindowRect(&window);
  box.GetClientRect(&client);
  CRect panel = box.GetMsgRect(client), text = box.GetTextRect();
  // Both rectangles are treated as client coordinates and moved into the window's frame, the same
  // frame as the buttons: with the client origin at screen (304,230) and the window at (300,200),
  // client (10,10) becomes (14,40).
  for (CRect* r : {&panel, &text}) {
    box.ClientToScreen(r);
    r->OffsetRect(-window.left, -window.top);
  }
  std::vector<Region> regions{{"panel", panel}, {"text", text}};
  // Each standard button id is probed, and absent or hidden buttons are skipped, so only the
  // buttons the flags produced become regions, named by id, such as "button-1" for IDOK.
  for (UINT id : {UINT(IDOK), UINT(IDCANCEL), kIdYes, kIdNo, kIdAbort, kIdRetry, kIdIgnore}) {
    CWnd* b = box.GetDlgItem(static_cast<int>(id));
    if (!b || !b->IsWindowVisible()) continue;
    CRect r;
    b->GetWindowRect(&r);
    r.OffsetRect(-window.left, -window.top);
    regions.push_back({"button-" + std::to_string(id), r});
  }
  return regions;
}

// Builds an intro paragraph followed by 24 lines, "Clip 1" to "Clip 24", for the long message box.
std::wstring LongMessage() {
  std::wstring text =
      L"The archive could not take every clip of the playlist. The clips below were left on the server and "
      L"will be copied again at the next archive run:\n";
  for (int i = 1; i <= 24; ++i) text += L"\nClip " + std::to_wstring(i) + L": the archive's disk did not answer.";
  return text;
}

// A host closes its modeless box itself: here the close button (and the
// picture's cancel) hides it.
class CHostModelessBox : public CTouchModelessMsgBox {
 public:
  using CTouchModelessMsgBox::CTouchModelessMsgBox;

 protected:
  // Hiding rather than destroying is what ends the nested loop in Modeless, whose exit test is
  // that the box is no longer visible.
  void OnCancel() override { ShowWindow(SW_HIDE); }
};

std::string InputBox(CPage& p) {
  CTouchInputMessageBox box(L"A clip named \"Evening news\" is on the server already.", L"Copy", 0,
                            kButtonsOkCancel | kIconQuestion, &p);
  // The preset name is reported after DoModal along with the selection, whichever button closed
  // the box.
  box.SetNewFileName(L"Evening news 2");
  const INT_PTR result = box.DoModal();
  return ResultText(result) + " name=\"" + std::string(CStringA(box.GetNewFileName()).GetString()) +
         "\" selection=" + std::string(CStringA(box.GetSelection()).GetString());
}

std::string Modeless(CPage& p) {
  CHostModelessBox box(&p);
  // If creation fails, nothing is shown and the loop never runs.
  if (!box.Create(kTemplateModelessBox, &p)) return "not created";
  box.SetCaption(L"Copying");
  box.SetMessage(L"Copying the clip to the archive, please wait.");
  box.ShowWindow(SW_SHOW);
  box.SetActiveWindow();
  // Open until its close button (or the picture) hides it.
  // The dialog keyboard as the host's loop gives it: Escape closes.
  vlx::ui::RunNestedLoop("ModelessBox", [&] { return !box.IsWindowVisible(); },
                         [](MSG& m) { return AfxPreTranslateMessage(&m) != FALSE; });
  // The box is destroyed when it leaves scope here, after the loop has seen it hidden.
  return "closed";
}

std::string Countdown(CPage& p) {
  CTouchCountdownDlg dlg(L"Recording", CSize(PlendarGetMetrics(kMetricMsgBoxWidth),
                                             PlendarGetMetrics(kMetricMsgBoxHeight)),
                         0, &p);
  dlg.SetMessage(L"The recording stops at the end of the clip.");
  dlg.SetCountdownMessage(kCountdownString);
  // The end tick is 30000 ms after the start, which makes a 30-second countdown.
  const DWORD now = GetTickCount();
  dlg.SetStartTick(now);
  dlg.SetEndTick(now + 30000);
  // The expiry comes to the page (the dialog's parent), which prints it.
  auto before = std::exchange(p.onMessage, [&dlg](UINT message, WPARAM, LPARAM) {
    if (message != WM_COUNTDOWN_EXPIRED) return false;
    if (dlg.GetSafeHwnd()) dlg.EndDialog(IDOK);
    return true;
  });
  const INT_PTR result = dlg.DoModal();
  // The previous handler must be restored once DoModal returns, because the lambda holds dlg by
  // reference and must not outlive it.
  p.onMessage = std::move(before);
  return ResultText(result);
}

std::string Calendar(CPage& p) {
  CTouchCalendar cal(COleDateTime(2026, 12, 14, 0, 0, 0), &p);
  const INT_PTR result = cal.DoModal();
  COleDateTime date;
  // The selection is read whatever the result was, and is reported as year-month-day.
  cal.GetCurSel(date);
  return ResultText(result) + " " + std::string(CStringA(date.Format(L"%Y-%m-%d")).GetString());
}

// kLong is defined before the registrations, and objects at namespace scope in one file initialize
// in order, so kLong.c_str() is valid when MessageBoxDemo captures it.
const std::wstring kLong = LongMessage();

// Each RegisterDialog call runs during static initialization; the array only keeps the results of
// those calls.
const bool registered[] = {
    RegisterDialog({"msgbox-ok", 10, L"Message: OK",
                    MessageBoxDemo(L"The clip was copied to the archive.", L"Archive", kButtonsOk | kIconInformation),
                    MessageBoxRegions}),
    RegisterDialog({"msgbox-okcancel", 11, L"Message: OK, Cancel",
                    MessageBoxDemo(L"Delete the clip \"Evening news\" from the server?", L"Delete",
                               kButtonsOkCancel | kIconQuestion),
                    MessageBoxRegions}),
    RegisterDialog({"msgbox-yesno", 12, L"Message: Yes, No",
                    MessageBoxDemo(L"The playlist has changed. Save it before closing?", L"Playlist",
                               kButtonsYesNo | kIconWarning),
                    MessageBoxRegions}),
    RegisterDialog({"msgbox-abortretryignore", 13, L"Message: Abort, Retry...",
                    MessageBoxDemo(L"The disk of channel 2 is full; the recording has stopped.", L"Recording",
                               kButtonsAbortRetryIgnore | kIconError),
                    MessageBoxRegions}),
    RegisterDialog({"msgbox-long", 14, L"Message: long",
                    MessageBoxDemo(kLong.c_str(), L"Archive", kButtonsOk | kIconWarning), MessageBoxRegions}),
    RegisterDialog({"inputbox", 15, L"Input message box", InputBox, MessageBoxRegions}),
    RegisterDialog({"modeless", 20, L"Modeless box", Modeless}),
    RegisterDialog({"countdown", 30, L"Countdown", Countdown, nullptr, 1100}),
    RegisterDialog({"calendar", 40, L"Calendar", Calendar}),
};

}  // namespace
}  // namespace gallery
