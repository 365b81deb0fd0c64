// Device lights: names as keys, their pictures by state at a fixed step
// whatever the names' widths, in both looks.
#include <gtest/gtest.h>

#include "infobar_fixture.h"
#include "lumetra/InfoBar.h"
#include "sorvaine/Sorvaine.h"

LUMETRA_TEST_PARENT_MAP()

namespace {

using vlxtest::ClientImage;
using vlxtest::TouchTest;
using vlxtest::Image;
using vlxtest::Pump;

std::vector<std::pair<std::wstring, int>> Lights(const CDeviceCtl& d) {
  std::vector<std::pair<std::wstring, int>> out;
  for (const auto& l : d.Lights()) out.emplace_back(l->m_name.GetString(), l->m_state);
  return out;
}

class LightsTest : public TouchTest {
 protected:
  // The look is set before any member asks for it.
  explicit LightsTest(const char* look = "touch") : TouchTest(look) {}
  void Make(CDeviceCtl& d, int top) {
    CRect r(10, top, 390, top + 30);
    ASSERT_TRUE(d.Create(r, PlendarGetFont(IsWorkstationMode() ? 100 : 101), &parent, 90));
    d.ShowWindow(SW_SHOW);
  }
  // Whether the picture of a state stands at (x, y) of the control.
  static bool PictureAt(const Image& shot, CBitmap& picture, int x, int y) {
    Image pic = Image::Snapshot(picture.m_hObject);
    for (int j = 0; j < pic.Height(); ++j)
      for (int i = 0; i < pic.Width(); ++i)
        if (shot.At(x + i, y + j) != pic.At(i, j)) return false;
    return true;
  }
  // Two rows of the three states: short names, and long ones.
  void MakeRows(CDeviceCtl& shortNames, CDeviceCtl& longNames) {
    Make(shortNames, 20);
    Make(longNames, 80);
    shortNames.AddLight(L"A", 1);
    shortNames.AddLight(L"B", 2);
    shortNames.AddLight(L"C", 7);
    longNames.AddLight(L"A much longer name", 1);
    longNames.AddLight(L"WWWWWWWWWWWWWWWWWWW", 2);
    longNames.AddLight(L"C", -1);
    Pump();
  }
  // The lights' places, their picture's top and the step.
  void ExpectRow(CDeviceCtl& d, int step, int top) {
    Image shot = ClientImage(d);
    EXPECT_TRUE(PictureAt(shot, d.m_stateOne, 10, top));
    EXPECT_TRUE(PictureAt(shot, d.m_stateTwo, 10 + step, top));
    EXPECT_TRUE(PictureAt(shot, d.m_stateOther, 10 + 2 * step, top));
    EXPECT_FALSE(PictureAt(shot, d.m_stateOne, 11, top));
  }
};

TEST_F(LightsTest, AnExistingNameOnlyChangesItsStateAndAMissingOneIsNotRemoved) {
  CDeviceCtl d;
  d.AddLight(L"Tape", 1);
  d.AddLight(L"Deck", 2);
  d.AddLight(L"Tape", 3);
  EXPECT_EQ(Lights(d), (std::vector<std::pair<std::wstring, int>>{{L"Tape", 3}, {L"Deck", 2}}));
  d.AddLight(L"tape", 1);  // names are compared exactly
  d.RemoveLight(L"Nothing");
  d.RemoveLight(L"TAPE");
  EXPECT_EQ(Lights(d), (std::vector<std::pair<std::wstring, int>>{{L"Tape", 3}, {L"Deck", 2}, {L"tape", 1}}));
  d.SetLight(L"Missing", 2);
  d.RemoveLight(L"Tape");
  d.SetLight(L"tape", 2);
  EXPECT_EQ(Lights(d), (std::vector<std::pair<std::wstring, int>>{{L"Deck", 2}, {L"tape", 2}}));
}

TEST_F(LightsTest, AHiddenChildTitledDeviceCtlWithTheStateOnePictureSize) {
  CDeviceCtl d;
  CRect r(10, 10, 200, 40);
  ASSERT_TRUE(d.Create(r, nullptr, &parent, 91));
  EXPECT_FALSE(d.IsWindowVisible());
  EXPECT_EQ(d.GetWindowTextString(), L"DeviceCtl");
  EXPECT_EQ(d.GetDlgCtrlID(), 91);
  EXPECT_EQ(d.m_imageWidth, 14);
  EXPECT_EQ(d.m_imageHeight, 14);
}

TEST_F(LightsTest, TheStepDoesNotDependOnTheNamesWidth) {
  CDeviceCtl shortNames, longNames;
  MakeRows(shortNames, longNames);
  // Touch look: 14 pixels, 3 above the middle, a step of 14 x 3 / 2 + 20.
  ExpectRow(shortNames, 41, 30 / 2 - 7 - 3);
  ExpectRow(longNames, 41, 30 / 2 - 7 - 3);
  Image shot = ClientImage(shortNames);
  EXPECT_EQ(shot.At(2, 2), lumetra::kDeviceBackground);
  EXPECT_TRUE(shot.Has(RECT{26, 0, 40, 30}, RGB(0, 0, 0), 60, 3));  // the name, in black
  vlxtest::ScreenImage().Save("lights-touch.png");

  // A new state is drawn at the next paint.
  shortNames.SetLight(L"B", 1);
  Pump();
  EXPECT_TRUE(PictureAt(ClientImage(shortNames), shortNames.m_stateOne, 51, 5));
}

class WorkstationLightsTest : public LightsTest {
 protected:
  WorkstationLightsTest() : LightsTest("workstation") {}
};

TEST_F(WorkstationLightsTest, NinePixelLightsCentredAtTheirStep) {
  CDeviceCtl d, other;
  MakeRows(d, other);
  EXPECT_EQ(d.m_imageWidth, 9);
  ExpectRow(d, 9 * 3 / 2 + 16, (30 - 9) / 2);
  ExpectRow(other, 9 * 3 / 2 + 16, (30 - 9) / 2);
  vlxtest::ScreenImage().Save("lights-workstation.png");
}

}  // namespace
