// What every program does with -h/--help and with a command line it does not
// take; each program keeps its own usage text.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

namespace vlx::cli {

constexpr int kHelpShown = 0;
constexpr int kBadUsage = 2;

// -h or --help anywhere before a "--".
inline bool HelpAsked(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) return false;
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) return true;
  }
  return false;
}

// The usage on stdout; returns the exit code for it.
inline int ShowHelp(std::string_view usage) {
  std::fwrite(usage.data(), 1, usage.size(), stdout);
  return kHelpShown;
}

// "<program>: <why>" (when there is a why) and the usage on stderr; returns the exit code.
inline int BadUsage(std::string_view program, std::string_view why, std::string_view usage) {
  if (!why.empty()) std::fprintf(stderr, "%.*s: %.*s\n", int(program.size()), program.data(), int(why.size()), why.data());
  std::fwrite(usage.data(), 1, usage.size(), stderr);
  return kBadUsage;
}

// An argument that reads as an option rather than a value ("-x", "--x"; "-5" and "-" are values).
inline bool LooksLikeOption(const char* arg) {
  return arg[0] == '-' && arg[1] != '\0' && !(arg[1] >= '0' && arg[1] <= '9') && arg[1] != '.';
}

// The first argument that reads as an option, for programs that take values only; nullptr when none.
inline const char* FirstOption(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (LooksLikeOption(argv[i])) return argv[i];
  }
  return nullptr;
}

// Why nothing can be written into `folder` (made when missing); empty when it can.
inline std::string FolderWriteProblem(const std::string& folder) {
  std::error_code error;
  if (std::filesystem::exists(folder, error) && !std::filesystem::is_directory(folder, error)) {
    return "it is not a folder";
  }
  std::filesystem::create_directories(folder, error);
  if (error) return error.message();
  std::string probe = folder + "/.vlx-write-XXXXXX";
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
}

// `handler` for SIGTERM and SIGINT, the two ways a person or a supervisor ends a program.
inline void OnStopSignals(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

// The same and SIGHUP, for programs that a closed terminal ends as Ctrl-C does.
// No SA_RESTART: a read that waits (on a pipe) returns, so the program sees the signal.
inline void OnStopAndHangUpSignals(void (*handler)(int)) {
  OnStopSignals(handler);
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(SIGHUP, &action, nullptr);
}

// "SIGINT", "SIGTERM" or "SIGHUP", as a program ended by one says it.
inline const char* StopSignalName(int sig) {
  return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : sig == SIGHUP ? "SIGHUP" : "a signal";
}

}  // namespace vlx::cli
