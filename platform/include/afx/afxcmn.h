// The original splits its classes over several headers; here they all come
// with afx/afxwin.h.
#pragma once

#include "afx/afxwin.h"
