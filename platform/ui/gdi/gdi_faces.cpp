// Which installed face stands for a face a program names. Programs name the
// faces of the original platform (Tahoma, MS Shell Dlg, Arial, ...); what is
// installed here are other faces. Each named face is known by what it
// measures (the average width of the letters a-z A-Z and its cell height,
// per pixel of character height), and the installed face of its kind that
// measures closest stands for it, so text keeps the room the original gave it.
// Faces this table does not know go to fontconfig by their own name.
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cwctype>
#include <map>

#include "gdi_internal.h"
#include "win/text.h"

namespace vlx::gdi {
namespace {

enum class FaceKind { Sans, Serif, Mono };

struct NamedFace {
  const wchar_t* name;  // lower case
  FaceKind kind;
  double width;  // average advance of a-z A-Z per pixel of character height
  double cell;   // ascent + descent per pixel of character height
};

// What the original faces measure (from their advance widths and vertical
// metrics). "MS Shell Dlg" and "MS Sans Serif" are the original's dialog
// face: 13 pixels high at 8 points (11 pixels of character height) with a
// dialog base unit 6 pixels wide; "MS Shell Dlg 2" is Tahoma.
constexpr NamedFace kNamed[] = {
    {L"tahoma", FaceKind::Sans, 0.544, 1.207},
    {L"ms shell dlg 2", FaceKind::Sans, 0.544, 1.207},
    {L"ms shell dlg", FaceKind::Sans, 0.550, 1.180},
    {L"ms sans serif", FaceKind::Sans, 0.550, 1.180},
    {L"microsoft sans serif", FaceKind::Sans, 0.550, 1.180},
    {L"helv", FaceKind::Sans, 0.550, 1.180},
    {L"system", FaceKind::Sans, 0.550, 1.180},
    {L"arial", FaceKind::Sans, 0.583, 1.117},
    {L"arial narrow", FaceKind::Sans, 0.478, 1.127},
    {L"verdana", FaceKind::Sans, 0.629, 1.215},
    {L"segoe ui", FaceKind::Sans, 0.556, 1.330},
    {L"times new roman", FaceKind::Serif, 0.563, 1.107},
    {L"times", FaceKind::Serif, 0.563, 1.107},
    {L"courier new", FaceKind::Mono, 0.600, 1.133},
    {L"courier", FaceKind::Mono, 0.600, 1.133},
    {L"lucida console", FaceKind::Mono, 0.600, 1.000},
};

struct Candidate {
  const char* family;
  PangoStretch stretch;
  FaceKind kind;
};

// Installed faces that may stand in; the first of each kind is the fallback.
constexpr Candidate kCandidates[] = {
    {"DejaVu Sans", PANGO_STRETCH_NORMAL, FaceKind::Sans},
    {"DejaVu Sans", PANGO_STRETCH_SEMI_CONDENSED, FaceKind::Sans},
    {"Liberation Sans", PANGO_STRETCH_NORMAL, FaceKind::Sans},
    {"Liberation Sans Narrow", PANGO_STRETCH_CONDENSED, FaceKind::Sans},
    {"DejaVu Serif", PANGO_STRETCH_NORMAL, FaceKind::Serif},
    {"DejaVu Serif", PANGO_STRETCH_SEMI_CONDENSED, FaceKind::Serif},
    {"Liberation Serif", PANGO_STRETCH_NORMAL, FaceKind::Serif},
    {"DejaVu Sans Mono", PANGO_STRETCH_NORMAL, FaceKind::Mono},
    {"Liberation Mono", PANGO_STRETCH_NORMAL, FaceKind::Mono},
};

constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr double kProbe = 1000.0;  // pixels of character height measured at

PangoContext* ProbeContext() {
  static PangoContext* ctx = [] {
    PangoContext* c = pango_font_map_create_context(pango_cairo_font_map_get_default());
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(c, o);
    cairo_font_options_destroy(o);
    return c;
  }();
  return ctx;
}

PangoFontDescription* Describe(const std::string& family, PangoStretch stretch, PangoWeight weight,
                               PangoStyle style) {
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, family.c_str());
  pango_font_description_set_stretch(d, stretch);
  pango_font_description_set_weight(d, weight);
  pango_font_description_set_style(d, style);
  pango_font_description_set_absolute_size(d, kProbe * PANGO_SCALE);
  return d;
}

// True when fontconfig really has the family with that stretch (it answers
// every request with some face).
bool Installed(const Candidate& c) {
  PangoFontDescription* d = Describe(c.family, c.stretch, PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL);
  PangoFont* font = pango_context_load_font(ProbeContext(), d);
  bool found = false;
  if (font) {
    PangoFontDescription* got = pango_font_describe(font);
    const char* family = pango_font_description_get_family(got);
    found = family && g_ascii_strcasecmp(family, c.family) == 0 && pango_font_description_get_stretch(got) == c.stretch;
    pango_font_description_free(got);
    g_object_unref(font);
  }
  pango_font_description_free(d);
  return found;
}

double AverageWidth(const Candidate& c) {
  PangoFontDescription* d = Describe(c.family, c.stretch, PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL);
  PangoLayout* layout = pango_layout_new(ProbeContext());
  pango_layout_set_font_description(layout, d);
  pango_layout_set_text(layout, kLetters, -1);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  pango_font_description_free(d);
  return logical.width / double(PANGO_SCALE) / (sizeof kLetters - 1) / kProbe;
}

struct Measured {
  Candidate candidate;
  double width, cell;
};

const std::vector<Measured>& InstalledCandidates() {
  static const std::vector<Measured> list = [] {
    std::vector<Measured> out;
    for (const Candidate& c : kCandidates) {
      if (!Installed(c)) continue;
      const VerticalMetrics v = MeasureVertical(c.family, c.stretch, PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL);
      out.push_back({c, AverageWidth(c), v.ascent + v.descent});
    }
    return out;
  }();
  return list;
}

Face Fallback(FaceKind kind) {
  for (const Candidate& c : kCandidates)
    if (c.kind == kind) return Face{c.family, c.stretch};
  return Face{"DejaVu Sans", PANGO_STRETCH_NORMAL};
}

// The installed face of the kind closest in width, then in height.
Face Closest(const NamedFace& named) {
  const Measured* best = nullptr;
  double bestScore = 0;
  for (const Measured& m : InstalledCandidates()) {
    if (m.candidate.kind != named.kind) continue;
    const double score =
        std::fabs(m.width - named.width) / named.width + 0.25 * std::fabs(m.cell - named.cell) / named.cell;
    if (!best || score < bestScore) {
      best = &m;
      bestScore = score;
    }
  }
  return best ? Face{best->candidate.family, best->candidate.stretch} : Fallback(named.kind);
}

std::wstring Lower(const std::wstring& s) {
  std::wstring out;
  for (wchar_t c : s) out += static_cast<wchar_t>(std::towlower(c));
  return out;
}

}  // namespace

