// CDeviceCtl, a row of named status lights: setting a light's state repaints
// the row; a name the row does not hold is ignored.
#include <algorithm>

#include "Draw.h"
#include "InfoBarPrivate.h"
#include "Look.h"
#include "lumetra/InfoBar.h"
#include "sorvaine/Sorvaine.h"

// The row paints its whole client itself, so erasing is skipped and a resize drops the offscreen
// bitmap.
BEGIN_MESSAGE_MAP(CDeviceCtl, CWnd)
  ON_WM_PAINT()
  ON_WM_ERASEBKGND()
  ON_WM_SIZE()
END_MESSAGE_MAP()

CDeviceCtl::CDeviceCtl() = default;

CDeviceCtl::~CDeviceCtl() {
  if (GetSafeHwnd()) DestroyWindow();
}

// The font is only stored, not copied or freed, and must outlive the control. The three state
// pictures load only while the first has no handle. All three are drawn at the first picture's
// size, which stays 0 by 0 if it did not load.
BOOL CDeviceCtl::Create(CRect& rect, CFont* font, CWnd* parent, UINT id) {
  m_pFont = font;
  using namespace lumetra;
  if (!m_stateOne.m_hObject) {
    m_stateOne.LoadBitmap(Look().lightOne.id);
    m_stateTwo.LoadBitmap(Look().lightTwo.id);
    m_stateOther.LoadBitmap(Look().lightOther.id);
    BITMAP bm{};
    if (m_stateOne.m_hObject) m_stateOne.GetBitmap(&bm);
    m_imageWidth = bm.bmWidth;
    m_imageHeight = bm.bmHeight;
  }
  // Created without WS_VISIBLE, so the row stays hidden until its parent shows it.
  return CWnd::Create(InfoPlainClass(), kDeviceCtlTitle, WS_CHILD, rect, parent, id);
}

// An exact, case-sensitive match of the whole name, where null counts as the empty name. The
// pointer stays owned by m_lights and is valid until that light is removed.
CDeviceCtl::CLight* CDeviceCtl::Find(const wchar_t* name) const {
  const CString wanted(name ? name : L"");
  auto it = std::find_if(m_lights.begin(), m_lights.end(), [&](const auto& l) { return l->m_name == wanted; });
  return it == m_lights.end() ? nullptr : it->get();
}

// A name already held only updates that light's state, so names stay unique. A new light does not
// invalidate; it appears at the next paint, after the lights added before it.
void CDeviceCtl::AddLight(const wchar_t* name, int state) {
  if (Find(name)) {
    SetLight(name, state);
    return;
  }
  auto light = std::make_unique<CLight>();
  light->m_name = name ? name : L"";
  light->m_state = state;
  m_lights.push_back(std::move(light));
}

void CDeviceCtl::SetLight(const wchar_t* name, int state) {
  CLight* light = Find(name);
  if (!light) return;
  light->m_state = state;
  if (GetSafeHwnd()) Invalidate(FALSE);
}

// Removal does not invalidate either, so the row still shows the light until something repaints
// it.
void CDeviceCtl::RemoveLight(const wchar_t* name) {
  const CString wanted(name ? name : L"");
  auto it = std::find_if(m_lights.begin(), m_lights.end(), [&](const auto& l) { return l->m_name == wanted; });
  if (it != m_lights.end()) m_lights.erase(it);
}

BOOL CDeviceCtl::OnEraseBkgnd(CDC*) { return TRUE; }

void CDeviceCtl::OnSize(UINT type, int cx, int cy) {
  CWnd::OnSize(type, cx, cy);
  m_offscreen.DeleteObject();
}

void CDeviceCtl::OnPaint() {
  CPaintDC screen(this);
  lumetra::PaintBuffered(*this, screen, m_offscreen, [&](CDC& mem, const CRect& client) {
    const int w = client.Width(), h = client.Height();
    CDC image;
    image.CreateCompatibleDC(&screen);
    // Selecting a picture here captures the DC's own bitmap in oldImage, which is put back at the
    // end whichever picture the loop selected last.
    CBitmap* oldImage = image.SelectObject(&m_stateOther);
    mem.FillSolidRect(0, 0, w, h, m_background);
    CFont* oldFont = m_pFont ? mem.SelectObject(m_pFont) : nullptr;
    mem.SetTextColor(m_textColour);
    mem.SetBkMode(TRANSPARENT);
    const bool ws = IsWorkstationMode();
    // The touch look sits 3 pixels above the middle and steps further.
    const int lift = ws ? 0 : 3, gap = lumetra::Look().lightGap;
    int x = 10;
    for (const auto& light : m_lights) {
      const CSize text = mem.GetTextExtent(light->m_name.GetString(), light->m_name.GetLength());
      // Only states 1 and 2 have their own pictures; 0, negatives and anything above 2 use the
      // third.
      CBitmap& picture = light->m_state == 1 ? m_stateOne : light->m_state == 2 ? m_stateTwo : m_stateOther;
      if (picture.m_hObject) {
        image.SelectObject(&picture);
        // The workstation look centres on the height; the touch look halves each part and lifts by
        // 3. With h 24 and a picture 11 high: (24-11)/2 = 6, or 12-5-3 = 4.
        mem.BitBlt(x, ws ? (h - m_imageHeight) / 2 : h / 2 - m_imageHeight / 2 - lift, m_imageWidth, m_imageHeight,
                   &image, 0, 0, SRCCOPY);
      }
      mem.TextOut(x + m_imageWidth + 2, ws ? (h - text.cy) / 2 : h / 2 - text.cy / 2 - lift, light->m_name.GetString(),
                  light->m_name.GetLength());
      // The step ignores the name's width. A picture 12 wide with gap 20 steps 18+20 = 38 pixels.
      x += m_imageWidth * 3 / 2 + gap;
    }
    if (oldFont) mem.SelectObject(oldFont);
    image.SelectObject(oldImage);
  });
}
