// Alias data references of QuickTime movies: the alias record of a media file
// made by the QuickTime library ("qtmlClient.dll", loaded once at run time),
// with the relative levels between the movie and the media filled in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mux/QtAtoms.h"

namespace vlx::mp4 {

// Folder levels up from the movie and down to the media ('\\' separated),
// each at least 1.
struct AliasLevels {
  int from = 1;
  int to = 1;
};
AliasLevels RelativeAliasLevels(const std::wstring& mediaPath, const std::wstring& moviePath);

// Edits a record made by the library: writes the relative levels over its
// unknown-levels run (0xFF bytes) and hides the extra-information entries that
// carry absolute Unicode and POSIX paths (tags 14, 16, 18, 19 -> tag + 64).
void AdjustAliasRecord(std::vector<uint8_t>& record, const AliasLevels& levels);

// The alis atom: self-contained for an empty media path, else the record of
// the media file. Throws a text when the library fails.
std::unique_ptr<Alis> MakeAlias(const std::wstring& mediaPath, const std::wstring& moviePath);

}  // namespace vlx::mp4
