// Lock files of the machine folder's owner. An flock needs no more than a
// descriptor, and a file one may read is one one may lock: a lock that
// members of the machine group could open is one they could hold, and so
// keep the owner's programs waiting. These files are therefore 0600 of the
// owner even in group mode (vlx::machine::Writers::kOwnerAlone): whatever
// else stands at the name is replaced, and a member is refused at once.
// Every wait has a limit, and a lock still held then names its holder.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace vlx::machine {

// The process holding an flock on the file or folder behind fd (from
// /proc/locks); 0 when it cannot be told.
pid_t FlockHolder(int fd);
// "process 1234 (vlx-serrat, uid 1000)", or "another process" for 0.
std::string HolderText(pid_t holder);

// The process holding a write record lock of an open file description
// (F_OFD_SETLK) on the file behind fd. The kernel names no process for such a
// lock (/proc/locks shows -1), so the descriptors of the processes this user
// may look at (its own; all of them for root) are searched, `likely` first.
// confirmed is false when pid is only `likely` itself, whose descriptors this
// user may not see; pid is 0 when no holder was found.
struct RecordLockHolder {
  pid_t pid = 0;
  bool confirmed = false;
};
RecordLockHolder FindRecordLockHolder(int fd, pid_t likely);

enum class LockOutcome { kTaken, kHeld, kFailed };

// flock(fd, op) (LOCK_SH or LOCK_EX) on a descriptor already open, waiting at
// most `limit`. False when it was not had in time (*why then names the
// holder) or failed (*why says why).
bool LockWithin(int fd, int op, std::chrono::milliseconds limit, std::string* why);

// Takes an exclusive flock on fd (a file or folder) without waiting: one run
// of a program at a time on it, for as long as fd stays open. kHeld when
// another process holds it (*holder its pid, 0 when unknown); kFailed with
// errno set otherwise.
LockOutcome TakeLockNow(int fd, pid_t* holder);

// Opens (creating it when missing) the owner-only lock file at path and takes
// flock(op) (LOCK_SH or LOCK_EX) on it, trying for at most `wait` (zero: once).
// kTaken: *fd holds the lock on the file the name stands for (keep it open,
// close-on-exec, as long as the lock lasts). kHeld: someone else still holds
// it; *why names the holder and *holder is its pid (0 when unknown).
// kFailed: the file cannot be used (another user's program, a folder that is
// not safe); *why says why, errno is set.
LockOutcome TakeOwnerLock(const std::string& path, int op, std::chrono::milliseconds wait, int* fd, std::string* why,
                          pid_t* holder = nullptr);

}  // namespace vlx::machine
