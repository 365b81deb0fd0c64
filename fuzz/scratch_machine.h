// A machine folder of the fuzz run's own (registry, logs, sockets), removed at
// exit, so that a target never writes into the user's real machine folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "win/machine.h"

namespace vlxfuzz {

inline std::string& ScratchFolder() {
  static auto* folder = new std::string();
  return *folder;
}

inline void RemoveScratch() {
  std::error_code ec;
  if (!ScratchFolder().empty()) std::filesystem::remove_all(ScratchFolder(), ec);
}

// Makes a fresh temporary folder this process's machine folder.
inline void UseScratchMachineFolder() {
  char tmpl[] = "/tmp/vlxfuzz-XXXXXX";
  if (!::mkdtemp(tmpl)) std::abort();
  ScratchFolder() = tmpl;
  std::atexit(RemoveScratch);
  ::setenv(vlx::machine::kEnvVar, tmpl, 1);
}

}  // namespace vlxfuzz
