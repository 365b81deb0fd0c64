// The fixture of the encoder's graph tests: the built encoder library
// registered in this test's machine folder, COM initialised, log lines captured.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "VexmoraGraph.h"
#include "quasset/QuassetCapture.h"
#include "vlxtest/com.h"
#include "win/objbase.h"

namespace vexmoratest {

class FilterFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vlxtest::RegisterComLibrary(VLX_COMLIB_VEXMORA), S_OK);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    QuassetCaptureBegin();
  }
  void TearDown() override {
    graph_.reset();
    QuassetCaptureEnd();
    CoUninitialize();
  }

  // Creates the graph, configures the encoder as the host does (channel,
  // encoder output, proxy file, scene change), connects and runs it.
  void Start(const PushFormat& format, double frameRate = 29.97, int sceneSeconds = 0, int bitrate = 1048576,
             int profileLevel = 2, int channel = 1, int stream = 0) {
    graph_ = std::make_unique<VexmoraGraph>();
    ASSERT_EQ(graph_->Create(format), S_OK);
    IVexmoraConfig* c = graph_->Config();
    ASSERT_EQ(c->ConfigChanInfo(channel, stream, frameRate), S_OK);
    ASSERT_EQ(c->ConfigEncoderOutput(profileLevel, bitrate), S_OK);
    ASSERT_EQ(c->EnableProxyFile(TRUE), S_OK);
    ASSERT_EQ(c->EnableSceneChange(sceneSeconds), S_OK);
    ASSERT_EQ(graph_->Connect(), S_OK);
    ASSERT_EQ(graph_->Run(), S_OK);
  }

  // Every log text captured so far.
  const std::vector<QuassetLine>& Log() {
    for (auto& l : QuassetCaptureTake()) log_.push_back(std::move(l));
    return log_;
  }
  // Number of captured write lines whose text contains `part`.
  int CountLog(const std::wstring& part) {
    int n = 0;
    for (const auto& l : Log()) {
      if (l.kind == QuassetLineKind::Write && l.text.find(part) != std::wstring::npos) ++n;
    }
    return n;
  }
  std::wstring DumpLog() {
    std::wstring all;
    for (const auto& l : Log()) {
      if (l.kind == QuassetLineKind::Write) all += l.text + L"\n";
    }
    return all;
  }

  std::unique_ptr<VexmoraGraph> graph_;
  std::vector<QuassetLine> log_;
};

}  // namespace vexmoratest
