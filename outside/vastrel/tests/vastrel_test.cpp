// The frame-report link keeps message boundaries both ways, ends a read at a
// dead peer or a cancel, and refuses names it cannot serve.
#include "vastrel/Vastrel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>

namespace {

TEST(Vastrel, KeepsMessageBoundariesBothWays) {
  vastrel::CVastrelServer server;
  ASSERT_TRUE(server.Listen("PRMSOURCE", 2));
  std::unique_ptr<VastrelClient> client(VastrelCreateByChan(72, 3, 2, "PRMSOURCE", -1));
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(server.Accept(1000));
  unsigned char a[72], b[72];
  std::memset(a, 1, sizeof a);
  std::memset(b, 2, sizeof b);
  EXPECT_EQ(client->Write(a, 72), 72);
  EXPECT_EQ(client->Write(b, 10), 10);
  unsigned char got[200];
  EXPECT_EQ(server.Read(got, sizeof got, 1000), 72);
  EXPECT_EQ(got[71], 1);
  EXPECT_EQ(server.Read(got, sizeof got, 1000), 10);  // a short message stays short
  EXPECT_EQ(server.Write(b, 72), 72);
  EXPECT_EQ(client->Read(got, 72), 72);
  EXPECT_EQ(got[0], 2);
  EXPECT_EQ(server.Read(got, 72, 20), -2);  // nothing more: time-out
}

TEST(Vastrel, DeadPeerAndCancelReadAsEndOfFile) {
  vastrel::CVastrelServer server;
  ASSERT_TRUE(server.Listen("PRMSOURCE", 0));
  std::unique_ptr<VastrelClient> client(VastrelCreateByChan(72, 3, 0, "PRMSOURCE", -1));
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(server.Accept(1000));
  unsigned char buf[72];
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    VastrelCancelRead(client.get());
  });
  EXPECT_EQ(client->Read(buf, 72), 0);  // a pending read ends
  canceller.join();
  EXPECT_EQ(client->Read(buf, 72), 0);
  EXPECT_EQ(client->Write(buf, 72), 72);  // writes still go out
  EXPECT_EQ(server.Read(buf, 72, 1000), 72);
  client.reset();
  EXPECT_EQ(server.Read(buf, 72, 1000), 0);
}

TEST(Vastrel, RefusesUnplainNamesAndMissingServers) {
  EXPECT_EQ(VastrelCreateByChan(72, 3, 0, "PRMSOURCE", -1), nullptr);  // nobody listens
  for (const char* bad : {"", "../x", "a/b", "PRM SOURCE", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456"}) {
    EXPECT_EQ(vastrel::EndpointPath(bad, 0), "") << bad;
    EXPECT_EQ(VastrelCreateByChan(72, 3, 0, bad, -1), nullptr) << bad;
  }
  EXPECT_EQ(vastrel::EndpointPath("PRMSOURCE", -1), "");
  EXPECT_EQ(VastrelCreateByChan(0, 3, 0, "PRMSOURCE", -1), nullptr);
}

}  // namespace
