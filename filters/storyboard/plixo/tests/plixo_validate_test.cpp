// The storyboard generator writing real files through two file writers: the
// storyboard, converted to UTF-8, must be well-formed for xmllint and list one
// element per JPEG written, every JPEG must decode with djpeg, and each
// element's timecode must be its thumbnail's.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "PlixoRig.h"
#include "codec/jpeg_encoder.h"
#include "decode_util.h"
#include "vlxtest/com.h"
#include "vlxtest/machine.h"
#include "vlxtest/registry.h"
#include "win/objbase.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

namespace fs = std::filesystem;
using namespace plixotest;

struct Thumb {
  LONGLONG frame;
  SmpteTimecode tc;
  const char* text;  // the TIMECODE attribute expected
  int width;
  int height;
};

std::vector<BYTE> MakeJpeg(int width, int height, int seed) {
  std::vector<uint8_t> bgr(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < bgr.size(); ++i) bgr[i] = static_cast<uint8_t>((i * 7 + static_cast<size_t>(seed) * 31) & 0xFF);
  vlx::codec::CJpegEncoder encoder;
  std::vector<uint8_t> jpeg;
  EXPECT_TRUE(encoder.EncodeBgr24(bgr.data(), bgr.size(), width, height, static_cast<size_t>(width) * 3, &jpeg) ==
              vlx::codec::CodecStatus::Ok);
  return jpeg;
}

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

class PlixoValidateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"xmllint", "djpeg", "python3"}) {
      ASSERT_FALSE(codectest::FindProgram(tool).empty()) << tool << " is needed";
    }
    ASSERT_EQ(vlxtest::RegisterComLibrary(VLX_COMLIB_PLIXO), S_OK);
    ASSERT_EQ(vlxtest::RegisterComLibrary(VLX_COMLIB_VLX_FILEWRITER), S_OK);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    clip_ = fs::path(vlxtest::MachineDir()) / "Clip001";
    fs::create_directories(clip_);
  }
  void TearDown() override {
    rig_.Dismantle();
    writers_.clear();
    CoUninitialize();
  }

  // A file writer named name, connected to the generator's output pin.
  void AddWriter(int pin, const wchar_t* graphName, const fs::path& file) {
    sourcetest::Ptr<IBaseFilter> writer;
    ASSERT_EQ(CoCreateInstance(CLSID_ProxyFileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, writer.out()),
              S_OK);
    auto sink = sourcetest::Query<IFileSinkFilter>(writer, IID_IFileSinkFilter);
    ASSERT_EQ(sink->SetFileName(vlx::text::FromUtf8(file.string()).c_str(), nullptr), S_OK);
    ASSERT_EQ(rig_.graph.builder->AddFilter(writer, graphName), S_OK);
    sourcetest::Ptr<IPin> in;
    ASSERT_EQ(writer->FindPin(kProxyFileWriterPinName, &in), S_OK);
    ASSERT_EQ(rig_.graph.builder->ConnectDirect(rig_.Pin(pin), in, nullptr), S_OK);
    writers_.push_back(std::move(writer));
  }

  Rig rig_;
  std::vector<sourcetest::Ptr<IBaseFilter>> writers_;
  fs::path clip_;
  sourcetest::Log log_;
};

TEST_F(PlixoValidateTest, StoryboardAndThumbnailsReadInOutsideTools) {
  ASSERT_EQ(vlxtest::SetRegDword(HKEY_LOCAL_MACHINE, L"Software\\Marquent Group\\Proxy", L"SbDebug", 1), ERROR_SUCCESS);

  rig_.Create();
  ASSERT_EQ(rig_.ConnectInput(), S_OK);
  const fs::path storyboard = clip_ / "storyboard.xml";
  AddWriter(1, L"Proxy JPEG Writer", clip_);
  AddWriter(2, L"Proxy Story-Board Writer", storyboard);
  ASSERT_EQ(rig_.graph.control->Run(), S_OK);

  const Thumb thumbs[] = {
      {1, vlx::timecode::Make(10, 0, 0, 0, true), "10:00:00;00", 160, 90},
      {95, vlx::timecode::Make(10, 0, 3, 4, true), "10:00:03;04", 160, 90},
      {400, {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}, "--:--:--:--", 120, 90},
      {1234, vlx::timecode::Make(1, 2, 3, 4, false), "01:02:03:04", 120, 98},
      {5000, vlx::timecode::Make(23, 59, 59, 24, false), "23:59:59:24", 160, 90},
  };
  for (const Thumb& t : thumbs) {
    ASSERT_EQ(rig_.source->Push(Thumbnail(t.frame, MakeJpeg(t.width, t.height, static_cast<int>(t.frame)), t.tc)),
              S_OK);
  }
  // End of stream returns once the generator has written everything.
  ASSERT_EQ(rig_.source->PushEndOfStream(), S_OK);
  EXPECT_EQ(rig_.TakeSceneChanges().size(), std::size(thumbs));
  // The JPEG writer's file name became the generator's name in its log texts.
  EXPECT_EQ(log_.Count(L"SB: '" + vlx::text::FromUtf8(clip_.string()) + L"' Handling EOS complete"), 1u)
      << log_.Dump();

  // The document as UTF-8, checked by xmllint, its elements listed by python.
  const fs::path utf8 = fs::path(vlxtest::MachineDir()) / "storyboard-utf8.xml";
  std::string out;
  ASSERT_EQ(codectest::RunCommand("python3 -c \"import sys; open(sys.argv[2], 'w', encoding='utf-8').write(open("
                                  "sys.argv[1], encoding='utf-16-le', newline='').read())\" " +
                                      Quote(storyboard) + " " + Quote(utf8),
                                  &out),
            0);
  ASSERT_EQ(codectest::RunCommand("xmllint --noout " + Quote(utf8) + " 2>&1", &out), 0) << out;
  ASSERT_EQ(codectest::RunCommand("python3 -c \"import sys, xml.etree.ElementTree as E\n"
                                  "for e in E.parse(sys.argv[1]).getroot().findall('STORYBOARD_ELEMENT'):\n"
                                  "  print(e.get('INDEX'), e.get('TIMECODE'), e.get('THUMBNAIL'), e.get('USERMODE'))\" " +
                                      Quote(utf8),
                                  &out),
            0);
  std::vector<std::string> expected;
  for (const Thumb& t : thumbs) {
    expected.push_back(std::to_string(t.frame) + " " + t.text + " scenechange_" + std::to_string(t.frame) +
                       ".jpg FALSE");
  }
  std::vector<std::string> listed;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) listed.push_back(line);
  EXPECT_EQ(listed, expected);

  // One JPEG per element, each decoding to the thumbnail's size.
  size_t jpegs = 0;
  for (const auto& entry : fs::directory_iterator(clip_)) {
    if (entry.path().extension() == ".jpg") ++jpegs;
  }
  EXPECT_EQ(jpegs, std::size(thumbs));
  for (const Thumb& t : thumbs) {
    const fs::path file = clip_ / ("scenechange_" + std::to_string(t.frame) + ".jpg");
    ASSERT_EQ(codectest::RunCommand("djpeg -pnm " + Quote(file) + " | head -c 20", &out), 0) << file;
    std::istringstream header(out);
    std::string magic;
    int width = 0, height = 0;
    header >> magic >> width >> height;
    EXPECT_EQ(magic, "P6") << file;
    EXPECT_EQ(width, t.width) << file;
    EXPECT_EQ(height, t.height) << file;
  }
}

}  // namespace
