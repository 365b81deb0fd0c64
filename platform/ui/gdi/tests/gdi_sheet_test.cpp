// End to end: one sheet with a labelled cell per drawing feature, each cell
// checked with probes and the sheet saved as gdi-sheet.png for a person to see.
#include <gtest/gtest.h>

#include <functional>

#include "vlxtest/image.h"
#include "win/commctrl.h"
#include "win/gdi.h"
#include "win/gdiplus.h"
#include "win/text.h"

using vlxtest::Image;

namespace {

// The sheet is 4 by 4 cells of 160 by 120; the top 18 rows of each cell hold its label, which
// leaves a 160 by 102 content area.
constexpr int kCellW = 160, kCellH = 120, kCols = 4, kRows = 4, kLabel = 18;
constexpr COLORREF kPaper = RGB(250, 250, 245), kInk = RGB(0, 0, 0), kRed = RGB(220, 30, 30),
                   kBlue = RGB(30, 60, 200), kGreen = RGB(20, 150, 60), kYellow = RGB(250, 210, 0);

// GDI objects shared by every cell's draw function; they are freed only here, so draw functions
// must not delete them. t is declared before the sheet, so the sheet's DC is gone by the time
// these are deleted.
struct Tools {
  HBRUSH red = CreateSolidBrush(kRed), blue = CreateSolidBrush(kBlue), green = CreateSolidBrush(kGreen),
         yellow = CreateSolidBrush(kYellow);
  HPEN ink = CreatePen(PS_SOLID, 1, kInk), thick = CreatePen(PS_SOLID, 3, kInk);
  ~Tools() {
    for (HGDIOBJ o : {red, blue, green, yellow, ink, thick}) DeleteObject(o);
  }
};

// A memory DC with a bitmap filled with one colour.
struct Scratch {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp;
  // depth 1 makes a monochrome bitmap; any other value gives a screen-compatible bitmap, so the
  // default 32 is not passed on.
  Scratch(int w, int h, COLORREF c, int depth = 32) {
    bmp = depth == 1 ? CreateBitmap(w, h, 1, 1, nullptr) : CreateCompatibleBitmap(nullptr, w, h);
    SelectObject(dc, bmp);
    HBRUSH b = CreateSolidBrush(c);
    RECT r{0, 0, w, h};
    FillRect(dc, &r, b);
    DeleteObject(b);
  }
  ~Scratch() {
    DeleteDC(dc);
    DeleteObject(bmp);
  }
};

// label is drawn above the cell and looked up in the draw trace; draw and check split each cell
// into its drawing and its probes.
struct Cell {
  const char* label;
  // Draws into the content area r (logical units of the cell: 0, 0 at its top-left).
  std::function<void(HDC, const Tools&)> draw;
  // Checks the content area; r is in sheet pixels.
  std::function<void(const Image&, const RECT&)> check;
};

// The w by h rectangle at offset (l, t) inside r; e.g. a cell at left 160, top 138 with offset 11,
// 11 and size 58 by 68 gives 171, 149, 229, 217.
RECT Sub(const RECT& r, int l, int t, int w, int h) { return {r.left + l, r.top + t, r.left + l + w, r.top + t + h}; }

TEST(Sheet, EveryPrimitiveInItsNamedCell) {
  Gdiplus::GdiplusStartupInput gin;
  ULONG_PTR token = 0;
  // GDI+ must be started before the GDI+ cell builds its Graphics; token is handed back to
  // GdiplusShutdown at the end.
  ASSERT_EQ(Gdiplus::GdiplusStartup(&token, &gin, nullptr), Gdiplus::Ok);
  Tools t;
  const std::vector<Cell> cells = {
      {"Rectangle, Ellipse",
       [](HDC dc, const Tools& t) {
         SelectObject(dc, t.ink);
         SelectObject(dc, t.red);
         Rectangle(dc, 10, 10, 70, 80);
         SelectObject(dc, t.blue);
         Ellipse(dc, 80, 10, 150, 80);
       },
       [](const Image& img, const RECT& r) {
         // The 1-pixel pen sits on 10 and 69, so the red inside spans 11..68 across and 11..78
         // down.
         EXPECT_TRUE(img.Uniform(Sub(r, 11, 11, 58, 68), kRed));
         EXPECT_EQ(img.At(r.left + 10, r.top + 10), kInk);
         EXPECT_EQ(img.At(r.left + 115, r.top + 45), kBlue);
         // (81, 11) is inside the ellipse's box but outside its curve.
         EXPECT_EQ(img.At(r.left + 81, r.top + 11), kPaper);
       }},
      {"RoundRect, Pie 25%",
       [](HDC dc, const Tools& t) {
         SelectObject(dc, t.ink);
         SelectObject(dc, t.green);
         RoundRect(dc, 10, 10, 70, 80, 20, 20);
         SelectObject(dc, t.yellow);
         // The radials (150, 45) and (115, 10) are the right and top middles around the centre
         // (115, 45), so the pie is the top-right quarter: (130, 30) is inside and (100, 60) is
         // not.
         Pie(dc, 80, 10, 150, 80, 150, 45, 115, 10);
       },
       [](const Image& img, const RECT& r) {
         EXPECT_EQ(img.At(r.left + 10, r.top + 10), kPaper);
         EXPECT_EQ(img.At(r.left + 40, r.top + 45), kGreen);
         EXPECT_EQ(img.At(r.left + 130, r.top + 30), kYellow);
         EXPECT_EQ(img.At(r.left + 100, r.top + 60), kPaper);
       }},
      {"Pie 0% = whole dial",
       [](HDC dc, const Tools& t) {
         SelectObject(dc, GetStockObject(NULL_PEN));
         SelectObject(dc, t.blue);
         // Both radials fall on the same point, which draws the whole ellipse; the four probes sit
         // in each quarter around the centre (80, 45).
         Pie(dc, 40, 5, 120, 85, 80, 5, 80, 5);
       },
       [](const Image& img, const RECT& r) {
         for (POINT p : {POINT{60, 30}, POINT{100, 30}, POINT{60, 65}, POINT{100, 65}})
           EXPECT_EQ(img.At(r.left + p.x, r.top + p.y), kBlue);
       }},
      {"Polygon alt / winding",
       [](HDC dc, const Tools& t) {
         SelectObject(dc, t.ink);
         SelectObject(dc, t.red);
         POINT a[] = {{40, 5}, {65, 85}, {5, 35}, {75, 35}, {15, 85}};
         SetPolyFillMode(dc, ALTERNATE);
         Polygon(dc, a, 5);
         POINT b[] = {{120, 5}, {145, 85}, {85, 35}, {155, 35}, {95, 85}};
         SetPolyFillMode(dc, WINDING);
         Polygon(dc, b, 5);
       },
       [](const Image& img, const RECT& r) {
         // Both probes sit at the same spot in their star, the doubly enclosed middle: ALTERNATE
         // leaves it as paper and WINDING fills it.
         EXPECT_EQ(img.At(r.left + 40, r.top + 50), kPaper);
         EXPECT_EQ(img.At(r.left + 120, r.top + 50), kRed);
       }},
      {"ROP AND, XOR",
       [](HDC dc, const Tools& t) {
         Scratch src(60, 60, kYellow);
         // The source is yellow in rows 0..29 and blue in rows 30..59.
         RECT half{0, 30, 60, 60};
         FillRect(src.dc, &half, t.blue);
         RECT l{10, 10, 70, 70}, rr{85, 10, 145, 70};
         FillRect(dc, &l, t.green);
         FillRect(dc, &rr, t.green);
         // SRCAND and SRCINVERT combine colours bit by bit, so the expected pixels are the
         // COLORREFs combined with & and ^; (30, 20) reads source (20, 10), which is yellow, and
         // (100, 60) reads source (15, 50), which is blue.
         BitBlt(dc, 10, 10, 60, 60, src.dc, 0, 0, SRCAND);
         BitBlt(dc, 85, 10, 60, 60, src.dc, 0, 0, SRCINVERT);
       },
       [](const Image& img, const RECT& r) {
         EXPECT_EQ(img.At(r.left + 30, r.top + 20), kYellow & kGreen);
         EXPECT_EQ(img.At(r.left + 100, r.top + 20), kYellow ^ kGreen);
         EXPECT_EQ(img.At(r.left + 100, r.top + 60), kBlue ^ kGreen);
       }},
      {"1-bit glyph in colours",
       [](HDC dc, const Tools&) {
         static const BYTE arrow[16] = {0x18, 0, 0x3C, 0, 0x7E, 0, 0xFF, 0, 0x18, 0, 0x18, 0, 0x18, 0, 0x18, 0};
         HBITMAP glyph = CreateBitmap(8, 8, 1, 1, arrow);
         HDC g = CreateCompatibleDC(nullptr);
         SelectObject(g, glyph);
         SetTextColor(dc, kRed);  // 0 bits
         SetBkColor(dc, kYellow);  // 1 bits
         // Stretching 8 by 8 to 80 by 80 turns each bit into a 10 by 10 block, so (45, 10) falls
         // in block column 0 and (80, 10) in block column 4, both in row 0.
         StretchBlt(dc, 40, 5, 80, 80, g, 0, 0, 8, 8, SRCCOPY);
         DeleteDC(g);
         DeleteObject(glyph);
       },
       [](const Image& img, const RECT& r) {
         EXPECT_EQ(img.At(r.left + 45, r.top + 10), kRed);     // top-left 0 bit
         EXPECT_EQ(img.At(r.left + 80, r.top + 10), kYellow);  // the arrow's tip
       }},
      {"MaskBlt",
       [](HDC dc, const Tools& t) {
         Scratch src(80, 80, kBlue);
         Scratch mask(80, 80, RGB(0, 0, 0), 1);
         SelectObject(mask.dc, GetStockObject(WHITE_BRUSH));
         SelectObject(mask.dc, GetStockObject(WHITE_PEN));
         // The white brush and pen set the mask's bits to 1 inside the ellipse and leave 0 outside
         // it.
         Ellipse(mask.dc, 0, 0, 80, 80);
         RECT all{40, 5, 120, 85};
         FillRect(dc, &all, t.yellow);
         // MAKEROP4 applies its first code, SRCCOPY, where the mask bit is 1 and its second code
         // elsewhere; the check expects blue at the centre and the yellow fill left alone in the
         // corner.
         MaskBlt(dc, 40, 5, 80, 80, src.dc, 0, 0, mask.bmp, 0, 0, MAKEROP4(SRCCOPY, 0x00AA0029));
       },
       [](const Image& img, const RECT& r) {
         EXPECT_EQ(img.At(r.left + 80, r.top + 45), kBlue);
         EXPECT_EQ(img.At(r.left + 41, r.top + 6), kYellow);
       }},
      {"TransparentBlt white",
       [](HDC dc, const Tools& t) {
         Scratch src(40, 40, RGB(255, 255, 255));
         SelectObject(src.dc, t.red);
         SelectObject(src.dc, GetStockObject(NULL_PEN));
         // With a null pen the ellipse is one pixel smaller, so 0..41 fills the full 40 pixels.
         Ellipse(src.dc, 0, 0, 41, 41);
         RECT all{40, 5, 120, 85};
         FillRect(dc, &all, t.green);
         // Stretches 40 by 40 to 80 by 80 and skips source pixels that are pure white, so the
         // green shows through outside the disc.
         TransparentBlt(dc, 40, 5, 80, 80, src.dc, 0, 0, 40, 40, RGB(255, 255, 255));
       },
       [](const Image& img, const RECT& r) {
         EXPECT_EQ(img.At(r.left + 80, r.top + 45), kRed);
         EXPECT_EQ(img.At(r.left + 41, r.top + 6), kGreen);
       }},
      {"StretchBlt HALFTONE",
       [](HDC dc, const Tools& t) {
         // A 4 by 1 source of ink, yellow, ink, yellow.
         Scratch src(4, 1, kInk);
         SetPixel(src.dc, 1, 0, kYellow);
         SetPixel(src.dc, 3, 0, kYellow);
         SetStretchBltMode(dc, COLORONCOLOR);
         // COLORONCOLOR keeps whole source pixels, so the first band has none of the in-between
         // colours counted by Between; HALFTONE averages them, so the second band must have more
         // than 100.
         StretchBlt(dc, 10, 10, 140, 30, src.dc, 0, 0, 4, 1, SRCCOPY);
         SetStretchBltMode(dc, HALFTONE);
         StretchBlt(dc, 10, 50, 140, 30, src.dc, 0, 0, 4, 1, SRCCOPY);
       },
       [](const Image& img, const RECT& r) {
         EXPECT_EQ(img.Between(Sub(r, 10, 10, 140, 30), kInk, kYellow), 0);
         EXPECT_GT(img.Between(Sub(r, 10, 50, 140, 30), kInk, kYellow, 10), 100);
       }},
      {"Regions OR, DIFF, frame",
       [](HDC dc, const Tools& t) {
         HRGN a = CreateRoundRectRgn(10, 10, 90, 80, 30, 30), b = CreateEllipticRgn(60, 20, 150, 85);
         HRGN u = CreateRectRgn(0, 0, 0, 0);
         CombineRgn(u, a, b, RGN_OR);
         HRGN hole = CreateRectRgn(40, 35, 110, 55);
         // u is both destination and source here, which CombineRgn allows; the hole 40..110 by
         // 35..55 is cut out of the union.
         CombineRgn(u, u, hole, RGN_DIFF);
         FillRgn(dc, u, t.blue);
         // A 2 by 2 red border inside u, on its outer edge and around the hole.
         FrameRgn(dc, u, t.red, 2, 2);
         for (HRGN r : {a, b, u, hole}) DeleteObject(r);
       },
       [](const Image& img, const RECT& r) {
         EXPECT_EQ(img.At(r.left + 30, r.top + 60), kBlue);
         EXPECT_EQ(img.At(r.left + 70, r.top + 45), kPaper);  // the hole
         EXPECT_EQ(img.At(r.left + 10, r.top + 10), kPaper);  // a round corner
         EXPECT_TRUE(img.Has(Sub(r, 0, 0, 160, 100), kRed, 0, 100));
       }},
      {"Clip region",
       [](HDC dc, const Tools& t) {
         HRGN clip = CreateEllipticRgn(0, 0, 80, 80);
         // Moves the circle to its place in the content area, 40 across and 5 down.
         OffsetRgn(clip, 40 + 0, 5);
         // Clip regions are in device units: move by the cell's viewport origin.
         POINT org;
         GetViewportOrgEx(dc, &org);
         OffsetRgn(clip, org.x, org.y);
         SelectClipRgn(dc, clip);
         // Stripes 3 rows tall, every 6 rows, across the whole content width; only the parts
         // inside the circle may appear.
         for (int i = 0; i < 16; ++i) {
           RECT stripe{0, i * 6, 160, i * 6 + 3};
           FillRect(dc, &stripe, t.green);
         }
         // The clip is removed before the region is deleted, and RestoreDC afterwards restores the
         // cell's own clip.
         SelectClipRgn(dc, nullptr);
         DeleteObject(clip);
       },
       [](const Image& img, const RECT& r) {
         EXPECT_TRUE(img.Has(Sub(r, 40, 5, 80, 80), kGreen, 0, 500));
         // Inside the cell's frame lines.
         EXPECT_FALSE(img.InkIn(Sub(r, 2, 0, 36, 99), kPaper));
         EXPECT_FALSE(img.InkIn(Sub(r, 122, 0, 36, 99), kPaper));
       }},
      {"GDI+ AA disc, arc, path",
       [](HDC dc, const Tools&) {
         // Draws straight onto the sheet's DC, so the cell's viewport origin and clip apply to the
         // GDI+ drawing too.
         Gdiplus::Graphics g(dc);
         // Anti-aliasing gives the disc's edge pixels colours between red and paper, which the
         // Between check counts.
         g.SetSmoothingMode(Gdiplus::SmoothingModeHighQuality);
         Gdiplus::SolidBrush b(Gdiplus::Color(255, 220, 30, 30));
         g.FillEllipse(&b, 10, 10, 60, 60);
         Gdiplus::GraphicsPath p;
         // In GDI+, angle 270 is the top; sweeping -180 goes counter-clockwise through the left to
         // the bottom, and CloseFigure joins it back to the top, so the left half-disc is filled:
         // (100, 40) is blue and (130, 40) is paper.
         p.AddArc(85, 10, 60, 60, 270, -180);
         p.CloseFigure();
         Gdiplus::SolidBrush blue(Gdiplus::Color(255, 30, 60, 200));
         g.FillPath(&blue, &p);
         // A half-transparent 2-pixel outline around the whole circle.
         Gdiplus::Pen pen(Gdiplus::Color(128, 0, 0, 0), 2);
         g.DrawEllipse(&pen, 85, 10, 60, 60);
       },
       [](const Image& img, const RECT& r) {
         EXPECT_EQ(img.At(r.left + 40, r.top + 40), kRed);
         EXPECT_GT(img.Between(Sub(r, 5, 5, 70, 70), kRed, kPaper, 3), 20);
         EXPECT_EQ(img.At(r.left + 100, r.top + 40), kBlue);
         EXPECT_EQ(img.At(r.left + 130, r.top + 40), kPaper);
       }},
      {"DrawText ellipsis",
       [](HDC dc, const Tools&) {
         SetBkMode(dc, TRANSPARENT);
         SetTextColor(dc, kInk);
         RECT a{10, 5, 100, 25};
         DrawText(dc, L"A rather long channel name", -1, &a, DT_SINGLELINE | DT_END_ELLIPSIS);
         RECT b{10, 30, 100, 50};
         DrawText(dc, L"Word cut ellipsis here", -1, &b, DT_SINGLELINE | DT_WORD_ELLIPSIS);
         RECT c{10, 55, 150, 95};
         // '&P' underlines P and '&&' prints a single '&'; DT_WORDBREAK wraps the words inside c.
         DrawText(dc, L"&Prefix && wrapped words in a box", -1, &c, DT_WORDBREAK | DT_CENTER);
       },
       [](const Image& img, const RECT& r) {
         EXPECT_TRUE(img.InkIn(Sub(r, 10, 5, 90, 20), kPaper));
         // Nothing may pass x 100 in the first two lines, so both ellipsis styles must keep their
         // text inside the rectangle.
         EXPECT_FALSE(img.InkIn(Sub(r, 100, 5, 56, 45), kPaper));
         // Ink in rows 75..94 shows that the third string wrapped onto a second line.
         EXPECT_TRUE(img.InkIn(Sub(r, 10, 75, 140, 20), kPaper));
       }},
      {"Rotated text -900",
       [](HDC dc, const Tools&) {
         // Escapement -900 is in tenths of a degree, so the text runs downwards.
         HFONT f = CreateFont(-14, 0, -900, -900, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, L"Tahoma");
         HGDIOBJ old = SelectObject(dc, f);
         SetBkMode(dc, TRANSPARENT);
         SetTextColor(dc, kBlue);
         TextOut(dc, 90, 5, L"Vertical", 8);
         SelectObject(dc, old);
         DeleteObject(f);
       },
       [](const Image& img, const RECT& r) {
         RECT box = img.InkBox(Sub(r, 2, 0, 156, 99), kPaper);
         // Text that runs downwards gives an ink box more than twice as tall as it is wide.
         EXPECT_GT(box.bottom - box.top, 2 * (box.right - box.left));
       }},
      {"Image list, BLEND50",
       [](HDC dc, const Tools& t) {
         Scratch strip(32, 32, RGB(255, 0, 255));
         SelectObject(strip.dc, t.green);
         SelectObject(strip.dc, GetStockObject(NULL_PEN));
         // With a null pen, 0..33 fills the full 32 by 32 image; the magenta outside the disc
         // becomes the mask.
         Ellipse(strip.dc, 0, 0, 33, 33);
         HIMAGELIST list = ImageList_Create(32, 32, ILC_COLOR24 | ILC_MASK, 1, 0);
         ImageList_AddMasked(list, strip.bmp, RGB(255, 0, 255));
         ImageList_Draw(list, 0, dc, 20, 20, ILD_TRANSPARENT);
         ImageList_Draw(list, 0, dc, 90, 20, ILD_BLEND50);
         ImageList_Destroy(list);
       },
       [](const Image& img, const RECT& r) {
         // (36, 36) is the centre of the image drawn at 20, and (21, 21) is its transparent
         // corner; the blended copy's centre is at 106, 36.
         EXPECT_EQ(img.At(r.left + 36, r.top + 36), kGreen);
         EXPECT_EQ(img.At(r.left + 21, r.top + 21), kPaper);
         COLORREF hl = GetSysColor(COLOR_HIGHLIGHT), mixed = img.At(r.left + 106, r.top + 36);
         EXPECT_TRUE(vlxtest::Near(mixed, RGB((GetRValue(kGreen) + GetRValue(hl)) / 2,
                                                (GetGValue(kGreen) + GetGValue(hl)) / 2,
                                                (GetBValue(kGreen) + GetBValue(hl)) / 2), 2));
       }},
      {"Pattern brush, icons",
       [](HDC dc, const Tools&) {
         static const BYTE check[16] = {0xAA, 0, 0x55, 0, 0xAA, 0, 0x55, 0, 0xAA, 0, 0x55, 0, 0xAA, 0, 0x55, 0};
         HBITMAP pat = CreateBitmap(8, 8, 1, 1, check);
         HBRUSH b = CreatePatternBrush(pat);
         SetTextColor(dc, kInk);
         SetBkColor(dc, kYellow);
         RECT r{5, 5, 45, 85};
         FillRect(dc, &r, b);
         DeleteObject(b);
         DeleteObject(pat);
         DrawIcon(dc, 55, 10, LoadIcon(nullptr, IDI_ERROR));
         DrawIcon(dc, 95, 10, LoadIcon(nullptr, IDI_WARNING));
         DrawIcon(dc, 55, 50, LoadIcon(nullptr, IDI_INFORMATION));
         DrawIcon(dc, 95, 50, LoadIcon(nullptr, IDI_QUESTION));
       },
       [](const Image& img, const RECT& r) {
         // The 40 by 80 checkerboard has 3200 pixels, half in each colour, so exactly 1600 of
         // each.
         EXPECT_EQ(img.Count(Sub(r, 5, 5, 40, 80), kInk), 1600);
         EXPECT_EQ(img.Count(Sub(r, 5, 5, 40, 80), kYellow), 1600);
         EXPECT_TRUE(img.Has(Sub(r, 55, 10, 32, 32), RGB(217, 26, 26), 10, 100));
         EXPECT_TRUE(img.Has(Sub(r, 95, 10, 32, 32), RGB(255, 204, 0), 10, 100));
       }},
  };
  // The loop places cells on a 4 by 4 grid, so there must be exactly 16.
  ASSERT_EQ(cells.size(), static_cast<size_t>(kCols * kRows));
  // The sheet is 640 by 480, filled with paper.
  Scratch sheet(kCols * kCellW, kRows * kCellH, kPaper);
  HFONT label = CreateFont(-11, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, L"MS Shell Dlg");
  // Turns on the trace that vlx::gdi::DrawTrace reads below; it has to be on before any label is
  // drawn.
  vlx::gdi::SetDrawTrace(sheet.dc, true);
  for (size_t i = 0; i < cells.size(); ++i) {
    // Cell i sits at column i % 4 and row i / 4; e.g. i = 6 gives x 320, y 120.
    const int x = static_cast<int>(i % kCols) * kCellW, y = static_cast<int>(i / kCols) * kCellH;
    // SaveDC and RestoreDC undo the font, colours, modes, viewport origin and clip that each cell
    // sets, so none of them reach the next cell.
    int saved = SaveDC(sheet.dc);
    SelectObject(sheet.dc, label);
    SetTextColor(sheet.dc, kInk);
    SetBkMode(sheet.dc, TRANSPARENT);
    RECT lr{x + 4, y + 2, x + kCellW - 4, y + kLabel};
    // DT_NOPREFIX prints labels exactly as written, which is how they are matched in the trace.
    DrawText(sheet.dc, cells[i].label, -1, &lr, DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    SelectObject(sheet.dc, GetStockObject(GRAY_BRUSH));
    RECT frame{x, y, x + kCellW, y + kCellH};
    FrameRect(sheet.dc, &frame, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
    // Moves logical 0, 0 to the top-left of the content area, just below the label.
    SetViewportOrgEx(sheet.dc, x, y + kLabel, nullptr);
    // The clip is in logical units: columns 1..158 and rows 0..100, so nothing drawn can cover the
    // frame at column 0, column 159 or sheet row y + 119.
    IntersectClipRect(sheet.dc, 1, 0, kCellW - 1, kCellH - kLabel - 1);
    cells[i].draw(sheet.dc, t);
    RestoreDC(sheet.dc, saved);
  }
  Image img = Image::Snapshot(sheet.dc);
  img.Save("gdi-sheet.png");
  std::vector<vlx::gdi::TextRecord> trace = vlx::gdi::DrawTrace(sheet.dc);
  for (size_t i = 0; i < cells.size(); ++i) {
    SCOPED_TRACE(cells[i].label);
    const int x = static_cast<int>(i % kCols) * kCellW, y = static_cast<int>(i / kCols) * kCellH;
    // The label is in the trace as drawn, inside its cell.
    bool labelled = false;
    // A cell counts as labelled if any text record matches its label, starts at or right of the
    // cell's left and begins within its label band.
    for (const auto& rec : trace)
      labelled |= rec.text == vlx::text::FromUtf8(cells[i].label) && rec.rect.left >= x && rec.rect.top >= y &&
                  rec.rect.top < y + kLabel;
    EXPECT_TRUE(labelled);
    // The label band must contain ink, so the label was actually drawn.
    EXPECT_TRUE(img.InkIn({x + 2, y + 2, x + kCellW - 2, y + kLabel}, kPaper));
    // The content area in sheet pixels, matching what Sub expects in the checks.
    cells[i].check(img, RECT{x, y + kLabel, x + kCellW, y + kCellH});
  }
  DeleteObject(label);
  // Called only after every GDI+ object has gone, since each lives inside the GDI+ cell's lambda.
  Gdiplus::GdiplusShutdown(token);
}

}  // namespace
