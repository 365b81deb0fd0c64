// The UI metrics stand-in: every colour, font and size by index; a registry
// value overrides the look's default.
#include "sorvaine/Sorvaine.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "win/registry.h"
#include "win/user.h"

namespace {

constexpr const wchar_t* kKey = L"Software\\Marquent Group\\Sorvaine";

// One value per index: {touch, workstation}.
struct Pair {
  int touch;
  int workstation;
};

const std::map<int, Pair>& Colours() {
  static const std::map<int, Pair> table = {
      {101, {0xD8D8D8, 0xECE9D8}}, {102, {0x808080, 0xA0A0A0}}, {104, {0x000000, 0x000000}},
      {105, {0xFFFFFF, 0xFFFFFF}}, {106, {0x808080, 0x808080}}, {200, {0x6D5A3C, 0x6D5A3C}},
      {201, {0x8C7A5C, 0x8C7A5C}}, {400, {0x9C6B3A, 0x9C6B3A}}, {401, {0xB88A5A, 0xB88A5A}},
      {300, {0xE8E8E8, 0xE0E0E0}}, {303, {0xD0D0D0, 0xD0D0D0}}, {306, {0xE0E0E0, 0xE0E0E0}},
      {311, {0xB0B0B0, 0xA8A8A8}}, {312, {0x707070, 0x707070}}, {600, {0x303030, 0x303030}},
      {601, {0x00A0FF, 0x00A0FF}}, {603, {0xFFFFFF, 0xFFFFFF}}, {605, {0x000000, 0x000000}},
      {700, {0xF4F4F4, 0xFFFFFF}}, {800, {0xC8C8C8, 0xC8C8C8}}, {801, {0xFFFFFF, 0xFFFFFF}},
      {854, {0xF0D8B0, 0xF0D8B0}},
  };
  return table;
}

// The work area's left, top, width and height: the screen's (the table's
// values answer only when there is none).
constexpr int kWorkAreaLeft = 104, kWorkAreaTop = 105, kWorkAreaWidth = 106, kWorkAreaHeight = 107;

// Touch sizes are for fingers; workstation sizes for an 8-point desktop.
const std::map<int, Pair>& Metrics() {
  static const std::map<int, Pair> table = {
      {104, {0, 0}},     {105, {0, 0}},     {106, {1280, 1024}}, {107, {1024, 768}}, {108, {160, 90}},
      {110, {8, 6}},     {111, {8, 6}},     {112, {48, 24}},     {113, {6, 4}},      {114, {8, 4}},
      {115, {32, 23}},   {252, {1280, 1024}}, {500, {48, 28}},   {404, {64, 36}},    {501, {40, 24}},
      {550, {480, 360}}, {551, {260, 160}}, {552, {640, 480}},   {553, {400, 260}},  {560, {330, 264}},
      {561, {400, 300}}, {652, {40, 20}},
  };
  return table;
}

struct FontLook {
  const wchar_t* face;
  int height;
  int weight;
};

const std::map<int, std::pair<FontLook, FontLook>>& Fonts() {
  static const std::map<int, std::pair<FontLook, FontLook>> table = {
      {100, {{L"Tahoma", -11, 400}, {L"Tahoma", -11, 400}}},
      {101, {{L"Tahoma", -16, 400}, {L"Tahoma", -16, 400}}},
      {102, {{L"Tahoma", -14, 700}, {L"Tahoma", -11, 700}}},
      {103, {{L"Tahoma", -14, 400}, {L"Tahoma", -11, 400}}},
      {104, {{L"Tahoma", -12, 400}, {L"Tahoma", -10, 400}}},
      {108, {{L"Tahoma", -18, 700}, {L"Tahoma", -12, 700}}},
      {111, {{L"Tahoma", -16, 400}, {L"Tahoma", -11, 400}}},
  };
  return table;
}

std::mutex g_lock;

void LogUnknownOnce(const char* kind, int index) {
  static std::set<std::pair<std::string, int>> logged;
  if (logged.insert({kind, index}).second)
    std::fprintf(stderr, "Sorvaine: unknown %s index %d\n", kind, index);
}

bool ReadDword(const wchar_t* sub, const wchar_t* name, DWORD* out) {
  std::wstring path = kKey;
  if (sub) path += std::wstring(L"\\") + sub;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0, value = 0, size = sizeof(value);
  LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(value)) return false;
  *out = value;
  return true;
}

