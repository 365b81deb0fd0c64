// Text: DrawText's flags and the draw trace, fonts and rotated text.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "vlxtest/image.h"
#include "win/gdi.h"

using vlx::gdi::DrawTrace;
using vlx::gdi::SetDrawTrace;
using vlx::gdi::TextRecord;
using vlxtest::Image;

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255), kBlack = RGB(0, 0, 0);

struct Canvas {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp;
  HFONT font;
  Canvas(int w, int h, int height = -12, int escapement = 0) {
    bmp = CreateCompatibleBitmap(nullptr, w, h);
    SelectObject(dc, bmp);
    RECT all{0, 0, w, h};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    font = CreateFont(height, 0, escapement, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, L"MS Shell Dlg");
    SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetDrawTrace(dc, true);
  }
  ~Canvas() {
    DeleteDC(dc);
    DeleteObject(bmp);
    DeleteObject(font);
  }
  Image Snap() const { return Image::Snapshot(dc); }
  std::vector<TextRecord> Trace() const { return DrawTrace(dc); }
};

bool EndsWith(const std::wstring& s, const std::wstring& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Text, EndEllipsisCutsIntoTheRectangle) {
  Canvas c(200, 40);
  RECT r{10, 5, 70, 30};
  DrawText(c.dc, L"A rather long channel name", -1, &r, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
  auto trace = c.Trace();
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_TRUE(EndsWith(trace[0].text, L"...")) << std::string(trace[0].text.begin(), trace[0].text.end());
  EXPECT_LT(trace[0].text.size(), 26u);
  EXPECT_EQ(trace[0].face, L"MS Shell Dlg");
  EXPECT_EQ(trace[0].height, -12);
  Image img = c.Snap();
  EXPECT_TRUE(img.InkIn(r, kWhite));
  EXPECT_FALSE(img.InkIn({70, 0, 200, 40}, kWhite));
  EXPECT_FALSE(img.InkIn({0, 0, 10, 40}, kWhite));
}

TEST(Text, WordEllipsisCutsAtAWord) {
  Canvas c(300, 40);
  SIZE two{};
  GetTextExtentPoint32(c.dc, L"alpha beta...", 13, &two);
  RECT r{0, 0, two.cx + 3, 20};
  DrawText(c.dc, L"alpha beta gamma delta", -1, &r, DT_SINGLELINE | DT_WORD_ELLIPSIS);
  auto trace = c.Trace();
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0].text, L"alpha beta...");
}

// Text taller than its rectangle: as a multiline edit shows it, whole lines
// only, the last one shown ending in "..." when more follows; without the
// ellipsis flag the lines stop; without DT_EDITCONTROL the cut line shows.
TEST(Text, EditControlShowsWholeLinesAndSaysWhenMoreFollows) {
  Canvas c(200, 200);
  TEXTMETRIC tm{};
  ASSERT_TRUE(GetTextMetrics(c.dc, &tm));
  const wchar_t* text = L"one two three four five six seven eight nine ten eleven twelve";
  RECT all{0, 0, 80, 0};
  DrawText(c.dc, text, -1, &all, DT_CALCRECT | DT_WORDBREAK);
  ASSERT_GE(all.bottom, 5 * tm.tmHeight);
  struct Case {
    UINT flags;
    int rows;         // rectangle height in lines, plus a part of one
    size_t drawn;     // lines drawn
    bool dots;        // the last ends in "..."
  } cases[] = {
      {DT_WORDBREAK | DT_EDITCONTROL | DT_END_ELLIPSIS, 3, 3, true},
      {DT_WORDBREAK | DT_EDITCONTROL | DT_WORD_ELLIPSIS, 3, 3, true},
      {DT_WORDBREAK | DT_EDITCONTROL, 3, 3, false},
      {DT_WORDBREAK | DT_END_ELLIPSIS, 3, 0, false},  // every line, clipped
      {DT_WORDBREAK | DT_EDITCONTROL | DT_END_ELLIPSIS, 0, 1, true},
      {DT_WORDBREAK | DT_EDITCONTROL | DT_END_ELLIPSIS, 40, 0, false},  // it all fits
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.flags << std::dec << " rows " << k.rows);
    Canvas d(200, 800);
    RECT r{0, 0, 80, k.rows * tm.tmHeight + tm.tmHeight / 2};
    DrawText(d.dc, text, -1, &r, k.flags);
    const auto trace = d.Trace();
    ASSERT_FALSE(trace.empty());
    if (k.drawn) EXPECT_EQ(trace.size(), k.drawn);
    else EXPECT_EQ(trace.size(), static_cast<size_t>(all.bottom / tm.tmHeight));
    EXPECT_EQ(EndsWith(trace.back().text, L"..."), k.dots) << std::string(trace.back().text.begin(), trace.back().text.end());
    SIZE last{};
    GetTextExtentPoint32(d.dc, trace.back().text.c_str(), static_cast<int>(trace.back().text.size()), &last);
    EXPECT_LE(last.cx, 80);
  }
}

