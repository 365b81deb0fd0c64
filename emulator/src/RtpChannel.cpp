#include "RtpChannel.h"

#include <cstring>

#include "Serrat.h"
#include "win/namedpipe.h"

using namespace dravosk;

namespace {

constexpr FOURCC kOpen = mmioFOURCC('o', 'p', 'e', 'n');
constexpr FOURCC kClose = mmioFOURCC('c', 'l', 'o', 's');
constexpr FOURCC kRefresh = mmioFOURCC('r', 'f', 's', 'h');
constexpr FOURCC kContextChange = mmioFOURCC('s', 'b', 'u', 'f');
constexpr FOURCC kScheduled = mmioFOURCC('s', 'c', 'h', 'c');
constexpr FOURCC kCloseContext = mmioFOURCC('c', 'c', 't', 'x');
constexpr FOURCC kContextChunk = mmioFOURCC('c', 't', 'x', ' ');
constexpr FOURCC kReplyForm = mmioFOURCC('r', 'e', 'p', 'l');
constexpr FOURCC kAckChunk = mmioFOURCC('a', 'c', 'k', ' ');

}  // namespace

CRtpChannel::CRtpChannel(CSerrat* owner, int index)
    : CRtpPipeSrv(owner), index_(index), receive_(kReceiveBufferSize, 0), reply_(kReplySize) {
  char name[64];
  std::snprintf(name, sizeof name, "\\\\.\\pipe\\%s/%s%02d", "rtp", "TmsFore", index);
  pipeName_ = name;
  stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  thread_ = CreateThread(nullptr, 0, &CRtpChannel::MsgThreadProc, this, 0, nullptr);
}

CRtpChannel::~CRtpChannel() {
  // Nothing here throws: a destructor opens its record without the try block.
  CEntryPoint entry("CRtpChannel::~CRtpChannel");
  StopThread(entry, stop_, thread_, "MsgThread did not respond to kill request!");
  if (stop_) CloseHandle(stop_);
  stop_ = nullptr;
  entry.Trace("RtpChannel(%d) shutting down", index_);
}

DWORD CRtpChannel::MsgThreadProc(void* self) { return static_cast<CRtpChannel*>(self)->MsgThread(); }

DWORD CRtpChannel::MsgThread() {
  VLX_BEGIN_METHOD_A(entry, "CRtpChannel::MsgThread");
    while (WaitForSingleObject(stop_, 32) == WAIT_TIMEOUT) {
      SendRecvChanMsg();
      UpdateChannelStatus();
    }
  VLX_END_METHOD_A(entry);
  return 0;
}

SourceReader CRtpChannel::Reader() {
  return [this](int channel, ChannelStatusBlock* out) { return owner_->ReadChannelStatus(channel, out); };
}

int CRtpChannel::ApplyContextChange(const ContextRecord& record) {
  if (!CContextModel::CheckRecord(record).empty()) return 0;
  std::lock_guard guard(lock_);
  model_.ApplyContextChange(record, Reader());
  return 1;
}

int CRtpChannel::ResetContext(int index) {
  std::lock_guard guard(lock_);
  return model_.ResetContext(index) ? 1 : 0;
}

void CRtpChannel::UpdateChannelStatus() {
  if (!connected_) return;
  ChannelStatusBlock block;
  {
    std::lock_guard guard(lock_);
    block = model_.Tick(Reader());
  }
  owner_->WriteChannelStatus(index_, &block);
}

int32_t CRtpChannel::Refuse(CEntryPoint& entry, const std::string& reason) {
  entry.LogMsg("%s: refused message: %s", pipeName_, reason);
  return kAckRefused;
}

int32_t CRtpChannel::ApplyRecordChunk(CEntryPoint& entry, CMmioMsg& message, const MMCKINFO& form) {
  const BYTE* data = nullptr;
  if (!message.GetChunkData(kContextChunk, form, &data, sizeof(ContextRecord))) {
    return Refuse(entry, "no context chunk of 80 bytes");
  }
  ContextRecord record;
  std::memcpy(&record, data, sizeof record);
  const std::string bad = CContextModel::CheckRecord(record);
  if (!bad.empty()) return Refuse(entry, bad);
  ApplyContextChange(record);
  return kAckTaken;
}

