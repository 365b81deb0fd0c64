// A stand-in for the muxer in the plug-in's tests, registered under the
// muxer's class id: eight input pins that take any media type, and the two
// byte-stream outputs "MP4 stream" and "index stream". Every input sample
// becomes one text line "in<pin> <media start> <bytes>" in the proxy file;
// the metadata text goes into the index file at the end. What it raises is
// set per test in the registry (DWORDs under kMuxerStandInKey):
//   DirtyAtEnd     EC_PROXY_DIRTY events raised when every input ended
//   ExtentAtStop   1: EC_PROXY_FREE_EXTENT with the proxy file name on Stop
//   SceneAtEnd     1: EC_PROXY_SCENE_CHANGE frame 42, 01:02:03:04, at the end
//   FailRun        1: Run fails with E_FAIL
// The library also holds a storyboard generator stand-in (CLSID_Plixoerator)
// whose input refuses every media type; it serves that class id only while
// this library was registered after the real generator.
#pragma once

inline constexpr const wchar_t* kMuxerStandInKey = L"Software\\Marquent Group\\Tests\\MuxerStandIn";
inline constexpr int kMuxerStandInInputs = 8;
