// The writer claim of a ring: a take-over never lands in the middle of the
// earlier owner's record, and one whose owner died inside a write still goes
// ahead after the wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ProxyRingClaim.h"

using vlx::proxyring::CProxyRingClaim;
using Outcome = CProxyRingClaim::Outcome;

namespace {

const std::wstring kRing = L"Zq_proxySharedMem40";

TEST(ProxyRingClaim, FirstClaimOwnsAndReleaseFreesTheRing) {
  DWORD error = 0;
  CProxyRingClaim a;
  EXPECT_EQ(a.Acquire(kRing, 1000, &error), Outcome::Claimed);
  EXPECT_TRUE(a.BeginWrite());
  a.EndWrite();
  a.Release();
  CProxyRingClaim b;
  EXPECT_EQ(b.Acquire(kRing, 1000, &error), Outcome::Claimed);
}

TEST(ProxyRingClaim, TakeOverWaitsForTheOwnersRecordToEnd) {
  DWORD error = 0;
  CProxyRingClaim a;
  ASSERT_EQ(a.Acquire(kRing, 1000, &error), Outcome::Claimed);
  ASSERT_TRUE(a.BeginWrite());
  std::atomic<bool> ended{false};
  std::thread owner([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ended = true;
    a.EndWrite();
  });
  CProxyRingClaim b;
  // Generous wait: the owner ends its record long before it runs out.
  EXPECT_EQ(b.Acquire(kRing, 60000, &error), Outcome::TookOver);
  EXPECT_TRUE(ended.load());
  owner.join();
  EXPECT_FALSE(a.BeginWrite());
  EXPECT_TRUE(b.BeginWrite());
  b.EndWrite();
}

TEST(ProxyRingClaim, OwnerThatNeverEndsItsRecordIsForcedOutAfterTheWait) {
  DWORD error = 0;
  CProxyRingClaim a;
  ASSERT_EQ(a.Acquire(kRing, 1000, &error), Outcome::Claimed);
  ASSERT_TRUE(a.BeginWrite());  // and, as if it died, never ends it
  CProxyRingClaim b;
  EXPECT_EQ(b.Acquire(kRing, 20, &error), Outcome::ForcedOver);
  // A late EndWrite of the old owner leaves the new claim alone.
  a.EndWrite();
  EXPECT_FALSE(a.BeginWrite());
  EXPECT_TRUE(b.BeginWrite());
  b.EndWrite();
  // Releasing the old claim does not free the ring either.
  a.Release();
  CProxyRingClaim c;
  EXPECT_EQ(c.Acquire(kRing, 1000, &error), Outcome::TookOver);
  EXPECT_FALSE(b.BeginWrite());
}

}  // namespace
