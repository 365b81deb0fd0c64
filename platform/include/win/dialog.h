// Dialogs from templates, the dialog manager, message boxes and resources (library vlx_ui).
#pragma once

#include "win/user.h"
