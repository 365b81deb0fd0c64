// The names of one proxy clip: its folder, its index file, its thumbnail and
// storyboard targets.
#include "ProxyFileNames.h"

#include <unistd.h>

#include <climits>

#include "win/text.h"

namespace kestiva {

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

size_t LastSeparator(const std::wstring& path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (IsSeparator(path[i - 1])) return i - 1;
  }
  return std::wstring::npos;
}

bool IsUsableClipName(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L".." || name.size() > kMaxPathChars) return false;
  for (wchar_t c : name) {
    if (IsSeparator(c) || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

bool IsXmlChar(wchar_t c) {
  const auto u = static_cast<uint32_t>(c);
  return u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u <= 0xD7FF) || (u >= 0xE000 && u <= 0xFFFD) ||
         (u >= 0x10000 && u <= 0x10FFFF);
}

}  // namespace

std::wstring ClipNameFromPath(const std::wstring& path) {
  const size_t last = LastSeparator(path);
  if (last == std::wstring::npos) return path;
  const std::wstring folder = path.substr(0, last);
  const size_t before = LastSeparator(folder);
  return before == std::wstring::npos ? folder : folder.substr(before + 1);
}

std::wstring IndexPathFor(const std::wstring& path) {
  const size_t last = LastSeparator(path);
  const size_t nameStart = last == std::wstring::npos ? 0 : last + 1;
  std::wstring out = path;
  const size_t dot = out.rfind(L'.');
  if (dot != std::wstring::npos && dot >= nameStart) out[dot] = L'_';
  return out + L".idx";
}

bool ProxyPathFits(const std::wstring& path) {
  return !path.empty() && path.size() <= kMaxPathChars && IndexPathFor(path).size() <= kMaxPathChars;
}

std::optional<std::wstring> ClipFolderForThumbnails(const std::wstring& path) {
  const size_t last = LastSeparator(path);
  if (last == std::wstring::npos || last == 0) return std::nullopt;
  if (!IsUsableClipName(ClipNameFromPath(path))) return std::nullopt;
  return path.substr(0, last);
}

std::wstring StoryboardPathFor(const std::wstring& clipFolder, const std::wstring& clipName) {
  return clipFolder + L"/" + clipName + L".xml";
}

std::wstring XmlEscape(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    switch (c) {
      case L'&': out += L"&amp;"; break;
      case L'<': out += L"&lt;"; break;
      case L'>': out += L"&gt;"; break;
      case L'"': out += L"&quot;"; break;
      case L'\'': out += L"&apos;"; break;
      default:
        if (IsXmlChar(c)) out += c;
    }
  }
  return out;
}

std::wstring BuildProxyMetadataXml(const ProxyMetadataValues& v) {
  return L"<?xml version=\"1.0\" encoding=\"UTF-8\"?><ZqProxyMetadata version=\"1\"><ProxyEncoder><Host>" +
         XmlEscape(v.host) + L"</Host><SwVersion>" + XmlEscape(v.softwareVersion) +
         L"</SwVersion><Scheme>Recording</Scheme><Name>" + XmlEscape(v.encoderName) +
         L"</Name></ProxyEncoder><ProxyFile><Name>" + XmlEscape(v.clipName) + L"</Name><FileServer>" +
         XmlEscape(v.fileServer) + L"</FileServer><Profile>" + XmlEscape(v.profile) +
         L"</Profile></ProxyFile></ZqProxyMetadata>";
}

std::wstring ComputerName() {
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host - 1) != 0) return L"";
  std::wstring name = vlx::text::FromUtf8(host);
  if (name.size() > kMaxPathChars) name.resize(kMaxPathChars);
  return name;
}

}  // namespace kestiva
