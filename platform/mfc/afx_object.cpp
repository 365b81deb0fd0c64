// CObject's run-time classes and CCmdTarget's command routing through the
// message maps.
#include "afx/afxwin.h"

const CRuntimeClass CObject::classCObject = {"CObject", static_cast<int>(sizeof(CObject)), 0xFFFF, nullptr, nullptr};
CRuntimeClass* CObject::GetRuntimeClass() const { return RUNTIME_CLASS(CObject); }
IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
  for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass)
    if (c == base) return TRUE;
  return FALSE;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr, nullptr}};
  static const AFX_MSGMAP map = {nullptr, entries};
  return &map;
}

const AFX_MSGMAP_ENTRY* CCmdTarget::FindMessageEntry(const AFX_MSGMAP* map, UINT message, UINT code, UINT id) {
  const WORD c = static_cast<WORD>(code), i = static_cast<WORD>(id);
  for (; map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->pfn; ++e) {
      const UINT m = e->pnMessage ? *e->pnMessage : e->nMessage;
      if (m == message && e->nCode == c && i >= e->nID && i <= e->nLastID) return e;
    }
  }
  return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode, void* pExtra, void*) {
  UINT message = HIWORD(static_cast<DWORD>(nCode));
  if (message == 0) message = WM_COMMAND;
  const AFX_MSGMAP_ENTRY* e = FindMessageEntry(GetMessageMap(), message, LOWORD(static_cast<DWORD>(nCode)), nID);
  if (!e) return FALSE;
  AFX_MSGCALL call{message, 0, 0, static_cast<UINT>(static_cast<WORD>(nID)), nCode, pExtra, 0};
  return e->pfn(this, call) ? TRUE : FALSE;
}
