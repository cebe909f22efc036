#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/tests/RegistryTestSupport.h"
#include "platform/shm/NamedEvent.h"
#include "platform/shm/NamedMutex.h"
#include "platform/shm/SharedSegment.h"
#include "platform/shm/ShmName.h"
#include "platform/shm/tests/PeerProcess.h"

using namespace halvo::shm;
using halvo::testing::PeerProcess;

namespace {

class ShmTest : public halvo::testing::FreshRootTest {};

std::string DevShmPath(const std::string& posixName) { return "/dev/shm" + posixName; }

TEST_F(ShmTest, NamesAreSafeAndKeptApartPerRoot) {
  std::string name = PosixName("Global\\RovIdoraryPortsPool");
  EXPECT_EQ(name.rfind("/halvo.", 0), 0u);
  EXPECT_EQ(name.substr(name.size() - 20), ".RovIdoraryPortsPool");
  struct Case {
    const char* in;
    const char* tail;
  } cases[] = {
      {"Global\\../../etc/passwd", ".._.._etc_passwd"},
      {"Local\\a b\\c", ".a_b_c"},
      {"plain-Name_1.x", ".plain-Name_1.x"},
  };
  for (const auto& c : cases) {
    std::string out = PosixName(c.in);
    EXPECT_EQ(out.find('/', 1), std::string::npos) << c.in;
    EXPECT_EQ(out.substr(out.size() - std::strlen(c.tail)), c.tail) << c.in;
  }
  std::string longName(600, 'x');
  EXPECT_LE(PosixName(longName).size(), 250u);
  EXPECT_NE(PosixName(longName), PosixName(longName + "y"));
  setenv("HALVO_ROOT", "/", 1);
  EXPECT_EQ(PosixName("Global\\X"), "/halvo.X");
  setenv("HALVO_ROOT", (root_ + "/other").c_str(), 1);
  EXPECT_NE(PosixName("Global\\X"), name.substr(0, name.size() - 20) + ".X");
}

TEST_F(ShmTest, SegmentIsOwnerOnlyLivesWhileHeldAndIsMadeAnewAfterwards) {
  SharedSegment first;
  ASSERT_TRUE(first.Open("Global\\SegA", 64, 64));
  EXPECT_TRUE(first.Created());
  static_cast<unsigned char*>(first.Data())[5] = 0x5A;
  first.Publish();
  struct stat st{};
  ASSERT_EQ(stat(DevShmPath(first.PosixName()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  SharedSegment second;
  ASSERT_TRUE(second.Open("Global\\SegA", 128, 16));
  EXPECT_FALSE(second.Created());
  EXPECT_EQ(second.Size(), 64u);
  EXPECT_EQ(static_cast<unsigned char*>(second.Data())[5], 0x5A);

  first.Close();
  EXPECT_EQ(stat(DevShmPath(second.PosixName()).c_str(), &st), 0) << "still held";
  second.Close();
  EXPECT_NE(stat(DevShmPath(second.PosixName()).c_str(), &st), 0) << "removed by the last holder";

  SharedSegment again;
  ASSERT_TRUE(again.Open("Global\\SegA", 64, 64));
  EXPECT_TRUE(again.Created());
  EXPECT_EQ(static_cast<unsigned char*>(again.Data())[5], 0);
}

TEST_F(ShmTest, SegmentTooSmallForTheCallerIsRefused) {
  SharedSegment first;
  ASSERT_TRUE(first.Open("Global\\Small", 8, 8));
  first.Publish();
  SharedSegment second;
  errno = 0;
  EXPECT_FALSE(second.Open("Global\\Small", 64, 64));
  EXPECT_EQ(errno, EPROTO);
}

// A segment of 4096 bytes made behind SharedSegment's back, as another
// process could; its descriptor, or -1.
int PlantSegment(const std::string& posix) {
  int fd = shm_open(posix.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd >= 0 && ftruncate(fd, 4096) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void ExpectOpenRefusedWithEacces(const char* name) {
  SharedSegment segment;
  errno = 0;
  EXPECT_FALSE(segment.Open(name, 64, 64));
  EXPECT_EQ(errno, EACCES);
}

TEST_F(ShmTest, SegmentOpenToOthersIsRefused) {
  std::string posix = PosixName("Global\\Planted");
  int fd = PlantSegment(posix);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fchmod(fd, 0666), 0);
  ExpectOpenRefusedWithEacces("Global\\Planted");
  close(fd);
  shm_unlink(posix.c_str());
}

TEST_F(ShmTest, SegmentIsOwnerReadableWhateverTheUmask) {
  mode_t old = umask(0777);
  SharedSegment first;
  bool opened = first.Open("Global\\Umask", 16, 16);
  umask(old);
  ASSERT_TRUE(opened);
  first.Publish();
  struct stat st{};
  ASSERT_EQ(stat(DevShmPath(first.PosixName()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ShmTest, SegmentLeftByDeadProcessesIsMadeAnew) {
  std::string posix = PosixName("Global\\Left");
  int fd = shm_open(posix.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 16), 0);
  ASSERT_EQ(pwrite(fd, "\x01\x02", 2, 0), 2);
  close(fd);  // nobody holds it now
  SharedSegment segment;
  ASSERT_TRUE(segment.Open("Global\\Left", 32, 32));
  EXPECT_TRUE(segment.Created());
  EXPECT_EQ(segment.Size(), 32u);
  EXPECT_EQ(static_cast<unsigned char*>(segment.Data())[0], 0);
}

TEST_F(ShmTest, SecondProcessReadsAndWritesTheSegment) {
  SharedSegment segment;
  ASSERT_TRUE(segment.Open("Global\\Pair", 4, 4));
  std::memcpy(segment.Data(), "\xDE\xAD\xBE\xEF", 4);
  segment.Publish();
  PeerProcess reader({HALVO_SHM_PEER, "read", "Global\\Pair", "4"});
  EXPECT_EQ(reader.ReadLine(), "deadbeef");
  EXPECT_EQ(reader.Wait(), 0);
  PeerProcess writer({HALVO_SHM_PEER, "write", "Global\\Pair", "4", "01020304"});
  EXPECT_EQ(writer.ReadLine(), "written");
  EXPECT_EQ(writer.Wait(), 0);
  EXPECT_EQ(std::memcmp(segment.Data(), "\x01\x02\x03\x04", 4), 0);
}

TEST_F(ShmTest, MutexIsRecursiveAndExcludesOtherThreads) {
  for (const char* name : {"", "Global\\MtxT"}) {
    NamedMutex mutex;
    ASSERT_TRUE(mutex.Open(name)) << name;
    EXPECT_EQ(mutex.Lock(), LockResult::Acquired);
    EXPECT_EQ(mutex.Lock(0), LockResult::Acquired);
    std::atomic<int> other{-1};
    std::thread([&] { other = static_cast<int>(mutex.Lock(20)); }).join();
    EXPECT_EQ(other.load(), static_cast<int>(LockResult::TimedOut));
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_FALSE(mutex.Unlock()) << "not held any more";
    std::thread([&] {
      other = static_cast<int>(mutex.Lock(1000));
      mutex.Unlock();
    }).join();
    EXPECT_EQ(other.load(), static_cast<int>(LockResult::Acquired));
  }
}

TEST_F(ShmTest, MutexOfAKilledHolderIsAcquiredAsAbandoned) {
  NamedMutex mutex;
  ASSERT_TRUE(mutex.Open("Global\\MtxDead"));
  PeerProcess holder({HALVO_SHM_PEER, "hold", "Global\\MtxDead"});
  ASSERT_EQ(holder.ReadLine(), "held");
  EXPECT_EQ(mutex.Lock(50), LockResult::TimedOut);
  holder.Kill();
  EXPECT_EQ(mutex.Lock(5000), LockResult::Abandoned);
  EXPECT_TRUE(mutex.Unlock());
  // Handed on as an ordinary mutex afterwards.
  PeerProcess locker({HALVO_SHM_PEER, "lock", "Global\\MtxDead", "5000"});
  EXPECT_EQ(locker.ReadLine(), "acquired");
  EXPECT_EQ(locker.Wait(), 0);
}

TEST_F(ShmTest, MutexHeldByAnotherProcessTimesOut) {
  NamedMutex mutex;
  ASSERT_TRUE(mutex.Open("Global\\MtxBusy"));
  ASSERT_EQ(mutex.Lock(), LockResult::Acquired);
  PeerProcess locker({HALVO_SHM_PEER, "lock", "Global\\MtxBusy", "50"});
  EXPECT_EQ(locker.ReadLine(), "timeout");
  EXPECT_EQ(locker.Wait(), 0);
  mutex.Unlock();
}

TEST_F(ShmTest, EventsResetAutomaticallyOrByHand) {
  for (const char* name : {"", "Global\\EvtKinds"}) {
    NamedEvent autoEvent;
    ASSERT_TRUE(autoEvent.Open(std::string(name), false, true)) << name;
    EXPECT_EQ(autoEvent.Wait(0), LockResult::Acquired) << "initially set";
    EXPECT_EQ(autoEvent.Wait(10), LockResult::TimedOut) << "the wait reset it";
    EXPECT_TRUE(autoEvent.Set());
    EXPECT_TRUE(autoEvent.Set());
    EXPECT_EQ(autoEvent.Wait(0), LockResult::Acquired);
    EXPECT_EQ(autoEvent.Wait(0), LockResult::TimedOut) << "two sets, one wake";
  }
  NamedEvent manual;
  ASSERT_TRUE(manual.Open("Global\\EvtManual", true, false));
  EXPECT_EQ(manual.Wait(0), LockResult::TimedOut);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (manual.Wait(10000) == LockResult::Acquired) ++woken;
    });
  manual.Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 3) << "a manual-reset event wakes every waiter";
  EXPECT_EQ(manual.Wait(0), LockResult::Acquired) << "and stays set";
  manual.Reset();
  EXPECT_EQ(manual.Wait(0), LockResult::TimedOut);
}

TEST_F(ShmTest, EventSetInOneProcessWakesAnother) {
  NamedEvent event;
  ASSERT_TRUE(event.Open("Global\\EvtPair", false, false));
  PeerProcess waiter({HALVO_SHM_PEER, "wait", "Global\\EvtPair", "10000"});
  ASSERT_EQ(waiter.ReadLine(), "waiting");
  event.Set();
  EXPECT_EQ(waiter.ReadLine(), "signalled");
  EXPECT_EQ(waiter.Wait(), 0);
  PeerProcess setter({HALVO_SHM_PEER, "set", "Global\\EvtPair"});
  EXPECT_EQ(setter.ReadLine(), "set");
  EXPECT_EQ(setter.Wait(), 0);
  EXPECT_EQ(event.Wait(5000), LockResult::Acquired);
}

TEST_F(ShmTest, SegmentOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a segment to another user";
  std::string posix = PosixName("Global\\Foreign");
  int fd = PlantSegment(posix);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fchown(fd, 54321, 54321), 0);
  // Held open, so the opener cannot take it for one left behind.
  struct flock lock{};
  lock.l_type = F_RDLCK;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
  ExpectOpenRefusedWithEacces("Global\\Foreign");
  close(fd);
  shm_unlink(posix.c_str());
}

TEST_F(ShmTest, SegmentShrunkByAnotherProcessIsNoLongerIntact) {
  SharedSegment segment;
  ASSERT_TRUE(segment.Open("Global\\Shrunk", 8192, 8192));
  segment.Publish();
  EXPECT_TRUE(segment.Intact());
  PeerProcess cutter({HALVO_SHM_PEER, "truncate", "Global\\Shrunk", "100"});
  EXPECT_EQ(cutter.ReadLine(), "cut");
  EXPECT_EQ(cutter.Wait(), 0);
  EXPECT_FALSE(segment.Intact());
}

TEST_F(ShmTest, MutexWhoseSegmentWasShrunkFailsWithoutBeingTouched) {
  NamedMutex mutex;
  ASSERT_TRUE(mutex.Open("Global\\MtxShrunk"));
  ASSERT_EQ(mutex.Lock(), LockResult::Acquired);
  PeerProcess cutter({HALVO_SHM_PEER, "truncate", "Global\\MtxShrunk", "0"});
  EXPECT_EQ(cutter.ReadLine(), "cut");
  EXPECT_EQ(cutter.Wait(), 0);
  // Touching the mutex now would end this process with SIGBUS.
  EXPECT_FALSE(mutex.Unlock());
  EXPECT_EQ(mutex.Lock(10), LockResult::Failed);
  EXPECT_EQ(mutex.SharedWords(), nullptr);
}

TEST_F(ShmTest, MutexWhoseLockWordNamesNoThreadTimesOut) {
  NamedMutex mutex;
  ASSERT_TRUE(mutex.Open("Global\\MtxLie"));
  PeerProcess liar({HALVO_SHM_PEER, "lie", "Global\\MtxLie"});
  EXPECT_EQ(liar.ReadLine(), "planted");
  EXPECT_EQ(liar.Wait(), 0);
  EXPECT_EQ(mutex.Lock(100), LockResult::TimedOut) << "bounded, not hung";
  PeerProcess locker({HALVO_SHM_PEER, "lock", "Global\\MtxLie", "100"});
  EXPECT_EQ(locker.ReadLine(), "timeout");
  EXPECT_EQ(locker.Wait(), 0);
}

TEST_F(ShmTest, CreatorThatNeverPublishesIsWaitedForOnlySoLong) {
  PeerProcess creator({HALVO_SHM_PEER, "create-hold", "Global\\Unfinished"});
  ASSERT_EQ(creator.ReadLine(), "created");
  SharedSegment segment;
  errno = 0;
  EXPECT_FALSE(segment.Open("Global\\Unfinished", 64, 64));
  EXPECT_EQ(errno, ETIMEDOUT);
}

TEST_F(ShmTest, SegmentStillHeldAfterItsNameWasRemoved) {
  uint64_t device = 0, inode = 0;
  {
    SharedSegment segment;
    ASSERT_TRUE(segment.Open("Global\\Unnamed", 64, 64));
    segment.Publish();
    ASSERT_TRUE(segment.Identity(&device, &inode));
    EXPECT_TRUE(segment.NameIsOurs());
    ASSERT_EQ(shm_unlink(segment.PosixName().c_str()), 0);
    EXPECT_FALSE(segment.NameIsOurs());
    EXPECT_TRUE(SegmentStillHeld(device, inode));
  }
  // Tests running beside this one take and drop locks too (the registry's
  // among them), and while the table will not settle the check answers
  // "held", as it must; once it settles, the closed segment is not held.
  bool held = true;
  for (int attempt = 0; attempt < 20 && held; ++attempt) held = SegmentStillHeld(device, inode);
  EXPECT_FALSE(held) << "its last holder closed it";
}

// Other holders taking and dropping locks while the table is read: the kernel
// hands the table out a page per read and finds its place again by counting
// entries, so locks dropped before ours between two reads move ours to a place
// already read. Churned locks taken on the same CPU after the segment's lock
// sit before it in that CPU's part of the table.
TEST_F(ShmTest, SegmentStillHeldWhileOtherLocksComeAndGo) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  const int cpu = sched_getcpu();
  ASSERT_GE(cpu, 0);
  CPU_SET(cpu, &one);
  struct Cleanup {
    cpu_set_t allowed;
    std::vector<int> fds;
    ~Cleanup() {
      for (int fd : fds) close(fd);
      sched_setaffinity(0, sizeof allowed, &allowed);
    }
  } cleanup{allowed, {}};
  std::vector<int>& fds = cleanup.fds;
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);

  uint64_t device = 0, inode = 0;
  auto segment = std::make_unique<SharedSegment>();
  ASSERT_TRUE(segment->Open("Global\\Churned", 64, 64));
  segment->Publish();
  ASSERT_TRUE(segment->Identity(&device, &inode));
  ASSERT_EQ(shm_unlink(segment->PosixName().c_str()), 0);

  constexpr int kFiles = 300, kBand = 200;
  auto lock = [](int fd, short type) {
    struct flock l{};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &l) == 0;
  };
  for (int i = 0; i < kFiles; ++i) {
    std::string path = root_ + "/churn." + std::to_string(i);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    unlink(path.c_str());
    fds.push_back(fd);
    ASSERT_TRUE(lock(fd, F_RDLCK)) << std::strerror(errno);
  }
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::thread churn([&] {
    while (!stop.load()) {
      for (int i = 0; i < kBand; ++i) lock(fds[i], F_UNLCK);
      for (int i = 0; i < kBand; ++i) lock(fds[i], F_RDLCK);
      rounds.fetch_add(1);
    }
  });
  // Checks run beside the churn, on another CPU where there is one.
  cpu_set_t others = allowed;
  CPU_CLR(cpu, &others);
  EXPECT_EQ(sched_setaffinity(0, sizeof others, CPU_COUNT(&others) > 0 ? &others : &allowed), 0);
  while (rounds.load() == 0) std::this_thread::yield();

  int misses = 0;
  for (int check = 0; check < 100; ++check)
    if (!SegmentStillHeld(device, inode)) ++misses;
  stop.store(true);
  churn.join();
  EXPECT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
  EXPECT_EQ(misses, 0) << "checks that missed the held segment's lock";
  EXPECT_GT(rounds.load(), 0);

  segment.reset();
  // Tests running beside this one take and drop locks too, and while the table will not settle the
  // check answers "held", as it must; once it settles, the closed segment is no longer held.
  bool held = true;
  for (int attempt = 0; attempt < 20 && held; ++attempt) held = SegmentStillHeld(device, inode);
  EXPECT_FALSE(held) << "its last holder closed it; the other locks stay";
}

}  // namespace
