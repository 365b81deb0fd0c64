// What a host needs of the ancillary-data RIFF format creator "Marquent Vlx Anciliary RIFF Format
// Creator": a format-creator filter of the media framework, created by class
// id and driven through the framework's IVlxFileFormatCreator.
#pragma once

#include "win/com.h"

inline constexpr CLSID CLSID_AncPacketToRiff = {0x4C18EE7C, 0x16FB, 0x439C,
                                                {0xA8, 0xBB, 0x56, 0x91, 0x4B, 0x4D, 0x5B, 0xFE}};
// The class id its base filter is constructed with (what GetClassID answers).
inline constexpr CLSID CLSID_AncFormatCreatorBase = {0x1B89F35E, 0x5F3C, 0x41F3,
                                                     {0xA7, 0xF7, 0x57, 0x33, 0x5E, 0x65, 0x0C, 0x23}};
inline constexpr const wchar_t* kAncPacketToRiffName = L"Marquent Vlx Anciliary RIFF Format Creator";

// {9D3E5B21-6C47-4E8A-B1F2-3A85C0D7E964}
inline constexpr IID IID_IAncRiffLosses = {0x9D3E5B21, 0x6C47, 0x4E8A, {0xB1, 0xF2, 0x3A, 0x85, 0xC0, 0xD7, 0xE9, 0x64}};

// What the creator could not record because a record was full, so that a
// caller can tell a complete file from one with gaps.
struct IAncRiffLosses : IUnknown {
  // Packets (ANC, caption and subtitle) and VBI lines lost since the creator was made.
  STDMETHOD(GetNotRecorded)(ULONGLONG* packets, ULONGLONG* vbiLines) PURE;

 protected:
  ~IAncRiffLosses() = default;
};
