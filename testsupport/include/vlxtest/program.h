// Test support: running a program as an operator would, from a shell line.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "vlxtest/machine.h"

namespace vlxtest {

// Runs a shell command line; its standard output and error together in
// *output. The exit status, or -1 when it did not exit (a signal, an abort).
inline int RunCommand(const std::string& commandLine, std::string* output) {
  output->clear();
  FILE* p = ::popen((commandLine + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) output->append(buffer, n);
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A folder in this test's machine folder that others may write: no program
// may take it as its machine folder.
inline std::string FolderOpenToOthers() {
  const std::string open = MachineDir() + "/open";
  ::mkdir(open.c_str(), 0777);
  ::chmod(open.c_str(), 0777);
  return open;
}

}  // namespace vlxtest
