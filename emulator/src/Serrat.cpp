// The emulator object: the configuration server, the four channels, the status
// memory and the house clock.
#include "Serrat.h"

#include <chrono>
#include <cstring>
#include <string>

#include "MachineLock.h"
#include "RtpConfig.h"
#include "dravosk/Dravosk.h"
#include "dravosk/EmuVideoFormat.h"

using namespace dravosk;

namespace {

constexpr DWORD kStatusLockMs = 3000;
// The house clock advances two fields (one frame) per tick.
constexpr std::chrono::milliseconds kHouseTick{32};

// The library's application object: nothing to start beyond loading.
class CDravoskApp {
 public:
  BOOL InitInstance() { return TRUE; }
};
CDravoskApp theApp;
[[maybe_unused]] const BOOL theAppStarted = theApp.InitInstance();

// The process's emulator and the result of its start.
std::unique_ptr<CSerrat> gSerrat;
int gOpenResult = 0;

}  // namespace

CSerrat::CSerrat(int reserved) : reserved_(reserved), houseClock_(GetTimecodeFormat(0, true)) {}

CSerrat::~CSerrat() { Destroy(); }

int CSerrat::Initialize() {
  int result = 1;
  VLX_BEGIN_METHOD_A(entry, "CSerrat::Initialize");
    entry.Trace("Starting Serrat emulator");
    config_ = std::make_unique<CRtpConfig>(this);

    status_ = std::make_unique<CSharedMemory>(static_cast<int>(kStatusMemorySize), kStatusMemoryName,
                                              kStatusMutexName);
    BOOL created = FALSE;
    result = status_->Create(&created);
    if (!result && !status_->MutexHolder().empty()) {
      const std::string text = "the status memory's mutex was not free within 3 s (" + status_->MutexHolder() +
                               " holds it); the emulator runs without its channels until it is started again";
      entry.LogErrorText(E_FAIL, VLX_HERE_A, text.c_str());
    }
    if (result) {
      view_ = status_->GetView();
      if (created) {
        for (int i = 0; i < kChannelCount; ++i) {
          std::memcpy(view_ + ChannelBlockOffset(i), &kStatusBlockMark, sizeof kStatusBlockMark);
        }
      }
      for (int i = 0; i < kChannelCount; ++i) channels_.push_back(std::make_unique<CRtpChannel>(this, i));
    }

    houseClock_.SetFormat(GetTimecodeFormat(0, true));
    SYSTEMTIME now{};
    GetLocalTime(&now);
    houseClock_.Set(now.wHour, now.wMinute, now.wSecond, now.wMilliseconds * 60 / 1000);
    houseStart_ = houseClock_;
    houseStartedAt_ = std::chrono::steady_clock::now();

    stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, &CSerrat::EveryFrameTaskProc, this, 0, nullptr);
  VLX_END_METHOD_A(entry);
  if (entry.GetError() < 0) result = 0;
  return result;
}

int CSerrat::Destroy() {
  VLX_BEGIN_METHOD_A(entry, "CSerrat::Destroy");
    if (stop_) SetEvent(stop_);
    if (thread_ && WaitForSingleObject(thread_, 5000) == WAIT_TIMEOUT) {
      entry.LogError(E_FAIL, VLX_HERE_A, "EveryFrameTask did not respond to kill request!");
    }
    if (thread_) CloseHandle(thread_);
    if (stop_) CloseHandle(stop_);
    thread_ = stop_ = nullptr;
    config_.reset();
    while (!channels_.empty()) channels_.erase(channels_.begin());
    if (status_) status_->Close();
    status_.reset();
    view_ = nullptr;
  VLX_END_METHOD_A(entry);
  return 1;
}

bool CSerrat::NoteStatusLock(const CMutexLock& lock) {
  if (lock.Locked()) {
    statusLockMissed_ = false;
    return true;
  }
  // Outside readers take the mutex too; one that keeps it holds up
  // publication, which goes on without this write.
  if (!statusLockMissed_.exchange(true)) {
    ::vlx::ep::CEntryPointT<char> entry("CSerrat::NoteStatusLock");
    std::string text;
    if (lock.Abandoned()) {
      text = "the status memory's mutex was abandoned by a process that ended; this status write is skipped";
    } else {
      const std::string holder = VlxMutexHolder(status_->GetMutex());
      text = "the status memory's mutex was not free within 3 s (" +
             (holder.empty() ? std::string("its holder has let go since") : holder + " holds it") +
             "); status writes wait for it, the house clock keeping time";
    }
    entry.LogErrorText(E_FAIL, VLX_HERE_A, text.c_str());
  }
  return false;
}

bool CSerrat::ReadChannelStatus(int channel, void* out) {
  if (!view_ || channel < 0 || channel >= kChannelCount || !out) return false;
  CMutexLock lock(status_->GetMutex(), kStatusLockMs);
  if (!NoteStatusLock(lock)) return false;
  std::memcpy(out, view_ + ChannelBlockOffset(channel), sizeof(ChannelStatusBlock));
  return true;
}

bool CSerrat::WriteChannelStatus(int channel, const void* block) {
  if (!view_ || channel < 0 || channel >= kChannelCount || !block) return false;
  CMutexLock lock(status_->GetMutex(), kStatusLockMs);
  if (!NoteStatusLock(lock)) return false;
  std::memcpy(view_ + ChannelBlockOffset(channel), block, sizeof(ChannelStatusBlock));
  return true;
}

DWORD CSerrat::EveryFrameTaskProc(void* self) { return static_cast<CSerrat*>(self)->EveryFrameTask(); }

DWORD CSerrat::EveryFrameTask() {
  VLX_BEGIN_METHOD_A(entry, "CSerrat::EveryFrameTask");
    // Two fields a 32 ms tick of real time since the start, read when the
    // clock is written: a tick that waited for the mutex (up to 3 s)
    // publishes late, never a time already past.
    auto now = [this] { return houseStart_ + 2 * ((std::chrono::steady_clock::now() - houseStartedAt_) / kHouseTick); };
    while (WaitForSingleObject(stop_, 32) == WAIT_TIMEOUT) {
      if (!view_) {
        houseClock_ = now();
        continue;
      }
      CMutexLock lock(status_->GetMutex(), kStatusLockMs);
      houseClock_ = now();
      const PackedTimecodeWord word = houseClock_.Pack();
      if (NoteStatusLock(lock)) std::memcpy(view_ + kHouseClockOffset, &word, sizeof word);
    }
  VLX_END_METHOD_A(entry);
  return 0;
}

extern "C" int SerratOpen(int reserved) {
  // Once open, the first start's result stands: a failed start is not
  // reported as success later.
  if (gSerrat) return gOpenResult;
  if (!dravosk::LockMachine()) return 0;  // another emulator serves this machine folder
  gSerrat = std::make_unique<CSerrat>(reserved);
  gOpenResult = gSerrat->Initialize();
  return gOpenResult;
}

extern "C" int SerratClose() {
  if (!gSerrat) return 1;
  const int result = gSerrat->Destroy();
  gSerrat.reset();
  gOpenResult = 0;
  dravosk::UnlockMachine();
  return result;
}
