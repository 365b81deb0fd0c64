// Texts the channel host compares as the original did: equal in length and
// in every character once both are lower case (no locale folding beyond
// towlower, no characters skipped as lstrcmpi skips hyphens).
#pragma once

#include <cwctype>
#include <string>

inline bool SameTextIgnoringCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
  }
  return true;
}
