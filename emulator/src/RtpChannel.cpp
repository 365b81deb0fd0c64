// One emulated channel: its pipe, its contexts and its status block change only
// under the channel's lock.
#include "RtpChannel.h"

#include <cstring>

#include "ChannelMessage.h"
#include "Serrat.h"
#include "win/namedpipe.h"

using namespace dravosk;

namespace {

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

int32_t CRtpChannel::Refuse(CEntryPoint& entry, int32_t code, const std::string& reason) {
  entry.LogMsg("%s: refused message: %s", pipeName_, reason);
  return code;
}

int32_t CRtpChannel::HandleMessage(CEntryPoint& entry, DWORD size) {
  const ChannelMessage message = ReadChannelMessage(receive_.data(), size);
  if (verbose_) entry.LogMsg("%s", ReceivedText(message.kind));
  if (!message.refusal.empty()) return Refuse(entry, message.refusalCode, message.refusal);
  if (message.applyRecord) ApplyContextChange(message.record);
  if (message.resetContext && !ResetContext(message.contextIndex)) {
    return Refuse(entry, kAckOutOfRange, "context index " + std::to_string(message.contextIndex) + " out of range");
  }
  return kAckTaken;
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
          verdict = Refuse(entry, kAckTooLarge, "larger than " + std::to_string(kReceiveBufferSize) + " bytes");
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
