// The BUTTON, STATIC, EDIT and rich edit window classes: styles, messages, notifications (library vlx_ui).
#pragma once

#include "win/user.h"
