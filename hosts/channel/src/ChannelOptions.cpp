// vlx-channel's command line and the configuration document built from it.
#include "ChannelOptions.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace vlxchannel {

namespace {

// A whole decimal number, digits only (no sign, no blanks).
bool ParseInt(const std::string& text, int* out) {
  // Nine digits at most keep an accepted value below 10^9, inside int, so from_chars cannot
  // overflow on text that passes; empty text is refused before text[0] is read below.
  if (text.empty() || text.size() > 9) return false;
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars accepts a leading '-', so the first-character test is what refuses "-3"; the end
  // check refuses trailing text, e.g. "12a".
  if (ec != std::errc() || end != text.data() + text.size() || !std::isdigit(static_cast<unsigned char>(text[0]))) {
    return false;
  }
  *out = value;
  return true;
}

// A plain decimal number: digits with at most one '.', no sign, exponent or blanks.
bool ParseDecimal(const std::string& text, double* out) {
  // A '.' at either end is refused, so "5." and ".5" fail while "0.5" passes; the character test
  // below leaves no sign, exponent, "inf" or "nan" for from_chars to read.
  if (text.empty() || text.size() > 32 || text.front() == '.' || text.back() == '.') return false;
  if (std::count(text.begin(), text.end(), '.') > 1) return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; })) return false;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return false;
  *out = value;
  return true;
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

}  // namespace

const char* Usage() {
  return "usage: vlx-channel --channel N [--channel N ...] [--rate 29.97|25] [--size Small|Medium|Large]\n"
         "                   [--video-mbps X] [--audio-kbps K] [--min-scene S] [--no-scene] [--no-stream]\n"
         "                   [--seconds S]\n"
         "  --channel N     channel index 0-3 (channel N + 1); one channel object each, repeatable\n"
         "  --rate          29.97 (525 lines, default) or 25 (625 lines)\n"
         "  --size          proxy picture size (default Medium)\n"
         "  --video-mbps X  MPEG-4 rate, 0.1-100 Mbit/s (default 1)\n"
         "  --audio-kbps K  AAC rate per track, 8-281 kbit/s (default 64)\n"
         "  --min-scene S   seconds between scene thumbnails, 0-3600 (default 2)\n"
         "  --no-scene      no scene-change thumbnails\n"
         "  --no-stream     no RTP streaming (proxy recording only)\n"
         "  --seconds S     hold the channels S seconds; without it, until SIGINT, SIGTERM or SIGHUP\n";
}

