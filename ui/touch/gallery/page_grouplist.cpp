// The grouped list with check boxes: two entries of the first group selected
// (as a Ctrl-click leaves them), some ticked, and the insert indicator under
// the row a drag is over, as the drop target shows it.
#include <utility>

#include "lumetra/GroupList.h"
#include "page.h"

namespace gallery {
namespace {

// The indicator is only a picture of a drag: the first press on the list
// takes it away, as the end of a real drag would.
class CDemoGroupList : public CGroupListCtrl {
 public:
  CTouchTreeItem* demoIndicator = nullptr;
  void OnLButtonDown(UINT flags, CPoint point) override {
    if (auto* row = std::exchange(demoIndicator, nullptr)) {
      row->SetInsertIndicator(0);
      Invalidate(FALSE);
    }
    CGroupListCtrl::OnLButtonDown(flags, point);
  }
};

void Build(CPage& p) {
  const CRect r(20, 40, 420, 40 + 10 * lumetra::kGroupListRowHeight);
  auto* list = p.Add<CDemoGroupList>("grouplist", r);
  list->Create(lumetra::kGroupCheckBoxes | lumetra::kGroupEditLabels, r, &p);
  CGroupItem* clips = list->InsertGroup(L"Clips", nullptr);
  const wchar_t* names[] = {L"Opening titles", L"Interview", L"Street scene", L"Weather", L"Closing credits"};
  UINT number = 1;
  for (const wchar_t* name : names) {
    CString uuid;
    uuid.Format(L"{6F1C2A40-0000-4000-8000-%012u}", number);
    CGroupSubItem* entry = list->InsertSubItem(name, uuid, number, 0, clips, nullptr);
    entry->SetChecked(number % 2);
    ++number;
  }
  CGroupItem* stills = list->InsertGroup(L"Stills", nullptr);
  list->InsertSubItem(L"Logo", L"{6F1C2A40-0000-4000-8000-000000000101}", 1, 0, stills, nullptr);
  list->InsertSubItem(L"Test card", L"{6F1C2A40-0000-4000-8000-000000000102}", 2, 0, stills, nullptr);

  // Entries 2 and 3 selected; a drag over entry 5 shows where they would land.
  int k = 0;
  for (auto& entry : clips->GetChildItemList()) {
    ++k;
    entry->SetSelected(k == 2 || k == 3);
    if (k == 5) {
      entry->SetInsertIndicator(1);
      list->demoIndicator = entry.get();
    }
  }
  list->m_currentGroup = clips;
  list->Invalidate(FALSE);
}

const bool registered = RegisterPage({"grouplist", 80, Build, nullptr});

}  // namespace
}  // namespace gallery
