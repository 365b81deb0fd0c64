// The registration tool, run as an operator would run it: register, use,
// unregister, and the clear refusals.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "testcom.h"
#include "vlxtest/machine.h"
#include "win/objbase.h"

namespace {

// The tool and library paths come from macros set by the build.
const std::string kTool = VLX_REGSVR_PATH;
const std::string kLibrary = VLX_COMLIB_VLX_TEST_COMLIB;
const std::string kNoExportLibrary = VLX_COMLIB_VLX_TEST_COMLIB_NOEXPORT;

struct ToolRun {
  int exitCode;
  std::string output;
};

// Runs the tool (in this test's machine folder, which the environment names).
ToolRun RunTool(const std::string& args) {
  // The tool path is quoted here, while callers quote their own arguments. Redirecting stderr into
  // the pipe puts both streams into output.
  std::string command = "'" + kTool + "' " + args + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {-1, "popen failed"};
  std::string output;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
  int status = ::pclose(pipe);
  // A tool that did not exit normally, for example one killed by a signal, is reported as 128.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128, output};
}

// Creates a counter, adds 2 and reads it back; any other value turns success into E_UNEXPECTED.
// Otherwise it returns CoCreateInstance's result, such as REGDB_E_CLASSNOTREG when the class is
// not registered.
HRESULT CreateCounter() {
  ITestCounter* counter = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                                reinterpret_cast<void**>(&counter));
  if (SUCCEEDED(hr)) {
    LONG v = 0;
    counter->Increment(2);
    counter->Get(&v);
    if (v != 2) hr = E_UNEXPECTED;
    counter->Release();
  }
  return hr;
}

TEST(ComRegsvrTool, RegisterUseUnregister) {
  // The class must be unregistered at the start, so that success later can only come from the
  // tool.
  EXPECT_EQ(CreateCounter(), REGDB_E_CLASSNOTREG);

  ToolRun r = RunTool("'" + kLibrary + "'");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("DllRegisterServer"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("succeeded"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(vlxtest::MachineDir()), std::string::npos) << "names the machine folder: " << r.output;
  EXPECT_EQ(CreateCounter(), S_OK);

  r = RunTool("/l");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("Test Counter Filter"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("merit 0x00200000"), std::string::npos) << r.output;

  // With /s the tool prints nothing. "-l" below shows that the dash form of an option works as the
  // slash form does.
  r = RunTool("/u /s '" + kLibrary + "'");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(r.output.empty()) << "silent: " << r.output;
  EXPECT_EQ(CreateCounter(), REGDB_E_CLASSNOTREG);
  r = RunTool("-l");
  EXPECT_NE(r.output.find("No filters registered"), std::string::npos) << r.output;
}

// Exit code 2 marks usage errors, 3 a missing file, and 4 a library without the needed export. The
// last check shows that none of these refusals registered the class.
TEST(ComRegsvrTool, RefusesWhatItCannotRegister) {
  struct Case {
    std::string args;
    int exitCode;
    const char* says;
  } cases[] = {
      {"", 2, "usage"},
      {"libvlx_test_comlib.so", 2, "not an absolute path"},
      {"/nonexistent/libgone.so", 3, "does not exist"},
      {"'" + kNoExportLibrary + "'", 4, "does not export DllRegisterServer"},
      {"/u '" + kNoExportLibrary + "'", 4, "does not export DllUnregisterServer"},
      {"-x '" + kLibrary + "'", 2, "unknown option"},
      {"'" + kLibrary + "' '" + kLibrary + "'", 2, "exactly one"},
  };
  for (const Case& c : cases) {
    ToolRun r = RunTool(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args << ": " << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << ": " << r.output;
  }
  EXPECT_EQ(CreateCounter(), REGDB_E_CLASSNOTREG);
}

}  // namespace
