// A file a program writes as its output: made under a temporary name of its
// own beside the output and renamed over it only once complete, so that a run
// that fails leaves whatever was there before; and never one of the program's
// own inputs, by whatever name.
#pragma once

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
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

// The one way every program makes a file it replaces or puts in place.
//
// Open() creates a temporary file of the program's own in the output's
// folder: a unique name ("<name>.<6 random characters>.part"), created
// exclusively and without following a link (O_CREAT | O_EXCL | O_NOFOLLOW),
// with the mode a new file of that kind gets (as asked, under the umask).
// Nothing that stood anywhere before is opened, emptied or removed: a user's
// file, a link, a FIFO or another user's file at any name is left as it is.
// The program writes through Fd() (code that can only write by name gets
// FdPath(), the descriptor's /proc name, never the temporary's own name).
//
// Commit() syncs the file and renames it over the output; CommitNew() puts it
// in place only where nothing stands; Publish() puts the file, still empty, in
// place at once and keeps its descriptor open, for an output written while it
// is read (a recording). Otherwise the temporary is removed when the object
// goes, and only while its name still holds the file this object made.
class CReplacingOutput {
 public:
  // What a new file a user makes gets (under the umask).
  static constexpr mode_t kNewFileMode = 0666;

  // The output at path; its folder is opened by Open(), following the path
  // as the user wrote it.
  explicit CReplacingOutput(std::string path, mode_t mode = kNewFileMode)
      : m_path(std::move(path)), m_mode(mode) {}
  // The output `name` (no '/') in a folder the caller has open (the
  // descriptor is duplicated; the caller keeps its own).
  CReplacingOutput(int folderFd, std::string name, mode_t mode = kNewFileMode)
      : m_path(std::move(name)), m_mode(mode), m_inFolder(true),
        m_folder(folderFd >= 0 ? ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0) : -1) {}
  ~CReplacingOutput() {
    Discard();
    if (m_folder >= 0) ::close(m_folder);
  }
  CReplacingOutput(const CReplacingOutput&) = delete;
  CReplacingOutput& operator=(const CReplacingOutput&) = delete;

  // Makes the temporary file. False with *error saying what and why (for a
  // missing or read-only folder, the folder and its reason).
  bool Open(std::string* error) {
    if (m_fd >= 0) return true;
    const size_t slash = m_path.find_last_of('/');
    m_name = slash == std::string::npos ? m_path : m_path.substr(slash + 1);
    if (m_name.empty() || m_name == "." || m_name == "..") {
      *error = "cannot write '" + m_path + "': it names a folder, not a file";
      return false;
    }
    if (m_inFolder && (m_name != m_path || m_folder < 0)) {
      *error = "cannot write '" + m_path + "': " + (m_folder < 0 ? "its folder is not open" : "the name holds a '/'");
      errno = EBADF;
      return false;
    }
    if (m_folder < 0) {
      m_folder = ::open(FolderOf(m_path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (m_folder < 0) return FolderFailure(errno, error);
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string temporary = TemporaryName();
      const int fd = ::openat(m_folder, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, m_mode);
      if (fd < 0 && errno == EEXIST) continue;  // someone else's name: another is drawn
      if (fd < 0) return FolderFailure(errno, error);
      struct stat st {};
      if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlinkat(m_folder, temporary.c_str(), 0);
        return FolderFailure(err, error);
      }
      m_fd = fd;
      m_temporary = temporary;
      m_dev = st.st_dev;
      m_ino = st.st_ino;
      return true;
    }
    *error = "cannot write '" + m_path + "': no free temporary name in its folder";
    return false;
  }

  const std::string& Path() const { return m_path; }
  // The temporary file's name beside the output, for messages ("" before Open).
  std::string TemporaryPath() const {
    if (m_temporary.empty()) return {};
    const size_t slash = m_path.find_last_of('/');
    return slash == std::string::npos ? m_temporary : m_path.substr(0, slash + 1) + m_temporary;
  }
  // The open temporary file (-1 before Open, after Commit or a failure).
  int Fd() const { return m_fd; }
  // The descriptor's name for code that opens files by name (a library): it
  // reaches exactly this file, whatever stands at any name meanwhile.
  std::string FdPath() const { return m_fd < 0 ? std::string() : "/proc/self/fd/" + std::to_string(m_fd); }

  // Appends all of data; false with *error (the output is left as it was).
  bool Write(const void* data, size_t size, std::string* error) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = m_fd < 0 ? -1 : ::write(m_fd, bytes, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Failure(n < 0 && m_fd >= 0 ? errno : EBADF, "cannot write '" + m_path + "'", error);
      bytes += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  // Commit without the sync, for a file that matters only while this
  // machine runs (a crash of the machine takes what it describes along).
  void SkipSync() { m_sync = false; }

  // Syncs the complete file and renames it over the output. False with
  // *error (the temporary removed; the output left as it was).
  bool Commit(std::string* error) { return PutInPlace(true, error); }
  // As Commit, but only where nothing stands at the output's name (EEXIST
  // then: the file there is left as it is).
  bool CommitNew(std::string* error) { return PutInPlace(false, error); }

  // Puts the file, as it is, in place of the output now and keeps its
  // descriptor open: for an output written while others may read it. From
  // here on it is the output; nothing removes it.
  bool Publish(std::string* error) {
    if (m_fd < 0 || m_temporary.empty()) return Failure(EBADF, "cannot put '" + m_path + "' in place", error);
    if (!StillOurs()) return Replaced(error);
    if (::renameat(m_folder, m_temporary.c_str(), m_folder, m_name.c_str()) != 0) {
      return Failure(errno, "cannot put the new '" + m_path + "' in place", error);
    }
    m_temporary.clear();
    return true;
  }
  // Hands the descriptor over (after Publish: the output's own).
  int ReleaseFd() { return std::exchange(m_fd, -1); }

  // Drops the temporary file: closed and removed while its name still holds
  // the file this object made.
  void Discard() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (!m_temporary.empty() && StillOurs()) ::unlinkat(m_folder, m_temporary.c_str(), 0);
    m_temporary.clear();
  }

 private:
  // "<name>.<6 random characters>.part", cut so that it fits a name's limit.
  std::string TemporaryName() const {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char noise[6] = {};
    if (::getrandom(noise, sizeof noise, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof noise)) {
      timespec now {};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      unsigned long mix = static_cast<unsigned long>(now.tv_nsec) ^ (static_cast<unsigned long>(::getpid()) << 20);
      for (unsigned char& c : noise) c = static_cast<unsigned char>(mix >>= 5);
    }
    std::string suffix = ".";
    for (unsigned char c : noise) suffix += kLetters[c % (sizeof kLetters - 1)];
    suffix += ".part";
    return m_name.substr(0, NAME_MAX - suffix.size()) + suffix;
  }

  // Whether the temporary's name still holds the file Open made (in a folder
  // others may write, someone could have put another file there).
  bool StillOurs() const {
    struct stat st {};
    return ::fstatat(m_folder, m_temporary.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == m_dev &&
           st.st_ino == m_ino;
  }

  bool PutInPlace(bool replace, std::string* error) {
    if (m_fd < 0 || m_temporary.empty()) return Failure(EBADF, "cannot put '" + m_path + "' in place", error);
    if (m_sync && ::fsync(m_fd) != 0) return Failure(errno, "cannot write '" + m_path + "'", error);
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0) return Failure(errno, "cannot write '" + m_path + "'", error);
    if (!StillOurs()) return Replaced(error);
    int rc = 0;
    if (replace) {
      rc = ::renameat(m_folder, m_temporary.c_str(), m_folder, m_name.c_str());
    } else {
      rc = ::renameat2(m_folder, m_temporary.c_str(), m_folder, m_name.c_str(), RENAME_NOREPLACE);
      // A file system without the flag: a second name, then the first goes.
      if (rc != 0 && errno == EINVAL) {
        rc = ::linkat(m_folder, m_temporary.c_str(), m_folder, m_name.c_str(), 0);
        if (rc == 0) ::unlinkat(m_folder, m_temporary.c_str(), 0);
      }
    }
    if (rc != 0) {
      const int err = errno;
      return Failure(err, err == EEXIST ? "'" + m_path + "' already exists; not overwritten"
                                        : "cannot put the new '" + m_path + "' in place",
                     error);
    }
    m_temporary.clear();
    return true;
  }

  bool Failure(int err, const std::string& what, std::string* error) {
    *error = err == EEXIST ? what : what + ": " + std::strerror(err);
    Discard();
    errno = err;
    return false;
  }

  bool FolderFailure(int err, std::string* error) {
    const std::string folder = FolderOf(m_path);
    const std::string why = err == ENOENT ? "it does not exist" : err == ENOTDIR ? "it is not a folder" : std::strerror(err);
    *error = "cannot write '" + m_path + "': the folder " + folder + ": " + why;
    errno = err;
    return false;
  }

  // The temporary's name holds another file now: it is left to whoever put
  // it there, and nothing is put in place.
  bool Replaced(std::string* error) {
    *error = "cannot put '" + m_path + "' in place: its temporary file " + TemporaryPath() +
             " was replaced by another; nothing was changed";
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_temporary.clear();
    errno = EEXIST;
    return false;
  }

  std::string m_path;
  mode_t m_mode;
  bool m_sync = true;
  bool m_inFolder = false;  // a name in a folder the caller had open
  int m_folder = -1;
  std::string m_name;
  std::string m_temporary;  // in m_folder; "" once in place or dropped
  int m_fd = -1;
  dev_t m_dev = 0;
  ino_t m_ino = 0;
};

}  // namespace vlx::cli
