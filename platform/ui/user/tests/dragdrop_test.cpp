// OLE drag and drop in the process: registration, the built-in data object and
// DoDragDrop's loop driven by the idle script.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vlxtest/ui.h"
#include "win/ole2.h"

namespace {

using vlxtest::Keys;
using vlxtest::Pointer;
using vlxtest::RecordingWindow;
using vlxtest::Step;

// Counts its references, logs every call and answers with a fixed effect.
class LogTarget final : public IDropTarget {
 public:
  // Takes the effect mask this target will grant and a log it appends to but does not own; the
  // name prefixes every log line.
  LogTarget(std::string name, std::vector<std::string>* log, DWORD answer)
      : name_(std::move(name)), log_(log), answer_(answer) {}
  // Starts at 1 for the test's own hold, so a count back at 1 after revoking means every reference
  // OLE took was released.
  ULONG refs = 1;
  // Keeps the pointer DragEnter received so the test can check the drag passed the source's data
  // object through unchanged.
  IDataObject* seenData = nullptr;
  std::u16string droppedText;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IDropTarget) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  // Never deletes, since the object lives on the test's stack; the count is only there to check
  // that AddRef and Release calls balance.
  STDMETHODIMP_(ULONG) Release() override { return --refs; }  // lives on the test's stack
  STDMETHODIMP DragEnter(IDataObject* data, DWORD keys, POINTL pt, DWORD* effect) override {
    seenData = data;
    return Answer("enter", keys, pt, effect);
  }
  STDMETHODIMP DragOver(DWORD keys, POINTL pt, DWORD* effect) override { return Answer("over", keys, pt, effect); }
  STDMETHODIMP DragLeave() override {
    log_->push_back(name_ + ":leave");
    return S_OK;
  }
  // Reads the dropped text as CF_UNICODETEXT in an HGLOBAL; if GetData fails, droppedText stays
  // empty and the drop is still answered and logged.
  STDMETHODIMP Drop(IDataObject* data, DWORD keys, POINTL pt, DWORD* effect) override {
    FORMATETC f{static_cast<CLIPFORMAT>(CF_UNICODETEXT), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM m{};
    if (SUCCEEDED(data->GetData(&f, &m))) {
      // Copies the zero-terminated text into the string before unlocking, then frees the medium it
      // was given.
      droppedText = static_cast<const char16_t*>(GlobalLock(m.hGlobal));
      GlobalUnlock(m.hGlobal);
      ReleaseStgMedium(&m);
    }
    return Answer("drop", keys, pt, effect);
  }

 private:
  // Logs the point, key state and offered effect before narrowing, then grants only the bits both
  // the answer and the offer share: answer MOVE (2) against offer 3 gives 2, while LINK (4)
  // against 3 gives 0, which refuses the drop.
  HRESULT Answer(const char* what, DWORD keys, POINTL pt, DWORD* effect) {
    log_->push_back(name_ + ":" + what + " " + std::to_string(pt.x) + "," + std::to_string(pt.y) + " keys " +
                    std::to_string(keys) + " offered " + std::to_string(*effect));
    *effect = answer_ & *effect;
    return S_OK;
  }
  std::string name_;
  std::vector<std::string>* log_;
  DWORD answer_;
};

// The usual source: Escape cancels, releasing the left button drops.
class LogSource final : public IDropSource {
 public:
  explicit LogSource(std::vector<std::string>* log) : log_(log) {}
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed counts, because the source sits on the test's stack and nothing should delete it.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  // Escape is checked first, so it cancels even while the left button is still held; a released
  // left button drops, and anything else continues the drag.
  STDMETHODIMP QueryContinueDrag(BOOL escape, DWORD keys) override {
    if (escape) return DRAGDROP_S_CANCEL;
    if (!(keys & MK_LBUTTON)) return DRAGDROP_S_DROP;
    return S_OK;
  }
  // Logs each effect it is shown, which records the effect the current target granted after each
  // step.
  STDMETHODIMP GiveFeedback(DWORD effect) override {
    log_->push_back("feedback " + std::to_string(effect));
    return DRAGDROP_S_USEDEFAULTCURSORS;
  }

