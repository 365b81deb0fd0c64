// Lock files that only the machine folder's owner takes, and waits on a lock
// that end within a limit. A member of the machine group may read what the
// owner makes, and flock() works on a descriptor opened for reading, so a lock
// the owner waits on is a file nobody else may open at all (0600, also in
// group mode); and no wait on a lock is without a limit and a message that
// names the holder.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace vlx::machine {

// The process holding an flock on the file behind fd (from /proc/locks); 0
// when it cannot be told.
pid_t FlockHolder(int fd);

// "process 1234 (uid 1000)", or "another process" when it cannot be told.
std::string FlockHolderText(int fd);

// Opens (creating it) the lock file at path, owner-only: 0600 whatever the
// group mode, a regular file of this user with one name. What else stands
// there (a member's file, a link, a FIFO, a file others may open) is removed
// and made anew when this user may (the machine folder's folders are its
// own), and the replacement reported. Returns -1 with *why on failure.
int OpenOwnerLock(const std::string& path, std::string* why);

// flock(fd, op) (LOCK_SH or LOCK_EX), waiting at most `limit`. False when it
// was not had in time (*why then names the holder) or failed (*why says why).
bool LockWithin(int fd, int op, std::chrono::milliseconds limit, std::string* why);

}  // namespace vlx::machine
