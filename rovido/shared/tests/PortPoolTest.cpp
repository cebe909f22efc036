#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <vector>
#include <thread>

#include "platform/registry/tests/RegistryTestSupport.h"
#include "platform/shm/SharedSegment.h"
#include "platform/shm/ShmName.h"
#include "platform/shm/tests/PeerProcess.h"
#include "rovido/base/RegHelpers.h"
#include "rovido/base/RtpError.h"
#include "rovido/shared/PortChurn.h"
#include "rovido/shared/PortPool.h"

using halvo::testing::PeerProcess;

namespace {

class PortPoolTest : public halvo::testing::FreshRootTest {
 protected:
  void TearDown() override {
    RtpPortPoolClose();
    FreshRootTest::TearDown();
  }
  // The pool's bytes as another holder sees them.
  std::string PoolBytes() {
    halvo::shm::SharedSegment view;
    EXPECT_TRUE(view.Open("Global\\RovIdoraryPortsPool", 4, 4));
    std::string hex;
    char b[3];
    for (size_t i = 0; i < view.Size(); ++i) {
      std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char*>(view.Data())[i]);
      hex += b;
    }
    return hex;
  }
};

TEST_F(PortPoolTest, NewPoolLayoutAndAdoptionByAnotherProcess) {
  ASSERT_TRUE(RtpPortPoolOpen(50005, 3));
  // first 50004 (0xC354), count 3, entries 50004, 50006, 50008, little-endian: 10 bytes.
  EXPECT_EQ(PoolBytes(), "54c3030054c356c358c3");
  struct stat st{};
  ASSERT_EQ(stat(("/dev/shm" + halvo::shm::PosixName("Global\\RovIdoraryPortsPool")).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 10);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  PeerProcess peer({HALVO_SHARED_PEER, "info", "40000", "10"});
  EXPECT_EQ(peer.ReadLine(), "50004 3") << "the later process adopts the pool as it is";
  EXPECT_EQ(peer.Wait(), 0);
}

TEST_F(PortPoolTest, TakeAndPutTable) {
  _RtpSetLastError(0);
  EXPECT_EQ(RtpPortsCount(), 0);
  EXPECT_EQ(_RtpGetLastError(), RTP_ERR_NOT_OPEN);
  _RtpSetLastError(0);
  EXPECT_EQ(RtpPoolFirstPort(), 0);
  EXPECT_EQ(_RtpGetLastError(), 0);
  EXPECT_EQ(RtpPortAllocate(), 0);
  EXPECT_EQ(_RtpGetLastError(), RTP_ERR_NOT_OPEN);

  ASSERT_TRUE(RtpPortPoolOpen(50005, 3));
  EXPECT_EQ(RtpPoolFirstPort(), 50004);
  EXPECT_EQ(RtpPortsCount(), 3);
  EXPECT_EQ(RtpPortAtIndex(2), 50008);
  EXPECT_EQ(RtpPortAtIndex(3), 0);
  EXPECT_EQ(RtpPortAllocate(), 50004);
  EXPECT_EQ(RtpPortAllocate(), 50006);
  EXPECT_EQ(RtpPortAllocate(), 50008);
  EXPECT_EQ(RtpPoolInUse(), 3);
  EXPECT_EQ(RtpPortAllocate(), 0);
  EXPECT_EQ(_RtpGetLastError(), RTP_ERR_NO_PORT);
  EXPECT_EQ(RtpPortAtIndex(0), 0);

  _tPool direct;
  ASSERT_TRUE(direct.Init(1, 1)) << "adopts";
  EXPECT_EQ(direct.First(), 50004);
  EXPECT_EQ(direct.Put(50006), 1) << "into entry 0";
  EXPECT_EQ(direct.Put(50010), 0) << "outside the pool";
  EXPECT_EQ(direct.Put(50007), 0) << "odd ports belong to their even neighbour";
  EXPECT_EQ(direct.Put(50006), 0) << "already free: not listed twice";
  EXPECT_EQ(direct.GetAt(0), 50006);
  EXPECT_EQ(direct.GetAt(1), 0);

  RtpPortGiveBack(50004);
  EXPECT_EQ(RtpPoolInUse(), 2);
  RtpPortGiveBack(50004);
  EXPECT_EQ(RtpPoolInUse(), 2) << "a second give-back changes nothing";
  RtpPortGiveBack(60000);
  EXPECT_EQ(RtpPoolInUse(), 2);
  EXPECT_EQ(RtpPortAllocate(), 50006);
  EXPECT_EQ(RtpPortAllocate(), 50004);
}

TEST_F(PortPoolTest, PoolIsMadeAnewAfterTheLastHolderAndKeepsToThePortSpace) {
  ASSERT_TRUE(RtpPortPoolOpen(50000, 4));
  EXPECT_EQ(RtpPortAllocate(), 50000);
  RtpPortPoolClose();
  ASSERT_TRUE(RtpPortPoolOpen(50000, 4));
  EXPECT_EQ(RtpPortAllocate(), 50000) << "every port free again";
  RtpPortPoolClose();
  ASSERT_TRUE(RtpPortPoolOpen(65530, 10));
  EXPECT_EQ(RtpPortsCount(), 3) << "65530, 65532, 65534";
  EXPECT_EQ(RtpPortAtIndex(2), 65534);
  RtpPortPoolClose();
  EXPECT_FALSE(RtpPortPoolOpen(0, 10)) << "port 0 marks an empty entry";
  EXPECT_FALSE(RtpPortPoolOpen(50000, 0));
}

TEST_F(PortPoolTest, PlantedPoolLargerThanItsMappingIsRefused) {
  halvo::shm::SharedSegment planted;
  ASSERT_TRUE(planted.Open("Global\\RovIdoraryPortsPool", 8, 8));
  const uint8_t header[8] = {0x54, 0xc3, 0xff, 0x7f, 0x54, 0xc3, 0, 0};  // count 32767 in 8 bytes
  std::memcpy(planted.Data(), header, sizeof header);
  planted.Publish();
  EXPECT_FALSE(RtpPortPoolOpen(50000, 4));
  EXPECT_EQ(_RtpGetLastError(), 13);
}

TEST_F(PortPoolTest, MutexPlantedOpenToOthersIsNotUsed) {
  std::string posix = halvo::shm::PosixName("Global\\RovIdoraryPortsMtx");
  int fd = shm_open(posix.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fchmod(fd, 0666), 0);
  ASSERT_EQ(ftruncate(fd, 4096), 0);
  EXPECT_FALSE(RtpPortPoolOpen(50000, 4)) << "a pool whose lock anyone may hold is not opened";
  close(fd);
  shm_unlink(posix.c_str());
  EXPECT_TRUE(RtpPortPoolOpen(50000, 4));
}

TEST_F(PortPoolTest, RegistrySizingTable) {
  RtpRegKey key = RtpLibraryRegKey();
  struct Case {
    long start, end, number;  // -1: value missing
    int rc;
    unsigned short first, count;
  } cases[] = {
      {50000, 50399, -1, 0, 50000, 200},
      {50005, -1, 3, 0, 50005, 3},
      {50000, 50399, 7, 0, 50000, 200},
      {-1, 50399, 10, RTP_ERR_REGISTRY, 0, 0},
      {50000, -1, 0, RTP_ERR_REGISTRY, 0, 0},
      {50000, -1, -1, RTP_ERR_REGISTRY, 0, 0},
      {50000, 40000, -1, RTP_ERR_REGISTRY, 0, 0},
      {65000, 70000, -1, 0, 65000, 268},
      {70000, -1, 4, RTP_ERR_REGISTRY, 0, 0},
  };
  for (const auto& c : cases) {
    HKEY h = nullptr;
    RegDeleteKeyA(key.root, key.path);
    ASSERT_EQ(RegCreateKeyExA(key.root, key.path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), 0);
    auto set = [&](const char* name, long v) {
      if (v < 0) return;
      DWORD d = static_cast<DWORD>(v);
      RegSetValueExA(h, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&d), 4);
    };
    set("UDPPortRangeStart", c.start);
    set("UDPPortRangeEnd", c.end);
    set("RTPPortsNmb", c.number);
    RegCloseKey(h);
    unsigned short first = 0, count = 0;
    EXPECT_EQ(RtpPoolSizeFromRegistry(key.root, key.path, &first, &count), c.rc) << c.start << " " << c.end;
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(count, c.count);
  }
}

