// Every test binary's main: a fresh machine folder per process, removed with
// its shared memory at the end, child roles, and one process per selected case.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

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

namespace {

std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The cases the arguments select, by full name (gtest's own listing).
std::vector<std::string> SelectedCases(const std::vector<std::string>& args) {
  std::string command;
  for (const std::string& a : args) command += Quoted(a) + " ";
  std::vector<std::string> cases;
  FILE* p = ::popen((command + "--gtest_list_tests").c_str(), "r");
  if (!p) return cases;
  std::string suite;
  char line[4096];
  while (std::fgets(line, sizeof line, p)) {
    std::string l(line);
    l = l.substr(0, l.find_first_of("#\n"));
    while (!l.empty() && l.back() == ' ') l.pop_back();
    if (l.empty()) continue;
    if (l[0] != ' ') suite = l;
    else cases.push_back(suite + l.substr(l.find_first_not_of(' ')));
  }
  ::pclose(p);
  return cases;
}

// Run directly with more than one case selected, the program runs each case
// in a process of its own, as ctest does: a case may rely on a fresh process
// and machine folder (a look or a log name chosen once per process). -1 when
// this process runs the cases itself: one case named, a listing, or
// VLX_TEST_ONE_PROCESS set.
int RunEachAlone(int argc, char** argv) {
  if (std::getenv("VLX_TEST_ONE_PROCESS")) return -1;
  std::vector<std::string> args(argv, argv + argc);
  args[0] = std::filesystem::read_symlink("/proc/self/exe").string();
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind("--gtest_list_tests", 0) == 0) return -1;
    if (a.rfind("--gtest_filter=", 0) == 0 && a.find_first_of("*?:-", 15) == std::string::npos) return -1;
  }
  const std::vector<std::string> cases = SelectedCases(args);
  if (cases.size() <= 1) return -1;
  std::vector<std::string> failed;
  for (const std::string& name : cases) {
    std::vector<std::string> one = args;
    one.push_back("--gtest_filter=" + name);
    std::vector<char*> cargv;
    for (auto& a : one) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, cargv[0], nullptr, nullptr, cargv.data(), environ) != 0 || vlxtest::WaitChild(pid) != 0)
      failed.push_back(name);
  }
  std::printf("\n%zu cases, each in a process of its own: %zu failed\n", cases.size(), failed.size());
  for (const std::string& name : failed) std::printf("  FAILED %s\n", name.c_str());
  return failed.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Tests show windows on the offscreen screen, never on the desktop they
  // run from; the X11 tests choose their own Xvfb screen.
  if (!std::getenv("VLX_TEST_CHILD")) ::setenv("VLX_UI_BACKEND", "offscreen", 1);
  if (const char* role = std::getenv("VLX_TEST_CHILD")) {
    auto it = vlxtest::Children().find(role);
    if (it == vlxtest::Children().end()) return 99;
    return it->second(std::vector<std::string>(argv + 1, argv + argc));
  }
  if (const int rc = RunEachAlone(argc, argv); rc >= 0) return rc;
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
