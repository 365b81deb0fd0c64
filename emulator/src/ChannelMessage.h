// A message a client sends on a channel pipe, read from its RIFF form. Only
// the message's own bytes are read and every chunk must lie inside its parent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "dravosk/StatusLayout.h"
#include "win/types.h"

namespace dravosk {

struct ChannelMessage {
  enum Kind { kUnknown, kOpenCloseRefresh, kContextChange, kScheduled, kCloseContext };
  Kind kind = kUnknown;
  std::string refusal;        // why the message is refused; empty when it is taken
  int32_t refusalCode = kAckTaken;  // the acknowledgement's word for it
  bool applyRecord = false;   // `record` is a checked context change to apply
  ContextRecord record{};
  bool resetContext = false;  // `contextIndex` names the context to reset
  int32_t contextIndex = 0;
};

ChannelMessage ReadChannelMessage(BYTE* bytes, size_t size);

// The line a verbose channel logs for a message of the kind.
const char* ReceivedText(ChannelMessage::Kind kind);

}  // namespace dravosk
