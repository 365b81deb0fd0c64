// Fonts and text over pango, pangocairo and fontconfig. Font options are fixed
// (grey antialiasing, slight hinting, hinted metrics) so a measurement is the
// same on every run.
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwctype>

#include "gdi_internal.h"
#include "win/text.h"

namespace vlx::gdi {
namespace {

// Pango's font map and contexts are used under one lock.
std::mutex& PangoLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

PangoFontMap* FontMap() {
  static PangoFontMap* map = pango_cairo_font_map_new();
  return map;
}

const cairo_font_options_t* Options(bool mono) {
  static cairo_font_options_t* grey = [] {
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_ON);
    return o;
  }();
  static cairo_font_options_t* none = [] {
    cairo_font_options_t* o = cairo_font_options_copy(grey);
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_NONE);
    return o;
  }();
  return mono ? none : grey;
}

PangoContext* NewContext(bool mono) {
  PangoContext* ctx = pango_font_map_create_context(FontMap());
  pango_cairo_context_set_resolution(ctx, 96);
  pango_cairo_context_set_font_options(ctx, Options(mono));
  return ctx;
}

// The context measurements go through: made once, never drawn with (drawing
// sets a context's matrix from its cairo context).
PangoContext* MeasuringContext() {
  static PangoContext* ctx = NewContext(false);
  return ctx;
}

struct Metrics {
  int ascent, descent;
};

Metrics FontMetrics(const Font& f) { return Metrics{f.ascent, f.descent}; }

// A layout of one line of text; underline: character positions to underline.
PangoLayout* NewLayout(PangoContext* ctx, const Font& f, const std::wstring& text,
                       const std::vector<size_t>& underline) {
  PangoLayout* layout = pango_layout_new(ctx);
  pango_layout_set_font_description(layout, f.desc);
  std::string utf8;
  std::vector<size_t> byteAt;
  for (wchar_t c : text) {
    byteAt.push_back(utf8.size());
    utf8 += vlx::text::ToUtf8(std::wstring_view(&c, 1));
  }
  byteAt.push_back(utf8.size());
  pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
  PangoAttrList* attrs = pango_attr_list_new();
  if (f.lf.lfUnderline) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
  if (f.lf.lfStrikeOut) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
  for (size_t i : underline) {
    if (i >= text.size()) continue;
    PangoAttribute* a = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
    a->start_index = static_cast<guint>(byteAt[i]);
    a->end_index = static_cast<guint>(byteAt[i + 1]);
    pango_attr_list_insert(attrs, a);
  }
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);
  return layout;
}

int TextWidthLocked(Font& f, const std::wstring& text) {
  if (text.empty()) return 0;
  if (auto known = f.widths.find(text); known != f.widths.end()) return known->second;
  PangoLayout* layout = NewLayout(MeasuringContext(), f, text, {});
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  // Texts of a window's lifetime repeat; a font that measures endless new
  // ones starts its list again.
  if (f.widths.size() >= 4096) f.widths.clear();
  f.widths.emplace(text, logical.width);
  return logical.width;
}

std::shared_ptr<Font> FontOf(const Dc& dc) { return dc.st.font ? dc.st.font : DefaultFont(); }

// Draws one line with its cell's top-left at (x, y) (logical units); fills the
// cell first in an opaque background mode.
// A context set up once as drawing on an image surface would set it: every
// pixel store is one, and unrotated text only moves. Updating a context from
// a cairo context marks it changed each time, which makes every layout made
// in it shape its text again.
PangoContext* DrawingContext(bool mono) {
  PangoContext* ctx = NewContext(mono);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(s);
  pango_cairo_update_context(cr, ctx);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  return ctx;
}

