// The gallery's pages. A page is a file of its own (page_<name>.cpp) that
// registers itself when the pages library loads:
//
//   const bool registered = gallery::RegisterPage({"tree", 70, BuildTree});
//
// Its build function makes the page's controls as children of the page
// (CPage::Add names each control's region, which the snapshot test probes for
// ink). In snapshot mode the gallery shows each page and takes one picture of
// it, gallery-<look>-<page>.png; a page whose controls run loops of their own
// (menus, dialogs) takes its pictures itself through its snapshot function,
// from inside those loops (CPage::RunInside).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "afx/afxwin.h"

namespace gallery {

constexpr COLORREF kPageBack = RGB(236, 233, 216);
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

struct Region {
  std::string name;
  CRect rect;
};

class CPage : public CWnd {
 public:
  // Objects the controls use (bitmaps, fonts); they outlive the controls.
  std::vector<std::shared_ptr<void>> kept;
  std::vector<std::unique_ptr<CWnd>> controls;
  // Regions in the page's client coordinates (the gallery window's, too).
  std::vector<Region> regions;
  // Commands of the page's own controls; true when handled (interactive pages
  // open their dialogs from here).
  std::function<bool(UINT id, UINT code)> onCommand;
  // Keys the gallery window does not use itself, wherever the focus is on
  // the page; true when the page took the key (the control with the focus
  // does not get it then).
  std::function<bool(UINT ch)> onKey;
  // Other messages the page gets (a dialog's private notifications); true
  // when handled. The page prints them first, as every notification.
  std::function<bool(UINT message, WPARAM wParam, LPARAM lParam)> onMessage;

  // A control of the page with a region the snapshot test probes.
  template <class T>
  T* Add(const std::string& name, const CRect& r) {
    regions.push_back({name, r});
    return Own<T>();
  }
  // A control of the page without a region (pop-ups, dialogs).
  template <class T>
  T* Own() {
    auto c = std::make_unique<T>();
    T* raw = c.get();
    controls.push_back(std::move(c));
    return raw;
  }
  template <class T>
  T* Keep() {
    auto k = std::make_shared<T>();
    kept.push_back(k);
    return k.get();
  }
  // Runs `inside` once the next message loop (a menu's, a modal dialog's) looks
  // at its queue, after what is waiting has been painted.
  void RunInside(std::function<void()> inside);

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT kind);
  afx_msg LRESULT OnRunInside(WPARAM, LPARAM);
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  DECLARE_MESSAGE_MAP()

 private:
  CBrush brush_{kPageBack};
  std::vector<std::function<void()>> inside_;
};

// What a page's snapshot function takes its pictures with.
struct Camera {
  // gallery-<look>-<page>.png (suffix empty) or
  // gallery-<look>-<page>-<suffix>.png of the gallery window, with the page's
  // regions.
  std::function<bool(const std::string& suffix)> page;
  // The same names, of a screen area (a dialog's window rectangle), with
  // regions given in the picture's coordinates.
  std::function<bool(const std::string& suffix, const CRect& screenArea, const std::vector<Region>& regions)> area;
};

struct PageDef {
  std::string name;
  int order = 0;  // pages are listed and numbered by this
  std::function<void(CPage&)> build;
  // Optional: takes the page's pictures itself; without it one picture of the
  // page is taken after it is shown. Returns false when a picture failed.
  std::function<bool(CPage&, const Camera&)> snapshot;
};

bool RegisterPage(PageDef page);

// Prints a notification the way the page prints its own, with `who` in front
// when it reached another window (a dialog): what it carries, not pointers.
void PrintMessage(const char* who, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace gallery
