// The command line of vlx-channel and the channel configuration document it
// builds from it for each channel.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vlxchannel {

struct ChannelOptions {
  std::vector<int> channels;  // channel indexes 0-3, in the order given, each once
  bool rate25 = false;        // 25 fps (625 lines); else 29.97 fps (525 lines)
  std::string size = "Medium";
  double videoMbps = 1.0;    // 1 Mbit = 1024 x 1024 bits
  double audioKbps = 64.0;   // per track; 1 kbit = 1024 bits
  int minSceneSeconds = 2;
  bool scene = true;
  bool stream = true;
  std::optional<double> seconds;  // hold time; without it, until SIGINT / SIGTERM
};

// Bounds of the rates the encoders run at.
inline constexpr double kMinVideoMbps = 0.1;
inline constexpr double kMaxVideoMbps = 100.0;
inline constexpr double kMinAudioKbps = 8.0;
inline constexpr double kMaxAudioKbps = 281.0;  // AAC-LC, one track at 48 kHz
inline constexpr int kMaxMinSceneSeconds = 3600;

enum class ParseResult { Run, Help, Error };

// Parses argv[1..]; on Error, *error says what is wrong.
ParseResult ParseChannelOptions(const std::vector<std::string>& args, ChannelOptions* out, std::string* error);

const char* Usage();

// The channel configuration document (UTF-16 text for loadXML) of channel
// index `channelIndex`: the video reference, the channel and its Proxy element
// with its Mpeg4 and AAC rates.
std::wstring ChannelConfigXml(const ChannelOptions& options, int channelIndex);

// A number as the document carries it: plain decimal, shortest exact form.
std::string DecimalText(double value);

}  // namespace vlxchannel