// A line's layout as the font keeps it: shaping the same text again for every
// paint costs more than drawing it.
PangoLayout* KeptLayout(Font& f, const std::wstring& text, bool mono) {
  static PangoContext* contexts[2] = {DrawingContext(false), DrawingContext(true)};
  auto& kept = f.layouts[mono];
  if (auto known = kept.find(text); known != kept.end()) return known->second;
  if (kept.size() >= 256) {
    for (auto& [line, layout] : kept) g_object_unref(layout);
    kept.clear();
  }
  return kept.emplace(text, NewLayout(contexts[mono], f, text, {})).first->second;
}

void DrawLine(Dc& dc, Font& f, const Metrics& m, const std::wstring& text, const std::vector<size_t>& underline,
              int x, int y, const RECT* clip, UINT traceFlags) {
  std::lock_guard lock(PangoLock());
  // Lines with underlined characters (menus, labels) and rotated lines are
  // rare: made each time, in a context of their own.
  const bool kept = underline.empty() && !f.lf.lfEscapement;
  PangoContext* ctx = kept ? nullptr : NewContext(dc.Mono());
  PangoLayout* layout = ctx ? NewLayout(ctx, f, text, underline) : KeptLayout(f, text, dc.Mono());
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  cairo_t* cr = CairoFor(dc);
  if (clip) {
    cairo_rectangle(cr, clip->left, clip->top, clip->right - clip->left, clip->bottom - clip->top);
    cairo_clip(cr);
  }
  cairo_translate(cr, x, y);
  if (f.lf.lfEscapement) cairo_rotate(cr, -f.lf.lfEscapement * M_PI / 1800.0);
  const int height = m.ascent + m.descent;
  if (dc.st.bkMode == OPAQUE) {
    COLORREF bk = dc.Fit(dc.st.bk);
    cairo_set_source_rgb(cr, GetRValue(bk) / 255.0, GetGValue(bk) / 255.0, GetBValue(bk) / 255.0);
    cairo_rectangle(cr, 0, 0, logical.width, height);
    cairo_fill(cr);
  }
  COLORREF c = dc.Fit(dc.st.text);
  cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
  if (!kept) pango_cairo_update_layout(cr, layout);
  int baseline = pango_layout_get_baseline(layout) / PANGO_SCALE;
  cairo_move_to(cr, 0, m.ascent - baseline);
  pango_cairo_show_layout(cr, layout);
  cairo_destroy(cr);
  if (ctx) {
    g_object_unref(layout);
    g_object_unref(ctx);
  }
  cairo_surface_flush(dc.surf->surface);
  RecordText(dc, text, RECT{x, y, x + logical.width, y + height}, traceFlags);
}

BOOL TextOutImpl(HDC h, int x, int y, UINT options, const RECT* r, const std::wstring& text) {
  auto dc = LookupDc(h);
  if (!dc) return FALSE;
  if ((options & ETO_OPAQUE) && r && !IsRectEmpty(r)) {
    Spans s;
    s.Add(dc->Dx(r->left), dc->Dy(r->top), r->right - r->left, r->bottom - r->top);
    PaintColour(*dc, s.ToRegion(), dc->st.bk);
  }
  if (text.empty()) return TRUE;
  auto f = FontOf(*dc);
  Metrics m;
  int width;
  {
    std::lock_guard lock(PangoLock());
    m = FontMetrics(*f);
    width = TextWidthLocked(*f, text);
  }
  UINT align = dc->st.textAlign;
  if ((align & TA_CENTER) == TA_CENTER) x -= width / 2;
  else if (align & TA_RIGHT) x -= width;
  if ((align & TA_BASELINE) == TA_BASELINE) y -= m.ascent;
  else if (align & TA_BOTTOM) y -= m.ascent + m.descent;
  // The opaque rectangle already gave the background.
  int mode = dc->st.bkMode;
  if (options & ETO_OPAQUE) dc->st.bkMode = TRANSPARENT;
  DrawLine(*dc, *f, m, text, {}, x, y, (options & ETO_CLIPPED) ? r : nullptr, options);
  dc->st.bkMode = mode;
  return TRUE;
}

