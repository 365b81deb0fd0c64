// vlx-tms in a machine folder it may not use: every command says why and
// ends with status 1 (no abort, no core).
#include <gtest/gtest.h>

#include <string>

#include "vlxtest/program.h"

namespace {

TEST(TmsTool, AMachineFolderOthersMayWriteIsRefusedWithTheReason) {
  const std::string open = vlxtest::FolderOpenToOthers();
  for (const char* args : {"names", "dump"}) {
    SCOPED_TRACE(args);
    std::string out;
    EXPECT_EQ(vlxtest::RunCommand("VLX_MACHINE_DIR=" + open + " " + VLX_TMS_TOOL + " " + args, &out), 1) << out;
    EXPECT_NE(out.find("vlx-tms: machine folder " + open + " is not safe to use"), std::string::npos) << out;
  }
}

}  // namespace
