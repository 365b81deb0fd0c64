// Reading /proc: a process's state, session and start time (the command name
// may hold anything, so fields are counted from its closing parenthesis).
#include "procsession.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace vlx::svc {

bool ReadProcStat(pid_t pid, ProcStat* stat) {
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char data[1024];
  const ssize_t n = ::read(fd, data, sizeof data - 1);
  ::close(fd);
  if (n <= 0) return false;
  const std::string text(data, static_cast<size_t>(n));
  const size_t close = text.rfind(')');  // the command name may hold anything
  if (close == std::string::npos) return false;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  ProcStat s;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 3) s.state = field[0];
    if (i == 6) s.session = static_cast<pid_t>(std::strtol(field.c_str(), nullptr, 10));
    if (i == 22) {
      s.startTime = std::strtoull(field.c_str(), nullptr, 10);
      *stat = s;
      return true;
    }
  }
  return false;
}

std::vector<pid_t> SessionMembers(pid_t sid) {
  std::vector<pid_t> members;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr || sid <= 0) {
    if (proc) ::closedir(proc);
    return members;
  }
  while (const dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    ProcStat s;
    if (ReadProcStat(static_cast<pid_t>(pid), &s) && s.session == sid && s.state != 'Z' && s.state != 'X') {
      members.push_back(static_cast<pid_t>(pid));
    }
  }
  ::closedir(proc);
  return members;
}

}  // namespace vlx::svc