TEST_F(PortPoolTest, TwoProcessesNeverHoldTheSamePort) {
  halvo::shm::SharedSegment marks;
  ASSERT_TRUE(marks.Open("Global\\PortMarks", 65536, 65536));
  marks.Publish();
  ASSERT_TRUE(RtpPortPoolOpen(40000, 8));
  PeerProcess peer({HALVO_SHARED_PEER, "churn", "40000", "8", "20000"});
  unsigned bad = RtpPortChurn(static_cast<std::atomic<uint8_t>*>(marks.Data()), 20000);
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(peer.ReadLine(30000), "done");
  EXPECT_EQ(peer.Wait(), 0);
  EXPECT_EQ(RtpPoolInUse(), 0);
  std::set<unsigned> free;
  for (unsigned i = 0; i < 8; ++i) free.insert(RtpPortAtIndex(i));
  EXPECT_EQ(free.size(), 8u) << "every port back, each once";
  EXPECT_EQ(free.count(0), 0u);
}

TEST_F(PortPoolTest, ProcessKilledHoldingTheLockDoesNotBlockOthers) {
  ASSERT_TRUE(RtpPortPoolOpen(30000, 4));
  PeerProcess holder({HALVO_SHARED_PEER, "hold-lock", "30000", "4"});
  ASSERT_EQ(holder.ReadLine(), "held");
  clMutex probe("Global\\RovIdoraryPortsMtx");
  EXPECT_EQ(probe.TryToLock(20), 0) << "held by the other process";
  // The holder dies in the middle of a change that left a port twice.
  {
    halvo::shm::SharedSegment view;
    ASSERT_TRUE(view.Open("Global\\RovIdoraryPortsPool", 4, 4));
    auto* b = static_cast<uint8_t*>(view.Data());
    b[4] = b[6];
    b[5] = b[7];  // a take cut short: entry 0 overwritten by entry 1 (30002)
  }
  holder.Kill();
  std::set<unsigned> taken;
  for (int i = 0; i < 5; ++i) {
    unsigned short port = RtpPortAllocate();
    if (port) {
      EXPECT_TRUE(taken.insert(port).second) << port << " handed out twice";
    }
  }
  EXPECT_EQ(taken, (std::set<unsigned>{30002, 30004, 30006})) << "repaired: each port once";
}

