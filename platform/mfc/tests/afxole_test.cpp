// The framework's drag and drop: a data source dragged onto a window's
// COleDropTarget, driven by the idle script.
#include "afx/afxole.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vlxtest/ui.h"

namespace {

using vlxtest::Keys;
using vlxtest::Pointer;
using vlxtest::Step;

class LogDropTarget : public COleDropTarget {
 public:
  explicit LogDropTarget(std::vector<std::string>* log) : log_(log) {}
  DROPEFFECT answer = DROPEFFECT_MOVE;
  std::u16string dropped;

  DROPEFFECT OnDragEnter(CWnd* wnd, COleDataObject* data, DWORD keys, CPoint p) override {
    Log("enter", wnd, data, keys, p);
    return answer;
  }
  DROPEFFECT OnDragOver(CWnd* wnd, COleDataObject* data, DWORD keys, CPoint p) override {
    Log("over", wnd, data, keys, p);
    return answer;
  }
  void OnDragLeave(CWnd*) override { log_->push_back("leave"); }
  BOOL OnDrop(CWnd* wnd, COleDataObject* data, DROPEFFECT effect, CPoint p) override {
    Log("drop", wnd, data, effect, p);
    HGLOBAL block = data->GetGlobalData(static_cast<CLIPFORMAT>(CF_UNICODETEXT));
    if (!block) return FALSE;
    dropped = static_cast<const char16_t*>(GlobalLock(block));
    GlobalUnlock(block);
    GlobalFree(block);
    return TRUE;
  }

 private:
  void Log(const char* what, CWnd* wnd, COleDataObject* data, DWORD value, CPoint p) {
    log_->push_back(std::string(what) + " " + std::to_string(p.x) + "," + std::to_string(p.y) + " " +
                    std::to_string(value) + (wnd ? "" : " no window") +
                    (data->IsDataAvailable(static_cast<CLIPFORMAT>(CF_UNICODETEXT)) ? "" : " no text") +
                    (data->IsDataAvailable(static_cast<CLIPFORMAT>(CF_TEXT)) ? " narrow text?" : ""));
  }
  std::vector<std::string>* log_;
};

HGLOBAL TextBlock(const std::u16string& text) {
  const SIZE_T bytes = (text.size() + 1) * sizeof(char16_t);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  std::memcpy(GlobalLock(block), text.c_str(), bytes);
  GlobalUnlock(block);
  return block;
}

class OleDragTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(AfxOleInit());
    ASSERT_TRUE(source_.CreateEx(0, nullptr, L"source", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr));
    ASSERT_TRUE(list_.CreateEx(0, nullptr, L"list", WS_POPUP | WS_VISIBLE, 200, 0, 100, 100, nullptr, nullptr));
    ASSERT_TRUE(target_.Register(&list_));
  }

  vlxtest::UiScreen screen_;
  CWnd source_, list_;
  std::vector<std::string> log_;
  LogDropTarget target_{&log_};
};

TEST_F(OleDragTest, DataSourceDraggedOntoADropTarget) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    DROPEFFECT result;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"leaves the start rectangle, then drops",
       {[] { Pointer::MoveTo(52, 50); }, [] { Pointer::MoveTo(250, 40); }, [] { Pointer::MoveTo(260, 50); },
        [] { Pointer::Up(); }},
       DROPEFFECT_MOVE,
       {"enter 50,40 1", "over 60,50 1", "drop 60,50 2"}},
      {"released inside the start rectangle: no drag",
       {[] { Pointer::MoveTo(51, 51); }, [] { Pointer::Up(); }},
       DROPEFFECT_NONE,
       {}},
      {"the delay starts the drag; Escape cancels",
       {[] { vlxtest::Advance(250); }, [] { Pointer::MoveTo(250, 40); }, [] { Keys::Down(VK_ESCAPE); }},
       DROPEFFECT_NONE,
       {"enter 50,40 1", "leave"}},
  };
  for (const Case& c : cases) {
    log_.clear();
    target_.dropped.clear();
    auto* data = new COleDataSource;
    data->CacheGlobalData(static_cast<CLIPFORMAT>(CF_UNICODETEXT), TextBlock(u"U1\r\nU2"));
    Pointer::MoveTo(50, 50);
    Pointer::Down();
    vlxtest::Pump();
    for (const Step& s : c.steps) vlxtest::OnIdle({s});
    EXPECT_EQ(data->DoDragDrop(DROPEFFECT_MOVE), c.result) << c.name;
    EXPECT_EQ(log_, c.log) << c.name;
    EXPECT_EQ(vlxtest::IdleStepsLeft(), 0u) << c.name;
    EXPECT_EQ(target_.dropped, c.result == DROPEFFECT_MOVE ? u"U1\r\nU2" : u"") << c.name;
    EXPECT_EQ(data->InternalRelease(), 0u);
    if (GetAsyncKeyState(VK_LBUTTON) < 0) Pointer::Up();
    if (GetAsyncKeyState(VK_ESCAPE) < 0) Keys::Up(VK_ESCAPE);
    vlxtest::Pump();
  }
}

TEST_F(OleDragTest, RegistrationAndTheDataObjectWrapper) {
  LogDropTarget second(&log_);
  EXPECT_FALSE(second.Register(&list_));  // the window has a target
  EXPECT_FALSE(target_.Register(&source_));  // this target has a window
  target_.Revoke();
  EXPECT_TRUE(second.Register(&list_));
  second.Revoke();

  COleDataSource data;
  data.CacheGlobalData(static_cast<CLIPFORMAT>(CF_UNICODETEXT), TextBlock(u"abc"));
  COleDataObject wrapper;
  wrapper.Attach(data.GetDataObject(), FALSE);
  EXPECT_TRUE(wrapper.IsDataAvailable(static_cast<CLIPFORMAT>(CF_UNICODETEXT)));
  EXPECT_FALSE(wrapper.IsDataAvailable(static_cast<CLIPFORMAT>(CF_TEXT)));
  EXPECT_EQ(wrapper.GetGlobalData(static_cast<CLIPFORMAT>(CF_TEXT)), nullptr);
  for (int i = 0; i < 2; ++i) {  // each call gives a block of the caller's own
    HGLOBAL block = wrapper.GetGlobalData(static_cast<CLIPFORMAT>(CF_UNICODETEXT));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalSize(block), 8u);
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(GlobalLock(block))), u"abc");
    GlobalUnlock(block);
    EXPECT_EQ(GlobalFree(block), nullptr);
  }
  wrapper.Release();  // attached without auto-release: the source keeps its object
  data.Empty();
  COleDataObject emptied;
  emptied.Attach(data.GetDataObject(), FALSE);
  EXPECT_FALSE(emptied.IsDataAvailable(static_cast<CLIPFORMAT>(CF_UNICODETEXT)));
}

}  // namespace
