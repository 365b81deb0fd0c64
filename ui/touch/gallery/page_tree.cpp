// The touch tree: expanded and collapsed channels, a selected clip, the
// current clip, and (in the touch look) the scroll buttons. Tall enough for
// every row of the touch look: a channel cut short reads as one with fewer
// clips.
#include "lumetra/TouchTree.h"
#include "page.h"

namespace gallery {
namespace {

void Build(CPage& p) {
  auto& images = *p.Keep<CImageList>();
  images.Create(lumetra::kRadioStripTouch.id, 16, 1, lumetra::kStripMask);
  auto* tree = p.Add<CTouchTreeCtrl>("tree", CRect(20, 20, 420, 460));
  tree->SetImageList(&images);
  tree->Create(p.regions.back().rect, &p);
  struct Channel {
    const wchar_t* name;
    bool expanded;
    std::vector<const wchar_t*> clips;
  } channels[] = {
      {L"Channel 1", true, {L"Interview", L"Opening titles", L"Weather"}},
      {L"Channel 2", false, {L"Sport", L"Replay"}},
      {L"Channel 3", true, {L"News at six", L"Headlines", L"Traffic", L"Markets"}},
  };
  for (const Channel& c : channels) {
    CParentTreeItem* parent = tree->InsertParentItem(c.name, nullptr);
    int image = 0;
    for (const wchar_t* clip : c.clips) tree->InsertChildItem(clip, nullptr, image++ % 2, parent);
    parent->SetExpand(c.expanded);
  }
  CParentTreeItem* first = tree->GetParentItemList().front().get();
  tree->SetCurrentItem(tree->FindChildItemByName(first, L"Opening titles"));
  tree->SetSelection(tree->FindChildItemByName(first, L"Weather"));
  tree->ArrangeDisplayItems();
}

const bool registered = RegisterPage({"tree", 100, Build, nullptr});

}  // namespace
}  // namespace gallery
