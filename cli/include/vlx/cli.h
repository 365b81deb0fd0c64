// What every program does with -h/--help and with a command line it does not
// take; each program keeps its own usage text.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

// ---- One argument reader: an option's value, numbers within their range ----
// Each refusal says what is wrong and what is wanted, in the words a program
// gives for the value ("the seconds", "the speed").

// The value of the option argv[*i] (named `option`), taken: *i moves past it.
// False when the option is the last argument, the next one reads as an
// option, or the value is empty; *why then says that the option needs `what`.
inline bool TakeValue(int argc, char** argv, int* i, std::string* value, std::string* why, std::string_view what) {
  const std::string option = argv[*i];
  if (*i + 1 >= argc || LooksLikeOption(argv[*i + 1])) {
    *why = option + " needs a value: " + std::string(what);
    return false;
  }
  if (argv[*i + 1][0] == '\0') {
    *why = option + " needs a value: " + std::string(what) + ", not an empty one";
    return false;
  }
  *value = argv[++*i];
  return true;
}

// A whole number from `min` to `max`; false with *why ("the seconds must be
// a whole number from 1 to 86400, not '0'").
inline bool ParseWhole(const std::string& text, long long min, long long max, std::string_view what, long long* out,
                       std::string* why) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || end == text.c_str() || *end != 0 || errno == ERANGE || v < min || v > max) {
    *why = std::string(what) + " must be a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
           ", not '" + text + "'";
    return false;
  }
  *out = v;
  return true;
}

// A number (a decimal fraction allowed) from `min` to `max`, both given as
// written in the message ("0.25", "16"); false with *why as ParseWhole.
inline bool ParseNumber(const std::string& text, double min, double max, std::string_view minText,
                        std::string_view maxText, std::string_view what, double* out, std::string* why) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || end == text.c_str() || *end != 0 || !std::isfinite(v) || v < min || v > max) {
    *why = std::string(what) + " must be a number from " + std::string(minText) + " to " + std::string(maxText) +
           ", not '" + text + "'";
    return false;
  }
  *out = v;
  return true;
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

// `handler` for SIGTERM, SIGINT and SIGHUP, the ways a person, a supervisor
// or a closed terminal ends a program; and a closed pipe or terminal on its
// output ends no program: SIGPIPE is ignored, so a write there fails (EPIPE,
// EIO) and the program only stops printing.
inline void OnStopSignals(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

// The stop signals' set (for programs that wait for them with sigwait).
inline void AddStopSignals(sigset_t* set) {
  sigaddset(set, SIGTERM);
  sigaddset(set, SIGINT);
  sigaddset(set, SIGHUP);
}

// The name of a stop signal as a person reads it: "SIGTERM".
inline const char* StopSignalName(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    case SIGTERM: return "SIGTERM";
    default: return "a signal";
  }
}


}  // namespace vlx::cli
