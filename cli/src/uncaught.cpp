// Every program's last word on an exception nothing caught: one line with its
// cause on stderr and exit code 1, instead of an abort with a core dump. A
// program that must tidy up (end its children) catches in its own main first.
#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <typeinfo>

namespace {

[[noreturn]] void SayAndExit() {
  const std::exception_ptr current = std::current_exception();
  if (!current) std::abort();  // not an exception: a real fault, keep its core
  const char* cause = "an unknown exception";
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    cause = e.what();
  } catch (...) {
  }
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, cause);
  std::fflush(stderr);
  std::_Exit(1);
}

const bool g_installed = (std::set_terminate(&SayAndExit), true);

}  // namespace
