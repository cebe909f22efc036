// A link closed by one thread while another connects: the two never
// interleave, and no receive thread outlives the session.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "provider/cti/session/CtiInterface.h"
#include "provider/cti/session/tests/FakeProvider.h"
#include "tools/parlow-sim/ParlowSimServer.h"

namespace {

size_t ThreadCount() {
  size_t count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] >= '0' && entry->d_name[0] <= '9';
    closedir(dir);
  }
  return count;
}

// The connector connects on its own thread while another thread (the open's
// state machine, the inventory) closes the link: a close must never free the
// sockets of the link being connected or lose its receive thread.
TEST(LinkLifecycle, ClosesRacingConnectsLeaveNoReceiveThreadBehind) {
  std::thread([] {}).join();  // a sanitizer's own helper thread starts before the count
  const size_t before = ThreadCount();
  {
    parlowsim::ParlowSimServer sim;
    ASSERT_TRUE(sim.Start("127.0.0.1", 0, parlowsim::Scenario{}));
    halvo::test::FakeProvider provider;
    ASSERT_EQ(provider.Create(3000), 0u);
    CCtiInterface* cti = provider.GetCtiInterface();
    ParlowAddressInfo server;
    server.ipv4State = 1;
    server.ipv4Address = htonl(INADDR_LOOPBACK);
    server.ipv4Port = sim.Port();
    constexpr int kRounds = 150;
    int connected = 0;
    std::thread closer([cti] {
      for (int i = 0; i < kRounds; ++i) {
        cti->CloseLink();
        std::this_thread::yield();
      }
    });
    for (int i = 0; i < kRounds; ++i) connected += cti->ConnectLink(server) == 0;
    closer.join();
    EXPECT_GT(connected, 0);
    provider.Shutdown();
  }
  // Threads that have ended leave the process's list a moment later.
  EXPECT_TRUE(halvo::test::FakeProvider::WaitFor([&] { return ThreadCount() == before; }, std::chrono::minutes(1)))
      << ThreadCount() << " threads, " << before << " before the session";
}

}  // namespace