int32_t CRtpChannel::HandleMessage(CEntryPoint& entry, DWORD size) {
  // Only the bytes of this message are read; every chunk must lie inside its parent.
  CMmioMsg message;
  message.AttachBuffer(receive_.data(), size);
  MMCKINFO form{};
  if (!message.DescendNext(form) || form.ckid != FOURCC_RIFF) {
    if (message.LastError() == MMIOERR_INVALIDFILE) return Refuse(entry, "a chunk size passes the message");
    if (verbose_) entry.LogMsg("Received unknown RIFF message");
    return Refuse(entry, "not a RIFF form");
  }
  switch (form.fccType) {
    case kOpen:
    case kClose:
    case kRefresh:
      if (verbose_) entry.LogMsg("Received Open/Close/Refresh RIFF message");
      return kAckTaken;

    case kContextChange: {
      if (verbose_) entry.LogMsg("Received context change RIFF message");
      return ApplyRecordChunk(entry, message, form);
    }

    case kScheduled: {
      if (verbose_) entry.LogMsg("Received scheduled context change RIFF message");
      MMCKINFO schedule{};
      if (!message.FindChunk(kScheduled, form, schedule) || schedule.cksize != 4) {
        return Refuse(entry, "no schedule chunk of 4 bytes");
      }
      int32_t when = 0;
      message.Read(&when, sizeof when);
      message.Ascend(schedule);
      if (when != 4) return kAckTaken;
      // The context record follows the schedule chunk.
      return ApplyRecordChunk(entry, message, form);
    }

    case kCloseContext: {
      if (verbose_) entry.LogMsg("Received close context RIFF message");
      MMCKINFO chunk{};
      if (!message.FindChunk(kContextChunk, form, chunk) ||
          (chunk.cksize != 4 && chunk.cksize != sizeof(ContextRecord))) {
        return Refuse(entry, "no context chunk of 4 or 80 bytes");
      }
      int32_t index = 0;
      message.Read(&index, sizeof index);
      if (!ResetContext(index)) return Refuse(entry, "context index " + std::to_string(index) + " out of range");
      return kAckTaken;
    }

    default:
      if (verbose_) entry.LogMsg("Received unknown RIFF message");
      return Refuse(entry, "unknown message");
  }
}

BOOL CRtpChannel::SendRecvChanMsg() {
  BOOL ok = FALSE;
  VLX_BEGIN_METHOD_A(entry, "CRtpChannel::SendRecvChanMsg");
    if (!PollConnection(entry, 4096)) return FALSE;
    DWORD got = 0;
    ok = ReadFile(pipe_, receive_.data(), kReceiveBufferSize, &got, nullptr);
    int32_t verdict = kAckTaken;
    if (!ok || got == 0) {
      const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
      switch (error) {
        case ERROR_SUCCESS:
        case ERROR_NO_DATA:
          return ok;
        case ERROR_BROKEN_PIPE:
          entry.LogMsg("Client has closed connection to pipe '%s'", pipeName_);
          DropClient();
          return ok;
        case ERROR_HANDLE_EOF:
          entry.LogMsg("%s: EOF error occurred reading from pipe", pipeName_);
          return ok;
        case ERROR_NOT_ENOUGH_QUOTA:
          entry.LogMsg("%s: NOT_ENOUGH_QUOTA error occurred reading from pipe", pipeName_);
          return ok;
        case ERROR_MORE_DATA: {
          entry.LogMsg("%s: MORE_DATA error occurred reading from pipe", pipeName_);
          // The rest of an oversized message is dropped, never read as a message of its own.
          std::vector<BYTE> scratch(kReceiveBufferSize);
          DWORD more = 0;
          while (!ReadFile(pipe_, scratch.data(), kReceiveBufferSize, &more, nullptr) &&
                 GetLastError() == ERROR_MORE_DATA) {
          }
          verdict = Refuse(entry, "larger than " + std::to_string(kReceiveBufferSize) + " bytes");
          break;
        }
        default:
          entry.LogMsg("Read error %d on pipe '%s'", static_cast<int>(error), pipeName_);
          DropClient();
          return ok;
      }
    } else {
      if (verbose_) entry.LogMsg("%s: Received %d byte message", pipeName_, static_cast<int>(got));
      verdict = HandleMessage(entry, got);
    }

    MMCKINFO form{};
    const int32_t ack[2] = {0, verdict};
    reply_.CreateRiff(kReplyForm, form);
    reply_.WriteChunk(kAckChunk, ack, sizeof ack);
    reply_.Ascend(form);
    DWORD written = 0;
    ok = WriteFile(pipe_, reply_.Buffer(), static_cast<DWORD>(reply_.BufferSize()), &written, nullptr);
  VLX_END_METHOD_A(entry);
  return ok;
}
