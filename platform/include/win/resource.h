// Resources of modules and the resource chain (library vlx_ui).
//
// A module (the program or a shared library) holds its resources in tables
// registered when it loads: its PNG bitmaps and icons (vlx_add_resources, see
// win/gdi.h) and its dialog templates and strings (a vlx::ui::ResourceTable
// object at namespace scope, below). Templates are C++ tables in dialog units,
// not the original's binary DLGTEMPLATE.
//
// The chain: the program's module first, then the other modules in the order
// they registered (loaded). A null module searches the whole chain; a module
// handle searches that module only, as on the original. So a library finds
// its own ids through the chain, and an id the program also holds is the
// program's (a host overrides a library's template or string).
#pragma once

#include <string>
#include <vector>

#include "win/gdi.h"
#include "win/types.h"

struct HRSRC__;
using HRSRC = HRSRC__*;
using HGLOBAL = HANDLE;

// Resource types (MAKEINTRESOURCE values as on the original; icons are single
// pictures, registered under RT_GROUP_ICON's number).
#define RT_BITMAP MAKEINTRESOURCEW(2)
#define RT_MENU MAKEINTRESOURCEW(4)
#define RT_DIALOG MAKEINTRESOURCEW(5)
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_GROUP_ICON MAKEINTRESOURCEW(14)
#define RT_ICON RT_GROUP_ICON

// FindResource: the resource of that id and type in the module, or in the
// chain for a null module; null with ERROR_RESOURCE_NAME_NOT_FOUND (a missing
// id is logged once). Names must be integer ids. RT_STRING takes the string's
// own id (not the original's block of 16).
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
inline HRSRC FindResource(HMODULE m, LPCWSTR name, LPCWSTR type) { return FindResourceW(m, name, type); }
// LoadResource and LockResource give the resource's data: PNG bytes for
// bitmaps and icons, a const vlx::ui::DialogTemplate* for RT_DIALOG, the
// wchar_t text (not terminated; SizeofResource characters) for RT_STRING.
// Nothing needs freeing.
HGLOBAL LoadResource(HMODULE module, HRSRC res);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC res);
BOOL FreeResource(HGLOBAL data);

// LoadString: copies the string (cut to max - 1 characters, terminated) and
// returns its length; max 0 stores a read-only pointer to the text in *out
// (as LPCWSTR*) and returns its length. A missing id returns 0 (logged once).
// The A form gives UTF-8, its length in bytes.
int LoadStringW(HINSTANCE module, UINT id, LPWSTR out, int max);
int LoadStringA(HINSTANCE module, UINT id, LPSTR out, int max);
inline int LoadString(HINSTANCE m, UINT id, LPWSTR out, int max) { return LoadStringW(m, id, out, max); }
inline int LoadString(HINSTANCE m, UINT id, LPSTR out, int max) { return LoadStringA(m, id, out, max); }

namespace vlx::ui {

// One control of a dialog template; the rectangle in dialog units.
struct DialogItem {
  // "BUTTON", "EDIT", ... or a registered class; also the original's
  // ordinals MAKEINTATOM(0x0080) BUTTON, 0x0081 EDIT, 0x0082 STATIC, 0x0083
  // LISTBOX, 0x0084 SCROLLBAR, 0x0085 COMBOBOX.
  const wchar_t* className;
  // Null for none. An ordinal (MAKEINTRESOURCE, e.g. an SS_ICON static's
  // icon) reaches the control as the text L"\xFFFF" followed by the id, as on
  // the original.
  const wchar_t* text;
  WORD id;
  // As the control gets it: WS_CHILD is added, nothing else (a resource
  // compiler's defaults, such as WS_VISIBLE and a button's WS_TABSTOP, are
  // written out here).
  DWORD style;
  DWORD exStyle;
  short x, y, cx, cy;
};

// A dialog template. The font is used with DS_SETFONT (point size at 96
// pixels an inch); without it the system font. x, y are relative to the
// owner's client area (the parent's for WS_CHILD), as on the original.
struct DialogTemplate {
  const wchar_t* caption;
  DWORD style;
  DWORD exStyle;
  const wchar_t* fontFace;
  WORD pointSize;
  short x, y, cx, cy;
  std::vector<DialogItem> items;
  // A window class of the program's own whose procedure calls DefDlgProc
  // with cbWndExtra DLGWINDOWEXTRA (null: the dialog class "#32770").
  const wchar_t* className = nullptr;
};

struct DialogResource {
  WORD id;
  DialogTemplate dialog;
};
struct StringResource {
  WORD id;
  const wchar_t* text;
};

// A module's dialogs and strings. Declare one object at namespace scope: it
// registers the tables for the module that holds the object when the module
// loads (joining the chain) and withdraws them when it unloads.
//   static vlx::ui::ResourceTable resources({{102, {L"Manager", DS_SETFONT | ...}}}, {{1, L"Start"}});
class ResourceTable {
 public:
  ResourceTable(std::vector<DialogResource> dialogs, std::vector<StringResource> strings = {});
  // For a table held elsewhere than in the module it belongs to (null: the
  // program; so is a table of the first form made on the heap).
  ResourceTable(HINSTANCE module, std::vector<DialogResource> dialogs, std::vector<StringResource> strings = {});
  ~ResourceTable();
  ResourceTable(const ResourceTable&) = delete;
  ResourceTable& operator=(const ResourceTable&) = delete;
  HINSTANCE Module() const { return module_; }

 private:
  void Register();
  HINSTANCE module_;
  std::vector<DialogResource> dialogs_;
  std::vector<StringResource> strings_;
  std::vector<vlx::gdi::ResourceEntry> entries_;
};

// The program's module (the executable's HINSTANCE: what the framework's
// AfxGetInstanceHandle gives in a program).
HINSTANCE ProgramModule();
// The module holding the given address (its code or data).
inline HINSTANCE ModuleOf(const void* address) { return vlx::gdi::ModuleOf(address); }

// The chain as it stands: the program's module first, then the others in
// the order they joined.
std::vector<HINSTANCE> ResourceChain();
// Adds a module to the end of the chain (nothing when it is on it already).
// Modules with a resource table join on their own when they load; this is
// for the framework's extension-library registration (AFX_EXT_CLASS
// libraries, AfxInitExtensionModule/CDynLinkLibrary).
void JoinResourceChain(HINSTANCE module);
void LeaveResourceChain(HINSTANCE module);
// The first module of the chain holding that resource (null: none, logged
// once): what the framework's AfxFindResourceHandle answers.
HINSTANCE FindResourceModule(LPCWSTR name, LPCWSTR type);

}  // namespace vlx::ui
