// The framework's object root: CObject with run-time class information,
// CCmdTarget with message maps, and the export macro of extension libraries.
#pragma once

#include "afx/afxtypes.h"
#include "win/user.h"

// Classes of an extension library: visible to the programs and libraries that
// load it.
#define AFX_EXT_CLASS __attribute__((visibility("default")))
#define AFX_EXT_API __attribute__((visibility("default")))
#define AFX_EXT_DATA __attribute__((visibility("default")))
#define AFX_CLASS_EXPORT __attribute__((visibility("default")))
#define AFX_CLASS_IMPORT
#define afx_msg

class CObject;

// The pointer as the compiler may not assume it: GetSafeHwnd and its kin
// answer null when called through a null pointer, as callers of the
// original expect.
template <typename T>
inline T* AfxLaunder(T* p) {
  asm("" : "+r"(p));
  return p;
}

struct CRuntimeClass {
  const char* m_lpszClassName;
  int m_nObjectSize;
  UINT m_wSchema;
  CObject* (*m_pfnCreateObject)();
  const CRuntimeClass* m_pBaseClass;

  CObject* CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }
  BOOL IsDerivedFrom(const CRuntimeClass* base) const;
};

#define RUNTIME_CLASS(class_name) (const_cast<CRuntimeClass*>(&class_name::class##class_name))

#define DECLARE_DYNAMIC(class_name) \
 public:                            \
  static const CRuntimeClass class##class_name; \
  static CRuntimeClass* GetThisClass() { return RUNTIME_CLASS(class_name); } \
  CRuntimeClass* GetRuntimeClass() const override;

#define DECLARE_DYNCREATE(class_name) \
  DECLARE_DYNAMIC(class_name)         \
  static CObject* CreateObject();

#define AFX_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, schema, create)                       \
  const CRuntimeClass class_name::class##class_name = {#class_name, static_cast<int>(sizeof(class_name)), \
                                                       schema, create, RUNTIME_CLASS(base_class_name)}; \
  CRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }

#define IMPLEMENT_DYNAMIC(class_name, base_class_name) \
  AFX_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, 0xFFFF, nullptr)

#define IMPLEMENT_DYNCREATE(class_name, base_class_name)                   \
  CObject* class_name::CreateObject() { return new class_name; }           \
  AFX_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, 0xFFFF, class_name::CreateObject)

class CObject {
 public:
  static const CRuntimeClass classCObject;
  static CRuntimeClass* GetThisClass() { return RUNTIME_CLASS(CObject); }
  virtual CRuntimeClass* GetRuntimeClass() const;
  virtual ~CObject() = default;
  BOOL IsKindOf(const CRuntimeClass* cls) const { return GetRuntimeClass()->IsDerivedFrom(cls); }

 protected:
  CObject() = default;

 private:
  CObject(const CObject&) = delete;
  CObject& operator=(const CObject&) = delete;
};

// The object as a pointer to class_name, or null when it is not one.
#define DYNAMIC_DOWNCAST(class_name, object) \
  ((object) && (object)->IsKindOf(RUNTIME_CLASS(class_name)) ? static_cast<class_name*>(object) : nullptr)
#define STATIC_DOWNCAST(class_name, object) (static_cast<class_name*>(object))

// ---- Message maps ---------------------------------------------------------------------------
class CCmdTarget;

// One call going through a map: the window message with its arguments, or a
// command (id, notification code, extra data) routed through OnCmdMsg.
struct AFX_MSGCALL {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  UINT nID;
  int nCode;
  void* pExtra;
  LRESULT result;
};

// A map entry's handler call: cracks the call's arguments, calls the member
// (virtually when it is virtual) and reports whether it handled the call
// (FALSE only from the _EX forms).
using AFX_PTHUNK = bool (*)(CCmdTarget* target, AFX_MSGCALL& call);

struct AFX_MSGMAP_ENTRY {
  UINT nMessage;  // WM_COMMAND / WM_NOTIFY (reflected: + WM_REFLECT_BASE) for commands
  UINT nCode;
  UINT nID;
  UINT nLastID;
  const UINT* pnMessage;  // ON_REGISTERED_MESSAGE: the variable holding the message
  AFX_PTHUNK pfn;
};

struct AFX_MSGMAP {
  const AFX_MSGMAP* (*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY* lpEntries;
};

#define DECLARE_MESSAGE_MAP()                        \
 protected:                                          \
  static const AFX_MSGMAP* GetThisMessageMap();      \
  const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                         \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                                  \
    using ThisClass = theClass;                                                      \
    using TheBaseClass = baseClass;                                                  \
    static const AFX_MSGMAP_ENTRY _messageEntries[] = {

#define END_MESSAGE_MAP()                                                                     \
  {0, 0, 0, 0, nullptr, nullptr}};                                                            \
  static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
  return &messageMap;                                                                         \
  }

// Notification codes of commands: CN_COMMAND is a menu, accelerator or
// button's BN_CLICKED.
constexpr int CN_COMMAND = 0;
constexpr UINT WM_REFLECT_BASE = 0xBC00;

class CCmdTarget : public CObject {
 public:
  static const CRuntimeClass classCCmdTarget;
  static CRuntimeClass* GetThisClass() { return RUNTIME_CLASS(CCmdTarget); }
  CRuntimeClass* GetRuntimeClass() const override;

  // Routes a command through this object's map: nCode's low word is the
  // notification code, its high word the message (0: WM_COMMAND).
  virtual BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo);

  // The first entry of the map chain (this class first) for the call.
  static const AFX_MSGMAP_ENTRY* FindMessageEntry(const AFX_MSGMAP* map, UINT message, UINT code, UINT id);

 protected:
  static const AFX_MSGMAP* GetThisMessageMap();
  virtual const AFX_MSGMAP* GetMessageMap() const;
};
