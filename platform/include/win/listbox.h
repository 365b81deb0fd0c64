// The LISTBOX, COMBOBOX and SCROLLBAR window classes: styles, messages, notifications (library vlx_ui).
#pragma once

#include "win/user.h"
