// A file a user names as a program's output: written beside it under a
// temporary name and renamed over it only once complete, so that a run that
// fails leaves whatever was there before; and never one of the program's own
// inputs, by whatever name.
#pragma once

#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace vlx::cli {

// True when both names lead to one existing file (device and inode: links
// and other spellings count).
inline bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Why no file can be made in the folder ("it does not exist", "it is not a
// folder", "Read-only file system" ...); empty when one can. Tried with a file
// of its own, so that it holds for root and for read-only mounts alike.
inline std::string WhyFolderNotWritable(const std::string& folder) {
  struct stat st {};
  const std::string name = folder.empty() ? "." : folder;
  if (::stat(name.c_str(), &st) != 0) return errno == ENOENT ? "it does not exist" : std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "it is not a folder";
  std::string probe = name + "/.vlx-probe-XXXXXX";
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
}

// The folder of a file name: "." for a bare name.
inline std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

class CReplacingOutput {
 public:
  // A stale temporary file (or a link put at its name) goes first: the
  // program creates its own.
  explicit CReplacingOutput(std::string path) : m_path(std::move(path)), m_temporary(m_path + ".part") {
    ::unlink(m_temporary.c_str());
  }
  ~CReplacingOutput() {
    if (!m_committed) ::unlink(m_temporary.c_str());
  }
  CReplacingOutput(const CReplacingOutput&) = delete;
  CReplacingOutput& operator=(const CReplacingOutput&) = delete;

  const std::string& Path() const { return m_path; }
  // Where the program writes: <path>.part, in the output's own folder so that
  // the rename is atomic.
  const std::string& TemporaryPath() const { return m_temporary; }

  // Puts the complete file in place of the output; false with *error set
  // (the temporary file is removed either way).
  bool Commit(std::string* error) {
    if (std::rename(m_temporary.c_str(), m_path.c_str()) != 0) {
      *error = "cannot rename '" + m_temporary + "' to '" + m_path + "': " + std::strerror(errno);
      return false;
    }
    m_committed = true;
    return true;
  }

 private:
  std::string m_path;
  std::string m_temporary;
  bool m_committed = false;
};

}  // namespace vlx::cli
