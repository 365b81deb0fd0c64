// Reading a client's message: nothing outside the message's own bytes is read,
// and a chunk that runs past its parent refuses the whole message.
#include "ChannelMessage.h"

#include <cstring>

#include "ContextModel.h"
#include "MmioMsg.h"

namespace dravosk {

namespace {

constexpr FOURCC kOpen = mmioFOURCC('o', 'p', 'e', 'n');
constexpr FOURCC kClose = mmioFOURCC('c', 'l', 'o', 's');
constexpr FOURCC kRefresh = mmioFOURCC('r', 'f', 's', 'h');
constexpr FOURCC kContextChange = mmioFOURCC('s', 'b', 'u', 'f');
constexpr FOURCC kScheduled = mmioFOURCC('s', 'c', 'h', 'c');
constexpr FOURCC kCloseContext = mmioFOURCC('c', 'c', 't', 'x');
constexpr FOURCC kContextChunk = mmioFOURCC('c', 't', 'x', ' ');

void Refuse(ChannelMessage* out, int32_t code, const std::string& why) {
  out->refusalCode = code;
  out->refusal = why;
}

// The next "ctx " chunk of the form, checked.
void ReadRecordChunk(CMmioMsg& message, const MMCKINFO& form, ChannelMessage* out) {
  const BYTE* data = nullptr;
  if (!message.GetChunkData(kContextChunk, form, &data, sizeof(ContextRecord))) {
    Refuse(out, kAckMissingChunk, "no context chunk of 80 bytes");
    return;
  }
  std::memcpy(&out->record, data, sizeof out->record);
  const std::string wrong = CContextModel::CheckRecord(out->record);
  if (!wrong.empty()) Refuse(out, kAckOutOfRange, wrong);
  out->applyRecord = out->refusal.empty();
}

}  // namespace

const char* ReceivedText(ChannelMessage::Kind kind) {
  switch (kind) {
    case ChannelMessage::kOpenCloseRefresh: return "Received Open/Close/Refresh RIFF message";
    case ChannelMessage::kContextChange: return "Received context change RIFF message";
    case ChannelMessage::kScheduled: return "Received scheduled context change RIFF message";
    case ChannelMessage::kCloseContext: return "Received close context RIFF message";
    default: return "Received unknown RIFF message";
  }
}

ChannelMessage ReadChannelMessage(BYTE* bytes, size_t size) {
  ChannelMessage out;
  CMmioMsg message;
  message.AttachBuffer(bytes, size);
  MMCKINFO form{};
  if (!message.DescendNext(form) || form.ckid != FOURCC_RIFF) {
    Refuse(&out, kAckRefused,
           message.LastError() == MMIOERR_INVALIDFILE ? "a chunk size passes the message" : "not a RIFF form");
    return out;
  }
  switch (form.fccType) {
    case kOpen:
    case kClose:
    case kRefresh:
      out.kind = ChannelMessage::kOpenCloseRefresh;
      break;

    case kContextChange:
      out.kind = ChannelMessage::kContextChange;
      ReadRecordChunk(message, form, &out);
      break;

    case kScheduled: {
      out.kind = ChannelMessage::kScheduled;
      MMCKINFO schedule{};
      if (!message.FindChunk(kScheduled, form, schedule) || schedule.cksize != 4) {
        Refuse(&out, kAckMissingChunk, "no schedule chunk of 4 bytes");
        break;
      }
      int32_t when = 0;
      message.Read(&when, sizeof when);
      message.Ascend(schedule);
      // Only "now" (4) is carried out; the context record follows the schedule chunk.
      if (when == 4) ReadRecordChunk(message, form, &out);
      break;
    }

    case kCloseContext: {
      out.kind = ChannelMessage::kCloseContext;
      MMCKINFO chunk{};
      if (!message.FindChunk(kContextChunk, form, chunk) ||
          (chunk.cksize != 4 && chunk.cksize != sizeof(ContextRecord))) {
        Refuse(&out, kAckMissingChunk, "no context chunk of 4 or 80 bytes");
        break;
      }
      message.Read(&out.contextIndex, sizeof out.contextIndex);
      out.resetContext = true;
      break;
    }

    default:
      Refuse(&out, kAckUnknownForm, "unknown message");
      break;
  }
  return out;
}

}  // namespace dravosk