// Options are built in a local copy and copied to *out only when the result is Run, so on Help or
// Error *out keeps what it held. Arguments are read left to right and the first problem ends the
// parse, so "--bogus --help" is an error while "--help --bogus" is Help.
ParseResult ParseChannelOptions(const std::vector<std::string>& args, ChannelOptions* out, std::string* error) {
  ChannelOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") return ParseResult::Help;
    if (a == "--no-scene") {
      o.scene = false;
      continue;
    }
    if (a == "--no-stream") {
      o.stream = false;
      continue;
    }
    // Anything else is unknown, including a value given without its option.
    const bool takesValue = a == "--channel" || a == "--rate" || a == "--size" || a == "--video-mbps" ||
                            a == "--audio-kbps" || a == "--min-scene" || a == "--seconds";
    if (!takesValue) {
      *error = "unknown argument " + Quoted(a);
      return ParseResult::Error;
    }
    if (i + 1 >= args.size()) {
      *error = a + " needs a value";
      return ParseResult::Error;
    }
    // The pre-increment consumes the value, so the loop goes on after it: ["--channel", "2",
    // "--no-scene"] reads 2, then the flag. A value is taken as it stands even if it starts with
    // "--", and then fails its own check.
    const std::string& v = args[++i];
    const std::string bad = "bad " + a + " " + Quoted(v) + ": ";
    if (a == "--channel") {
      int n = -1;
      // ParseInt already refuses negatives, so only the upper bound is tested; the -1 start is
      // never stored.
      if (!ParseInt(v, &n) || n > 3) {
        *error = bad + "a channel index is 0, 1, 2 or 3";
        return ParseResult::Error;
      }
      // Repeating an index is an error, while any other value option given twice keeps its last
      // value.
      if (std::find(o.channels.begin(), o.channels.end(), n) != o.channels.end()) {
        *error = "channel index " + v + " given twice";
        return ParseResult::Error;
      }
      o.channels.push_back(n);
    } else if (a == "--rate") {
      if (v != "29.97" && v != "25") {
        *error = bad + "the rate is 29.97 or 25";
        return ParseResult::Error;
      }
      // "29.97" sets rate25 back to false, so the last --rate given wins.
      o.rate25 = v == "25";
    } else if (a == "--size") {
      if (v != "Small" && v != "Medium" && v != "Large") {
        *error = bad + "the size is Small, Medium or Large";
        return ParseResult::Error;
      }
      o.size = v;
    } else if (a == "--video-mbps") {
      // ParseDecimal writes into o before the range test; a value out of range still returns
      // Error, and o is then dropped.
      if (!ParseDecimal(v, &o.videoMbps) || o.videoMbps < kMinVideoMbps || o.videoMbps > kMaxVideoMbps) {
        *error = bad + "a decimal number of Mbit/s from 0.1 to 100";
        return ParseResult::Error;
      }
    } else if (a == "--audio-kbps") {
      if (!ParseDecimal(v, &o.audioKbps) || o.audioKbps < kMinAudioKbps || o.audioKbps > kMaxAudioKbps) {
        *error = bad + "a decimal number of kbit/s from 8 to 281";
        return ParseResult::Error;
      }
    } else if (a == "--min-scene") {
      // Zero passes, since ParseInt gives only non-negative values.
      if (!ParseInt(v, &o.minSceneSeconds) || o.minSceneSeconds > kMaxMinSceneSeconds) {
        *error = bad + "whole seconds from 0 to 3600";
        return ParseResult::Error;
      }
    } else {  // --seconds
      double s = 0;
      // s <= 0 refuses "0" and "0.0"; the upper bound is 1e7 seconds.
      if (!ParseDecimal(v, &s) || s <= 0 || s > 1e7) {
        *error = bad + "a positive number of seconds";
        return ParseResult::Error;
      }
      o.seconds = s;
    }
  }
  // Every option but --channel has a default, so this is the only requirement checked after the
  // loop.
  if (o.channels.empty()) {
    *error = "no --channel given";
    return ParseResult::Error;
  }
  *out = o;
  return ParseResult::Run;
}

// Fixed format never writes an exponent, and without a precision to_chars gives the shortest text
// that reads back to the same double, e.g. 0.1 becomes "0.1". If the buffer were too small the
// text is "0".
std::string DecimalText(double value) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

// The channel index is passed apart from the options, so the caller builds one document per
// channel; the rate chooses the reference standard's name.
std::wstring ChannelConfigXml(const ChannelOptions& o, int channelIndex) {
  // Every value below is one of ours (checked names, formatted numbers): nothing needs escaping.
  const std::string reference = o.rate25 ? "Format625_25Hz_2To1" : "Format525_29_97Hz_2To1";
  const std::string xml =
      "<Config><System><SystemVideoReference referenceStandard='" + reference + "'/></System>"
      "<Channel channelIndex='" + std::to_string(channelIndex) + "'>"
      "<Proxy enabled='true' streamEnabled='" + (o.stream ? "true" : "false") + "' sceneEnabled='" +
      (o.scene ? "true" : "false") + "' videoSize='" + o.size + "' minSceneLength='" +
      std::to_string(o.minSceneSeconds) + "'>"
      "<Mpeg4 fDataRate='" + DecimalText(o.videoMbps) + "'/><AAC fDataRate='" + DecimalText(o.audioKbps) + "'/>"
      "</Proxy></Channel></Config>";
  // Each byte becomes one wide character, which keeps ASCII unchanged; the fixed names and
  // formatted numbers used above are all ASCII.
  return std::wstring(xml.begin(), xml.end());
}

}  // namespace vlxchannel