std::wstring Wide(const char* text, int count) {
  if (!text) return {};
  size_t n = count < 0 ? std::strlen(text) : static_cast<size_t>(count);
  return vlx::text::FromUtf8(std::string_view(text, n));
}

std::wstring Wide(const wchar_t* text, int count) {
  if (!text) return {};
  size_t n = count < 0 ? std::wcslen(text) : static_cast<size_t>(count);
  return std::wstring(text, n);
}

// ---- DrawText ---------------------------------------------------------------------

struct Line {
  std::wstring text;
  std::vector<size_t> underline;
  int width = 0;
};

// Removes '&' prefixes: "&x" underlines x, "&&" is '&'.
void StripPrefixes(const std::wstring& in, std::wstring* out, std::vector<bool>* marks) {
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == L'&') {
      if (i + 1 >= in.size()) break;
      ++i;
      out->push_back(in[i]);
      marks->push_back(in[i] != L'&');
      continue;
    }
    out->push_back(in[i]);
    marks->push_back(false);
  }
}

class Measure {
 public:
  explicit Measure(Font& f) : f_(f) {}
  int operator()(const std::wstring& s) const { return TextWidthLocked(f_, s); }

 private:
  Font& f_;
};

// Cuts a line to fit width with "..." at its end, at a character or after a
// word; with `more` (text follows that is not shown) the dots come whether
// or not the line fits.
void Ellipsise(Line& line, int width, bool atWord, const Measure& measure, bool more = false) {
  const std::wstring dots = L"...";
  if (more) {
    while (!line.text.empty() && line.text.back() == L' ') line.text.pop_back();
    if (measure(line.text + dots) <= width) {
      line.text += dots;
      line.width = measure(line.text);
      return;
    }
    line.width = width + 1;  // cut below
  }
  if (line.width <= width) return;
  size_t keep = 0;
  bool found = false;
  if (atWord) {
    for (size_t k = line.text.size(); k > 0; --k) {
      if (line.text[k - 1] == L' ' || (k < line.text.size() && line.text[k] != L' ')) continue;
      std::wstring candidate = line.text.substr(0, k);
      if (measure(candidate + dots) <= width) {
        keep = k;
        found = true;
        break;
      }
    }
  }
  if (!found) {
    size_t lo = 0, hi = line.text.size();  // largest k with text[0, k) + "..." fitting
    while (lo < hi) {
      size_t mid = (lo + hi + 1) / 2;
      if (measure(line.text.substr(0, mid) + dots) <= width) lo = mid;
      else hi = mid - 1;
    }
    keep = lo;
  }
  line.text = line.text.substr(0, keep) + dots;
  std::erase_if(line.underline, [&](size_t i) { return i >= keep; });
  line.width = measure(line.text);
}

std::vector<Line> BreakLines(const std::wstring& text, const std::vector<bool>& marks, UINT format, int width,
                             const Measure& measure) {
  std::vector<Line> lines;
  auto makeLine = [&](size_t b, size_t e) {
    Line l;
    for (size_t i = b; i < e; ++i) {
      if (marks[i]) l.underline.push_back(i - b);
      l.text.push_back(text[i]);
    }
    l.width = measure(l.text);
    return l;
  };
  std::vector<std::pair<size_t, size_t>> paragraphs;
  if (format & DT_SINGLELINE) {
    paragraphs.push_back({0, text.size()});
  } else {
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i == text.size() || text[i] == L'\n') {
        size_t end = i;
        if (end > start && text[end - 1] == L'\r') --end;
        paragraphs.push_back({start, end});
        start = i + 1;
      }
    }
  }
  for (auto [b, e] : paragraphs) {
    if (!(format & DT_WORDBREAK) || (format & DT_SINGLELINE)) {
      lines.push_back(makeLine(b, e));
      continue;
    }
    // Greedy breaking at spaces; a word wider than the rectangle keeps a line.
    size_t lineStart = b;
    while (lineStart < e) {
      size_t lastFit = lineStart, i = lineStart;
      while (i < e) {
        size_t wordEnd = i;
        while (wordEnd < e && text[wordEnd] == L' ') ++wordEnd;
        while (wordEnd < e && text[wordEnd] != L' ') ++wordEnd;
        std::wstring candidate(text.begin() + static_cast<long>(lineStart), text.begin() + static_cast<long>(wordEnd));
        if (lastFit != lineStart && measure(candidate) > width) break;
        lastFit = wordEnd;
        i = wordEnd;
        if (measure(candidate) > width) break;
      }
      lines.push_back(makeLine(lineStart, lastFit));
      lineStart = lastFit;
      while (lineStart < e && text[lineStart] == L' ') ++lineStart;
    }
    if (b == e) lines.push_back(Line{});
  }
  return lines;
}

