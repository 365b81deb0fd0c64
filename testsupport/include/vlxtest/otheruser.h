// Test support: code run as another local user. Tests that check what a
// second user can do run as root (as CI does) and fork a child that drops to
// the unprivileged "nobody" account every Debian system has.
#pragma once

#include <sys/types.h>

#include <functional>
#include <vector>

namespace vlxtest {

constexpr uid_t kNobodyUid = 65534;
constexpr gid_t kNogroupGid = 65534;

// Runs fn in a forked child as uid/gid (supplementary groups `groups`) with
// umask 0, so that modes come out exactly as asked. Returns fn's result, 126
// when the child could not become that user (the test needs root), or
// 128 + signal.
int RunAsUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const std::function<int()>& fn);

// Runs fn as RunAsUser does and, when it returns true, keeps what it opened
// (a lock it took, a socket it listens on) in a process of that user that
// lives on until killed. Returns that process, or 0 when fn failed.
pid_t KeepAsUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const std::function<bool()>& fn);

// A child forked at construction as uid/gid, before the test creates
// anything in this process (named objects found in the process's own table
// would hide what the other user can really reach). It waits until Start(),
// runs fn and ends; Start() returns its result as RunAsUser does.
class PendingUser {
 public:
  PendingUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const std::function<int()>& fn);
  ~PendingUser();
  PendingUser(const PendingUser&) = delete;
  PendingUser& operator=(const PendingUser&) = delete;
  int Start();

 private:
  pid_t pid_ = -1;
  int go_ = -1;
};

}  // namespace vlxtest
