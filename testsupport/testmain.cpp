#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "vlxtest/machine.h"
#include "win/machine.h"

extern char** environ;

namespace vlxtest {

std::map<std::string, ChildMain>& Children() {
  static std::map<std::string, ChildMain> children;
  return children;
}
constexpr const char* kChildEnv = "VLX_TEST_CHILD";

void RemoveShmObjects(const std::string& prefix) {
  // prefix is "/vlxXXXXXXXX."; objects live in /dev/shm without the slash.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec)) {
    std::string name = e.path().filename().string();
    if (name.rfind(prefix.substr(1), 0) == 0) ::shm_unlink(("/" + name).c_str());
  }
}

std::string MachineDir() { return vlx::machine::Folder(); }

bool RegisterChild(const std::string& name, ChildMain main) {
  Children()[name] = std::move(main);
  return true;
}

int SpawnChild(const std::string& name, const std::vector<std::string>& args) {
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).rfind(std::string(kChildEnv) + "=", 0) != 0) env.emplace_back(*e);
  }
  env.push_back(std::string(kChildEnv) + "=" + name);
  std::vector<char*> cenv;
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, cargv.data(), cenv.data()) != 0) return -1;
  return pid;
}

int WaitChild(int pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace vlxtest

int main(int argc, char** argv) {
  // Tests show windows on the offscreen screen, never on the desktop they
  // run from; the X11 tests choose their own Xvfb screen.
  if (!std::getenv("VLX_TEST_CHILD")) ::setenv("VLX_UI_BACKEND", "offscreen", 1);
  if (const char* role = std::getenv("VLX_TEST_CHILD")) {
    auto it = vlxtest::Children().find(role);
    if (it == vlxtest::Children().end()) return 99;
    return it->second(std::vector<std::string>(argv + 1, argv + argc));
  }
  char tmpl[] = "/tmp/vlxtest-XXXXXX";
  const char* dir = ::mkdtemp(tmpl);
  if (!dir) return 98;
  ::setenv(vlx::machine::kEnvVar, dir, 1);
  std::string prefix = vlx::machine::ShmPrefix();

  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();

  vlxtest::RemoveShmObjects(prefix);
  std::error_code ec;
  if (!std::getenv("VLX_TEST_KEEP")) std::filesystem::remove_all(dir, ec);
  return rc;
}
