// Internal: the module resource tables and their chain, as the drawing
// (bitmaps, icons) and the dialog manager (templates) look entries up.
#pragma once

#include "win/gdi.h"
#include "win/resource.h"

namespace vlx::resources {

// The resource types the tables hold beside bitmaps and icons.
constexpr WORD kDialog = 5, kString = 6;

// The entry of type and id in module (null: through the chain). A missing
// one sets ERROR_RESOURCE_NAME_NOT_FOUND and is logged once per type and id.
const vlx::gdi::ResourceEntry* Find(HINSTANCE module, WORD type, WORD id);
// The template of a dialog by name through the chain or in one module (null,
// logged once, when missing).
const vlx::ui::DialogTemplate* FindDialogTemplate(HINSTANCE module, LPCWSTR name);

}  // namespace vlx::resources
