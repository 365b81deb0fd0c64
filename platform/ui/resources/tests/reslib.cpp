// A library with resources of its own, looking them up through the chain as
// the framework's extension libraries do.
#include "reslib.h"

namespace {

INT_PTR Quiet(HWND, UINT, WPARAM, LPARAM) { return 0; }

vlx::ui::ResourceTable resources(
    {
        {22005, {L"Library text entry", WS_POPUP | WS_CAPTION | DS_SETFONT, 0, L"Tahoma", 8, 0, 0, 100, 40, {}}},
        {22084, {L"Input", WS_POPUP | WS_CAPTION | DS_SETFONT, 0, L"Tahoma", 8, 0, 0, 190, 60, {}}},
    },
    {{500, L"A string of the library"}, {22005, L"Library's 22005"}});

}  // namespace

extern "C" __attribute__((visibility("default"))) HWND LibCreateDialog(WORD id, HWND parent) {
  return CreateDialogParamW(nullptr, MAKEINTRESOURCEW(id), parent, Quiet, 0);
}

extern "C" __attribute__((visibility("default"))) int LibLoadString(UINT id, wchar_t* out, int max) {
  return LoadStringW(nullptr, id, out, max);
}

extern "C" __attribute__((visibility("default"))) HINSTANCE LibModule() { return resources.Module(); }
