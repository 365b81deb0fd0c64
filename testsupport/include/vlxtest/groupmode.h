// Test support for group mode: a machine folder of its own under a folder of
// root's, in which this process (root) is the owner, the group "nogroup" the
// machine group and uid 65534 ("nobody") a member; and a listening socket
// that lets nobody in, as a member may leave one at a socket's name.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "vlx/machinepeer.h"
#include "win/machine.h"

namespace vlxtest {

// Sets VLX_MACHINE_DIR to <fresh folder>/machine and VLX_MACHINE_GROUP to
// "nogroup" for its lifetime; then the test's own folder again.
class GroupMachine {
 public:
  explicit GroupMachine(const std::string& stem) {
    std::string tmpl = "/tmp/" + stem + "-XXXXXX";
    dir_ = ::mkdtemp(tmpl.data());
    ::chmod(dir_.c_str(), 0755);
    old_ = vlx::machine::Folder();
    ::setenv(vlx::machine::kEnvVar, (dir_ + "/machine").c_str(), 1);
    ::setenv(vlx::machine::kGroupEnvVar, "nogroup", 1);
  }
  ~GroupMachine() {
    ::unsetenv(vlx::machine::kGroupEnvVar);
    ::setenv(vlx::machine::kEnvVar, old_.c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  GroupMachine(const GroupMachine&) = delete;
  GroupMachine& operator=(const GroupMachine&) = delete;
  // The folder above the machine folder (root's, 0755).
  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_;
  std::string old_;
};

// Listens with a socket of `type` at path (mode 0666) and fills its queue of
// connections, so that a blocking connect to it would wait for ever. The
// descriptors stay open in this process (and what forks from it). False
// when it could not be made.
inline bool ListenWithFullQueue(const std::string& path, int type) {
  sockaddr_un addr{};
  const int fd = ::socket(AF_UNIX, type, 0);
  if (!vlx::machine::SocketAddress(path, &addr) || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(path.c_str(), 0666) != 0 || ::listen(fd, 0) != 0) {
    return false;
  }
  for (int i = 0; i < 64; ++i) {
    const int c = ::socket(AF_UNIX, type | SOCK_NONBLOCK, 0);
    if (::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return errno == EAGAIN;
  }
  return false;
}

}  // namespace vlxtest
