// The property sheet's geometry.
#include <algorithm>

#include "lumetra/TouchSheet.h"
#include "sorvaine/Sorvaine.h"

namespace lumetra {

namespace {

// A row height below 1 would divide by nothing (or by less).
int Row(const SheetMetrics& m) { return std::max(m.r, 1); }

}  // namespace

SheetMetrics SheetMetricsOfLook() {
  return {PlendarGetMetrics(113), PlendarGetMetrics(114), PlendarGetMetrics(108), PlendarGetMetrics(112),
          PlendarGetMetrics(110), PlendarGetMetrics(111), PlendarGetMetrics(501), PlendarGetMetrics(107)};
}

int SheetPageHeight(int pageHeight, int dialogHeight, const SheetMetrics& m) {
  const int fixed = m.b + 2 * (m.s + m.y);
  const int height = pageHeight < 0 ? std::min(dialogHeight, m.workHeight) - fixed : std::min(pageHeight, m.workHeight - fixed);
  return std::max(height, 0);
}

int SheetPageCapacity(int pageHeight, const SheetMetrics& m) { return std::max(0, (pageHeight - 60) / (Row(m) + 4)); }

int SheetWizardButtonCount(int clientHeight, const SheetMetrics& m) {
  const int r = Row(m);
  const int fits = (clientHeight - 2 * m.y - m.b - 2 * r - 3 * m.s - 3) / (r + 3);
  return std::clamp(fits, 0, kWizardButtonsMax);
}

CRect SheetPageRect(const CRect& client, int pageTop, bool hasLabel, int pageHeight, const SheetMetrics& m) {
  CRect r;
  r.left = client.left + m.c;
  r.right = client.right - m.c + 1;
  r.top = pageTop + client.top + m.y + m.b + m.s + 1 + (hasLabel ? 12 : 0);
  r.bottom = client.bottom - m.y - m.s;
  if (pageHeight >= 0) r.bottom = std::min<LONG>(r.bottom, r.top + pageHeight);
  return r;
}

CRect SheetPageButtonRect(const CRect& pageArea, UINT index, const SheetMetrics& m) {
  const int top = pageArea.top + static_cast<int>(index) * (m.r + 4) + 30;
  return CRect(pageArea.left + m.x - m.c + 3, top, pageArea.left, top + m.r);
}

}  // namespace lumetra
