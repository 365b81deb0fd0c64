// The transport strip of a player view: can play on, the thumb at 40 %, and
// in the workstation look play (button 2) latched down by the host. The strip
// sits in a pane of its own so that the page, its grandparent, gets (and
// prints) what it posts.
#include "lumetra/Transport.h"
#include "page.h"
#include "sorvaine/Sorvaine.h"

namespace gallery {
namespace {

void Build(CPage& p) {
  const CRect r(20, 40, 620, 68);
  auto* pane = p.Add<CWnd>("transport", r);
  pane->Create(nullptr, L"", kChild | WS_CLIPCHILDREN, r, &p, 500);
  auto* strip = p.Own<CTransportWnd>();
  strip->Create(nullptr, L"", kChild, CRect(0, 0, r.Width(), r.Height()), pane, 501);
  strip->CanPlay(TRUE);
  strip->SetPercentComplete(0.4f);
  strip->UpdateState(440, TRUE);  // the workstation look only
}

const bool registered = RegisterPage({"transport", 50, Build, nullptr});

}  // namespace
}  // namespace gallery
