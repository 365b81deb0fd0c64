// The sound renderer without a sound device: each connection writes a WAV
// file in <machine>/sound, and only the newest few of them are kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "SamplePushSource.h"
#include "vlxtest/com.h"
#include "vlxtest/machine.h"
#include "win/comptr.h"
#include "win/dshow/dshow.h"
#include "win/objbase.h"

namespace {

namespace fs = std::filesystem;
constexpr CLSID kSoundRenderer = {0x79376820, 0x07D0, 0x11CF, {0xA2, 0x4D, 0x00, 0x20, 0xAF, 0xD7, 0x97, 0x67}};

std::vector<std::string> Renderings(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& e : fs::directory_iterator(folder, error)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SoundRenderer, KeepsOnlyTheNewestRenderings) {
  ASSERT_EQ(vlxtest::RegisterComLibrary(VLX_COMLIB_SOUNDRENDER), S_OK);
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  const fs::path folder = fs::path(vlxtest::MachineDir()) / "sound";
  // What another user's file or an older run left: only render files go.
  fs::create_directories(folder);
  { std::FILE* f = std::fopen((folder / "notes.txt").c_str(), "w"); std::fclose(f); }

  WAVEFORMATEX wf{};
  wf.wFormatTag = WAVE_FORMAT_PCM;
  wf.nChannels = 1;
  wf.nSamplesPerSec = 48000;
  wf.wBitsPerSample = 16;
  wf.nBlockAlign = 2;
  wf.nAvgBytesPerSec = 96000;
  vlxtest::PushPinFormat format;
  format.type.SetType(&MEDIATYPE_Audio);
  format.type.SetSubtype(&MEDIASUBTYPE_PCM);
  format.type.SetFormatType(&FORMAT_WaveFormatEx);
  format.type.SetFormat(reinterpret_cast<const BYTE*>(&wf), 18);

  constexpr int kConnections = 12;
  for (int n = 1; n <= kConnections; ++n) {
    CComPtr<IBaseFilter> renderer;
    ASSERT_EQ(CoCreateInstance(kSoundRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.out()), S_OK);
    CComPtr<IEnumPins> pins;
    CComPtr<IPin> in;
    ASSERT_EQ(renderer->EnumPins(&pins), S_OK);
    ASSERT_EQ(pins->Next(1, &in, nullptr), S_OK);
    vlxtest::CSamplePushSource* source = vlxtest::CSamplePushSource::Create(format);
    ASSERT_EQ(source->OutputPin()->Connect(in, nullptr), S_OK) << n;
    source->OutputPin()->Disconnect();
    in->Disconnect();
    source->Release();
  }
  const std::vector<std::string> left = Renderings(folder);
  // Eight renderings, the last eight of this process, and the file that is not one.
  ASSERT_EQ(left.size(), 9u) << ::testing::PrintToString(left);
  for (int n = kConnections - 7; n <= kConnections; ++n) {
    const std::string name = "render-" + std::to_string(getpid()) + "-" + std::to_string(n) + ".wav";
    EXPECT_NE(std::find(left.begin(), left.end(), name), left.end()) << name << " " << ::testing::PrintToString(left);
  }
  CoUninitialize();
}

}  // namespace