TEST(Text, CalcRectWithWordBreakGrowsWithTheLines) {
  Canvas c(200, 200);
  TEXTMETRIC tm{};
  ASSERT_TRUE(GetTextMetrics(c.dc, &tm));
  EXPECT_GT(tm.tmHeight, 12);
  const wchar_t* text = L"one two three four five six seven eight nine ten";
  RECT wide{0, 0, 1000, 0}, narrow{0, 0, 60, 0};
  int h1 = DrawText(c.dc, text, -1, &wide, DT_CALCRECT | DT_WORDBREAK);
  int h2 = DrawText(c.dc, text, -1, &narrow, DT_CALCRECT | DT_WORDBREAK);
  EXPECT_EQ(h1, tm.tmHeight);
  EXPECT_GE(h2, 4 * tm.tmHeight);
  EXPECT_EQ(narrow.bottom, h2);
  EXPECT_LE(narrow.right, 60);
  EXPECT_TRUE(c.Trace().empty());  // DT_CALCRECT draws nothing
  // Without DT_WORDBREAK the text breaks at line feeds only.
  RECT r{0, 0, 20, 0};
  EXPECT_EQ(DrawText(c.dc, L"first line\nsecond", -1, &r, DT_CALCRECT), 2 * tm.tmHeight);
  EXPECT_GT(r.right, 20);
}

TEST(Text, PrefixUnderlinesWithoutNoPrefixAndShowsWithIt) {
  Canvas a(200, 30), b(200, 30);
  RECT r{0, 0, 200, 30};
  DrawText(a.dc, L"&File", -1, &r, DT_SINGLELINE);
  DrawText(b.dc, L"&File", -1, &r, DT_SINGLELINE | DT_NOPREFIX);
  EXPECT_EQ(a.Trace()[0].text, L"File");
  EXPECT_EQ(b.Trace()[0].text, L"&File");
  DrawText(a.dc, L"A&&B", -1, &r, DT_SINGLELINE);
  EXPECT_EQ(a.Trace()[1].text, L"A&B");
  // The underline: ink below the baseline under the F, none without the prefix.
  SIZE f{};
  GetTextExtentPoint32(a.dc, L"F", 1, &f);
  TEXTMETRIC tm{};
  GetTextMetrics(a.dc, &tm);
  Canvas u(200, 30), plain(200, 30);
  DrawText(u.dc, L"&F", -1, &r, DT_SINGLELINE);
  DrawText(plain.dc, L"F", -1, &r, DT_SINGLELINE);
  u.Snap().Save("text-prefix.png");
  RECT under{0, tm.tmAscent, f.cx, tm.tmHeight};
  EXPECT_TRUE(u.Snap().InkIn(under, kWhite));
  EXPECT_FALSE(plain.Snap().InkIn(under, kWhite));
}

TEST(Text, VerticalCentringActsOnlyOnSingleLines) {
  Canvas c(100, 100);
  RECT r{0, 0, 100, 100};
  DrawText(c.dc, L"Top", -1, &r, DT_VCENTER | DT_CENTER);
  DrawText(c.dc, L"Mid", -1, &r, DT_VCENTER | DT_SINGLELINE);
  auto t = c.Trace();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].rect.top, 0);
  EXPECT_GT(t[1].rect.top, 35);
  Image img = c.Snap();
  EXPECT_TRUE(img.InkIn({0, 0, 100, 20}, kWhite));
  EXPECT_TRUE(img.InkIn({0, 40, 100, 60}, kWhite));
}

