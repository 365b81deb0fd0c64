// The debug dump file: made fresh and exclusive on the first append, closed when
// the debug switch goes off.
#include "DebugDump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "win/machine.h"

namespace brivant {

bool CDebugDump::Open(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return false;
  std::string folder;
  try {
    folder = vlx::machine::DumpFolder();
  } catch (const vlx::machine::UnsafeFolder&) {
    return false;  // reported by the platform
  }
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return false;
  // A fresh file: whatever holds the name now (an old dump, or a link that
  // someone planted) is removed, never opened. O_EXCL refuses anything that
  // appears in between, links included.
  if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
    ::close(dir);
    return false;
  }
  const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  ::close(dir);
  if (fd < 0) return false;
  m_fd = fd;
  return true;
}

bool CDebugDump::Append(const std::string& name, const void* data, size_t size) {
  if (m_fd < 0) {
    if (m_failed) return false;
    if (!Open(name)) {
      m_failed = true;
      return false;
    }
  }
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(m_fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void CDebugDump::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_failed = false;
}

}  // namespace brivant
