#include "ChannelClaim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "win/machine.h"

namespace tarvex {

std::string CChannelClaim::LockPath(int channel) {
  return vlx::machine::RuntimeFolder() + "/tarvex-channel-" + std::to_string(channel) + ".lock";
}

namespace {

int OpenLock(int channel, std::string* why) {
  try {
    return vlx::machine::OpenFile(CChannelClaim::LockPath(channel), O_RDWR | O_CREAT, why);
  } catch (const vlx::machine::UnsafeFolder& e) {
    *why = e.what();
    return -1;
  }
}

bool TryLock(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

CChannelClaim::Outcome CChannelClaim::Claim(int channel, pid_t* holder, std::string* why) {
  *holder = 0;
  if (m_fd >= 0 && m_channel == channel) return Outcome::Claimed;
  Release();
  const int fd = OpenLock(channel, why);
  if (fd < 0) return Outcome::Failed;
  if (!TryLock(fd)) {
    if (errno != EWOULDBLOCK) {
      *why = LockPath(channel) + ": " + std::strerror(errno);
      ::close(fd);
      return Outcome::Failed;
    }
    // The holder wrote its process id when it claimed the channel.
    char text[32] = {};
    if (::pread(fd, text, sizeof text - 1, 0) > 0) *holder = static_cast<pid_t>(std::atol(text));
    ::close(fd);
    return Outcome::Busy;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    // Only the holder's name in messages suffers; the lock itself holds.
  }
  m_fd = fd;
  m_channel = channel;
  return Outcome::Claimed;
}

void CChannelClaim::SetStatus(const std::string& status) {
  if (m_fd < 0) return;
  const std::string text = std::to_string(::getpid()) + "\n" + status + "\n";
  if (::ftruncate(m_fd, 0) != 0 || ::pwrite(m_fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    // A watcher then misses one state; the channel is not affected.
  }
}

void CChannelClaim::Release() {
  if (m_fd < 0) return;
  if (::ftruncate(m_fd, 0) != 0) {
    // A stale process id only names a holder that is gone.
  }
  ::close(m_fd);  // lets the lock go
  m_fd = -1;
  m_channel = 0;
}

bool CChannelClaim::IsFree(int channel) {
  std::string why;
  const int fd = OpenLock(channel, &why);
  if (fd < 0) return false;
  const bool free = TryLock(fd);
  ::close(fd);
  return free;
}

}  // namespace tarvex