TEST(Text, AlignmentAndWordBreakLines) {
  Canvas c(120, 120);
  RECT r{0, 0, 120, 120};
  DrawText(c.dc, L"right", -1, &r, DT_RIGHT | DT_SINGLELINE);
  DrawText(c.dc, L"centre", -1, &r, DT_CENTER | DT_SINGLELINE | DT_BOTTOM);
  RECT narrow{0, 20, 50, 120};
  DrawText(c.dc, L"aa bb cc dd", -1, &narrow, DT_WORDBREAK);
  auto t = c.Trace();
  ASSERT_GE(t.size(), 4u);
  EXPECT_EQ(t[0].rect.right, 120);
  EXPECT_NEAR((t[1].rect.left + t[1].rect.right) / 2, 60, 1);
  EXPECT_EQ(t[1].rect.bottom, 120);
  for (size_t i = 2; i < t.size(); ++i) EXPECT_LE(t[i].rect.right, 50);
}

TEST(Text, EscapementMinus900WritesTopToBottom) {
  Canvas flat(120, 120), down(120, 120, -12, -900);
  TextOut(flat.dc, 60, 10, L"Rotated", 7);
  TextOut(down.dc, 60, 10, L"Rotated", 7);
  RECT a = flat.Snap().InkBox({0, 0, 120, 120}, kWhite), b = down.Snap().InkBox({0, 0, 120, 120}, kWhite);
  down.Snap().Save("text-rotated.png");
  EXPECT_GT(a.right - a.left, a.bottom - a.top);
  EXPECT_GT(b.bottom - b.top, b.right - b.left);
  EXPECT_GE(b.top, 10);
  EXPECT_LE(b.right, 61);  // the glyphs' tops face right
}

TEST(Text, OpaqueBackgroundAndExtTextOut) {
  Canvas c(100, 40);
  SetBkMode(c.dc, OPAQUE);
  SetBkColor(c.dc, RGB(0, 0, 255));
  SetTextColor(c.dc, RGB(255, 255, 0));
  TextOut(c.dc, 2, 2, L"Hi", 2);
  Image img = c.Snap();
  EXPECT_TRUE(img.Has({2, 2, 30, 20}, RGB(0, 0, 255), 0, 10));
  EXPECT_TRUE(img.Has({2, 2, 30, 20}, RGB(255, 255, 0), 40, 3));
  // ETO_OPAQUE with no text fills the rectangle (the FillSolidRect idiom).
  RECT r{50, 0, 100, 40};
  SetBkColor(c.dc, RGB(0, 128, 0));
  ExtTextOut(c.dc, 0, 0, ETO_OPAQUE, &r, L"", 0, nullptr);
  EXPECT_TRUE(c.Snap().Uniform(r, RGB(0, 128, 0)));
  // ETO_CLIPPED keeps ink inside the rectangle.
  RECT clip{0, 20, 10, 40};
  SetBkMode(c.dc, TRANSPARENT);
  SetTextColor(c.dc, kBlack);
  ExtTextOut(c.dc, 0, 22, ETO_CLIPPED, &clip, L"WWWW", 4, nullptr);
  img = c.Snap();
  EXPECT_TRUE(img.InkIn(clip, kWhite));
  EXPECT_FALSE(img.InkIn({10, 20, 50, 40}, kWhite));
}

TEST(Text, MeasurementsAreStableAndFontsFallBack) {
  Canvas c(10, 10);
  SIZE a{}, b{};
  GetTextExtentPoint32(c.dc, L"00:00:00:00", 11, &a);
  GetTextExtentPoint32(c.dc, "00:00:00:00", 11, &b);
  EXPECT_EQ(a.cx, b.cx);
  EXPECT_GT(a.cx, 40);
  // A missing face falls back to a face that exists.
  HFONT missing = CreateFont(-12, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, L"No Such Face 123");
  ASSERT_NE(missing, nullptr);
  HGDIOBJ old = SelectObject(c.dc, missing);
  SIZE m{};
  EXPECT_TRUE(GetTextExtentPoint32(c.dc, L"abc", 3, &m));
  EXPECT_GT(m.cx, 0);
  SelectObject(c.dc, old);
  DeleteObject(missing);
  // Positive heights ask for the cell: the metrics height is that height.
  HFONT cell = CreateFont(20, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, L"Tahoma");
  SelectObject(c.dc, cell);
  TEXTMETRIC tm{};
  GetTextMetrics(c.dc, &tm);
  EXPECT_NEAR(tm.tmHeight, 20, 1);
  SelectObject(c.dc, old);
  DeleteObject(cell);
  // Long text has no fixed buffer.
  std::wstring longText(20000, L'x');
  RECT r{0, 0, 100, 10};
  EXPECT_GT(DrawText(c.dc, longText.c_str(), -1, &r, DT_SINGLELINE | DT_END_ELLIPSIS), 0);
}

}  // namespace