bool ReadText(const wchar_t* sub, const wchar_t* name, std::wstring* out) {
  std::wstring path = std::wstring(kKey) + L"\\" + sub;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  wchar_t buf[256] = {};
  DWORD type = 0, size = sizeof(buf) - sizeof(wchar_t);
  LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return false;
  *out = buf;
  return true;
}

bool Workstation() {
  static const bool workstation = [] {
    if (const char* look = std::getenv("VLX_UI_LOOK")) {
      std::string v = look;
      if (v == "workstation") return true;
      if (v == "touch") return false;
      std::fprintf(stderr, "Sorvaine: VLX_UI_LOOK '%s' is neither touch nor workstation\n", look);
    }
    DWORD mode = 0;
    return ReadDword(nullptr, L"WorkstationMode", &mode) && mode != 0;
  }();
  return workstation;
}

int Pick(const Pair& p) { return Workstation() ? p.workstation : p.touch; }

// "face,height,weight"; false when it does not parse.
bool ParseFont(const std::wstring& text, FontLook* look, std::wstring* face) {
  size_t a = text.find(L','), b = a == std::wstring::npos ? a : text.find(L',', a + 1);
  if (a == std::wstring::npos || b == std::wstring::npos || a == 0) return false;
  wchar_t* end = nullptr;
  std::wstring h = text.substr(a + 1, b - a - 1), w = text.substr(b + 1);
  long height = std::wcstol(h.c_str(), &end, 10);
  if (h.empty() || *end) return false;
  long weight = std::wcstol(w.c_str(), &end, 10);
  if (w.empty() || *end || weight < 0 || weight > 1000 || height < -1000 || height > 1000) return false;
  *face = text.substr(0, a);
  look->height = static_cast<int>(height);
  look->weight = static_cast<int>(weight);
  return true;
}

}  // namespace

extern "C" {

BOOL IsWorkstationMode() { return Workstation() ? TRUE : FALSE; }

COLORREF PlendarGetColor(int index) {
  std::lock_guard<std::mutex> lock(g_lock);
  DWORD value = 0;
  if (ReadDword(L"Colors", std::to_wstring(index).c_str(), &value)) return value & 0xFFFFFF;
  auto it = Colours().find(index);
  if (it == Colours().end()) {
    LogUnknownOnce("colour", index);
    return 0;
  }
  return static_cast<COLORREF>(Pick(it->second));
}

int PlendarGetMetrics(int index) {
  std::lock_guard<std::mutex> lock(g_lock);
  DWORD value = 0;
  if (ReadDword(L"Metrics", std::to_wstring(index).c_str(), &value)) return static_cast<int>(value);
  // The work area is the screen's own, asked each time: it follows the screen.
  if (index >= kWorkAreaLeft && index <= kWorkAreaHeight) {
    RECT area{};
    if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0)) {
      switch (index) {
        case kWorkAreaLeft: return area.left;
        case kWorkAreaTop: return area.top;
        case kWorkAreaWidth: return area.right - area.left;
        default: return area.bottom - area.top;
      }
    }
  }
  auto it = Metrics().find(index);
  if (it == Metrics().end()) {
    LogUnknownOnce("metric", index);
    return 0;
  }
  return Pick(it->second);
}

CFont* PlendarGetFont(int index) {
  std::lock_guard<std::mutex> lock(g_lock);
  // Made on first use and kept for the life of the process: callers keep the pointer.
  static auto* made = new std::map<int, std::unique_ptr<CFont>>;
  auto found = made->find(index);
  if (found != made->end()) return found->second.get();
  auto it = Fonts().find(index);
  int known = index;
  if (it == Fonts().end()) {
    LogUnknownOnce("font", index);
    known = Workstation() ? 100 : 101;
    it = Fonts().find(known);
  }
  FontLook look = Workstation() ? it->second.second : it->second.first;
  std::wstring face = look.face, text;
  if (ReadText(L"Fonts", std::to_wstring(known).c_str(), &text) && !ParseFont(text, &look, &face))
    std::fprintf(stderr, "Sorvaine: font %d override is not \"face,height,weight\"\n", known);
  auto font = std::make_unique<CFont>();
  if (!font->CreateFont(look.height, 0, 0, 0, look.weight, 0, 0, 0, 0, 0, 0, 0, 0, face.c_str())) return nullptr;
  CFont* result = font.get();
  (*made)[index] = std::move(font);
  return result;
}

}  // extern "C"
