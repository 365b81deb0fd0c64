// The dialogs page: one entry per dialog of the library. In interactive mode
// the page has a button per entry that opens the dialog and prints what it
// gave; in snapshot mode each entry's dialog is opened and pictured from
// inside its loop (gallery-<look>-dialogs-<name>.png), then closed.
//
// A dialog joins the page from a file of its own (page_dialogs_<what>.cpp):
//
//   const bool registered = gallery::RegisterDialog({"keypad", 200, L"Keypad", OpenKeypad});
//
// where OpenKeypad(CPage& page) runs the dialog modally over the page and
// returns its result as text ("IDOK text=12:34:56"). A modeless dialog runs a
// loop of its own until it is hidden (see the modeless box's entry).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "page.h"

namespace gallery {

struct DialogDemo {
  std::string name;  // the picture's suffix
  int order = 0;     // buttons and pictures follow it
  std::wstring label;
  // Opens the dialog over the page and returns what it gave, as text.
  std::function<std::string(CPage& page)> open;
  // Optional: regions of the dialog (its window's coordinates, which are the
  // picture's) for the snapshot test to probe; without it, its client area.
  std::function<std::vector<Region>(CWnd& dialog)> regions = nullptr;
  // The picture is taken this long after the dialog opened (a countdown's
  // first line comes after a second).
  DWORD pictureAfterMs = 0;
  // Optional: closes the dialog after its picture; without it the dialog gets
  // WM_COMMAND IDCANCEL.
  std::function<void(CWnd& dialog)> close = nullptr;
};

bool RegisterDialog(DialogDemo demo);

// The text of a dialog's result for the printed line: "IDOK", "IDCANCEL" or
// the number.
std::string ResultText(INT_PTR result);

}  // namespace gallery
