// An outside client, written in Python from the documentation alone, speaks
// the channel protocol and reads the status memory of a running emulator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "emulator_client.h"

namespace {

TEST(OutsideClient, SpeaksTheChannelProtocolAndReadsTheStatusMemory) {
  emutest::EmulatorProcess emulator;
  ASSERT_TRUE(emutest::WaitUntil(emutest::EmulatorProcess::Ready));
  const std::string command = std::string("python3 ") + VLX_TMS_CLIENT;
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "python3 missing (127) or checks failed";
  EXPECT_EQ(emulator.Stop(), 0);
}

}  // namespace