namespace {

// One font shared by threads that each draw into their own DC.
TEST(Text, ThreadsShareAFontEachWithItsOwnDc) {
  HFONT shared = CreateFont(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, L"Tahoma");
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      HDC dc = CreateCompatibleDC(nullptr);
      HBITMAP bmp = CreateCompatibleBitmap(nullptr, 100, 20);
      SelectObject(dc, bmp);
      SelectObject(dc, shared);
      SetDrawTrace(dc, true);
      SIZE first{};
      GetTextExtentPoint32(dc, L"Same width", 10, &first);
      bool same = true;
      for (int i = 0; i < 30; ++i) {
        RECT r{0, 0, 100, 20};
        DrawText(dc, L"Same width", -1, &r, DT_SINGLELINE);
        SIZE s{};
        GetTextExtentPoint32(dc, L"Same width", 10, &s);
        same &= s.cx == first.cx;
      }
      if (same && DrawTrace(dc).size() == 30) ++good;
      DeleteDC(dc);
      DeleteObject(bmp);
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(good, 4);
  EXPECT_TRUE(DeleteObject(shared));
}

}  // namespace

namespace {

// The original's faces are drawn with installed faces that take the room
// they took: the 52 letters as wide, the cell as high, within a few percent.
// A negative height is the character (em) height, a positive one the cell.
TEST(Text, NamedFacesTakeTheRoomOfTheOriginalFaces) {
  struct Case {
    const wchar_t* face;
    double width;  // the original's width of a-z A-Z per pixel of character height
    double cell;   // its ascent + descent per pixel of character height
  };
  const Case cases[] = {
      {L"Tahoma", 0.544, 1.207},        {L"MS Shell Dlg", 0.550, 1.180}, {L"MS Sans Serif", 0.550, 1.180},
      {L"Arial", 0.583, 1.117},         {L"Times New Roman", 0.563, 1.107}, {L"Courier New", 0.600, 1.133},
      {L"Verdana", 0.629, 1.215},
  };
  Canvas c(10, 10);
  const wchar_t* letters = L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (const Case& k : cases) {
    for (int em : {11, 16, 40}) {
      HFONT f = CreateFont(-em, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, k.face);
      HGDIOBJ old = SelectObject(c.dc, f);
      SIZE s{};
      GetTextExtentPoint32(c.dc, letters, 52, &s);
      TEXTMETRIC tm{};
      GetTextMetrics(c.dc, &tm);
      const double want = k.width * em * 52;
      // Small sizes round every advance to whole pixels.
      EXPECT_NEAR(s.cx, want, want * 0.04 + 20) << k.face << " " << em;
      EXPECT_NEAR(tm.tmHeight, k.cell * em, 1 + k.cell * em * 0.04) << k.face << " " << em;
      EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, em) << k.face << " " << em;
      EXPECT_EQ(s.cy, tm.tmHeight);
      SelectObject(c.dc, old);
      DeleteObject(f);
    }
  }
}

// 8 points at 96 pixels an inch are 11 pixels of character height; the
// dialog face there is 13 pixels high and its dialog base unit 6 pixels wide
// (the 75 x 23 pixels of a 50 x 14 unit button).
TEST(Text, EightPointDialogFaceMeasuresAsTheOriginal) {
  Canvas c(10, 10);
  for (const wchar_t* face : {L"MS Shell Dlg", L"Tahoma"}) {
    for (LONG height : {-11L, 13L}) {
      HFONT f = CreateFont(height, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, face);
      HGDIOBJ old = SelectObject(c.dc, f);
      TEXTMETRIC tm{};
      GetTextMetrics(c.dc, &tm);
      EXPECT_EQ(tm.tmHeight, 13) << face << " " << height;
      EXPECT_EQ(tm.tmAscent + tm.tmDescent, tm.tmHeight);
      SIZE s{};
      GetTextExtentPoint32(c.dc, L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", 52, &s);
      EXPECT_EQ((s.cx / 26 + 1) / 2, 6) << face << " " << height;
      SelectObject(c.dc, old);
      DeleteObject(f);
    }
  }
}

}  // namespace
