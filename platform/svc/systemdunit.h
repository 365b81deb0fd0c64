// What the systemd backend writes and reads: the unit of a service
// ("vlx-<machine prefix>-<escaped name>.service"), its unit file text, and
// the service state its ActiveState / SubState stand for.
#pragma once

#include <string>

#include "servicedb.h"

namespace vlx::svc::systemd {

// A name escaped as systemd escapes unit names: ASCII letters, digits, ':',
// '_' and '.' stay (a '.' only when not first), '/' becomes '-', every other
// byte of the UTF-8 text is written "\xNN".
std::string EscapeUnitName(const std::string& utf8);

// The unit of a service of this machine folder (the prefix keeps two machine
// folders apart on one manager).
std::string UnitName(const std::wstring& service);
// Its length in bytes, the same for every machine folder.
size_t UnitNameBytes(const std::wstring& service);

// One word of ExecStart=, quoted so that systemd hands it over unchanged.
std::string QuoteExecWord(const std::string& word);

// The unit file of a service whose ImagePath has been split into command.
std::string UnitFileText(const ServiceConfig& config, const ImageCommand& command);

// SERVICE_RUNNING, _START_PENDING, _STOP_PENDING or _STOPPED; *failed when
// the unit is in the "failed" state (the service ended with an error).
DWORD StateOf(const std::string& activeState, bool* failed);

}  // namespace vlx::svc::systemd
