// Test support: every test process runs in a fresh temporary machine folder
// (registry, logs, sockets, shared-memory names), removed with all its shared
// memory objects at exit. Child processes of a test share the parent's folder.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vlxtest {

// Absolute path of this test process's machine folder.
std::string MachineDir();

// A child role: code that a test runs in a second process of the same test
// binary. Register with VLX_TEST_CHILD(name) { ... return exitCode; }.
using ChildMain = std::function<int(const std::vector<std::string>& args)>;
bool RegisterChild(const std::string& name, ChildMain main);

// Starts this test binary again (posix_spawn) in child role `name` with args;
// returns the pid. WaitChild returns the exit code (or 128 + signal).
int SpawnChild(const std::string& name, const std::vector<std::string>& args = {});
int WaitChild(int pid);

}  // namespace vlxtest

#define VLX_TEST_CHILD_CAT2(a, b) a##b
#define VLX_TEST_CHILD_CAT(a, b) VLX_TEST_CHILD_CAT2(a, b)
#define VLX_TEST_CHILD(name)                                                                    \
  static int VLX_TEST_CHILD_CAT(vlxChild_, name)(const std::vector<std::string>& args);         \
  static const bool VLX_TEST_CHILD_CAT(vlxChildReg_, name) =                                    \
      ::vlxtest::RegisterChild(#name, &VLX_TEST_CHILD_CAT(vlxChild_, name));                     \
  static int VLX_TEST_CHILD_CAT(vlxChild_, name)([[maybe_unused]] const std::vector<std::string>& args)
