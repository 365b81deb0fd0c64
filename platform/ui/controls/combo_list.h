// Internal: how a combo box and its pop-up list (a list box of class
// ComboLBox) talk.
#pragma once

#include "win/user.h"

namespace vlx::controls {

// The class of a combo box's pop-up list.
#define VLX_COMBOLBOX_CLASS L"ComboLBox"

// A combo box's pop-up list tells its combo: a notification of the list
// (LBN_SELCHANGE from keys), and the end of a drop: the item chosen, or -1
// (a press outside) or -2 (the capture went elsewhere) for none.
void ComboListNotify(HWND combo, WORD code);
void ComboListDone(HWND combo, int index);

}  // namespace vlx::controls
