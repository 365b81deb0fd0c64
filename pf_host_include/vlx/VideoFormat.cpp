// Video reference standards: each 8-bit code has one text name and one
// frame-rate family.
#include "vlx/VideoFormat.h"

#include <cwchar>

namespace vlx::video {
namespace {

constexpr VideoFormatEntry kTable[] = {
    {Format525_29_97Hz_2To1, L"Format525_29_97Hz_2To1", L"Format525_60Hz_2To1", true},
    {Format625_25Hz_2To1, L"Format625_25Hz_2To1", L"Format625_50Hz_2To1", false},
    {Format720_59_94Hz_1To1, L"Format720_59_94Hz_1To1", nullptr, true},
    {Format720_60Hz_1To1, L"Format720_60Hz_1To1", nullptr, true},
    {Format1080_23_98Hz_1To1, L"Format1080_23_98Hz_1To1", nullptr, true},
    {Format1080_24Hz_1To1, L"Format1080_24Hz_1To1", nullptr, true},
    {Format1080_25Hz_1To1, L"Format1080_25Hz_1To1", nullptr, false},
    {Format1080_29_97Hz_1To1, L"Format1080_29_97Hz_1To1", nullptr, true},
    {Format1080_30Hz_1To1, L"Format1080_30Hz_1To1", nullptr, true},
    {Format1080_25Hz_2To1, L"Format1080_25Hz_2To1", nullptr, false},
    {Format1080_29_97Hz_2To1, L"Format1080_29_97Hz_2To1", nullptr, true},
    {Format1080_30Hz_2To1, L"Format1080_30Hz_2To1", nullptr, true},
    {Format1035_30Hz_2To1, L"Format1035_30Hz_2To1", nullptr, true},
    {Format1035_29_97Hz_2To1, L"Format1035_29_97Hz_2To1", nullptr, true},
    {Format720_50Hz_1To1, L"Format720_50Hz_1To1", nullptr, false},
    {Format525_59_94Hz_1To1, L"Format525_59_94Hz_1To1", nullptr, true},
    {Format525_60Hz_1To1, L"Format525_60Hz_1To1", nullptr, true},
    {Format525_29_97Hz_1To1, L"Format525_29_97Hz_1To1", nullptr, true},
    {Format525_30Hz_1To1, L"Format525_30Hz_1To1", nullptr, true},
    {Format625_50Hz_1To1, L"Format625_50Hz_1To1", nullptr, false},
    {Format625_25Hz_1To1, L"Format625_25Hz_1To1", nullptr, false},
    {Format720_29_97Hz_1To1, L"Format720_29_97Hz_1To1", nullptr, true},
    {Format720_30Hz_1To1, L"Format720_30Hz_1To1", nullptr, true},
    {Format720_25Hz_1To1, L"Format720_25Hz_1To1", nullptr, false},
    {Format1440x1080_29_97Hz_2To1, L"Format1440x1080_29_97Hz_2To1", nullptr, true},
    {Format1440x1080_30Hz_2To1, L"Format1440x1080_30Hz_2To1", nullptr, true},
    {Format1440x1080_25Hz_2To1, L"Format1440x1080_25Hz_2To1", nullptr, false},
    {FormatXga_59_94Hz_1To1, L"FormatXga_59_94Hz_1To1", nullptr, true},
    {FormatXga_50Hz_1To1, L"FormatXga_50Hz_1To1", nullptr, false},
    {FormatWxga_59_94Hz_1To1, L"FormatWxga_59_94Hz_1To1", nullptr, true},
    {FormatWxga_50Hz_1To1, L"FormatWxga_50Hz_1To1", nullptr, false},
    {FormatWsxga_59_94Hz_1To1, L"FormatWsxga_59_94Hz_1To1", nullptr, true},
    {FormatWsxga_50Hz_1To1, L"FormatWsxga_50Hz_1To1", nullptr, false},
    {FormatMixed_29_97HzRef, L"FormatMixed_29_97HzRef", nullptr, true},
    {FormatMixed_25HzRef, L"FormatMixed_25HzRef", nullptr, false},
    {FormatUnknown, L"Unknown Video Format", nullptr, true},
};

const VideoFormatEntry* Find(VideoFormat code) {
  for (const auto& e : kTable) {
    if (e.code == code) {
      return &e;
    }
  }
  return nullptr;
}

}  // namespace

std::span<const VideoFormatEntry> VideoFormatTable() { return kTable; }

}  // namespace vlx::video

VideoFormat VideoFormatFromName(const wchar_t* name) {
  if (name == nullptr) {
    return FormatInvalid;
  }
  // In code order; the names are distinct, so the first match is the only one.
  for (const auto& e : vlx::video::VideoFormatTable()) {
    if (std::wcscmp(name, e.name) == 0 || (e.alias != nullptr && std::wcscmp(name, e.alias) == 0)) {
      return e.code;
    }
  }
  return FormatInvalid;
}

const wchar_t* VideoFormatName(VideoFormat code) {
  const auto* e = vlx::video::Find(code);
  return e != nullptr ? e->name : nullptr;
}

bool Is60HzFamily(VideoFormat code) {
  const auto* e = vlx::video::Find(code);
  return e == nullptr || e->is60HzFamily;
}