int DrawTextImpl(HDC h, std::wstring text, RECT* r, UINT format) {
  auto dc = LookupDc(h);
  if (!dc) return 0;
  if (!r) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto f = FontOf(*dc);
  if (format & DT_EXPANDTABS) {
    std::wstring out;
    size_t column = 0;
    for (wchar_t c : text) {
      if (c == L'\t') {
        do out.push_back(L' ');
        while (++column % 8);
      } else {
        out.push_back(c);
        column = c == L'\n' ? 0 : column + 1;
      }
    }
    text = std::move(out);
  } else {
    std::replace(text.begin(), text.end(), L'\t', L' ');
  }
  if (format & DT_SINGLELINE) {
    std::replace(text.begin(), text.end(), L'\r', L' ');
    std::replace(text.begin(), text.end(), L'\n', L' ');
  }
  std::wstring plain;
  std::vector<bool> marks;
  if (format & DT_NOPREFIX) {
    plain = text;
    marks.assign(text.size(), false);
  } else {
    StripPrefixes(text, &plain, &marks);
  }
  const int width = r->right - r->left;
  std::vector<Line> lines;
  Metrics m;
  {
    std::lock_guard lock(PangoLock());
    Measure measure(*f);
    m = FontMetrics(*f);
    lines = BreakLines(plain, marks, format, width, measure);
    const bool ellipsis = (format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS)) != 0;
    if (ellipsis)
      for (Line& l : lines) Ellipsise(l, width, (format & DT_WORD_ELLIPSIS) != 0, measure);
    // As a multiline edit shows text: no partly visible last line (one line
    // at least), and with an ellipsis the last line shown says more follows.
    const int height = m.ascent + m.descent;
    if ((format & DT_EDITCONTROL) && !(format & (DT_SINGLELINE | DT_CALCRECT)) && height > 0) {
      const size_t fit = static_cast<size_t>(std::max(1, static_cast<int>(r->bottom - r->top) / height));
      if (lines.size() > fit) {
        lines.resize(fit);
        if (ellipsis) Ellipsise(lines.back(), width, (format & DT_WORD_ELLIPSIS) != 0, measure, true);
      }
    }
  }
  const int lineHeight = m.ascent + m.descent;
  const int total = lineHeight * static_cast<int>(lines.size());
  if (format & DT_CALCRECT) {
    int widest = 0;
    for (const Line& l : lines) widest = std::max(widest, l.width);
    if (!(format & DT_WORDBREAK) || widest > 0) r->right = r->left + widest;
    r->bottom = r->top + total;
    return total;
  }
  // DT_VCENTER and DT_BOTTOM act on single lines only.
  int top = r->top;
  if (format & DT_SINGLELINE) {
    if (format & DT_VCENTER) top = (r->top + r->bottom - lineHeight) / 2;
    else if (format & DT_BOTTOM) top = r->bottom - lineHeight;
  }
  const RECT* clip = (format & DT_NOCLIP) ? nullptr : r;
  int y = top;
  for (const Line& l : lines) {
    int x = r->left;
    if (format & DT_CENTER) x = (r->left + r->right - l.width) / 2;
    else if (format & DT_RIGHT) x = r->right - l.width;
    if (!l.text.empty()) DrawLine(*dc, *f, m, l.text, l.underline, x, y, clip, format);
    y += lineHeight;
  }
  return (format & (DT_VCENTER | DT_BOTTOM)) && (format & DT_SINGLELINE) ? y - r->top : total;
}

}  // namespace

