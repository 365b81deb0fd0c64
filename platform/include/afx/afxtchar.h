// The generic text names of the framework: text is wide here, so TCHAR is
// wchar_t and _T / TEXT make wide literals.
#pragma once

using TCHAR = wchar_t;
using LPTSTR = wchar_t*;
using LPCTSTR = const wchar_t*;
#ifndef _T
#define _T(x) L##x
#endif
#ifndef TEXT
#define TEXT(x) L##x
#endif
