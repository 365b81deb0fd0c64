// The one check every program this layer starts passes (CreateProcess,
// services): the path is absolute and names a regular file of this user or
// root that neither its group nor others may write. Kept behind this small
// call so that the process and service code share exactly one rule.
#pragma once

#include <string>

#include "win/types.h"

namespace vlx {

struct CheckedProgram {
  std::string path;
};

// ERROR_SUCCESS with *program filled, or ERROR_FILE_NOT_FOUND (missing, or not
// an absolute path), ERROR_PATH_NOT_FOUND (a folder on the way is missing),
// ERROR_ACCESS_DENIED (others may change it, or it is not executable); *why
// names the file and the reason.
DWORD OpenCheckedProgram(const std::string& path, CheckedProgram* program, std::string* why);

// Replaces this process by the checked program. Returns only on failure, with
// errno set. Only async-signal-safe calls: fit for a child just forked.
int ExecCheckedProgram(const CheckedProgram& program, char* const argv[], char* const envp[]);

}  // namespace vlx
