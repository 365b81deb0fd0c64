// What the whole-road benchmarks share: running a shell command, reading a
// file whole, and registering the demo's filters in the current machine folder.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace bench {

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The command's exit code, 128 when it did not exit by itself.
inline int RunCommand(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Registers every library of the demo's list with the registration tool.
inline bool RegisterDemoFilters(const char* program, const char* list, const char* who) {
  std::ifstream in(list);
  for (std::string lib; std::getline(in, lib);) {
    if (!lib.empty() && RunCommand(std::string(program) + " /s '" + lib + "'") != 0) {
      std::fprintf(stderr, "%s: cannot register %s\n", who, lib.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace bench
