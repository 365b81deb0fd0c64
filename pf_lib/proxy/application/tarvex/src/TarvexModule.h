// CTarvexModule: the local server's registration. The AppID script, the class
// script of CTarvexImp and the type library's keys, written under
// HKEY_CLASSES_ROOT (or the current user's classes), and the command-line
// switches that register or unregister them.
#pragma once

#include <string>

#include "win/types.h"

class CTarvexModule {
 public:
  enum class Switch { None, RegServer, UnregServer, RegServerPerUser, UnregServerPerUser };

  // The first registration switch of the command line ('-' or '/', any case);
  // None when there is none.
  static Switch ParseCommandLine(const std::wstring& commandLine);

  // modulePath: the server's absolute path (LocalServer32).
  static HRESULT RegisterServer(const std::wstring& modulePath, bool perUser);
  static HRESULT UnregisterServer(bool perUser);
};