 private:
  std::vector<std::string>* log_;
};

// Builds a data object holding the text with its terminator; "U1\r\nU2" has 6 UTF-16 units, so it
// needs (6 + 1) * 2 = 14 bytes.
IDataObject* TextData(const std::u16string& text) {
  IDataObject* data = nullptr;
  EXPECT_EQ(vlx::ole::CreateDataObject(&data), S_OK);
  const SIZE_T bytes = (text.size() + 1) * sizeof(char16_t);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  std::memcpy(GlobalLock(block), text.c_str(), bytes);
  GlobalUnlock(block);
  FORMATETC f{static_cast<CLIPFORMAT>(CF_UNICODETEXT), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM m{};
  m.tymed = TYMED_HGLOBAL;
  m.hGlobal = block;
  // release TRUE hands the block to the data object, and the next check expects the caller's
  // medium to be reset to TYMED_NULL.
  EXPECT_EQ(data->SetData(&f, &m, TRUE), S_OK);
  EXPECT_EQ(m.tymed, static_cast<DWORD>(TYMED_NULL));  // taken over and released
  return data;
}

class DragDropTest : public ::testing::Test {
 protected:
  // OLE is initialised for each test; RegistrationRules uninitialises it and then initialises it
  // again, so this TearDown still has a matching call.
  void SetUp() override { ASSERT_EQ(OleInitialize(nullptr), S_OK); }
  void TearDown() override { OleUninitialize(); }

  vlxtest::UiScreen screen_;
  std::vector<std::string> log_;
  // The source window (no target), A and B with targets; B's child C has none
  // of its own, so B's target serves it.
  RecordingWindow source_{WS_POPUP | WS_VISIBLE, RECT{0, 0, 100, 100}};
  RecordingWindow a_{WS_POPUP | WS_VISIBLE, RECT{200, 0, 300, 100}};
  RecordingWindow b_{WS_POPUP | WS_VISIBLE, RECT{400, 0, 500, 100}};
  RecordingWindow c_{WS_CHILD | WS_VISIBLE, RECT{50, 50, 100, 100}, b_.hwnd(), 7};
};

TEST_F(DragDropTest, TargetsGetEnterOverLeaveAndDropInOrder) {
  struct Case {
    const char* name;
    DWORD answerA, answerB;
    std::vector<Step> steps;
    HRESULT result;
    DWORD effect;
    std::vector<std::string> log;
  };
  // MOVE | COPY, which is the "offered 3" seen in every log line.
  const DWORD ok = DROPEFFECT_MOVE | DROPEFFECT_COPY;
  // In the logs, keys 1 is MK_LBUTTON held during the drag and keys 0 appears at the drop, once
  // the button is up; each feedback line shows the effect the current target granted, and 0 when
  // no target is under the pointer or the target refused.
  const Case cases[] = {
      {"drop on B through its child",
       DROPEFFECT_MOVE,
       DROPEFFECT_COPY,
       {[] { Pointer::MoveTo(250, 50); }, [] { Pointer::MoveTo(260, 60); }, [] { Pointer::MoveTo(460, 70); },
        [] { Pointer::Up(); }},
       DRAGDROP_S_DROP,
       DROPEFFECT_COPY,
       {"feedback 0", "A:enter 250,50 keys 1 offered 3", "feedback 2", "A:over 260,60 keys 1 offered 3", "feedback 2",
        "A:leave", "B:enter 460,70 keys 1 offered 3", "feedback 1", "B:drop 460,70 keys 0 offered 3"}},
      {"escape over A cancels",
       DROPEFFECT_MOVE,
       DROPEFFECT_COPY,
       {[] { Pointer::MoveTo(250, 50); }, [] { Keys::Down(VK_ESCAPE); }},
       DRAGDROP_S_CANCEL,
       DROPEFFECT_NONE,
       {"feedback 0", "A:enter 250,50 keys 1 offered 3", "feedback 2", "A:leave"}},
      {"release over no target",
       DROPEFFECT_MOVE,
       DROPEFFECT_COPY,
       {[] { Pointer::MoveTo(250, 50); }, [] { Pointer::MoveTo(150, 50); }, [] { Pointer::Up(); }},
       DRAGDROP_S_CANCEL,
       DROPEFFECT_NONE,
       {"feedback 0", "A:enter 250,50 keys 1 offered 3", "feedback 2", "A:leave", "feedback 0"}},
      {"release over a target that refuses",
       DROPEFFECT_LINK,  // not offered: no effect
       DROPEFFECT_COPY,
       {[] { Pointer::MoveTo(250, 50); }, [] { Pointer::Up(); }},
       DRAGDROP_S_CANCEL,
       DROPEFFECT_NONE,
       {"feedback 0", "A:enter 250,50 keys 1 offered 3", "feedback 0", "A:leave"}},
      {"a still pointer gets DragOver from the clock",
       DROPEFFECT_MOVE,
       DROPEFFECT_COPY,
       {[] { Pointer::MoveTo(250, 50); }, [] { vlxtest::Advance(60); }, [] { Pointer::Up(); }},
       DRAGDROP_S_DROP,
       DROPEFFECT_MOVE,
       {"feedback 0", "A:enter 250,50 keys 1 offered 3", "feedback 2", "A:over 250,50 keys 1 offered 3", "feedback 2",
        "A:drop 250,50 keys 0 offered 3"}},
  };
  for (const Case& c : cases) {
    log_.clear();
    LogTarget ta("A", &log_, c.answerA), tb("B", &log_, c.answerB);
    ASSERT_EQ(RegisterDragDrop(a_.hwnd(), &ta), S_OK);
    ASSERT_EQ(RegisterDragDrop(b_.hwnd(), &tb), S_OK);
    LogSource src(&log_);
    IDataObject* data = TextData(u"U1\r\nU2");

    // Presses the button over the source before the drag starts, as a drag normally begins, then
    // clears the source's record so only messages sent during DoDragDrop are checked.
    Pointer::MoveTo(50, 50);
    Pointer::Down();
    vlxtest::Pump();
    source_.Clear();
    // Queues each step for the idle script; DoDragDrop's loop runs them, and the later check
    // expects none to be left over.
    for (const Step& s : c.steps) vlxtest::OnIdle({s});
    // A sentinel, so the test proves DoDragDrop writes the effect on every path, including
    // DROPEFFECT_NONE on cancel.
    DWORD effect = 0xDEAD;
    EXPECT_EQ(DoDragDrop(data, &src, ok, &effect), c.result) << c.name;
    EXPECT_EQ(effect, c.effect) << c.name;
    EXPECT_EQ(log_, c.log) << c.name;
    EXPECT_EQ(vlxtest::IdleStepsLeft(), 0u) << c.name;
    EXPECT_EQ(GetCapture(), nullptr) << c.name;
    // The pointer went to the drag, not to the window under it.
    EXPECT_TRUE(source_.Only({WM_MOUSEMOVE, WM_LBUTTONUP}).empty()) << c.name;
    if (c.result == DRAGDROP_S_DROP) {
      // COPY can only come from B's answer and MOVE only from A's, so the final effect shows which
      // target took the drop.
      LogTarget& dropped = c.effect == DROPEFFECT_COPY ? tb : ta;
      EXPECT_EQ(dropped.droppedText, u"U1\r\nU2") << c.name;
      EXPECT_EQ(dropped.seenData, data);
    }
    // Puts the button and Escape back up so the next case starts from the same input state.
    if (GetAsyncKeyState(VK_LBUTTON) < 0) Pointer::Up();
    if (GetAsyncKeyState(VK_ESCAPE) < 0) Keys::Up(VK_ESCAPE);
    vlxtest::Pump();

    EXPECT_EQ(RevokeDragDrop(a_.hwnd()), S_OK);
    EXPECT_EQ(RevokeDragDrop(b_.hwnd()), S_OK);
    EXPECT_EQ(ta.refs, 1u) << c.name;  // every reference the drag took is given back
    EXPECT_EQ(tb.refs, 1u) << c.name;
    // Zero shows the test held the only reference and that nothing else in the drag kept one.
    EXPECT_EQ(data->Release(), 0u);
  }
}

TEST_F(DragDropTest, RegistrationRules) {
  LogTarget t("T", &log_, DROPEFFECT_MOVE);
  // A null window, a null target and revoking a window with no registration are each refused with
  // their own code.
  EXPECT_EQ(RegisterDragDrop(nullptr, &t), DRAGDROP_E_INVALIDHWND);
  EXPECT_EQ(RegisterDragDrop(a_.hwnd(), nullptr), E_INVALIDARG);
  EXPECT_EQ(RevokeDragDrop(a_.hwnd()), DRAGDROP_E_NOTREGISTERED);
  ASSERT_EQ(RegisterDragDrop(a_.hwnd(), &t), S_OK);
  // Registration takes one reference.
  EXPECT_EQ(t.refs, 2u);
  // A duplicate registration fails without taking a further reference.
  EXPECT_EQ(RegisterDragDrop(a_.hwnd(), &t), DRAGDROP_E_ALREADYREGISTERED);
  EXPECT_EQ(t.refs, 2u);

  // A window that goes without revoking: its target is let go at the next registration.
  {
    // The window is destroyed at the end of this block without being revoked, so its reference is
    // still counted after the block.
    RecordingWindow gone{WS_POPUP | WS_VISIBLE, RECT{600, 0, 700, 100}};
    ASSERT_EQ(RegisterDragDrop(gone.hwnd(), &t), S_OK);
    EXPECT_EQ(t.refs, 3u);
  }
  // Revoking after the window has gone still lets the target go.
  {
    HWND late;
    {
      RecordingWindow gone{WS_POPUP | WS_VISIBLE, RECT{600, 0, 700, 100}};
      late = gone.hwnd();
      // This registration lets go of the reference held for the destroyed window and takes a new
      // one, so the count stays at 3 (3 - 1 + 1).
      ASSERT_EQ(RegisterDragDrop(late, &t), S_OK);
    }
    EXPECT_EQ(t.refs, 3u);
    EXPECT_EQ(RevokeDragDrop(late), S_OK);
    EXPECT_EQ(t.refs, 2u);
    // After the revoke the handle is neither a live window nor registered, so a second revoke
    // reports an invalid window.
    EXPECT_EQ(RevokeDragDrop(late), DRAGDROP_E_INVALIDHWND);
  }
  LogTarget other("O", &log_, DROPEFFECT_MOVE);
  ASSERT_EQ(RegisterDragDrop(b_.hwnd(), &other), S_OK);
  // Registering a different target on another window leaves t's count alone, since t is still
  // registered on A.
  EXPECT_EQ(t.refs, 2u);

  // The last OleUninitialize lets every target go.
  ASSERT_EQ(OleInitialize(nullptr), S_FALSE);
  OleUninitialize();
  EXPECT_EQ(t.refs, 2u);
  OleUninitialize();
  EXPECT_EQ(t.refs, 1u);
  EXPECT_EQ(other.refs, 1u);
  EXPECT_EQ(RegisterDragDrop(a_.hwnd(), &t), E_OUTOFMEMORY);  // OLE is not initialised on this thread
  DWORD effect = 0;
  LogSource src(&log_);
  IDataObject* data = TextData(u"x");
  // Without OLE on the thread the drag is refused before any target or source is called.
  EXPECT_EQ(DoDragDrop(data, &src, DROPEFFECT_MOVE, &effect), CO_E_NOTINITIALIZED);
  data->Release();
  ASSERT_EQ(OleInitialize(nullptr), S_OK);  // for TearDown
}

TEST_F(DragDropTest, DataObjectKeepsHGlobalMediaPerFormat) {
  IDataObject* data = TextData(u"first");
  FORMATETC f{static_cast<CLIPFORMAT>(CF_UNICODETEXT), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  EXPECT_EQ(data->QueryGetData(&f), S_OK);
  struct Bad {
    FORMATETC format;
    HRESULT hr;
  };
  // Each entry changes one FORMATETC field, and each field has its own error code: format, medium
  // type, aspect, then lindex.
  const Bad bad[] = {
      {{static_cast<CLIPFORMAT>(CF_TEXT), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}, DV_E_FORMATETC},
      {{static_cast<CLIPFORMAT>(CF_UNICODETEXT), nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM}, DV_E_TYMED},
      {{static_cast<CLIPFORMAT>(CF_UNICODETEXT), nullptr, DVASPECT_ICON, -1, TYMED_HGLOBAL}, DV_E_DVASPECT},
      {{static_cast<CLIPFORMAT>(CF_UNICODETEXT), nullptr, DVASPECT_CONTENT, 0, TYMED_HGLOBAL}, DV_E_LINDEX},
  };
  for (const Bad& b : bad) {
    FORMATETC q = b.format;
    EXPECT_EQ(data->QueryGetData(&q), b.hr);
    STGMEDIUM m{};
    EXPECT_EQ(data->GetData(&q, &m), b.hr);
    // On failure the medium is left empty.
    EXPECT_EQ(m.hGlobal, nullptr);
  }

  // GetData hands out a copy: freeing it leaves the object's block alone.
  for (int i = 0; i < 2; ++i) {
    STGMEDIUM m{};
    ASSERT_EQ(data->GetData(&f, &m), S_OK);
    EXPECT_EQ(m.tymed, static_cast<DWORD>(TYMED_HGLOBAL));
    // "first" is 5 UTF-16 units plus a terminator: (5 + 1) * 2 = 12 bytes.
    EXPECT_EQ(GlobalSize(m.hGlobal), 12u);
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(GlobalLock(m.hGlobal))), u"first");
    GlobalUnlock(m.hGlobal);
    ReleaseStgMedium(&m);
    EXPECT_EQ(m.tymed, static_cast<DWORD>(TYMED_NULL));
  }

  // A second SetData of the same format replaces; release FALSE leaves the
  // caller's block to the caller.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 4);
  // The literal "ab\0" is four bytes: a, b, the written \0 and the implicit terminator.
  std::memcpy(GlobalLock(block), "ab\0", 4);
  GlobalUnlock(block);
  FORMATETC narrow{static_cast<CLIPFORMAT>(CF_TEXT), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM given{};
  given.tymed = TYMED_HGLOBAL;
  given.hGlobal = block;
  // With release FALSE the object keeps its own copy and leaves the caller's handle as it was.
  ASSERT_EQ(data->SetData(&narrow, &given, FALSE), S_OK);
  EXPECT_EQ(given.hGlobal, block);
  // GlobalFree returns NULL on success, so the caller still owned a valid block.
  EXPECT_EQ(GlobalFree(block), nullptr);

  IEnumFORMATETC* formats = nullptr;
  ASSERT_EQ(data->EnumFormatEtc(DATADIR_GET, &formats), S_OK);
  FORMATETC got[3];
  ULONG n = 0;
  // Asking for three formats when two are stored returns S_FALSE with n at 2, listed in the order
  // they were set.
  EXPECT_EQ(formats->Next(3, got, &n), S_FALSE);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(got[0].cfFormat, CF_UNICODETEXT);
  EXPECT_EQ(got[1].cfFormat, CF_TEXT);
  // The enumerator has its own count, and releasing it to zero leaves the data object alive for
  // the checks below.
  EXPECT_EQ(formats->Release(), 0u);

  STGMEDIUM wrong{};
  wrong.tymed = TYMED_FILE;
  // Only HGLOBAL media are accepted, so a file medium is refused.
  EXPECT_EQ(data->SetData(&f, &wrong, FALSE), DV_E_TYMED);
  EXPECT_EQ(data->DAdvise(&f, 0, nullptr, nullptr), OLE_E_ADVISENOTSUPPORTED);
  // The last reference goes, so the object and every block it kept are freed.
  EXPECT_EQ(data->Release(), 0u);
}

}  // namespace
