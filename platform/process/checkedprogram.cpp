/*
 * Checks a path before it is run: it must be absolute, name a regular file without a final
 * symbolic link being followed, be owned by the effective user or root, be writable by neither
 * group nor others, and be executable. The path is stored only when every check passes, and
 * ExecCheckedProgram then replaces the process image with it.
 */
#include "vlx/checkedprogram.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vlx {

DWORD OpenCheckedProgram(const std::string& path, CheckedProgram* program, std::string* why) {
  if (path.empty() || path[0] != '/') {
    *why = "'" + path + "' is not an absolute path";
    return ERROR_FILE_NOT_FOUND;
  }
  struct stat sb {};
  if (::lstat(path.c_str(), &sb) != 0) {
    // ENOENT can mean a missing file or a missing folder; stat of the part before the last slash
    // tells them apart, e.g. "/no/such/prog" gives ERROR_PATH_NOT_FOUND when "/no/such" is
    // missing, while "/prog" has an empty parent and stays ERROR_FILE_NOT_FOUND.
    const bool folderMissing = errno == ENOTDIR || (errno == ENOENT && [&] {
                                 const std::string parent = path.substr(0, path.rfind('/'));
                                 struct stat pb {};
                                 return !parent.empty() && ::stat(parent.c_str(), &pb) != 0;
                               }());
    *why = "'" + path + "' does not exist";
    return folderMissing ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
  }
  if (!S_ISREG(sb.st_mode)) {
    *why = "'" + path + "' is not a regular file";
    return ERROR_ACCESS_DENIED;
  }
  if ((sb.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (sb.st_uid != ::geteuid() && sb.st_uid != 0)) {
    *why = "'" + path + "' may be changed by others; it is not run";
    return ERROR_ACCESS_DENIED;
  }
  if (::access(path.c_str(), X_OK) != 0) {
    *why = "'" + path + "' is not executable";
    return ERROR_ACCESS_DENIED;
  }
  program->path = path;
  return ERROR_SUCCESS;
}

int ExecCheckedProgram(const CheckedProgram& program, char* const argv[], char* const envp[]) {
  ::execve(program.path.c_str(), argv, envp);
  // execve returns only on failure, leaving its errno set.
  return -1;
}

}  // namespace vlx
