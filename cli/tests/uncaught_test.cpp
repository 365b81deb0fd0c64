// An exception that escapes a program's main ends it with one line naming the
// cause and exit code 1, never an abort.
#include <gtest/gtest.h>

#include <string>

#include "vlxtest/program.h"

namespace {

// An exception that escapes is one line with its cause and exit code 1, not an
// abort; what the program printed before it is kept.
TEST(Uncaught, OneLineWithTheCauseAndExitOne) {
  struct Case {
    const char* how;
    const char* said;
  };
  for (const Case& c : {Case{"", "vlx-cli-throwing: filesystem error: cannot create directories: "},
                        Case{"thread", "vlx-cli-throwing: a worker failed\n"},
                        Case{"other", "vlx-cli-throwing: an unknown exception\n"}}) {
    std::string out;
    EXPECT_EQ(vlxtest::RunCommand(std::string(VLX_THROWING_PROGRAM) + " " + c.how, &out), 1) << c.how << out;
    EXPECT_EQ(out.find("started\n"), 0u) << out;
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
    EXPECT_EQ(out.find("terminate called"), std::string::npos) << out;
  }
}

}  // namespace
