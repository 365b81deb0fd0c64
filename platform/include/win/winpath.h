// Windows drive paths ("C:\profile\config") on this machine: every drive is a
// folder under <machine>/drives (C: is <machine>/drives/c), so the paths a
// program names stay inside the machine folder. This is the one place that
// maps them.
#pragma once

#include <string>

#include "win/types.h"

namespace vlx::winpath {

// <machine>/drives, created (0700) on first use; "" with ERROR_ACCESS_DENIED
// when the machine folder cannot be used.
std::string DrivesFolder();

// The host path of "X:\a\b" (or "X:/a/b"): <machine>/drives/x/a/b. Returns ""
// with ERROR_BAD_PATHNAME for anything else: no drive letter, a relative or
// UNC path, a "." or ".." component, characters Windows forbids in names.
std::string HostPath(const std::string& windowsPath);

}  // namespace vlx::winpath

// Copies a file between two drive paths. Differs from the original in its
// safe form: no symbolic link is followed (in either path), the copy is
// written to a temporary file beside the target and renamed over it (a
// reader never sees half a file), and the new file is owner-only (0600).
// ERROR_PATH_NOT_FOUND when a folder is missing, ERROR_FILE_NOT_FOUND when
// the source is, ERROR_FILE_EXISTS when failIfExists finds the target,
// ERROR_ACCESS_DENIED for a link, a folder or anything not a plain file.
BOOL CopyFileA(LPCSTR existingFile, LPCSTR newFile, BOOL failIfExists);
