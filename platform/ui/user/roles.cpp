// What a top-level is to a screen (a window, a dialog, a pop-up) and whether
// it is modal: decided here, from the window's styles and owner, for every
// screen alike.
#include "../backend/backend.h"
#include "user_internal.h"

namespace vlx::user {

using vlx::ui::Role;

Role RoleOf(HWND top) {
  const Window* w = Find(top);
  if (!w) return Role::Normal;
  // Menus, drop-down lists and other frameless owned or topmost pop-ups sit
  // where the program puts them; framed owned windows are dialogs.
  if ((w->style & WS_POPUP) && !(w->style & WS_DLGFRAME) && !(w->exStyle & WS_EX_DLGMODALFRAME) &&
      (w->owner || (w->exStyle & WS_EX_TOPMOST)))
    return Role::Popup;
  return w->owner ? Role::Dialog : Role::Normal;
}

bool IsModal(HWND top) {
  const Window* w = Find(top);
  if (!w || RoleOf(top) != Role::Dialog) return false;
  const Window* owner = Find(w->owner);
  return owner && (owner->style & WS_DISABLED);
}

bool IsPopupLoop(HWND top) {
  // Owned, topmost or with a modal frame (the touch menu), without a caption.
  const Window* w = Find(top);
  return w && (w->style & WS_POPUP) && (w->style & WS_CAPTION) != WS_CAPTION &&
         (w->owner || (w->exStyle & (WS_EX_TOPMOST | WS_EX_DLGMODALFRAME)));
}

}  // namespace vlx::user
