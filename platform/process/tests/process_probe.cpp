// Started by CreateProcess's tests: writes what it was started with to the
// file named first, then ends with the code named second (0 by default).
// "--hold <path>" before them waits until <path> exists.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  // The report path is argv[1], or argv[3] once "--hold <path>" has taken argv[1] and argv[2].
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--hold") == 0) {
    while (::access(argv[2], F_OK) != 0) ::usleep(10000);
    first = 3;
  }
  // Without a report path the probe exits with 2 and writes nothing.
  if (argc <= first) return 2;
  std::string out;
  out += "session=" + std::to_string(::getsid(0)) + "\n";
  out += "parent=" + std::to_string(::getppid()) + "\n";
  char cwd[4096] = {};
  out += "cwd=" + std::string(::getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
  out += "fds=";
  if (DIR* d = ::opendir("/proc/self/fd")) {
    // The directory stream has a descriptor of its own, which also appears in /proc/self/fd.
    // Skipping it, along with "." and "..", leaves only the descriptors the probe started with.
    const int own = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
      char target[4096] = {};
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      // readlink does not add a terminating NUL. The buffer is zeroed and at most sizeof-1 bytes
      // are read, so target always stays terminated.
      const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      out += std::string(e->d_name) + ":" + (n > 0 ? target : "?") + ",";
    }
    ::closedir(d);
  }
  out += "\n";
  const char* machine = std::getenv("VLX_MACHINE_DIR");
  out += "machine=" + std::string(machine ? machine : "-") + "\n";
  const char* show = std::getenv("VLX_START_SHOWWINDOW");
  out += "show=" + std::string(show ? show : "-") + "\n";
  const char* extra = std::getenv("PROBE_EXTRA");
  out += "extra=" + std::string(extra ? extra : "-") + "\n";
  // argv[0] is included, so the tests' expected argument lists start with the program as it was
  // written on the command line.
  for (int i = 0; i < argc; ++i) out += "arg=" + std::string(argv[i]) + "\n";
  const std::string path = argv[first];
  const std::string partial = path + ".part";
  FILE* f = std::fopen(partial.c_str(), "w");
  if (!f) return 3;
  std::fwrite(out.data(), 1, out.size(), f);
  std::fclose(f);
  // The report is written to "<path>.part" and then renamed, so a file under the final name is
  // always complete.
  std::rename(partial.c_str(), path.c_str());
  // The exit code comes from the word after the path, read with atoi, so a non-number gives 0.
  return argc > first + 1 ? std::atoi(argv[first + 1]) : 0;
}
