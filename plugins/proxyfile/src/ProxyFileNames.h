// The names of one proxy clip: the clip name (the folder that holds the proxy
// file), the index file's path, the thumbnail and storyboard targets, and the
// ZqProxyMetadata text handed to the muxer.
#pragma once

#include <optional>
#include <string>

namespace kestiva {

// Longest path a writer is given, without the terminator.
constexpr size_t kMaxPathChars = 259;

// The name of the folder that contains the file: the component before the
// last separator ('\' or '/'); the whole path when there is no separator.
std::wstring ClipNameFromPath(const std::wstring& path);

// The index file's path: the last '.' of the last path component replaced by
// '_', then ".idx" appended (a file name without '.' just gets ".idx").
std::wstring IndexPathFor(const std::wstring& path);

// Whether both the proxy path and its index path fit the path limit (a longer
// path is refused, never cut into the name of another file).
bool ProxyPathFits(const std::wstring& path);

// The folder that holds the proxy file, when the path names one and its name
// is a usable clip name (not empty, not "." or "..", no separator or control
// character); nothing otherwise. The storyboard branch writes there.
std::optional<std::wstring> ClipFolderForThumbnails(const std::wstring& path);

// Storyboard file in the clip folder: "<folder>/<clip name>.xml".
std::wstring StoryboardPathFor(const std::wstring& clipFolder, const std::wstring& clipName);

// Text with the five XML special characters as entity references, and the
// characters XML 1.0 cannot carry dropped.
std::wstring XmlEscape(const std::wstring& text);

struct ProxyMetadataValues {
  std::wstring host;
  std::wstring softwareVersion;
  std::wstring encoderName;
  std::wstring clipName;
  std::wstring fileServer;
  std::wstring profile;
};

// The ZqProxyMetadata document with every value escaped.
std::wstring BuildProxyMetadataXml(const ProxyMetadataValues& values);

// This machine's name, at most 259 characters.
std::wstring ComputerName();

}  // namespace kestiva
