// Code that runs as this user comes only from files nobody else can change.
//
// Every program, library or service that this layer runs or loads by path is
// opened once, checked through that descriptor, and then run or loaded from
// exactly that descriptor, so a file swapped in after the check never runs:
// - the path is absolute. Every folder on it, from the root down, belongs to
//   this user or root and neither its group nor others may write to it,
//   unless it is sticky (as /tmp is) and the entry taken from it belongs to
//   this user or root. A link on the way is followed only when it belongs to
//   this user or root (the folder holding it has passed the same rule);
// - the last component is never followed: a link there is refused;
// - the file is a regular file of this user or root that neither its group
//   nor others may write.
//
// A refused file is never opened for reading, run or loaded.
#pragma once

#include <string>

#include "win/types.h"

namespace vlx {

// A checked file: an O_PATH descriptor of exactly the file that passed.
class TrustedFile {
 public:
  TrustedFile() = default;
  ~TrustedFile();
  TrustedFile(TrustedFile&& other) noexcept;
  TrustedFile& operator=(TrustedFile&& other) noexcept;
  TrustedFile(const TrustedFile&) = delete;
  TrustedFile& operator=(const TrustedFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  // The path as it was asked for (for messages).
  const std::string& Path() const { return path_; }
  // Hands the descriptor over to the caller.
  int Release();

 private:
  friend DWORD OpenTrustedFile(const std::string& path, TrustedFile* file, std::string* why);
  int fd_ = -1;
  std::string path_;
};

// Opens and checks `path`. ERROR_SUCCESS with *file open, or:
//   ERROR_BAD_PATHNAME    the path is not absolute;
//   ERROR_FILE_NOT_FOUND  the file is missing (ERROR_PATH_NOT_FOUND: a folder on the way);
//   ERROR_ACCESS_DENIED   a rule above is broken, or a folder may not be searched.
// *why then names the file (or the folder on its path) and the reason.
DWORD OpenTrustedFile(const std::string& path, TrustedFile* file, std::string* why);

// The folder rule alone, for `folder` and every folder above it (the entry
// `folder` itself is not held to the sticky-entry rule; its caller has its own).
DWORD CheckTrustedFolders(const std::string& folder, std::string* why);

// Loads a checked library (dlopen of /proc/self/fd/N with `dlopenFlags`).
// The descriptor stays open while the library is loaded: the loader knows
// the library by that name, and dladdr + realpath then still give the real
// file. Loading a file already loaded gives its handle again. nullptr on
// failure, *why in the loader's words with the path.
void* LoadTrustedLibrary(TrustedFile file, int dlopenFlags, std::string* why);
// Balances one LoadTrustedLibrary: dlclose, and the descriptor goes with the
// last. False for a handle that LoadTrustedLibrary did not give (or that is unloaded).
bool UnloadTrustedLibrary(void* handle);

// Replaces this process by the checked program (execveat of its descriptor,
// AT_EMPTY_PATH). Returns only on failure, with errno set. Only
// async-signal-safe calls: fit for a child just forked. A script ("#!") is
// given to its interpreter as /dev/fd/N, which a close-on-exec descriptor
// would not outlive: for a script the descriptor is left open across the
// exec (the server then holds it, read-only, naming its own program).
int ExecTrustedFile(const TrustedFile& file, char* const argv[], char* const envp[]);

}  // namespace vlx