TEST_F(PortPoolTest, PlantedPoolWhoseEntriesOutrunTheMappingIsRefused) {
  // 50000 and 100 ports pass every other check of the header: only the
  // mapping's size (8 bytes, not 204) tells that the entries are not there.
  halvo::shm::SharedSegment planted;
  ASSERT_TRUE(planted.Open("Global\\RovIdoraryPortsPool", 8, 8));
  const uint8_t header[8] = {0x50, 0xc3, 100, 0, 0x50, 0xc3, 0, 0};
  std::memcpy(planted.Data(), header, sizeof header);
  planted.Publish();
  EXPECT_FALSE(RtpPortPoolOpen(50000, 4));
  EXPECT_EQ(_RtpGetLastError(), 13);
}

// The pool's list rewritten by another process of the same user.
std::string PoolHex(uint16_t first, uint16_t count, std::initializer_list<uint16_t> entries) {
  std::string hex;
  char b[5];
  auto put = [&](uint16_t v) {
    std::snprintf(b, sizeof b, "%02x%02x", v & 0xFF, v >> 8);
    hex += b;
  };
  put(first);
  put(count);
  for (uint16_t e : entries) put(e);
  return hex;
}

TEST_F(PortPoolTest, GarbageListedInThePoolIsNeverHandedOut) {
  ASSERT_TRUE(RtpPortPoolOpen(50000, 4));
  // Odd, outside, below, listed twice: only 50002 is a free port of the pool.
  PeerProcess planter({HALVO_SHM_PEER, "write", "Global\\RovIdoraryPortsPool", "12",
                       PoolHex(50000, 4, {50001, 12, 50002, 50002})});
  ASSERT_EQ(planter.ReadLine(), "written");
  ASSERT_EQ(planter.Wait(), 0);
  PeerProcess taker({HALVO_SHARED_PEER, "take", "50000", "4", "3"});
  EXPECT_EQ(taker.ReadLine(), "50002");
  EXPECT_EQ(taker.ReadLine(), "error 16402") << "nothing else is free";
  EXPECT_EQ(taker.Wait(), 0);
  EXPECT_EQ(RtpPortAllocate(), 0);
  EXPECT_EQ(_RtpGetLastError(), RTP_ERR_NO_PORT);
  RtpPortGiveBack(50004);
  EXPECT_EQ(RtpPortAllocate(), 50004);
}

TEST_F(PortPoolTest, PoolShrunkByAnotherProcessIsReportedNotTouched) {
  ASSERT_TRUE(RtpPortPoolOpen(50000, 4));
  PeerProcess cutter({HALVO_SHM_PEER, "truncate", "Global\\RovIdoraryPortsPool", "2"});
  ASSERT_EQ(cutter.ReadLine(), "cut");
  ASSERT_EQ(cutter.Wait(), 0);
  EXPECT_EQ(RtpPortAllocate(), 0) << "and this process still lives";
  EXPECT_EQ(_RtpGetLastError(), 13);
  RtpPortGiveBack(50000);
  EXPECT_EQ(RtpPortAtIndex(0), 0);
  PeerProcess opener({HALVO_SHARED_PEER, "info", "50000", "4"});
  EXPECT_EQ(opener.Wait(), 3) << "a later opener refuses it and says so";
}