Font::Font(const LOGFONTW& l) : GdiObject(kKind), lf(l) {
  const PangoWeight weight = lf.lfWeight == FW_DONTCARE
                                 ? PANGO_WEIGHT_NORMAL
                                 : static_cast<PangoWeight>(std::clamp<LONG>(lf.lfWeight, 100, 1000));
  const PangoStyle style = lf.lfItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL;
  std::lock_guard lock(PangoLock());
  const Face face = FaceFor(lf);
  family = face.family;
  const VerticalMetrics v = MeasureVertical(family, face.stretch, weight, style);
  // Negative: the character (em) height; positive: the cell height (ascent
  // plus descent); 0: a default size. Ascent and descent each round to the
  // nearest pixel, as the original's metrics of scalable faces do.
  double em = 13;
  if (lf.lfHeight < 0) {
    em = -static_cast<double>(lf.lfHeight);
    ascent = static_cast<int>(std::lround(em * v.ascent));
    descent = static_cast<int>(std::lround(em * v.descent));
  } else {
    const int cell = lf.lfHeight > 0 ? static_cast<int>(lf.lfHeight) : static_cast<int>(std::lround(em * (v.ascent + v.descent)));
    em = cell / (v.ascent + v.descent);
    ascent = static_cast<int>(std::lround(em * v.ascent));
    descent = cell - ascent;
  }
  ascent = std::max(ascent, 1);
  descent = std::max(descent, 0);
  desc = pango_font_description_new();
  pango_font_description_set_family(desc, family.c_str());
  pango_font_description_set_stretch(desc, static_cast<PangoStretch>(face.stretch));
  pango_font_description_set_weight(desc, weight);
  pango_font_description_set_style(desc, style);
  pango_font_description_set_absolute_size(desc, std::max(1.0, em) * PANGO_SCALE);
}

Font::~Font() {
  std::lock_guard lock(PangoLock());
  for (auto& kept : layouts)
    for (auto& [line, layout] : kept) g_object_unref(layout);
  pango_font_description_free(desc);
}

void RecordText(Dc& dc, const std::wstring& text, const RECT& rect, UINT flags) {
  TraceLog& t = dc.surf->trace;
  std::lock_guard lock(t.lock);
  if (!t.on) return;
  auto f = FontOf(dc);
  t.records.push_back({text, rect, flags, dc.st.text,
                       std::wstring(f->lf.lfFaceName, wcsnlen(f->lf.lfFaceName, LF_FACESIZE)), f->lf.lfHeight});
}

}  // namespace vlx::gdi

using namespace vlx::gdi;

HFONT CreateFontIndirectW(const LOGFONTW* lf) {
  if (!lf) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  LOGFONTW copy = *lf;
  copy.lfFaceName[LF_FACESIZE - 1] = 0;
  return InsertObject(std::make_shared<Font>(copy));
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, const wchar_t* face) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = escapement;
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  lf.lfItalic = static_cast<BYTE>(italic != 0);
  lf.lfUnderline = static_cast<BYTE>(underline != 0);
  lf.lfStrikeOut = static_cast<BYTE>(strikeOut != 0);
  lf.lfCharSet = static_cast<BYTE>(charSet);
  lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
  lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
  lf.lfQuality = static_cast<BYTE>(quality);
  lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
  if (face) wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  return CreateFontIndirectW(&lf);
}

