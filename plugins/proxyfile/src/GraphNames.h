// The names the proxy file's filters get in its graph (they show in logs and
// in the connection errors).
#pragma once

namespace kestiva {
inline constexpr const wchar_t* kProxyWriterName = L"Proxy Writer";
inline constexpr const wchar_t* kIndexWriterName = L"Proxy Index Writer";
inline constexpr const wchar_t* kJpegWriterName = L"Proxy JPEG Writer";
inline constexpr const wchar_t* kStoryboardWriterName = L"Proxy Story-Board Writer";
inline constexpr const wchar_t* kMuxerGraphName = L"MP4 Muxer";
inline constexpr const wchar_t* kVideoSourceGraphName = L"Proxy Video Source";
inline constexpr const wchar_t* kAudioSourceGraphName = L"Proxy Audio Source";
inline constexpr const wchar_t* kTimecodeSourceGraphName = L"Proxy TC Source";
inline constexpr const wchar_t* kAacEncoderGraphName = L"Proxy AAC  Encoder";  // two blanks
inline constexpr const wchar_t* kStoryboardGraphName = L"SB Generator";
}  // namespace kestiva
