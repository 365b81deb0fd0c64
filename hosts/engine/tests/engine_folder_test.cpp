// vlx-engine in a machine folder it may not use: it says why and ends with
// status 1 (no abort, no core).
#include <gtest/gtest.h>

#include <string>

#include "vlxtest/program.h"

namespace {

TEST(EngineProgram, AMachineFolderOthersMayWriteIsRefusedWithTheReason) {
  const std::string open = vlxtest::FolderOpenToOthers();
  std::string out;
  EXPECT_EQ(vlxtest::RunCommand("VLX_MACHINE_DIR=" + open + " " + VLX_ENGINE_PROGRAM + " --channel 2", &out), 1)
      << out;
  EXPECT_NE(out.find("vlx-engine: machine folder " + open + " is not safe to use"), std::string::npos) << out;
}

}  // namespace
