// Who may write one proxy frame ring. The ring itself has no lock, so two
// encoders configured with the same channel and stream would interleave their
// records into garbage. Each writer therefore claims the ring in a small
// companion section ("<ring name>.writer"); the newest claim takes the ring
// over and an earlier writer, at its next write, finds it has lost the ring and
// writes nothing more.
//
// The claim is one 64-bit state word: the owner's token shifted left by one,
// with bit 0 set while the owner is inside a write. A writer enters a write by
// compare-and-swap from "mine, idle" to "mine, busy", and a new writer takes
// over only from an idle state, so a record is never written by two writers at
// once. Waiting for a busy owner is bounded: an owner that died inside a write
// never clears the bit, and the take-over then goes ahead after the time-out.
#pragma once

#include <cstdint>
#include <string>

#include "win/types.h"

namespace vlx::proxyring {

// The companion section's layout (writers only; the reader never opens it).
struct WriterClaimBlock {
  uint64_t state;      // (owner token << 1) | busy; 0 = no owner
  uint64_t lastToken;  // tokens handed out so far
};

class CProxyRingClaim {
 public:
  CProxyRingClaim() = default;
  ~CProxyRingClaim();
  CProxyRingClaim(const CProxyRingClaim&) = delete;
  CProxyRingClaim& operator=(const CProxyRingClaim&) = delete;

  enum class Outcome {
    Claimed,      // nobody held the ring
    TookOver,     // an earlier writer held it (idle); it writes no more
    ForcedOver,   // an earlier writer stayed busy past the time-out (died inside a write)
    Failed,       // the companion section could not be created or mapped
  };

  // Opens (or creates) the companion section of ringName and claims the ring.
  // On Failed, *lastError holds the platform's error code.
  Outcome Acquire(const std::wstring& ringName, DWORD busyTimeoutMs, DWORD* lastError);
  // Gives the ring up if this writer still holds it; closes the section.
  void Release();

  // Enters a write; false when another writer has taken the ring over.
  bool BeginWrite();
  void EndWrite();

  bool IsOpen() const { return block_ != nullptr; }

 private:
  uint64_t Mine() const { return token_ << 1; }

  HANDLE section_ = nullptr;
  WriterClaimBlock* block_ = nullptr;
  uint64_t token_ = 0;
};

}  // namespace vlx::proxyring