TEST_F(PortPoolTest, PoolMutexShrunkByAnotherProcessIsReportedNotTouched) {
  ASSERT_TRUE(RtpPortPoolOpen(50000, 4));
  PeerProcess cutter({HALVO_SHM_PEER, "truncate", "Global\\RovIdoraryPortsMtx", "0"});
  ASSERT_EQ(cutter.ReadLine(), "cut");
  ASSERT_EQ(cutter.Wait(), 0);
  EXPECT_EQ(RtpPortAllocate(), 0);
  EXPECT_EQ(_RtpGetLastError(), 1460);
  PeerProcess opener({HALVO_SHARED_PEER, "info", "50000", "4"});
  EXPECT_EQ(opener.Wait(), 3);
}

// True when the peer's output ends (it exits) within ms; its lines are not kept.
bool EndsWithin(PeerProcess& peer, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (peer.ReadLine(static_cast<int>(left.count())).empty() && std::chrono::steady_clock::now() < deadline)
      return true;
  }
}

TEST_F(PortPoolTest, LockNotHadInTimeIsAnErrorNotAHang) {
  ASSERT_TRUE(RtpPortPoolOpen(50000, 4));
  {
    // A live process that keeps the lock.
    PeerProcess holder({HALVO_SHARED_PEER, "hold-lock", "50000", "4"});
    ASSERT_EQ(holder.ReadLine(), "held");
    EXPECT_EQ(RtpPortAllocate(), 0);
    EXPECT_EQ(_RtpGetLastError(), 1460);
  }
  EXPECT_EQ(RtpPortAllocate(), 50000) << "its death hands the lock on";
  // A lock word that names a thread that does not exist: no death will come.
  PeerProcess liar({HALVO_SHM_PEER, "lie", "Global\\RovIdoraryPortsMtx"});
  ASSERT_EQ(liar.ReadLine(), "planted");
  ASSERT_EQ(liar.Wait(), 0);
  EXPECT_EQ(RtpPortAllocate(), 0);
  EXPECT_EQ(_RtpGetLastError(), 1460);
  // A hung opener never ends; a minute leaves room for a loaded machine to
  // start the process before its own bounded wait begins.
  PeerProcess opener({HALVO_SHARED_PEER, "info", "50000", "4"});
  EXPECT_TRUE(EndsWithin(opener, 60000)) << "an opener gives up too";
  EXPECT_EQ(opener.Wait(), 3);
}

TEST_F(PortPoolTest, AGiveBackThatCannotHaveTheLockInTimeIsListedLaterNotLost) {
  ASSERT_TRUE(RtpPortPoolOpen(50000, 4));
  ASSERT_EQ(RtpPortAllocate(), 50000);
  {
    // A holder that keeps the lock past the bound, as a starved one does.
    PeerProcess holder({HALVO_SHARED_PEER, "hold-lock", "50000", "4"});
    ASSERT_EQ(holder.ReadLine(), "held");
    RtpPortGiveBack(50000);
    EXPECT_EQ(RtpPoolInUse(), 0) << "the port is no longer this process's";
  }
  // Every port of the pool can be taken again, the one given back last.
  std::vector<unsigned short> taken;
  for (int i = 0; i < 5; ++i) taken.push_back(RtpPortAllocate());
  EXPECT_EQ(taken, (std::vector<unsigned short>{50002, 50004, 50006, 50000, 0}));
  for (unsigned short port : {50000, 50002, 50004, 50006}) RtpPortGiveBack(port);
  EXPECT_EQ(RtpPoolInUse(), 0);
}

TEST_F(PortPoolTest, PoolWhoseNameWasRemovedIsNotMadeTwice) {
  ASSERT_TRUE(RtpPortPoolOpen(50000, 4));
  EXPECT_EQ(RtpPortAllocate(), 50000);
  ASSERT_EQ(shm_unlink(halvo::shm::PosixName("Global\\RovIdoraryPortsPool").c_str()), 0);
  PeerProcess refused({HALVO_SHARED_PEER, "take", "50000", "4", "1"});
  EXPECT_EQ(refused.Wait(), 3) << "a second pool would hand out 50000 again";
  RtpPortPoolClose();
  PeerProcess later({HALVO_SHARED_PEER, "take", "50000", "4", "1"});
  EXPECT_EQ(later.ReadLine(), "50000") << "once nobody holds the old pool, a new one is made";
  EXPECT_EQ(later.Wait(), 0);
}

}  // namespace