VerticalMetrics MeasureVertical(const std::string& family, int stretch, int weight, int style) {
  PangoFontDescription* d = Describe(family, static_cast<PangoStretch>(stretch), static_cast<PangoWeight>(weight),
                                     static_cast<PangoStyle>(style));
  PangoFontMetrics* m = pango_context_get_metrics(ProbeContext(), d, nullptr);
  VerticalMetrics v{pango_font_metrics_get_ascent(m) / double(PANGO_SCALE) / kProbe,
                    pango_font_metrics_get_descent(m) / double(PANGO_SCALE) / kProbe};
  pango_font_metrics_unref(m);
  pango_font_description_free(d);
  if (v.ascent + v.descent <= 0) v = VerticalMetrics{0.8, 0.2};
  return v;
}

Face FaceFor(const LOGFONTW& lf) {
  const std::wstring name = Lower(std::wstring(lf.lfFaceName, wcsnlen(lf.lfFaceName, LF_FACESIZE)));
  if (name.empty()) {
    switch (lf.lfPitchAndFamily & 0xF0) {
      case FF_ROMAN: return Fallback(FaceKind::Serif);
      case FF_MODERN: return Fallback(FaceKind::Mono);
      default: return Fallback(FaceKind::Sans);
    }
  }
  static std::map<std::wstring, Face> chosen;  // under the text lock
  if (auto known = chosen.find(name); known != chosen.end()) return known->second;
  Face face{vlx::text::ToUtf8(std::wstring(lf.lfFaceName, wcsnlen(lf.lfFaceName, LF_FACESIZE))),
            PANGO_STRETCH_NORMAL};
  for (const NamedFace& n : kNamed)
    if (name == n.name) face = Closest(n);
  return chosen.emplace(name, face).first->second;
}

}  // namespace vlx::gdi
