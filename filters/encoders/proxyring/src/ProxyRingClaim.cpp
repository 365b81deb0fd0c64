// One writer per proxy frame ring: the claim is an exclusive lock that lasts as
// long as the writer, so a second writer is refused instead of interleaving.
#include "ProxyRingClaim.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "win/filemapping.h"
#include "win/kernel.h"

namespace vlx::proxyring {

namespace {

static_assert(std::atomic_ref<uint64_t>::is_always_lock_free, "the claim works between processes only lock-free");

constexpr const wchar_t kClaimSuffix[] = L".writer";
// A whole page: the platform rounds the mapping up anyway.
constexpr DWORD kClaimSectionSize = 4096;

std::atomic_ref<uint64_t> Word(uint64_t& w) { return std::atomic_ref<uint64_t>(w); }

}  // namespace

CProxyRingClaim::~CProxyRingClaim() { Release(); }

CProxyRingClaim::Outcome CProxyRingClaim::Acquire(const std::wstring& ringName, DWORD busyTimeoutMs,
                                                  DWORD* lastError) {
  Release();
  *lastError = ERROR_SUCCESS;
  std::wstring name = ringName + kClaimSuffix;
  HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kClaimSectionSize,
                                      name.c_str());
  if (section == nullptr) {
    *lastError = GetLastError();
    return Outcome::Failed;
  }
  if (VlxGetFileMappingSize(section) < sizeof(WriterClaimBlock)) {
    CloseHandle(section);
    *lastError = ERROR_INVALID_DATA;
    return Outcome::Failed;
  }
  void* view = MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  if (view == nullptr) {
    *lastError = GetLastError();
    CloseHandle(section);
    return Outcome::Failed;
  }
  if (reinterpret_cast<uintptr_t>(view) % std::atomic_ref<uint64_t>::required_alignment != 0) {
    UnmapViewOfFile(view);
    CloseHandle(section);
    *lastError = ERROR_INVALID_DATA;
    return Outcome::Failed;
  }
  section_ = section;
  block_ = static_cast<WriterClaimBlock*>(view);

  // Tokens stay unique among the writers of this section; 0 means "no owner".
  token_ = (Word(block_->lastToken).fetch_add(1, std::memory_order_relaxed) + 1) & (~uint64_t{0} >> 1);
  if (token_ == 0) token_ = 1;

  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyTimeoutMs);
  uint64_t seen = Word(block_->state).load(std::memory_order_acquire);
  bool forced = false;
  for (;;) {
    if ((seen & 1) != 0 && !forced) {
      if (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        seen = Word(block_->state).load(std::memory_order_acquire);
        continue;
      }
      forced = true;
    }
    // acq_rel: the earlier owner's records (released by its EndWrite) happen
    // before everything this writer stores next.
    if (Word(block_->state).compare_exchange_weak(seen, Mine(), std::memory_order_acq_rel,
                                                  std::memory_order_acquire)) {
      break;
    }
    // Someone else changed the state meanwhile: judge the new state afresh.
    forced = false;
  }
  if (seen == 0) return Outcome::Claimed;
  return (seen & 1) != 0 ? Outcome::ForcedOver : Outcome::TookOver;
}

void CProxyRingClaim::Release() {
  if (block_ != nullptr) {
    uint64_t expected = Mine();
    Word(block_->state).compare_exchange_strong(expected, 0, std::memory_order_release, std::memory_order_relaxed);
    UnmapViewOfFile(block_);
    block_ = nullptr;
  }
  if (section_ != nullptr) {
    CloseHandle(section_);
    section_ = nullptr;
  }
  token_ = 0;
}

bool CProxyRingClaim::BeginWrite() {
  if (block_ == nullptr) return false;
  uint64_t expected = Mine();
  return Word(block_->state).compare_exchange_strong(expected, Mine() | 1, std::memory_order_acq_rel,
                                                     std::memory_order_relaxed);
}

void CProxyRingClaim::EndWrite() {
  if (block_ == nullptr) return;
  // Fails only when a new writer forced the take-over meanwhile; leave its claim alone.
  uint64_t expected = Mine() | 1;
  Word(block_->state).compare_exchange_strong(expected, Mine(), std::memory_order_release, std::memory_order_relaxed);
}

}  // namespace vlx::proxyring