BOOL GetTextMetricsW(HDC h, TEXTMETRICW* tm) {
  auto dc = LookupDc(h);
  if (!dc || !tm) return FALSE;
  auto f = FontOf(*dc);
  std::lock_guard lock(PangoLock());
  Metrics m = FontMetrics(*f);
  *tm = {};
  tm->tmAscent = m.ascent;
  tm->tmDescent = m.descent;
  tm->tmHeight = m.ascent + m.descent;
  double em = pango_font_description_get_size(f->desc) / double(PANGO_SCALE);
  tm->tmInternalLeading = std::max(0L, static_cast<long>(tm->tmHeight - std::lround(em)));
  tm->tmAveCharWidth = std::max(1, TextWidthLocked(*f, L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") / 52);
  tm->tmMaxCharWidth = TextWidthLocked(*f, L"W");
  tm->tmWeight = f->lf.lfWeight ? f->lf.lfWeight : FW_NORMAL;
  tm->tmDigitizedAspectX = tm->tmDigitizedAspectY = 96;
  tm->tmFirstChar = 0x20;
  tm->tmLastChar = 0xFFFC;
  tm->tmDefaultChar = L'?';
  tm->tmBreakChar = L' ';
  tm->tmItalic = f->lf.lfItalic;
  tm->tmUnderlined = f->lf.lfUnderline;
  tm->tmStruckOut = f->lf.lfStrikeOut;
  tm->tmPitchAndFamily = f->lf.lfPitchAndFamily;
  tm->tmCharSet = f->lf.lfCharSet;
  return TRUE;
}

BOOL GetTextExtentPoint32W(HDC h, const wchar_t* text, int count, SIZE* out) {
  auto dc = LookupDc(h);
  if (!dc || !out || count < 0 || (!text && count > 0)) {
    if (dc) SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto f = FontOf(*dc);
  std::lock_guard lock(PangoLock());
  Metrics m = FontMetrics(*f);
  out->cx = TextWidthLocked(*f, std::wstring(text ? text : L"", static_cast<size_t>(count)));
  out->cy = m.ascent + m.descent;
  return TRUE;
}

BOOL GetTextExtentPoint32A(HDC h, const char* text, int count, SIZE* out) {
  if (count < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::wstring w = Wide(text, count);
  return GetTextExtentPoint32W(h, w.c_str(), static_cast<int>(w.size()), out);
}

BOOL TextOutW(HDC h, int x, int y, const wchar_t* text, int count) {
  return TextOutImpl(h, x, y, 0, nullptr, Wide(text, std::max(count, 0)));
}
BOOL TextOutA(HDC h, int x, int y, const char* text, int count) {
  return TextOutImpl(h, x, y, 0, nullptr, Wide(text, std::max(count, 0)));
}
BOOL ExtTextOutW(HDC h, int x, int y, UINT options, const RECT* r, const wchar_t* text, UINT count, const INT*) {
  return TextOutImpl(h, x, y, options, r, Wide(text, static_cast<int>(count)));
}
BOOL ExtTextOutA(HDC h, int x, int y, UINT options, const RECT* r, const char* text, UINT count, const INT*) {
  return TextOutImpl(h, x, y, options, r, Wide(text, static_cast<int>(count)));
}
int DrawTextW(HDC h, const wchar_t* text, int count, RECT* r, UINT format) {
  return DrawTextImpl(h, Wide(text, count), r, format);
}
int DrawTextA(HDC h, const char* text, int count, RECT* r, UINT format) {
  return DrawTextImpl(h, Wide(text, count), r, format);
}

BOOL vlx::gdi::SetDrawTrace(HDC h, bool on) {
  auto dc = LookupDc(h);
  if (!dc) return FALSE;
  std::lock_guard lock(dc->surf->trace.lock);
  dc->surf->trace.on = on;
  if (on) dc->surf->trace.records.clear();
  return TRUE;
}

std::vector<TextRecord> vlx::gdi::DrawTrace(HDC h) {
  auto dc = LookupDc(h);
  if (!dc) return {};
  std::lock_guard lock(dc->surf->trace.lock);
  return dc->surf->trace.records;
}
