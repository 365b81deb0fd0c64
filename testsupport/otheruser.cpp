// Code run as another user in a forked child; a child that cannot become that
// user ends with 126, so the test can tell it needs root.
#include "vlxtest/otheruser.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "vlxtest/machine.h"

namespace vlxtest {

namespace {

void Become(uid_t uid, gid_t gid, const std::vector<gid_t>& groups) {
  if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
    std::fprintf(stderr, "cannot become uid %u: this test must run as root\n", static_cast<unsigned>(uid));
    std::fflush(stderr);
    ::_exit(126);
  }
}

}  // namespace

int RunAsUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const std::function<int()>& fn) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    Become(uid, gid, groups);
    ::umask(0);
    int rc = fn();
    std::fflush(nullptr);
    ::_exit(rc);
  }
  return WaitChild(pid);
}

pid_t KeepAsUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const std::function<bool()>& fn) {
  int ready[2];
  if (::pipe(ready) != 0) return 0;
  const int rc = RunAsUser(uid, gid, groups, [&] {
    if (!fn()) return 1;
    const pid_t keeper = ::fork();
    if (keeper == 0) {
      ::pause();
      ::_exit(0);
    }
    return ::write(ready[1], &keeper, sizeof keeper) == sizeof keeper ? 0 : 2;
  });
  pid_t keeper = 0;
  if (rc != 0 || ::read(ready[0], &keeper, sizeof keeper) != static_cast<ssize_t>(sizeof keeper)) keeper = 0;
  ::close(ready[0]);
  ::close(ready[1]);
  return keeper;
}

PendingUser::PendingUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const std::function<int()>& fn) {
  int fds[2];
  if (::pipe(fds) != 0) return;
  std::fflush(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(fds[1]);
    Become(uid, gid, groups);
    char go = 0;
    if (::read(fds[0], &go, 1) != 1) ::_exit(125);  // never started
    int rc = fn();
    std::fflush(nullptr);
    ::_exit(rc);
  }
  ::close(fds[0]);
  go_ = fds[1];
}

PendingUser::~PendingUser() {
  if (go_ >= 0) ::close(go_);  // a child never started reads the end and leaves
  if (pid_ > 0) WaitChild(pid_);
}

int PendingUser::Start() {
  if (pid_ <= 0 || go_ < 0) return -1;
  const char go = 1;
  const bool sent = ::write(go_, &go, 1) == 1;
  ::close(go_);
  go_ = -1;
  const int rc = WaitChild(pid_);
  pid_ = -1;
  return sent ? rc : -1;
}

}  // namespace vlxtest
