// One channel object at a time per channel: the claim is an exclusive lock on the
// channel's lock file, held until the channel stops.
#include "ChannelClaim.h"

#include <sys/file.h>
#include <unistd.h>

#include <chrono>

#include "vlx/ownerlock.h"
#include "win/machine.h"

namespace tarvex {

std::string CChannelClaim::LockPath(int channel) {
  return vlx::machine::RuntimeFolder() + "/tarvex-channel-" + std::to_string(channel) + ".lock";
}

namespace {

// The file is the owner's alone (0600 even in group mode): no member holds
// a channel, nor writes the state its watchers read.
vlx::machine::LockOutcome TakeLock(int channel, int* fd, pid_t* holder, std::string* why) {
  try {
    return vlx::machine::TakeOwnerLock(CChannelClaim::LockPath(channel), LOCK_EX, std::chrono::milliseconds(0), fd, why,
                                       holder);
  } catch (const vlx::machine::UnsafeFolder& e) {
    *why = e.what();
    return vlx::machine::LockOutcome::kFailed;
  }
}

}  // namespace

CChannelClaim::Outcome CChannelClaim::Claim(int channel, pid_t* holder, std::string* why) {
  *holder = 0;
  if (m_fd >= 0 && m_channel == channel) return Outcome::Claimed;
  Release();
  int fd = -1;
  switch (TakeLock(channel, &fd, holder, why)) {
    case vlx::machine::LockOutcome::kTaken:
      break;
    case vlx::machine::LockOutcome::kHeld:
      return Outcome::Busy;
    case vlx::machine::LockOutcome::kFailed:
      return Outcome::Failed;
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
  int fd = -1;
  pid_t holder = 0;
  std::string why;
  const bool free = TakeLock(channel, &fd, &holder, &why) == vlx::machine::LockOutcome::kTaken;
  if (fd >= 0) ::close(fd);
  return free;
}

}  // namespace tarvex
